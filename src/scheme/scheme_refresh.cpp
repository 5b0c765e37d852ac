#include "app/form1.h"

#include <QCheckBox>
#include <QLabel>

#include "app/colors.h"
#include "common/number_text.h"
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
    DbQuery& q = *ZQuery11;
    q.close();
    q.open(kRefreshSql);
    const bool hintIsName = CheckBox2->isChecked();
    for (q.first(); !q.eof(); q.next()) {
        auto* w = qobject_cast<QWidget*>(FindComponentEx(QStringLiteral("Form1.l") + q.asString(QStringLiteral("autoinc"))));
        if (!w)
            continue;
        const QVariant raw = q.value(QStringLiteral("value"));
        const QVariant formula = q.value(QStringLiteral("formula"));
        if (raw.isNull() || formula.isNull())
            continue;
        // A rejected formula marks its own element only; the refresh goes on with the next row.
        QString rejection;
        const std::optional<double> v = evalChannelChecked(raw, formula, &rejection);
        if (!rejection.isEmpty()) {
            if (!w->isHidden())
                markRejected(w, q.asString(QStringLiteral("name")), rejection);
            continue;
        }
        if (!v)
            continue;
        if (w->isHidden())
            continue;
        switch (elementKindOf(w)) {
        case scheme::ElementKind::Label:
            setLabelLook(static_cast<QLabel*>(w),
                         q.asString(QStringLiteral("name")) + QLatin1Char('=') + numtext::oneDecimal(*v),
                         colorFromInt(q.asInt(QStringLiteral("color0"))));
            break;
        case scheme::ElementKind::Shape:
            static_cast<SchemeShape*>(w)->setColor(
                colorFromInt(q.asInt(*v == 0.0 ? QStringLiteral("color0") : QStringLiteral("color1"))));
            break;
        case scheme::ElementKind::Gauge: {
            auto* g = static_cast<ColorProgress*>(w);
            g->setBackColor(colorFromInt(q.asInt(QStringLiteral("color1"))));
            g->setForeColor(colorFromInt(q.asInt(QStringLiteral("color0"))));
            g->setProgress(scheme::gaugeProgress(*v));
            break;
        }
        default:
            continue; // setpoint elements are not live values
        }
        const QString hint = hintIsName ? q.asString(QStringLiteral("name")) : q.asString(QStringLiteral("datetime"));
        if (w->toolTip() != hint)
            w->setToolTip(hint);
    }
    q.close();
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
