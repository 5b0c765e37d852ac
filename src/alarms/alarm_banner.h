#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

// What the banner shows: the alarm the operator should look at first, and the counts.
struct BannerView {
    QString text;          // channel and condition; "Аварий нет" when there is none
    QString detail;        // value, limit, time
    unsigned rgb = 0;      // priority colour (0xRRGGBB); meaningful when alarm is set
    bool alarm = false;
    bool flashing = false; // unacknowledged
    int active = 0;
    int unacked = 0;
    int shelved = 0;
    int outOfService = 0;
    bool hornOn = false;
};

// The alarm strip in the free part of the button bar: newest most urgent alarm, counts, the list
// button and the horn's silence button.
class AlarmBanner : public QFrame {
    Q_OBJECT
public:
    explicit AlarmBanner(QWidget* parent = nullptr);

    void showView(const BannerView& v);
    // Flashing alternates between the alarm colour and the bar's own.
    void setFlashPhase(bool lit);
    const BannerView& view() const { return view_; }
    // Both lines as one: "<text> — <detail>".
    QString message() const;
    QString countsText() const;
    // The colour the message is drawn on now.
    QColor messageBackground() const;
    QColor messageForeground() const;
    // The message was elided at its last paint: the room was too narrow for it.
    bool messageCut() const;
    QPushButton* listButton() const { return list_; }
    QPushButton* silenceButton() const { return silence_; }

signals:
    void listClicked();
    void silenceClicked();

private:
    class Message;
    Message* message_ = nullptr;
    QLabel* counts_ = nullptr;
    QPushButton* list_ = nullptr;
    QPushButton* silence_ = nullptr;
    BannerView view_;
    bool lit_ = true;
};
