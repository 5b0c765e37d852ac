#include "app/confirm_box.h"

#include <QMessageBox>
#include <QPushButton>

QMessageBox* makeConfirmBox(QWidget* parent, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box->setObjectName(QStringLiteral("confirmBox"));
    box->button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box->button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    box->setDefaultButton(QMessageBox::No);
    box->setStyleSheet(QStringLiteral("QLabel { font-size: 20px; } QLabel#qt_msgbox_label { min-width: 420px; }"
                                      "QPushButton { font-size: 20px; font-weight: bold; min-width: 160px; min-height: 60px; }"));
    return box;
}
