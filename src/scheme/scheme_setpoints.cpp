/*
 * Shows, hides and stores the setpoints held by spin boxes and selectors on the scheme.
 * showRefOnMnemo reads ref from each setpoint row, finds the element named Form1.l plus autoinc,
 * and loads the value into it. The change handlers go the other way through storeSetpoint, which
 * recovers the row number from the element's name, so renaming elements breaks the link to their
 * rows. hideRefOnMnemo changes visibility and writes no setpoint itself.
 */
#include "app/form1.h"

#include <QLabel>
#include <QSpinBox>

#include "audit/audit_log.h"
#include "scheme/elements.h"
#include "scheme/scheme_rules.h"

namespace {

const QString kSetpointRowsSql = QStringLiteral(
    "Select * From main Where main.vivod=1 and ( (main.type=7) or (main.type=6) or (main.type=5) or "
    "(main.type=4) or (main.type=9) ) Order BY main.slot");
const QString kShownRowsSql = QStringLiteral("Select * From main Where main.vivod=1 Order BY main.slot");

// Store a setpoint shown by an element into its row; errors are dropped, the row then keeps its value.
void storeSetpoint(TForm1& form, QObject* element, int value)
{
    try {
        if (!form.ZConNiz->connected())
            return;
        qint64 autoinc = 0;
        // Only the parsed number goes into the statement below; an element whose name holds none
        // is ignored.
        if (!scheme::autoincOfName(element->objectName(), autoinc))
            return;
        DbQuery q(*form.ZConNiz);
        q.open(QStringLiteral("Select * From main Where main.autoinc=") + QString::number(autoinc));
        q.setTarget(QStringLiteral("main"), QStringLiteral("autoinc"));
        // The write needs exactly one matching row; with none, nothing is stored or recorded.
        if (q.recordCount() == 1) {
            q.first();
            // The old value and the channel name are read before the edit, because the audit entry
            // needs the value that setField replaces.
            const QString old = q.asString(QStringLiteral("ref"));
            const QString channel = q.asString(QStringLiteral("name"));
            q.edit();
            q.setField(QStringLiteral("ref"), value);
            q.post();
            // Showing the setpoints writes back what was read: only a real change is recorded.
            if (form.audit && old != QString::number(value))
                form.audit->record(QStringLiteral("Уставка"), QStringLiteral("main: autoinc=%1 (%2)").arg(autoinc).arg(channel), old,
                                   QString::number(value), QStringLiteral("записано"));
        }
        q.close();
    } catch (...) {
    }
}

} // namespace

void TForm1::showRefOnMnemo()
{
    if (!ZConNiz->connected())
        return;
    DbQuery q(*ZConNiz);
    q.open(kSetpointRowsSql);
    try {
        for (q.first(); !q.eof(); q.next()) {
            const QString id = q.asString(QStringLiteral("autoinc"));
            QObject* element = FindComponentEx(QStringLiteral("Form1.l") + id);
            if (!element)
                continue;
            if (auto* spin = qobject_cast<QSpinBox*>(element)) {
                spin->setVisible(true);
                const qint64 ref = q.asInt(QStringLiteral("ref"));
                const int before = spin->value();
                // The bound comes before the narrowing to int: a ref of 4294967296 would otherwise
                // typically wrap to 0. The spin box then applies its own, tighter limits. With a
                // maximum of 50 and a ref of 80 it shows 50, and if it showed 50 already, its
                // value does not change and the direct call below stores the 50.
                spin->setValue(int(qBound<qint64>(qint64(INT_MIN), ref, qint64(INT_MAX))));
                // a setpoint outside the limits is stored as the limit shown, even when the box already showed it
                if (spin->value() == before && spin->value() != ref)
                    MySpinEditChange(spin);
                if (auto* caption = qobject_cast<QLabel*>(FindComponentEx(QStringLiteral("Form1.c") + id)))
                    caption->setVisible(true);
            } else if (auto* group = qobject_cast<SchemeRadioGroup*>(element)) {
                group->setVisible(false);
                group->setVisible(true);
                const qint64 ref = q.asInt(QStringLiteral("ref"));
                // A ref with no matching item leaves the current selection as it is.
                if (ref >= 0 && ref < group->itemCount())
                    group->setItemIndex(int(ref));
                group->setVisible(false);
                group->setVisible(true);
            }
        }
    } catch (const std::exception&) {
        // ends the showing at this row
    }
    q.close();
}

void TForm1::Button24Click()
{
    showRefOnMnemo();
}

void TForm1::hideRefOnMnemo()
{
    if (!ZConNiz->connected())
        return;
    DbQuery q(*ZConNiz);
    // This query takes in all shown rows, not just the setpoint types; the casts below pick out
    // spin boxes and selectors, and a null element fails both.
    q.open(kShownRowsSql);
    try {
        for (q.first(); !q.eof(); q.next()) {
            const QString id = q.asString(QStringLiteral("autoinc"));
            QObject* element = FindComponentEx(QStringLiteral("Form1.l") + id);
            if (auto* spin = qobject_cast<QSpinBox*>(element)) {
                spin->setVisible(false);
                if (auto* caption = qobject_cast<QLabel*>(FindComponentEx(QStringLiteral("Form1.c") + id)))
                    caption->setVisible(false);
            } else if (auto* group = qobject_cast<SchemeRadioGroup*>(element)) {
                group->setVisible(false);
            }
        }
    } catch (const std::exception&) {
        // ends the hiding at this row
    }
    q.close();
}

void TForm1::MySpinEditChange(QObject* sender)
{
    if (auto* spin = qobject_cast<QSpinBox*>(sender))
        storeSetpoint(*this, spin, spin->value());
}

void TForm1::MyRadioGroupSelectionChanged(QObject* sender)
{
    // The item index itself is stored as ref, and showRefOnMnemo reads ref back as an index, so
    // reordering the items would change the meaning of stored setpoints.
    if (auto* group = qobject_cast<SchemeRadioGroup*>(sender))
        storeSetpoint(*this, group, group->itemIndex());
}
