#include "app/form1.h"

#include <QCheckBox>
#include <QLabel>

#include "app/colors.h"
#include "common/number_text.h"
#include "db/row_reader.h"
#include "fleet/fleet.h"
#include "scheme/color_progress.h"
#include "scheme/elements.h"
#include "scheme/scheme_rules.h"

namespace {
const QString kRefreshSql = QStringLiteral(
    "Select main.autoinc, main.value, main.name, main.datetime, main.color0, main.color1, main.formula "
    "From main Where main.vivod=1 Order BY main.slot");

void setLabelLook(QLabel* l, const QString& caption, const QColor& color)
{
    if (l->palette().color(QPalette::WindowText) != color) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, color);
        l->setPalette(p);
    }
    if (l->text() != caption) {
        l->setText(caption);
        l->adjustSize();
    }
}
// The element shows no value: a label reads "?", every kind gives the evaluator's reason in its hint.
void markRejected(QWidget* w, const QString& name, const QString& reason)
{
    const scheme::ElementKind kind = elementKindOf(w);
    if (kind == scheme::ElementKind::Label) {
        auto* l = static_cast<QLabel*>(w);
        setLabelLook(l, name + QStringLiteral("=?"), l->palette().color(QPalette::WindowText));
    } else if (kind != scheme::ElementKind::Shape && kind != scheme::ElementKind::Gauge) {
        return; // setpoint elements are not live values
    }
    const QString hint = QStringLiteral("Ошибка формулы: ") + reason;
    if (w->toolTip() != hint)
        w->setToolTip(hint);
}
} // namespace

void TForm1::BitBtn5Click()
{
    if (!ZConNiz->connected())
        return;
    RowReader q(ZConNiz->database(), kRefreshSql);
    // Positions found once per refresh, not per field of every row.
    const int cAutoinc = q.columnIndex(QStringLiteral("autoinc"));
    const int cValue = q.columnIndex(QStringLiteral("value"));
    const int cName = q.columnIndex(QStringLiteral("name"));
    const int cDatetime = q.columnIndex(QStringLiteral("datetime"));
    const int cColor0 = q.columnIndex(QStringLiteral("color0"));
    const int cColor1 = q.columnIndex(QStringLiteral("color1"));
    const int cFormula = q.columnIndex(QStringLiteral("formula"));
    auto text = [&q](int c) { return dbconv::toText(q.value(c)); };
    auto color = [&](int c) {
        return colorFromInt(dbconv::toInt(q.value(c), c == cColor0 ? QStringLiteral("color0") : QStringLiteral("color1")));
    };
    const bool hintIsName = CheckBox2->isChecked();
    const QString prefix = QStringLiteral("Form1.l");
    for (q.first(); !q.eof(); q.next()) {
        auto* w = qobject_cast<QWidget*>(FindComponentEx(prefix + text(cAutoinc)));
        if (!w)
            continue;
        const QVariant raw = q.value(cValue);
        const QVariant formula = q.value(cFormula);
        if (raw.isNull() || formula.isNull())
            continue;
        // A rejected formula marks its own element only; the refresh goes on with the next row.
        QString rejection;
        const std::optional<double> v = evalChannelChecked(raw, formula, &rejection);
        if (!rejection.isEmpty()) {
            if (!w->isHidden())
                markRejected(w, text(cName), rejection);
            continue;
        }
        if (!v)
            continue;
        if (w->isHidden())
            continue;
        switch (elementKindOf(w)) {
        case scheme::ElementKind::Label:
            setLabelLook(static_cast<QLabel*>(w), text(cName) + QLatin1Char('=') + numtext::oneDecimal(*v), color(cColor0));
            break;
        case scheme::ElementKind::Shape:
            static_cast<SchemeShape*>(w)->setColor(color(*v == 0.0 ? cColor0 : cColor1));
            break;
        case scheme::ElementKind::Gauge: {
            auto* g = static_cast<ColorProgress*>(w);
            g->setBackColor(color(cColor1));
            g->setForeColor(color(cColor0));
            g->setProgress(scheme::gaugeProgress(*v));
            break;
        }
        default:
            continue; // setpoint elements are not live values
        }
        const QString hint = hintIsName ? text(cName) : text(cDatetime);
        if (w->toolTip() != hint)
            w->setToolTip(hint);
    }
}

void TForm1::tUpdMnemoTimer()
{
    try {
        BitBtn5Click(); // a database error here skips this tick's alarm pass
        Button18Click();
    } catch (...) {
        // The fleet reads a snapshot of its own, so a failed refresh does not hold it back.
        if (fleet)
            fleet->afterTick();
        throw;
    }
    if (fleet)
        fleet->afterTick();
}
