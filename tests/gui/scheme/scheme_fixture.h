#pragma once

#include <QLabel>
#include <QSpinBox>
#include <QtTest>

#include "form_fixture.h"
#include "scheme/color_progress.h"
#include "scheme/elements.h"
#include "scheme/scheme_picture.h"

// Shown channel rows for scheme tests: `set` is a MySQL SET list such as "type=0, name='T1', `top`=40".
inline qint64 addChannel(TestDatabase& db, const QString& set, int slot = 1)
{
    db.exec(QStringLiteral("INSERT INTO main SET vivod=1, slot=%1, %2").arg(slot).arg(set));
    return db.scalar(QStringLiteral("SELECT LAST_INSERT_ID()")).toLongLong();
}

inline QWidget* element(TForm1& form, const QString& prefix, qint64 autoinc)
{
    return qobject_cast<QWidget*>(form.FindComponentEx(QStringLiteral("Form1.%1%2").arg(prefix).arg(autoinc)));
}

inline QWidget* element(TForm1& form, qint64 autoinc)
{
    return element(form, QStringLiteral("l"), autoinc);
}

inline QVariantList rowOf(TestDatabase& db, qint64 autoinc, const QString& columns)
{
    const auto rows = db.rows(QStringLiteral("SELECT %1 FROM main WHERE autoinc=%2").arg(columns).arg(autoinc));
    return rows.isEmpty() ? QVariantList{} : rows.first();
}

// The colour a label's text is drawn in.
inline QColor textColor(const QWidget* w, QPalette::ColorRole role = QPalette::WindowText)
{
    return w->palette().color(role);
}
