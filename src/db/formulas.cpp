/*
 * Keeps the formula evaluator's variable list, evaluates channel formulas with it, and writes
 * readings into the main table. btnFormulsClick() has to build the list before evaluate() gives
 * any number; until then evaluate() returns nothing with a reason. The two evalChannel variants
 * share evaluate() and differ only in which failures they pass on.
 */
#include "app/form1.h"

#include <QDateTime>

#include "db/formula_engine.h"

void TForm1::btnFormulsClick()
{
    if (!Formul)
        Formul = std::make_shared<FormulaEngine>();
    // An empty list skips every evaluation until the rebuild below succeeds.
    Formul->setVariables({});
    ZTperemens->refresh();
    std::vector<std::pair<std::string, double>> vars;
    vars.reserve(size_t(ZTperemens->recordCount()) + 1);
    // x gets a placeholder that setX() replaces before each evaluation. It also keeps the list
    // non-empty when the table has no rows, so a count of zero means the list was not built.
    vars.emplace_back("x", 0.0);
    for (ZTperemens->first(); !ZTperemens->eof(); ZTperemens->next())
        vars.emplace_back(ZTperemens->asString(QStringLiteral("perem")).toStdString(),
                          ZTperemens->asFloat(QStringLiteral("value")));
    Formul->setVariables(std::move(vars));
}

// `why` receives the reason for every failure, `rejection` only an error the engine reports for
// the formula itself. Either pointer may be null.
static std::optional<double> evaluate(FormulaEngine* engine, const QVariant& value, const QVariant& formulaText,
                                      QString* why, QString* rejection)
{
    auto none = [why](const QString& reason) -> std::optional<double> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (value.isNull() || !value.isValid())
        return none(QStringLiteral("Нет значения"));
    if (formulaText.isNull() || !formulaText.isValid())
        return none(QStringLiteral("Нет формулы"));
    if (!engine || engine->variableCount() == 0)
        return none(QStringLiteral("Список переменных не построен"));
    bool ok = false;
    const double x = value.toDouble(&ok);
    if (!ok)
        return none(QStringLiteral("Значение не является числом"));
    engine->setX(x);
    // The string_view below points into this buffer, so it has to be a named variable that lives
    // through the call.
    const QByteArray text = formulaText.toString().toUtf8();
    const formula::Result r = engine->evaluate(std::string_view(text.constData(), size_t(text.size())));
    if (!r.ok()) {
        // The engine counts positions from zero; an error at position 0 is shown as 1.
        const QString message = QStringLiteral("%1 (позиция %2)")
                                    .arg(QString::fromStdString(r.error().message))
                                    .arg(r.error().position + 1);
        if (rejection)
            *rejection = message;
        return none(message);
    }
    const std::optional<double> n = r.number();
    if (!n)
        return none(QStringLiteral("Результат не является числом"));
    return n;
}

std::optional<double> TForm1::evalChannel(const QVariant& value, const QVariant& formulaText, QString* why)
{
    return evaluate(Formul.get(), value, formulaText, why, nullptr);
}

std::optional<double> TForm1::evalChannelChecked(const QVariant& value, const QVariant& formulaText, QString* rejection)
{
    // Cleared first, so a text left here means this formula was refused. No result with an empty
    // text means another cause, such as a missing value.
    rejection->clear();
    return evaluate(Formul.get(), value, formulaText, nullptr, rejection);
}

void TForm1::add_to_main(int id, double value)
{
    try {
        const QDateTime now = QDateTime::currentDateTime();
        DbQuery q(*ZConNiz);
        q.open(QStringLiteral("Select * From main Where main.id=%1").arg(id));
        // Exactly one match is needed: with no row or with duplicates of the id, nothing is
        // written.
        if (q.recordCount() == 1) {
            q.setTarget(QStringLiteral("main"), QStringLiteral("autoinc"));
            q.edit();
            q.setField(QStringLiteral("value"), value);
            q.setField(QStringLiteral("datetime"), now);
            q.post();
        }
    } catch (const std::exception&) {
        // a reading that cannot be stored is dropped; the next poll tries again
    }
}
