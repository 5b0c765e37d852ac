/*
 * Builds the panel window on a test database and routes its questions and messages into lists a
 * test can read. make() only constructs, while start() also runs FormCreate, so settings are
 * changed before make() and clocks or hooks between the two.
 */
#include "form_fixture.h"

#include <QDir>
#include <QProcess>

FormFixture::FormFixture(bool loadSchema) : db(loadSchema), settings(db.settings()) {}

FormFixture::~FormFixture()
{
    // The hooks use answers, questions and messages, which are declared after form and would
    // otherwise be destroyed first.
    form.reset();
}

TForm1& FormFixture::make()
{
    StartOptions opts;
    opts.windowed = true;
    form = std::make_unique<TForm1>(settings, opts);
    form->resize(1280, 800);
    form->questionHook = [this](const QString& q) {
        questions << q;
        if (answers.empty())
            return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    };
    form->messageHook = [this](const QString& m) { messages << m; };
    return *form;
}

TForm1& FormFixture::start()
{
    make();
    form->FormCreate();
    return *form;
}

bool FormFixture::loadDemoPlant()
{
    db.loadFile(sourcePath(QStringLiteral("sql/demo.sql")));
    QProcess draw;
    draw.start(buildPath(QStringLiteral("drawscheme")), {db.gpioRoot() + QStringLiteral("/pic.jpg")});
    return draw.waitForFinished(30000) && draw.exitStatus() == QProcess::NormalExit && draw.exitCode() == 0;
}

TForm1& FormFixture::startInFolder(const std::function<TForm1&()>& starter)
{
    const QString before = QDir::currentPath();
    QDir::setCurrent(db.gpioRoot());
    TForm1& f = starter ? starter() : start();
    // The working folder belongs to the whole process, so it is put back for later code.
    QDir::setCurrent(before);
    return f;
}

bool logHas(const TForm1& form, const QString& text)
{
    for (const QString& line : form.logLines())
        if (line.endsWith(text))
            return true;
    return false;
}
