/*
 * Fills a small plant into a test database, starts the real form on it and works the
 * administration screen in two ways. One test goes through the code keypad and the settings tabs,
 * grabs five pictures and then loads them back from disk. The other opens the channel grid, leaves
 * an edit half done, changes the values in the database and checks what the periodic refresh may
 * touch. Both fill the tables before FormFixture::start and get in with 2222, the adminpass that
 * fillPlant stores.
 */
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

#include "db/db_grid_view.h"
#include "db/panel_table_model.h"
#include "form_fixture.h"

// Pictures of the admin screen with a small plant, for a person to look at (build tree, screenshots/).
class AdminScreenTest : public QObject {
    Q_OBJECT
private slots:
    void adminScreen_savesPictures();
    void mainGrid_followsTheTick_editedRowAndViewStay();
};

namespace {
void fillPlant(TestDatabase& db)
{
    db.exec("INSERT INTO object (name, id, password, adminpass, energy, bkt7_enable) VALUES ('ЦТП-5', 5, '1111', '2222', 1, 0)");
    db.exec("INSERT INTO device_type (device, count, dlina) VALUES ('AI8', 8, 6), ('DI16', 16, 1), ('AO4', 4, 6)");
    db.exec("INSERT INTO corzina (num, dev) VALUES (1, 'AI8'), (2, 'DI16'), (3, 'AO4')");
    db.exec("INSERT INTO peremens (perem, value, id) VALUES ('k1', 1.5, 1), ('p0', 0.98, 2)");
    db.exec("INSERT INTO formuls (formula) VALUES ('x*k1'), ('(x-4)*10/16'), ('x/p0')");
    db.exec("INSERT INTO dbtype (number, description) VALUES (0, 'Надпись'), (1, 'Индикатор'), (2, 'Шкала'), (3, 'Выбор уставки'), (4, 'Уставка')");
    db.exec("INSERT INTO modem (name, device, baudrate, databits, stopbits, parity, flowcontrol, rtsdts) VALUES"
            " ('corzina', '/dev/ttyS0', 5, 3, 0, 0, 0, 1), ('bkt', '/dev/ttyUSB0', 3, 3, 0, 0, 0, 0)");
    const char* names[] = {"Т подачи", "Т обратки", "Р подачи", "Р обратки", "Т ГВС", "Т наружного воздуха",
                           "Расход ГВС", "Уровень в баке"};
    const char* formulas[] = {"x", "x", "(x-4)*10/16", "(x-4)*10/16", "x", "x", "x*k1", "x/p0"};
    const double values[] = {71.4, 48.9, 10.2, 8.6, 57.3, -3.5, 2.75, 0.4};
    // Place markers are filled lowest number first, and %2 occurs twice, so i + 1 is both the
    // channel number and the age of the reading in minutes. For i = 5 that gives number 6, six
    // minutes old, id 105, top 190 and left 250. Its limits are -30 to 40 because its value, -3.5,
    // would lie below the 0 used for the others. vivod is 0 for i = 0, 3 and 6 and 1 for the rest,
    // so both kinds are present.
    for (int i = 0; i < 8; ++i)
        db.exec(QStringLiteral("INSERT INTO main (enable, vivod, slot, number, id, name, formula, value, datetime, type,"
                               " color0, color1, `min`, `max`, `top`, `left`) VALUES (1, %1, 1, %2, %3, '%4', '%5', %6,"
                               " NOW() - INTERVAL %2 MINUTE, %7, 32768, 255, %8, %9, %10, %11)")
                    .arg(i % 3 ? 1 : 0)
                    .arg(i + 1)
                    .arg(100 + i)
                    .arg(QString::fromUtf8(names[i]), QLatin1String(formulas[i]))
                    .arg(values[i])
                    .arg(i % 3)
                    .arg(i == 5 ? -30 : 0)
                    .arg(i == 5 ? 40 : 120.5)
                    .arg(40 + 30 * i)
                    .arg(200 + 10 * i));
    // The value alternates 1, 0, 1, 0, 1, 0. Columns that are not listed, such as id and formula,
    // take the table's defaults.
    for (int i = 1; i <= 6; ++i)
        db.exec(QStringLiteral("INSERT INTO main (slot, number, name, value, vivod, type, color0, color1) VALUES"
                               " (2, %1, 'Насос %1', %2, 1, 1, 65280, 255)").arg(i).arg(i % 2));
}

// Returns the path written, or an empty string when the image could not be saved. The caller tests
// for that after the last picture, so one failed write does not stop the others.
QString save(QWidget& w, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    // mkpath also succeeds when the folder already exists, so repeated runs overwrite the old
    // pictures.
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    const QImage image = w.grab().toImage();
    return image.save(path) ? path : QString();
}
} // namespace

