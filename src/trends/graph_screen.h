#pragma once

#include <QHash>
#include <QList>
#include <QWidget>

#include <map>
#include <optional>

#include "trends/archive_rules.h"
#include "trends/decimation.h"
#include "trends/trend_view.h"
#include "trends/trends_context.h"

class ArchiveStore;
class QButtonGroup;
class QDateTimeEdit;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;
class TrendChart;

// The graphs screen: the channels marked for charts, up to eight at once, over a chosen range, live or
// from the archive, with a cursor, pan and zoom, and a CSV export of what is shown.
class GraphScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxChannels = 8;

    struct ChannelInfo {
        qint64 id = 0;
        QString name; // as in main.name
        QString unit;
        bool archived = false;
        std::optional<double> low;
        std::optional<double> high;
        std::optional<double> current;
    };

    GraphScreen(ArchiveStore& store, TrendsContext context, QWidget* parent = nullptr);

    // Reads the channel list and the remembered choice again and loads the shown range.
    void refresh();
    // Choosing and dropping a channel, as a tap on its line in the list does.
    void toggleChannel(qint64 id);
    void setPreset(int preset);
    void setCustomRange(const QDateTime& from, const QDateTime& to);
    void zoomBy(double factor);
    void followNow();
    // Starts the CSV export of the shown range; the result is in the status line when it is done.
    void exportCsv();

    // A minute the archive has just written: new points appear without reading the archive again.
    void onMinuteArchived(qint64 minute, const QList<archive::Row>& rows);

    const QList<ChannelInfo>& channels() const { return channels_; }
    const QList<qint64>& chosen() const { return chosen_; }
    trend::Span view() const { return view_; }
    trend::Span loaded() const { return loaded_; }
    int loadedLevel() const { return level_; }
    bool live() const { return live_; }
    int loads() const { return loads_; }
    QString statusText() const;
    QString lastExportPath() const { return lastExport_; }
    TrendChart* chart() { return chart_; }
    QListWidget* channelList() { return list_; }

signals:
    void exportFinished(bool ok);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void build();
    qint64 now() const;
    void readChannels();
    void fillList();
    void updateListTexts();
    void setStatus(const QString& text, bool error = false);
    void onViewChanged(const trend::Span& view, bool settled);
    void ensureData();
    void reload();
    void pushChart();
    void saveChoice();
    void exportStep();
    void finishExport();
    int colourSlot(qint64 id);

    ArchiveStore& store_;
    TrendsContext ctx_;

    QListWidget* list_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QButtonGroup* presets_ = nullptr;
    QPushButton* customButton_ = nullptr;
    QWidget* customRow_ = nullptr;
    QDateTimeEdit* customFrom_ = nullptr;
    QDateTimeEdit* customTo_ = nullptr;
    TrendChart* chart_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* currentTimer_ = nullptr;

    QList<ChannelInfo> channels_;
    QList<qint64> chosen_;
    bool choiceLoaded_ = false;
    QHash<qint64, int> colours_;
    std::map<qint64, trend::Samples> data_; // node-based: the chart keeps pointers to the series
    trend::Span view_;
    trend::Span loaded_;
    int level_ = -1;
    bool live_ = true;
    int loads_ = 0;
    qint64 length_ = 0;

    // export in steps of a day, so a month does not hold the window
    QTimer* exportStep_ = nullptr;
    bool exportActive_ = false;
    trend::Span exportSpan_;
    qint64 exportCursor_ = 0;
    QList<qint64> exportIds_;
    std::map<qint64, trend::Samples> exportData_;
    QString lastExport_;
};
