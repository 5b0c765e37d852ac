#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;

// The panel's question ("Да"/"Нет") or notice ("OK"), sized for a finger on the touch screen and to its
// text on whatever display it opens: the text wraps at word ends and the dialog grows to show all of it
// (a text taller than the screen scrolls). "Нет" is the default, so a stray Enter never confirms what
// cannot be undone. A question is accepted by "Да" alone.
class ConfirmBox : public QDialog {
    Q_OBJECT
public:
    enum class Kind { Question, Notice };
    ConfirmBox(QWidget* parent, const QString& title, const QString& text, Kind kind = Kind::Question);

    QLabel* textLabel() const { return text_; }
    QScrollArea* textArea() const { return area_; }
    // "Да" and "Нет"; a notice has only the accepting button ("OK") and no "Нет".
    QPushButton* yesButton() const { return yes_; }
    QPushButton* noButton() const { return no_; }

    // Sizes the dialog for a screen with that much free room instead of the screen it opens on.
    void setRoom(const QSize& room);

    static constexpr int kTextPixels = 20;
    static constexpr int kTextWidth = 560; // the widest a line grows before it wraps

protected:
    void showEvent(QShowEvent* e) override;

private:
    // Sizes the text and the dialog for the screen it is on.
    void fit();

    QLabel* text_ = nullptr;
    QScrollArea* area_ = nullptr;
    QPushButton* yes_ = nullptr;
    QPushButton* no_ = nullptr;
    QSize room_;
};
