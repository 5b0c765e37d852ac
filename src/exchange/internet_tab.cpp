/*
 * Lays out one tab page of the main form: the object's name and system, a grid of exchange
 * buttons, a progress bar, the outbox state and a memo for commands. The widgets kept as members
 * of TForm1 are reached by handlers elsewhere in the class, such as btnCreateMasterClick(), which
 * drives cp1. The outbox label is filled once while the page is built and then refreshed by each
 * statusChanged signal, both times through the same formatting function.
 */
#include "app/form1.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "exchange/outbox.h"
#include "scheme/color_progress.h"

namespace {
// The first sentence is always present, while the other parts appear only when they have something
// to tell. With backlog 12, setAside 2, lost 0 and no error, the text ends in "; отложено: 2" and
// stays on one line; an error would start a second line.
QString outboxText(const Outbox::Status& s)
{
    // An invalid QDateTime formats to an empty string, so a dash stands in when there is no such
    // time.
    auto time = [](const QDateTime& t) { return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy hh:mm")) : QStringLiteral("—"); };
    QString text = QStringLiteral("Очередь показаний: %1 (старейшее %2); последняя передача: %3")
                       .arg(s.backlog)
                       .arg(time(s.oldest), time(s.lastSuccess));
    if (s.setAside > 0)
        text += QStringLiteral("; отложено: %1").arg(s.setAside);
    if (s.lost > 0)
        text += QStringLiteral("; потеряно: %1").arg(s.lost);
    if (!s.lastError.isEmpty())
        text += QStringLiteral("\nПоследняя ошибка: ") + s.lastError;
    return text;
}
} // namespace

// Needs tsInternet to have its vertical layout already, and outbox to exist, since its status is
// read during the build.
void TForm1::buildInternetTab()
{
    // The cast is unchecked: the page's layout must really be a QVBoxLayout.
    auto* page = static_cast<QVBoxLayout*>(tsInternet->layout());

    auto* top = new QGridLayout;
    auto* nameLabel = new QLabel(QStringLiteral("Имя Объекта"));
    edtObjectName = new QLineEdit(QStringLiteral("CTP5"));
    edtObjectName->setObjectName(QStringLiteral("edtObjectName"));
    cbOS = new QComboBox;
    cbOS->setObjectName(QStringLiteral("cbOS"));
    cbOS->addItems({QStringLiteral("Windows"), QStringLiteral("Raspberry"), QStringLiteral("Linux x32"),
                    QStringLiteral("Linux x64")});
    cbOS->setCurrentIndex(0);
    top->addWidget(nameLabel, 0, 0);
    top->addWidget(edtObjectName, 0, 1);
    top->addWidget(cbOS, 0, 2);
    // Column 3 holds no widget; it takes the spare width so that the three fields stay together on
    // the left.
    top->setColumnStretch(3, 1);
    page->addLayout(top);

    // The button is made without a parent. It gets one when the finished grid joins the page's
    // layout, and the page then owns it.
    auto button = [this](const char* name, const QString& caption, void (TForm1::*handler)()) {
        auto* b = new QPushButton(caption);
        b->setObjectName(QLatin1String(name));
        onClick(b, handler);
        return b;
    };
    auto* buttons = new QGridLayout;
    // downloads, uploads, server database: one column each
    buttons->addWidget(button("btnGetDBFromServer", QStringLiteral("Скачать базу"), &TForm1::btnGetDBFromServerClick), 0, 0);
    buttons->addWidget(button("btnGetImageFromServer", QStringLiteral("Скачать схему"), &TForm1::btnGetImageFromServerClick), 1, 0);
    buttons->addWidget(button("btnGetSettingsFromServer", QStringLiteral("Получить команды"), &TForm1::btnGetSettingsFromServerClick), 2, 0);
    buttons->addWidget(button("btnGetVNC", QStringLiteral("VNC"), &TForm1::btnGetVNCClick), 3, 0);
    buttons->addWidget(button("btnUpdFromEthernet", QStringLiteral("Обновить по интернету"), &TForm1::btnUpdFromEthernetClick), 4, 0);
    buttons->addWidget(button("btnUploadPic", QStringLiteral("Отправить мнемосхему на сервер"), &TForm1::btnUploadPicClick), 0, 1);
    buttons->addWidget(button("btnUploadDb", QStringLiteral("Отправить БД на сервер"), &TForm1::btnUploadDbClick), 1, 1);
    buttons->addWidget(button("btnSayParams", QStringLiteral("Передать показания"), &TForm1::btnSayParamsClick), 0, 2);
    buttons->addWidget(button("btnCreateMaster", QStringLiteral("Мастер таблица"), &TForm1::btnCreateMasterClick), 1, 2);
    buttons->addWidget(button("btnGetRefOnInternet", QStringLiteral("Получить уставки и настройки"), &TForm1::btnGetRefOnInternetClick), 2, 2);
    buttons->setColumnStretch(3, 1);
    page->addLayout(buttons);

    auto* statusLabel = new QLabel(QStringLiteral("Статус"));
    cp1 = new ColorProgress;
    cp1->setObjectName(QStringLiteral("cp1"));
    cp1->setForeColor(QColor(0, 160, 0));
    cp1->setProgress(0);
    page->addWidget(statusLabel);
    page->addWidget(cp1);

    // Read once here because the signal reports only later changes; without this the label would
    // stay blank until the first one.
    auto* queue = new QLabel(outboxText(outbox->status()));
    queue->setObjectName(QStringLiteral("lblOutbox"));
    queue->setWordWrap(true);
    // The label is the connection's context object, so the connection ends with it and the lambda
    // can't run on a deleted label.
    connect(outbox, &Outbox::statusChanged, queue, [this, queue] { queue->setText(outboxText(outbox->status())); });
    page->addWidget(queue);

    auto* memoLabel = new QLabel(QStringLiteral("Команды для настроек:"));
    Memo5 = new QPlainTextEdit;
    Memo5->setObjectName(QStringLiteral("Memo5"));
    page->addWidget(memoLabel);
    // Stretch 1 gives the memo the page's spare height.
    page->addWidget(Memo5, 1);
}

void TForm1::btnGetRefOnInternetClick()
{
    // What it should fetch is not decided yet.
}