void AdminScreenTest::adminScreen_savesPictures()
{
    FormFixture f;
    fillPlant(f.db);
    TForm1& form = f.start();
    form.resize(1280, 800);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.StartupComplete);

    form.btnShowRef->click();
    // Two digits are pressed so that the keypad picture has something in the code field.
    for (const char* key : {"btnNum1", "btnNum2"})
        form.pnlPass->findChild<QPushButton*>(key)->click();
    QCoreApplication::processEvents();
    const QString keypad = save(form, QStringLiteral("keypad.png"));

    form.btnShowAdmin->click();
    // setText replaces any digits left in the field from the picture above, where pressing keys
    // would add to them.
    form.edtPass->setText(QStringLiteral("2222"));
    form.btnNumEnterClick();
    QVERIFY(form.pnlAdmin->isVisible());
    QCOMPARE(form.pnlAdmin->currentWidget(), form.tsAdmin); // "Админ" comes first
    form.toLog(QStringLiteral("Порт корзины открыт"), false, false);
    const QString admin = save(form, QStringLiteral("admin_tab.png"));

    // The tab widgets are nested: pnlAdmin, then pcSettings, then pcTables with the table pages.
    // Each level has to be made current before the grid can be seen; the two later pictures change
    // only the innermost one.
    form.pnlAdmin->setCurrentWidget(form.pcSettings);
    form.pcSettings->setCurrentWidget(form.pcTables);
    form.pcTables->setCurrentWidget(form.tsMain);
    form.rxdbgMain->setFocus();
    form.rxdbgMain->goFirst();
    QCoreApplication::processEvents();
    const QString settings = save(form, QStringLiteral("admin_settings_main.png"));
    form.pcTables->setCurrentWidget(form.tsCorzinaTable);
    QCoreApplication::processEvents();
    const QString rack = save(form, QStringLiteral("admin_settings_corzina.png"));
    form.pcTables->setCurrentWidget(form.tsObject);
    QCoreApplication::processEvents();
    const QString object = save(form, QStringLiteral("admin_settings_object.png"));

    for (const QString& path : {keypad, admin, settings, rack, object}) {
        QVERIFY(!path.isEmpty());
        // Loading the file back shows that what was written can be read as an image, which a path
        // alone does not.
        QVERIFY(!QImage(path).isNull());
        qInfo("saved %s", qPrintable(path));
    }
}

