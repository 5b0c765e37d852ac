#include "form_fixture.h"

FormFixture::FormFixture(bool loadSchema) : db(loadSchema), settings(db.settings()) {}

FormFixture::~FormFixture()
{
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

bool logHas(const TForm1& form, const QString& text)
{
    for (const QString& line : form.logLines())
        if (line.endsWith(text))
            return true;
    return false;
}
