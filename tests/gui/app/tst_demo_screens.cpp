/*
 * Loads the demo plant, brings up the main, setpoint, editor and administration views in turn and
 * saves a picture of each at 1280 by 800. The files are checked after the last grab, so a failed
 * save does not keep the later pictures from being made.
 */
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include "form_fixture.h"
#include "health/health_monitor.h"
#include "scheme/scheme_picture.h"

// The demo plant on its four screens at the panel's size: the pictures in the README come from here
// (build tree, screenshots/demo_*.png).
class DemoScreensTest : public QObject {
    Q_OBJECT
private slots:
    void demoPlant_fourScreens();
};

namespace {
QString save(TForm1& w, const QString& name)
{
    w.health->tick(); // the status strip as its next second would show it
    // What the tick changed is laid out and repainted before the grab.
    QCoreApplication::processEvents();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    return w.grab().toImage().save(path) ? path : QString();
}

// Sets the code directly, replacing what the field held, instead of pressing digit keys. The
// button clicked first decides which screen the code is asked for.
void enterCode(TForm1& form, QPushButton* screenButton, const QString& code)
{
    screenButton->click();
    form.edtPass->setText(code);
    form.btnNumEnterClick();
    QCoreApplication::processEvents();
}
} // namespace

void DemoScreensTest::demoPlant_fourScreens()
{
    FormFixture f;
    QVERIFY(f.loadDemoPlant());
    TForm1& form = f.startInFolder();
    form.resize(1280, 800);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.StartupComplete);
    QVERIFY(!form.Image1->pixmap().isNull());
    form.BitBtn5Click();
    QCoreApplication::processEvents();
    const QString main = save(form, QStringLiteral("demo_main.png"));

    enterCode(form, form.btnShowRef, QStringLiteral("1111"));
    // The setpoint of T3 is shown for setting.
    const QString t3 = QStringLiteral("l") + f.db.scalar("SELECT autoinc FROM main WHERE id=1101").toString();
    // The widget is found by object name, the letter l followed by the row's autoinc: key 17 gives
    // l17. The key is read from the database because only the id is fixed here.
    QWidget* spin = form.findChild<QWidget*>(t3);
    QVERIFY(spin && spin->isVisible());
    const QString setpoints = save(form, QStringLiteral("demo_setpoints.png"));

    form.btnShowGeneral->click();
    enterCode(form, form.btnShowEditor, QStringLiteral("2222"));
    QVERIFY(form.pnlEditor->isVisible());
    const QString editor = save(form, QStringLiteral("demo_editor.png"));

    enterCode(form, form.btnShowAdmin, QStringLiteral("2222"));
    QVERIFY(form.pnlAdmin->isVisible());
    const QString admin = save(form, QStringLiteral("demo_admin.png"));

    for (const QString& path : {main, setpoints, editor, admin}) {
        QVERIFY(!path.isEmpty());
        // A file that cannot be read gives an image of size 0 by 0 and fails here too. The size is
        // in image pixels, so a display scale other than 1 would also fail.
        QCOMPARE(QImage(path).size(), QSize(1280, 800));
        qInfo("saved %s", qPrintable(path));
    }
    QVERIFY(f.messages.isEmpty());
}

QTEST_MAIN(DemoScreensTest)
#include "tst_demo_screens.moc"
