/*
 * Builds the group box with three buttons, a label and a read-only text view, puts it in the
 * device column and connects the clicks. The widgets are created without a parent and get the box
 * as theirs through its layout, so they are deleted with it. The clicks are connected last, once
 * the button pointers are set.
 */
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/form1.h"

// The module's answers are kept for the operator to read; older lines go first so the view cannot grow without end.
static constexpr int kMemo1Lines = 500;

void TForm1::buildMeterControls()
{
    auto* box = new QGroupBox(QStringLiteral("Счётчики и WDT"));
    box->setObjectName(QStringLiteral("gbMeters"));
    auto* layout = new QVBoxLayout(box);

    auto button = [layout](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption);
        b->setObjectName(QLatin1String(name));
        layout->addWidget(b);
        return b;
    };
    btnBktSutkiValid = button("btnBktSutkiValid", QStringLiteral("Проверка суток ВКТ"));
    btnGetVSE = button("btnGetVSE", QStringLiteral("Получить данные ВСЭ"));
    btnStartWDT = button("btnStartWDT", QStringLiteral("Получить данные WDT"));

    auto* label = new QLabel(QStringLiteral("WDT:"));
    label->setObjectName(QStringLiteral("lblWDT"));
    layout->addWidget(label);
    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setMaximumBlockCount(kMemo1Lines);
    // Stretch 1 gives the view the spare height; the buttons and label keep their own.
    layout->addWidget(Memo1, 1);
    adminColumnDevices->addWidget(box);

    onClick(btnBktSutkiValid, &TForm1::btnBktSutkiValidClick);
    onClick(btnGetVSE, &TForm1::btnGetVSEClick);
    onClick(btnStartWDT, &TForm1::btnStartWDTClick);
}
