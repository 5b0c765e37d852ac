#pragma once

#include <QPlainTextEdit>

// The event log's view: monospaced text with a line-number gutter.
class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);
    int gutterWidth() const { return 57; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void paintGutter(QPaintEvent* e);
    QWidget* gutter_;
    friend class LogGutter;
};
