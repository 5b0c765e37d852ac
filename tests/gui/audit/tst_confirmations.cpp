/*
 * Presses the form's buttons that cannot be undone and checks that a No leaves everything as it
 * was. The fixture is both ends of the question seam: answers is a queue of replies, questions
 * records what was asked, and once the queue is used up a question counts as Yes. Rig replaces the
 * reboot command with one that touches a marker file, so a reboot can be seen without happening.
 * The last tests build ConfirmBox directly, for its default button and for fitting whole questions
 * into small screens.
 */
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "app/confirm_box.h"
#include "audit/audit_log.h"
#include "exchange/transfer_worker.h"
#include "../scheme/scheme_fixture.h"

// What cannot be undone asks first through the question seam; "Нет" leaves everything as it was.
class ConfirmationsTest : public QObject {
    Q_OBJECT
private slots:
    void systemButtons_askFirst_noChangesNothing_data();
    void systemButtons_askFirst_noChangesNothing();
    void timerReboot_asksNothing();
    void rebuildAndErase_backedUp_undoRestoresThePlaces();
    void deleteMode_askedWhenSwitchedOn();
    void download_asksOnlyWhenItReplacesAFile();
    void confirmBox_fingerSized_noIsTheDefault();
    void confirmBox_wholeQuestionShown_onEveryScreenSize_data();
    void confirmBox_wholeQuestionShown_onEveryScreenSize();
};

