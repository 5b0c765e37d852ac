#pragma once

#include <QDate>
#include <QImage>
#include <QList>
#include <QWidget>

#include <functional>

#include "reports/report_maker.h"
#include "reports/report_rules.h"

class QButtonGroup;
class QDateEdit;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

// The screen "Отчёты": the kind, the period (quick choices and a start–end picker), a preview of the pages
// as they will print, and saving as PDF or CSV into the export folder. Opens without a code. The reports
// are made elsewhere: the screen asks through `request` and shows what `show` brings back.
class ReportScreen : public QWidget {
    Q_OBJECT
public:
    struct Calls {
        std::function<int(const reportmaker::Request&)> request; // returns the ticket
        std::function<QDateTime()> now;
        std::function<void(const QString& text, bool isError)> log;
        std::function<void()> close;
    };
    ReportScreen(Calls calls, QString exportDir, QWidget* parent);

    // Opened: the default period of the chosen kind, the preview made afresh.
    void open();
    // An answer to one of the screen's requests (others are ignored).
    void take(const reportmaker::Result& r);

    reports::Kind kind() const { return kind_; }
    reports::Period period() const;
    void setKind(reports::Kind k);
    void setPeriod(const reports::Period& p);
    void choosePreset(reports::Preset p);
    void savePdf();
    void saveCsv();

    // What the operator sees, for tests.
    QString status() const;
    int previewPages() const { return int(pages_.size()); }
    bool previewPending() const { return previewTicket_ != 0; }
    QWidget* previewWidget() const;

signals:
    void previewShown();
    void saved(const QString& path, bool ok);

private:
    void build();
    void changed();
    void requestPreview();
    void save(bool pdf);
    void setStatus(const QString& text, bool error);

    Calls calls_;
    QString exportDir_;
    reports::Kind kind_ = reports::Kind::Heat;
    QButtonGroup* kinds_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* savePdf_ = nullptr;
    QPushButton* saveCsv_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* preview_ = nullptr;
    QTimer* debounce_ = nullptr;
    QList<QImage> pages_;
    int previewTicket_ = 0;
    QHash<int, QString> saving_; // ticket -> file being written
    bool settingUp_ = false;
};
