/*
 * Checks the event log, partly through the form's toLog and logLines and partly on a LogView
 * created on its own. A data-driven test fixes the shape of a line, a second one the clearing, and
 * a third the font and the line-number gutter. The form is made but not started in these tests.
 */
#include <QRegularExpression>
#include <QPushButton>
#include <QtTest>

#include "app/log_view.h"
#include "form_fixture.h"

class EventLogTest : public QObject {
    Q_OBJECT
private slots:
    void lineForms_data();
    void lineForms();
    void clear_restartsAtLineOne();
    void view_isMonospacedWithGutter();
};

void EventLogTest::lineForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<bool>("withTime");
    QTest::addColumn<QString>("pattern");
    // The patterns are anchored at both ends, so an extra prefix or a stray space fails. The time,
    // when asked for, comes before the level.
    QTest::newRow("info") << "Порт ВСЭ открыт" << false << false << "^\\[INF\\]: Порт ВСЭ открыт$";
    QTest::newRow("error") << "Загрузка картинки" << true << true << "^\\[\\d\\d:\\d\\d:\\d\\d\\]\\[ERR\\]: Загрузка картинки$";
    // An empty text still makes a line, with the space after the colon kept.
    QTest::newRow("empty info") << "" << false << false << "^\\[INF\\]: $";
    QTest::newRow("empty error") << "" << true << true << "^\\[\\d\\d:\\d\\d:\\d\\d\\]\\[ERR\\]: $";
}

void EventLogTest::lineForms()
{
    QFETCH(QString, text);
    QFETCH(bool, isError);
    QFETCH(bool, withTime);
    QFETCH(QString, pattern);
    FormFixture f(false);
    TForm1& form = f.make();
    form.toLog(text, isError, withTime);
    const QStringList lines = form.logLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(QRegularExpression(pattern).match(lines[0]).hasMatch(), qPrintable(lines[0]));
}

void EventLogTest::clear_restartsAtLineOne()
{
    FormFixture f(false);
    TForm1& form = f.make();
    form.toLog("a", false, false);
    form.toLog("b", false, false);
    form.btnClearErrors->click();
    QVERIFY(form.logLines().isEmpty());
    form.toLog("c", false, false);
    // The whole list is compared, so clearing must not leave an empty first line behind.
    QCOMPARE(form.logLines(), QStringList{"[INF]: c"});
}

void EventLogTest::view_isMonospacedWithGutter()
{
    FormFixture f(false);
    TForm1& form = f.make();
    const QFont font = form.SynEdit1->font();
    QCOMPARE(font.pixelSize(), 13);
    QCOMPARE(font.styleHint(), QFont::Monospace);
    QVERIFY(font.styleStrategy() & QFont::NoAntialias);
    QVERIFY(!form.SynEdit1->isReadOnly());

    // The gutter as drawn: 57 pixels left of the text, with the line numbers in it.
    LogView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 5; ++i)
        view.appendPlainText(QStringLiteral("строка"));
    const QRect text = view.viewport()->geometry();
    QCOMPARE(text.left() - view.contentsRect().left(), 57);
    // The gutter is found by position, one pixel inside the upper left corner of the contents.
    // Getting the viewport there would mean that no separate widget is drawn beside the text.
    QWidget* gutter = view.childAt(view.contentsRect().left() + 1, text.top() + 1);
    QVERIFY(gutter && gutter != view.viewport());
    QCOMPARE(gutter->width(), 57);
    const QImage drawn = gutter->grab().toImage();
    // The corner pixel is taken as the background and pixels of another colour are counted as ink.
    // A blank gutter gives 0; the threshold of 20 keeps a few odd pixels from passing as numbers.
    const QRgb background = drawn.pixel(0, 0);
    int ink = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            ink += drawn.pixel(x, y) != background ? 1 : 0;
    QVERIFY2(ink > 20, "line numbers drawn in the gutter");
}

QTEST_MAIN(EventLogTest)
#include "tst_event_log.moc"