// The channel grid shows what the plant does now, while what the technician is doing stays as it was.
void AdminScreenTest::mainGrid_followsTheTick_editedRowAndViewStay()
{
    FormFixture f;
    fillPlant(f.db);
    for (int i = 1; i <= 40; ++i) // enough rows to scroll
        f.db.exec(QStringLiteral("INSERT INTO main (slot, number, name, value, vivod, type) VALUES (5, %1, 'Канал %1', %1, 0, 0)").arg(i));
    TForm1& form = f.start();
    form.resize(1280, 800);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.btnShowAdmin->click();
    form.edtPass->setText(QStringLiteral("2222"));
    form.btnNumEnterClick();
    form.pnlAdmin->setCurrentWidget(form.pcSettings);
    form.pcSettings->setCurrentWidget(form.pcTables);
    form.pcTables->setCurrentWidget(form.tsMain);
    DbGridView* grid = form.rxdbgMain;
    PanelTableModel* m = grid->tableModel();
    QVERIFY(grid->isVisible());

    // Columns are looked up by field name, so the test does not depend on their order in the
    // table.
    const int cValue = m->fieldIndex("value");
    const int cName = m->fieldIndex("name");
    const int cFormula = m->fieldIndex("formula");
    const int cKey = m->fieldIndex("autoinc");
    // Halfway down there are rows above and below the view, so a refresh that jumped to either end
    // would be noticed.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    const int scrolled = grid->verticalScrollBar()->value();
    // The row at the upper edge of the viewport; a number above 0 proves that the grid really
    // scrolled. With top = 12 the edited row is 14 and the watched one 16.
    const int top = grid->rowAt(0);
    QVERIFY(top > 0);
    const int edited = top + 2;
    const int other = top + 4;
    // autoinc identifies the database record, so comparing keys later shows whether the same
    // record still stands at that row number.
    auto key = [&](int row) { return m->record(row).value(cKey).toLongLong(); };
    auto shown = [&](int row) { return m->index(row, cValue).data().toDouble(); };
    const qint64 editedKey = key(edited);
    const qint64 otherKey = key(other);
    const double editedBefore = shown(edited);
    const double otherBefore = shown(other);

    // an unposted edit in one column, and the editor open on another of the same row
    grid->setFocus();
    // The formula goes into the model while its row is current. Moving on to the name column stays
    // in the same row, so the formula must remain unposted.
    grid->setCurrentIndex(m->index(edited, cFormula));
    QVERIFY(m->setData(m->index(edited, cFormula), QStringLiteral("x*2")));
    grid->setCurrentIndex(m->index(edited, cName));
    grid->edit(grid->currentIndex());
    auto* editor = qobject_cast<QLineEdit*>(grid->openEditor());
    QVERIFY(editor);
    // This text is not committed; until post() it exists only in the editor widget.
    editor->setText(QStringLiteral("Т подачи, новое"));

    // the plant moves on: every value changes in the database
    f.db.exec("UPDATE main SET value = value + 100");
    // A 20 ms period saves the test from waiting out the normal one.
    form.tUpdMnemo->setInterval(20);
    // Waiting for the untouched row proves that a refresh has gone through. Without it the checks
    // below could pass merely because nothing had happened yet. A row that showed 12 has to reach
    // 112.
    QTRY_COMPARE(shown(other), otherBefore + 100);
    QCOMPARE(key(other), otherKey);
    QCOMPARE(key(edited), editedKey);
    QCOMPARE(shown(edited), editedBefore); // the edited row is left alone
    QVERIFY(m->isRowPending(edited));
    QCOMPARE(m->index(edited, cFormula).data().toString(), QStringLiteral("x*2"));
    // The same pointer as before means the editor was not closed and opened again during the
    // refresh.
    QCOMPARE(grid->openEditor(), editor);
    QCOMPARE(editor->text(), QStringLiteral("Т подачи, новое"));
    QCOMPARE(grid->currentIndex(), m->index(edited, cName));
    QCOMPARE(grid->selectionModel()->selectedIndexes(), QModelIndexList{m->index(edited, cName)});
    QCOMPARE(grid->verticalScrollBar()->value(), scrolled);

    // once posted, the row writes only what was edited and then follows the plant too
    QVERIFY(grid->post());
    // The database already held the raised value while the row still showed the old one. Had
    // post() written every column, a row showing 12 would have put 112 back to 12. The new name
    // was only in the open editor, so post() has to commit that as well.
    QCOMPARE(f.db.scalar(QStringLiteral("SELECT CONCAT(name, '|', formula, '|', value) FROM main WHERE autoinc=%1").arg(editedKey)).toString(),
             QStringLiteral("Т подачи, новое|x*2|%1").arg(editedBefore + 100));
    // With nothing pending the row is refreshed again, at the next tick, hence the retrying
    // comparison.
    QTRY_COMPARE(shown(edited), editedBefore + 100);
    QCOMPARE(grid->verticalScrollBar()->value(), scrolled);
    QCOMPARE(grid->currentIndex().row(), edited);
    QVERIFY(f.messages.isEmpty());
}

QTEST_MAIN(AdminScreenTest)
#include "tst_admin_screen.moc"