namespace {
struct Rig {
    FormFixture f;
    TForm1* form = nullptr;
    QString marker;
    Rig()
    {
        marker = f.db.gpioRoot() + QStringLiteral("/rebooted");
        // Set before start(), so the form begins with the harmless command already in place. The
        // quotes keep a path with spaces in one piece.
        f.settings.rebootCommand = QStringLiteral("touch '%1'").arg(marker);
        form = &f.start();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    QString lastResult()
    {
        // The pending audit rows must reach the table before the query, or the newest row found
        // could belong to an earlier action.
        form->audit->flush(5000);
        return f.db.scalar("SELECT result FROM audit ORDER BY autoinc DESC LIMIT 1").toString();
    }
};
} // namespace

void ConfirmationsTest::systemButtons_askFirst_noChangesNothing_data()
{
    // The question column holds only the beginning of the text, since the test compares it with
    // startsWith().
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("question");
    QTest::newRow("reboot") << "btnReboot" << "Компьютер панели будет перезагружен";
    QTest::newRow("close") << "btnClose" << "Панель будет закрыта";
    QTest::newRow("disconnect") << "btnDBDisconnect" << "Панель отключится от базы данных";
}

void ConfirmationsTest::systemButtons_askFirst_noChangesNothing()
{
    QFETCH(QString, button);
    QFETCH(QString, question);
    Rig r;
    auto* b = r.form->findChild<QPushButton*>(button);
    // All three values are compared for each button, so a No on one button may not set off the
    // effect of another. After Yes one difference is enough: for btnReboot the marker goes from
    // false to true.
    auto state = [&] { return std::tuple{QFile::exists(r.marker), r.form->isVisible(), r.form->ZConNiz->connected()}; };
    const auto before = state();
    // One No for the first click; the second click finds the queue empty and so gets Yes.
    r.f.answers = {false};
    b->click();
    QCOMPARE(r.f.questions.size(), 1);
    QVERIFY2(r.f.questions[0].startsWith(question), qPrintable(r.f.questions[0]));
    QCOMPARE(state(), before);
    QCOMPARE(r.lastResult(), QStringLiteral("отменено оператором"));

    b->click(); // answered Yes
    // Polls, because the effect may arrive after click() has returned.
    QTRY_VERIFY(state() != before);
}

void ConfirmationsTest::timerReboot_asksNothing()
{
    Rig r;
    r.form->tRebootTimer();
    QVERIFY(r.f.questions.isEmpty());
    // Checked without waiting, so the command has to be finished by the time tRebootTimer()
    // returns.
    QVERIFY(QFile::exists(r.marker));
}

// Undo works as a stack: each confirmed step first copies the rows to layout_backup, and undo
// takes the newest copy. Channel A goes from top 300, left 400 to 5, 5 by the rebuild, is erased,
// comes back at 5, 5 with the first undo and at 300, 400 with the second.
void ConfirmationsTest::rebuildAndErase_backedUp_undoRestoresThePlaces()
{
    FormFixture f;
    const qint64 a = addChannel(f.db, "type=1, name='A', `top`=300, `left`=400, width=30, height=30", 1);
    const qint64 b = addChannel(f.db, "type=2, name='B', `top`=500, `left`=100, width=90, height=25, fontsize=14", 2);
    TForm1& form = f.start();
    auto* undo = form.findChild<QPushButton*>("btnUndoLayout");
    QVERIFY(undo);

    // Only the first click is refused; the later questions, those of undo included, are answered
    // Yes.
    f.answers = {false};
    form.BitBtn1->click(); // "Пересоздать", answered No
    QVERIFY(f.questions.last().contains("Пересоздать?"));
    QCOMPARE(element(form, a)->pos(), QPoint(400, 300));
    // The query gives top before left, while QPoint takes x first, so the same place reads 300,
    // 400 here and 400, 300 above.
    QCOMPARE(rowOf(f.db, a, "`top`, `left`"), (QVariantList{300, 400}));
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM layout_backup").toInt(), 0);

    form.BitBtn1->click(); // Yes: a copy first, then the cascade
    QCOMPARE(rowOf(f.db, a, "`top`, `left`"), (QVariantList{5, 5}));
    // B is second in the cascade and lands at 10, 10. Its size and font come from the editor's
    // defaults, not from the row: radius 20 makes a gauge 60 wide and 20 high, and the font is 12.
    QCOMPARE(rowOf(f.db, b, "`top`, `left`, width, height, fontsize"), (QVariantList{10, 10, 60, 20, 12}));
    // One copy holds one row for each of the two channels.
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM layout_backup").toInt(), 2);

    form.BitBtn4->click(); // "Стереть": a second copy
    QVERIFY(!element(form, a));

    undo->click(); // back before "Стереть": the cascade places, built again
    QVERIFY(f.questions.last().contains("«Стереть»"));
    QCOMPARE(element(form, a)->pos(), QPoint(5, 5));
    undo->click(); // back before "Пересоздать"
    QVERIFY(f.questions.last().contains("«Пересоздать»"));
    // The rebuild overwrote sizes as well as places, so width and height must come back from the
    // copy too.
    QCOMPARE(rowOf(f.db, a, "`top`, `left`, width, height"), (QVariantList{300, 400, 30, 30}));
    QCOMPARE(rowOf(f.db, b, "`top`, `left`, width, height, fontsize"), (QVariantList{500, 100, 90, 25, 14}));
    // The restored rows alone are not enough: the elements on the panel have to be built again
    // from them.
    QCOMPARE(element(form, a)->pos(), QPoint(400, 300));
    QCOMPARE(element(form, b)->geometry(), QRect(100, 500, 90, 25));

    undo->click(); // nothing left to undo
    QCOMPARE(f.messages.last(), QStringLiteral("Нет сохранённого расположения"));
}

void ConfirmationsTest::deleteMode_askedWhenSwitchedOn()
{
    Rig r;
    r.f.answers = {false};
    r.form->cbDelete->click();
    QCOMPARE(r.f.questions.size(), 1);
    // click() has already ticked the box when the question is asked, so a No must take the tick
    // back.
    QVERIFY(!r.form->cbDelete->isChecked());
    r.form->cbDelete->click();
    QVERIFY(r.form->cbDelete->isChecked());
    r.form->cbDelete->click(); // switching off asks nothing
    QCOMPARE(r.f.questions.size(), 2);
    QVERIFY(!r.form->cbDelete->isChecked());
}

void ConfirmationsTest::download_asksOnlyWhenItReplacesAFile()
{
    Rig r;
    auto* b = r.form->findChild<QPushButton*>("btnGetImageFromServer");
    // Joined without a separator, so this relies on programDirectory() ending in one.
    const QString pic = r.f.settings.programDirectory() + "pic.jpg";
    b->click(); // no file yet: nothing to replace, no question (the missing server fails the download)
    QVERIFY(r.f.questions.isEmpty());
    // The first download must have failed and logged its error before the errors are counted
    // below; a late [ERR] line would look like a second download.
    QTRY_VERIFY_WITH_TIMEOUT(r.form->transfers->idle(), 30000);

    QFile file(pic);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old picture");
    // Closing writes the text out, so the question finds 11 bytes on disk: "old picture" is 3 + 1
    // + 7 characters.
    file.close();
    const int errors = r.form->logLines().filter("[ERR]").size();
    r.f.answers = {false};
    b->click();
    QCOMPARE(r.f.questions.size(), 1);
    QVERIFY2(r.f.questions[0].startsWith("Файл pic.jpg (11 байт"), qPrintable(r.f.questions[0]));
    QCOMPARE(r.form->logLines().filter("[ERR]").size(), errors); // no download was tried
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old picture"));
    QCOMPARE(r.lastResult(), QStringLiteral("отменено оператором"));
}

void ConfirmationsTest::confirmBox_fingerSized_noIsTheDefault()
{
    QWidget parent;
    ConfirmBox box(&parent, "Панель", "Перезагрузить?");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QVERIFY(box.noButton()->isDefault());
    QVERIFY(!box.yesButton()->isDefault());
    // Least size of a button for a finger: 44 pixels high and 120 wide.
    for (QPushButton* b : {box.yesButton(), box.noButton()}) {
        QVERIFY(b->height() >= 44);
        QVERIFY(b->width() >= 120);
    }
    QCOMPARE(box.yesButton()->text(), QStringLiteral("Да"));
    QCOMPARE(box.noButton()->text(), QStringLiteral("Нет"));
    QTest::keyClick(&box, Qt::Key_Return); // a stray Enter says no
    QCOMPARE(box.result(), int(QDialog::Rejected));

    ConfirmBox notice(&parent, "Панель", "Нет сохранённого расположения", ConfirmBox::Kind::Notice);
    // A notice has one button only, and noButton() returns null for it, so callers have to check
    // the kind or the pointer.
    QVERIFY(!notice.noButton());
    QCOMPARE(notice.yesButton()->text(), QStringLiteral("OK"));
}

void ConfirmationsTest::confirmBox_wholeQuestionShown_onEveryScreenSize_data()
{
    // The room is the largest size the dialog may take. Only the 480x320 row is lower than 400
    // pixels, so it alone may scroll; the other two must show the question whole.
    QTest::addColumn<QSize>("room");
    QTest::newRow("panel 1280x800") << QSize(1280, 800);
    QTest::newRow("kiosk 800x480") << QSize(800, 480);
    QTest::newRow("small 480x320") << QSize(480, 320);
}

// The real questions of the buttons that cannot be undone, each wrapped and whole inside its dialog.
void ConfirmationsTest::confirmBox_wholeQuestionShown_onEveryScreenSize()
{
    QFETCH(QSize, room);
    FormFixture f;
    addChannel(f.db, "type=1, name='A', `top`=300, `left`=400, width=30, height=30", 1);
    TForm1& form = f.start();
    // Five refusals for the first five clicks, then a Yes for the second rebuild. That Yes
    // matters: without a saved copy, undo shows a message instead of asking, and the seventh
    // question would be missing.
    f.answers = {false, false, false, false, false, true};
    form.BitBtn1->click(); // "Пересоздать"
    form.BitBtn4->click(); // "Стереть"
    form.btnReboot->click();
    form.btnClose->click();
    form.BitBtn8->click(); // "Создать"
    form.BitBtn1->click(); // answered Yes: a copy to undo
    form.findChild<QPushButton*>("btnUndoLayout")->click(); // "Отменить последнее", answered Yes by default
    QCOMPARE(f.questions.size(), 7);

    for (const QString& question : std::as_const(f.questions)) {
        ConfirmBox box(&form, form.windowTitle(), question);
        box.setRoom(room);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.setRoom(room); // the screen it opened on does not undo the room asked for
        // Lets the layout settle in the new room before anything is measured.
        QCoreApplication::processEvents();
        QVERIFY2(box.width() <= room.width() && box.height() <= room.height(), qPrintable(question));
        const QLabel* label = box.textLabel();
        const QRect text = label->contentsRect();
        // Wraps the question at the label's real inner width. The height of 100000 is no practical
        // limit, so the result is the height the text needs.
        const QRect need = QFontMetrics(label->font()).boundingRect(QRect(0, 0, text.width(), 100000),
                                                                      Qt::TextWordWrap | Qt::AlignLeft, question);
        QVERIFY2(need.width() <= text.width() && need.height() <= text.height(),
                 qPrintable(QStringLiteral("%1: needs %2×%3, has %4×%5").arg(question).arg(need.width()).arg(need.height())
                                .arg(text.width()).arg(text.height())));
        // the label lies inside the dialog and, unless the dialog scrolls, wholly in view
        const QRect viewport(box.textArea()->viewport()->mapTo(&box, QPoint(0, 0)), box.textArea()->viewport()->size());
        QVERIFY(box.rect().contains(viewport));
        // A scrolling dialog may hold a label taller than its viewport, so the label is checked
        // for full view only when there is no scroll bar.
        if (!box.textArea()->verticalScrollBar()->isVisible())
            QVERIFY2(viewport.contains(QRect(label->mapTo(&box, QPoint(0, 0)), label->size())), qPrintable(question));
        else
            QVERIFY2(room.height() < 400, "only a small screen scrolls a question");
        // The buttons must stay inside the dialog even when the question scrolls. noButton() is
        // not null here, as these boxes are not notices.
        for (QPushButton* b : {box.yesButton(), box.noButton()})
            QVERIFY(box.rect().contains(QRect(b->mapTo(&box, QPoint(0, 0)), b->size())));
        // The rebuild question was asked twice, so the same picture is saved twice under one name.
        if (room == QSize(1280, 800) && question.contains(QStringLiteral("Пересоздать?"))) {
            const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
            QDir().mkpath(dir);
            QVERIFY(box.grab().save(dir + QStringLiteral("/confirm_rebuild.png")));
        }
    }
}

QTEST_MAIN(ConfirmationsTest)
#include "tst_confirmations.moc"
