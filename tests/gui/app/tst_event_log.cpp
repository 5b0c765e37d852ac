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
    QTest::newRow("info") << "Порт ВСЭ открыт" << false << false << "^\\[INF\\]: Порт ВСЭ открыт$";
    QTest::newRow("error") << "Загрузка картинки" << true << true << "^\\[\\d\\d:\\d\\d:\\d\\d\\]\\[ERR\\]: Загрузка картинки$";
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
    QCOMPARE(form.logLines(), QStringList{"[INF]: c"});
}

void EventLogTest::view_isMonospacedWithGutter()
{
    FormFixture f(false);
    TForm1& form = f.make();
    QCOMPARE(form.SynEdit1->font().pixelSize(), 13);
    QCOMPARE(form.SynEdit1->gutterWidth(), 57);
    QVERIFY(!form.SynEdit1->isReadOnly());
}

QTEST_MAIN(EventLogTest)
#include "tst_event_log.moc"
