/*
 * Lets the user pick channels and a time range, loads their series from the archive and hands them
 * to the chart. A change of range goes through ensureData, which reloads only when the level of
 * detail or the loaded span no longer fits, and pushChart then passes on the view and pointers
 * into data_. While the screen is visible a timer refreshes current values, and freshly archived
 * minutes are appended in memory. The CSV export runs beside this on its own copy of the channels
 * and span, one day per turn of the event loop.
 */
#include "trends/graph_screen.h"

#include <QButtonGroup>
#include <QSet>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScroller>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "common/csv_writer.h"
#include "trends/archive_store.h"
#include "trends/trend_chart.h"
#include "trends/trend_export.h"

namespace {
// Indexed by colourSlot, whose result stays below kMaxChannels.
const QColor kPalette[GraphScreen::kMaxChannels] = {
    QColor(0xd6, 0x27, 0x28), QColor(0x1f, 0x77, 0xb4), QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
    QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};
// The whole export is held in memory until the file is written, and this bounds its length.
constexpr qint64 kMaxExportSeconds = 31 * archive::kDay;
constexpr int kCurrentRefreshMs = 5000;
constexpr int kButtonHeight = 44;

QPushButton* bigButton(const QString& caption, QWidget* parent, const char* name)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setMinimumSize(64, kButtonHeight);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QIcon swatch(const QColor& c)
{
    QPixmap p(18, 18);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.fillRect(QRect(1, 1, 16, 16), c);
    return QIcon(p);
}

std::optional<double> number(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return std::nullopt;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}
} // namespace

// The clock in ctx_ has to be in place before now() sets the first view. No archive data is read
// here: level_ stays at -1 until showEvent runs refresh.
GraphScreen::GraphScreen(ArchiveStore& store, TrendsContext context, QWidget* parent)
    : QWidget(parent), store_(store), ctx_(std::move(context))
{
    setObjectName(QStringLiteral("GraphScreen"));
    length_ = trend::presetLength(1);
    view_ = trend::liveSpan(now(), length_);
    build();
    currentTimer_ = new QTimer(this);
    currentTimer_->setInterval(kCurrentRefreshMs);
    // Rereads the current values and limits from the main table; the archive series are left as
    // they are.
    connect(currentTimer_, &QTimer::timeout, this, [this] {
        readChannels();
        updateListTexts();
        pushChart();
    });
    exportStep_ = new QTimer(this);
    // Each step arms the timer again itself, so the event loop gets a turn between two days of
    // export.
    exportStep_->setSingleShot(true);
    connect(exportStep_, &QTimer::timeout, this, &GraphScreen::exportStep);
}

qint64 GraphScreen::now() const
{
    return archive::wallSeconds(clockNow(ctx_.clock));
}

void GraphScreen::build()
{
    setStyleSheet(QStringLiteral("#GraphScreen QPushButton { font-size: 17px; font-weight: bold; padding: 0 10px; }"
                                 "#GraphScreen QPushButton:checked { background: #4b6584; color: white; }"
                                 "#GraphScreen QListWidget { font-size: 17px; }"
                                 "#GraphScreen QDateTimeEdit { font-size: 17px; }"
                                 "#GraphScreen QLabel { font-size: 15px; }"));
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    root->setSpacing(6);

    auto* left = new QVBoxLayout;
    auto* title = new QLabel(QStringLiteral("Каналы (до %1)").arg(kMaxChannels), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("lbTrendChannels"));
    list_->setFixedWidth(290);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The choice is shown by the check mark and the colour swatch, so the list keeps no selection
    // of its own.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setIconSize(QSize(18, 18));
    QScroller::grabGesture(list_->viewport(), QScroller::TouchGesture);
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { toggleChannel(item->data(Qt::UserRole).toLongLong()); });
    exportButton_ = bigButton(QStringLiteral("Экспорт CSV"), this, "btnTrendExport");
    connect(exportButton_, &QPushButton::clicked, this, &GraphScreen::exportCsv);
    left->addWidget(title);
    left->addWidget(list_, 1);
    left->addWidget(exportButton_);
    root->addLayout(left);

    auto* right = new QVBoxLayout;
    auto* bar = new QHBoxLayout;
    presets_ = new QButtonGroup(this);
    presets_->setExclusive(true);
    for (int i = 0; i < trend::kPresetCount; ++i) {
        QPushButton* b = bigButton(trend::presetCaption(i), this, "btnTrendPreset");
        b->setObjectName(QStringLiteral("btnTrendPreset%1").arg(i));
        b->setCheckable(true);
        presets_->addButton(b, i);
        bar->addWidget(b);
    }
    // Matches the presetLength(1) taken in the constructor. setChecked does not emit idClicked, so
    // nothing is loaded while the widgets are still being built.
    presets_->button(1)->setChecked(true);
    connect(presets_, &QButtonGroup::idClicked, this, &GraphScreen::setPreset);
    customButton_ = bigButton(QStringLiteral("Период"), this, "btnTrendCustom");
    customButton_->setCheckable(true);
    // Being in the group unchecks the presets when this button is pressed. Its click also reaches
    // setPreset with -2, which is ignored there as negative; -1 would not do, since QButtonGroup
    // takes it as a request to assign an id.
    presets_->addButton(customButton_, -2);
    bar->addWidget(customButton_);
    bar->addStretch(1);
    QPushButton* out = bigButton(QStringLiteral("−"), this, "btnTrendZoomOut");
    QPushButton* in = bigButton(QStringLiteral("+"), this, "btnTrendZoomIn");
    QPushButton* live = bigButton(QStringLiteral("Сейчас"), this, "btnTrendNow");
    connect(out, &QPushButton::clicked, this, [this] { zoomBy(2.0); });
    connect(in, &QPushButton::clicked, this, [this] { zoomBy(0.5); });
    connect(live, &QPushButton::clicked, this, &GraphScreen::followNow);
    bar->addWidget(out);
    bar->addWidget(in);
    bar->addWidget(live);
    right->addLayout(bar);

    customRow_ = new QWidget(this);
    auto* custom = new QHBoxLayout(customRow_);
    custom->setContentsMargins(0, 0, 0, 0);
    const auto edit = [this](const char* name) {
        auto* e = new QDateTimeEdit(customRow_);
        e->setObjectName(QLatin1String(name));
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy hh:mm"));
        e->setCalendarPopup(true);
        e->setMinimumHeight(kButtonHeight);
        return e;
    };
    customFrom_ = edit("edtTrendFrom");
    customTo_ = edit("edtTrendTo");
    QPushButton* apply = bigButton(QStringLiteral("Показать"), customRow_, "btnTrendApply");
    connect(apply, &QPushButton::clicked, this,
            [this] { setCustomRange(customFrom_->dateTime(), customTo_->dateTime()); });
    custom->addWidget(new QLabel(QStringLiteral("с"), customRow_));
    custom->addWidget(customFrom_);
    custom->addWidget(new QLabel(QStringLiteral("по"), customRow_));
    custom->addWidget(customTo_);
    custom->addWidget(apply);
    custom->addStretch(1);
    customRow_->hide();
    // Opens the row with the range now on screen, so an edit starts from what is shown. The view
    // itself changes only when the apply button is pressed.
    connect(customButton_, &QPushButton::clicked, this, [this] {
        customFrom_->setDateTime(archive::fromWallSeconds(view_.from));
        customTo_->setDateTime(archive::fromWallSeconds(view_.to));
        customRow_->setVisible(true);
    });
    right->addWidget(customRow_);

    chart_ = new TrendChart(this);
    chart_->setObjectName(QStringLiteral("TrendChart"));
    chart_->setPlaceholder(QStringLiteral("Выберите каналы в списке слева (до %1)").arg(kMaxChannels));
    connect(chart_, &TrendChart::viewChanged, this, &GraphScreen::onViewChanged);
    right->addWidget(chart_, 1);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lblTrendStatus"));
    status_->setMinimumHeight(22);
    right->addWidget(status_);
    root->addLayout(right, 1);
}

QString GraphScreen::statusText() const
{
    return status_->text();
}

void GraphScreen::setStatus(const QString& text, bool error)
{
    status_->setStyleSheet(error ? QStringLiteral("color: #b00020;") : QString());
    status_->setText(text);
}

// Minutes archived while the screen was hidden were not appended, so each showing reads the range
// again.
void GraphScreen::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    refresh();
    currentTimer_->start();
}

void GraphScreen::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    currentTimer_->stop();
}

void GraphScreen::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // A new width can call for another level of detail. At the same level the loaded series still
    // serve, and the chart redraws itself. A negative level_ means nothing has been loaded yet.
    if (isVisible() && level_ >= 0 && trend::levelForView(view_, chart_->plotWidth()) != level_)
        reload();
}

// Brings the list, the choice and the series up to date, in that order: the choice is checked
// against channels_, and reload fetches what is left in chosen_. The stored choice is read until
// it succeeds once; after that the choice in memory rules.
void GraphScreen::refresh()
{
    readChannels();
    if (!choiceLoaded_) {
        try {
            chosen_.clear();
            for (qint64 id : store_.loadChoice()) {
                const bool known = std::any_of(channels_.cbegin(), channels_.cend(),
                                               [id](const ChannelInfo& c) { return c.id == id; });
                // Stored ids may be unknown, repeated or too many; filtering here keeps chosen_
                // unique and within the palette.
                if (known && !chosen_.contains(id) && chosen_.size() < kMaxChannels)
                    chosen_ << id;
            }
            choiceLoaded_ = true;
        } catch (const std::exception&) {
            // no database yet: the choice is read on the next visit
        }
    }
    // a channel no longer marked for charts leaves the choice
    chosen_.removeIf([this](qint64 id) {
        return std::none_of(channels_.cbegin(), channels_.cend(), [id](const ChannelInfo& c) { return c.id == id; });
    });
    fillList();
    // Moves the live window up to the present before loading, keeping its length.
    if (live_)
        view_ = trend::liveSpan(now(), view_.length());
    reload();
}

// Builds a new list aside and swaps it in at the end, so a closed database or a failed query
// leaves the previous channels on screen with an error in the status line.
void GraphScreen::readChannels()
{
    QList<ChannelInfo> out;
    const QSqlDatabase db = ctx_.db();
    if (!db.isOpen()) {
        setStatus(QStringLiteral("Нет соединения с локальной БД"), true);
        return;
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, name, `type`, `min`, `max`, value, formula, localarhiv FROM main "
                               "WHERE chart = 1 ORDER BY slot, number"))) {
        setStatus(QStringLiteral("Графики: список каналов: ") + q.lastError().text(), true);
        return;
    }
    QSet<qint64> seen;
    while (q.next()) {
        if (q.value(0).isNull())
            continue; // the archive keys channels by id
        ChannelInfo c;
        c.id = q.value(0).toLongLong();
        // The first row with an id wins. Later code looks channels up by id and relies on there
        // being one of each.
        if (seen.contains(c.id))
            continue;
        seen.insert(c.id);
        c.name = q.value(1).toString().trimmed();
        if (c.name.isEmpty())
            c.name = QStringLiteral("ID %1").arg(c.id);
        c.unit = trend::unitOfName(c.name);
        const qint64 type = q.value(2).toLongLong();
        const double lo = q.value(3).toDouble();
        const double hi = q.value(4).toDouble();
        // limits of analog channels; indicators' min/max are their two states
        if (type != 1 && type != 3 && !(lo == 0 && hi == 0)) {
            c.low = lo;
            c.high = hi;
        }
        // Without an evaluator `current` stays empty and the list shows the name without a number.
        if (ctx_.evaluate)
            c.current = ctx_.evaluate(q.value(5), q.value(6));
        c.archived = q.value(7).toInt() == 1;
        out << c;
    }
    channels_ = out;
}

// Gives a channel the lowest slot no chosen channel holds and remembers it, so its colour does not
// change while others come and go. With slots 0, 1 and 2 taken, dropping the second frees 1, and
// the next channel chosen gets 1.
int GraphScreen::colourSlot(qint64 id)
{
    if (colours_.contains(id))
        return colours_.value(id);
    QSet<int> used;
    for (qint64 other : chosen_) {
        if (colours_.contains(other))
            used.insert(colours_.value(other));
    }
    int slot = 0;
    // The upper bound keeps the slot a valid palette index even if every slot is taken.
    while (used.contains(slot) && slot < kMaxChannels - 1)
        ++slot;
    colours_.insert(id, slot);
    return slot;
}

// Creates the rows in the order of channels_; updateListTexts depends on that order, as it pairs
// rows and channels by index.
void GraphScreen::fillList()
{
    list_->clear();
    for (const ChannelInfo& c : channels_) {
        auto* item = new QListWidgetItem(list_);
        item->setData(Qt::UserRole, c.id);
        // Leaving out ItemIsUserCheckable stops a tap from flipping the box by itself; the mark
        // changes only through toggleChannel, which may refuse.
        item->setFlags(Qt::ItemIsEnabled);
        item->setSizeHint(QSize(0, kButtonHeight));
    }
    updateListTexts();
}

void GraphScreen::updateListTexts()
{
    // A changed count means the rows no longer pair up. fillList calls back here with equal
    // counts, so this goes round once.
    if (list_->count() != channels_.size()) {
        fillList();
        return;
    }
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        const ChannelInfo& c = channels_[i];
        const bool on = chosen_.contains(c.id);
        QString text = trend::nameWithoutUnit(c.name);
        if (c.current)
            text += QStringLiteral("  ") + QString::number(*c.current, 'f', 1);
        if (!c.unit.isEmpty())
            text += QStringLiteral(" ") + c.unit;
        if (!c.archived)
            text += QStringLiteral("  (нет архива)");
        // Runs every few seconds from the timer, so an unchanged text is not set again.
        if (item->text() != text)
            item->setText(text);
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        item->setIcon(on ? swatch(kPalette[colourSlot(c.id)]) : QIcon());
    }
}

// Dropping a channel also frees its colour slot and its series. The chart still points at the
// erased series until reload reaches pushChart, so no paint may come in between.
void GraphScreen::toggleChannel(qint64 id)
{
    if (chosen_.contains(id)) {
        chosen_.removeAll(id);
        colours_.remove(id);
        data_.erase(id);
    } else {
        if (chosen_.size() >= kMaxChannels) {
            setStatus(QStringLiteral("Не более %1 каналов одновременно: снимите один из выбранных").arg(kMaxChannels),
                      true);
            return;
        }
        chosen_ << id;
        // Takes the slot now. The id is already in chosen_ but has no colour yet, so it does not
        // count itself as taken.
        colourSlot(id);
    }
    saveChoice();
    updateListTexts();
    reload();
}

void GraphScreen::saveChoice()
{
    // A failed save leaves chosen_ as it is, so the choice still holds until the program ends.
    try {
        store_.saveChoice(chosen_);
    } catch (const std::exception& e) {
        setStatus(QStringLiteral("Выбор каналов не сохранён: ") + QString::fromUtf8(e.what()), true);
    }
}

void GraphScreen::setPreset(int preset)
{
    if (preset < 0)
        return;
    customRow_->hide();
    if (auto* b = presets_->button(preset))
        b->setChecked(true);
    live_ = true;
    view_ = trend::liveSpan(now(), trend::presetLength(preset));
    // A cursor left from the earlier range would keep the headers on an old reading instead of the
    // current value.
    chart_->setCursorTime(std::nullopt);
    ensureData();
}

void GraphScreen::setCustomRange(const QDateTime& from, const QDateTime& to)
{
    const qint64 a = archive::wallSeconds(from);
    const qint64 b = archive::wallSeconds(to);
    // Zero or negative archiveDays counts as one day, here and in zoomBy and pushChart.
    const qint64 maxLength = qint64(qMax(1, ctx_.archiveDays)) * archive::kDay;
    if (b - a < trend::kMinLength || b - a > maxLength) {
        setStatus(QStringLiteral("Период должен быть от 10 минут до %1 суток").arg(qMax(1, ctx_.archiveDays)), true);
        return;
    }
    customButton_->setChecked(true);
    customRow_->hide();
    // An end at or past the present turns the range live and only its length is kept: 10:00 to
    // 12:00 applied at 11:30 becomes a live window of two hours.
    live_ = b >= now();
    view_ = live_ ? trend::liveSpan(now(), b - a) : trend::Span{a, b};
    ensureData();
}

void GraphScreen::zoomBy(double factor)
{
    const qint64 maxLength = qint64(qMax(1, ctx_.archiveDays)) * archive::kDay;
    // A live window zooms about its right edge. Otherwise the cursor's time stays in place, or the
    // middle of the view when there is no cursor.
    const qint64 anchor = live_ ? view_.to : chart_->cursorTime().value_or(view_.from + view_.length() / 2);
    view_ = trend::notAfter(trend::zoom(view_, factor, anchor, maxLength), now());
    if (live_)
        view_ = trend::liveSpan(now(), view_.length());
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // while the buttons are cleared: a zoomed range belongs to no preset.
    presets_->setExclusive(false);
    for (QAbstractButton* b : presets_->buttons())
        b->setChecked(false);
    presets_->setExclusive(true);
    ensureData();
}

void GraphScreen::followNow()
{
    live_ = true;
    chart_->setCursorTime(std::nullopt);
    view_ = trend::liveSpan(now(), view_.length());
    ensureData();
}

void GraphScreen::onViewChanged(const trend::Span& view, bool settled)
{
    // a finger on the chart leaves the live edge unless it keeps the window ending now
    view_ = view;
    // Up to a minute behind still counts as live: at 12:00:40 a right edge at 12:00:00 keeps
    // following.
    live_ = view.to >= now() - archive::kMinute;
    // While the finger is moving the chart draws from what is loaded; the archive is asked only
    // once the gesture ends.
    if (settled)
        ensureData();
}

// Loads only when the loaded data cannot serve the view. The wanted span is cut at the present
// because reload cuts loaded_ near it too; a view reaching ahead would otherwise never count as
// loaded and would reload on each call.
void GraphScreen::ensureData()
{
    const int level = trend::levelForView(view_, chart_->plotWidth());
    const trend::Span wanted{view_.from, qMin(view_.to, now())};
    if (level != level_ || !loaded_.contains(wanted))
        reload();
    else
        pushChart();
}

void GraphScreen::reload()
{
    // The level goes with the span into the fetch and is kept for later comparisons. At 12:00:40
    // the span ends no later than 12:01:00, so the running minute is included.
    level_ = trend::levelForView(view_, chart_->plotWidth());
    trend::Span span = trend::loadSpan(view_, level_);
    // nothing lies ahead of the last minute
    span.to = qMin(span.to, archive::floorTo(now(), archive::kMinute) + archive::kMinute);
    // From here to pushChart the chart's pointers refer to freed series; each path below has to
    // reach that call.
    data_.clear();
    loaded_ = span;
    ++loads_;
    if (!chosen_.isEmpty() && span.to > span.from) {
        try {
            QHash<qint64, trend::Samples> fetched = store_.fetch(chosen_, span, level_);
            // Operator [] yields an empty series for an id the archive returned nothing for, so
            // each chosen channel has an entry that onMinuteArchived can append to.
            for (qint64 id : chosen_)
                data_[id] = std::move(fetched[id]);
            // A running export keeps its progress message.
            if (!exportActive_)
                setStatus(QString());
        } catch (const std::exception& e) {
            setStatus(QStringLiteral("Архив недоступен: ") + QString::fromUtf8(e.what()), true);
            // The failed range must not be remembered as loaded, or later calls would take the
            // empty series for the real ones.
            loaded_ = {};
        }
    }
    pushChart();
}

// Joins the choice, the channel details and the series for the chart. The chart receives pointers
// into data_, so this has to run again after any series is removed or replaced.
void GraphScreen::pushChart()
{
    QList<TrendChart::Channel> shown;
    for (qint64 id : chosen_) {
        const auto info = std::find_if(channels_.cbegin(), channels_.cend(),
                                       [id](const ChannelInfo& c) { return c.id == id; });
        // A channel that vanished from the list since the last refresh is not drawn, though it
        // stays chosen until refresh drops it.
        if (info == channels_.cend())
            continue;
        TrendChart::Channel ch;
        ch.id = id;
        ch.name = trend::nameWithoutUnit(info->name);
        ch.unit = info->unit;
        ch.colour = kPalette[colourSlot(id)];
        ch.low = info->low;
        ch.high = info->high;
        ch.current = info->current;
        ch.samples = &data_[id];
        shown << ch;
    }
    chart_->setBounds(now(), qint64(qMax(1, ctx_.archiveDays)) * archive::kDay);
    chart_->setView(view_);
    chart_->setChannels(shown);
}

void GraphScreen::onMinuteArchived(qint64 minute, const QList<archive::Row>& rows)
{
    // A hidden screen can skip the minute because showEvent reads the archive again.
    if (!isVisible() || level_ < 0)
        return;
    const qint64 period = archive::levelPeriod(level_);
    for (const archive::Row& r : rows) {
        // Only channels with a loaded series gain a point; the current value is updated for each
        // listed channel in the rows.
        auto it = data_.find(r.id);
        if (it != data_.end())
            trend::appendPoint(it->second, minute, r.value, period);
        for (ChannelInfo& c : channels_) {
            if (c.id == r.id)
                c.current = r.value;
        }
    }
    loaded_.to = qMax(loaded_.to, minute + archive::kMinute);
    if (live_) {
        view_ = trend::liveSpan(now(), view_.length());
        // the live window only moves forward: what fell out of reach is let go
        const qint64 keepFrom = view_.from - view_.length() / 2;
        // Half a window is kept behind the view: one hour shown from 11:00 keeps data from 10:30.
        // loaded_.from moves along, so panning further back triggers a reload.
        if (loaded_.from < keepFrom) {
            for (auto& [id, samples] : data_)
                trend::dropBefore(samples, keepFrom);
            loaded_.from = keepFrom;
        }
    }
    updateListTexts();
    pushChart();
}

// ---------------------------------------------------------------- CSV export

void GraphScreen::exportCsv()
{
    // One export at a time, since the steps share the cursor and the collected series.
    if (exportActive_)
        return;
    if (chosen_.isEmpty()) {
        setStatus(QStringLiteral("Нет выбранных каналов для экспорта"), true);
        return;
    }
    // Spans exclude their end, so the extra second takes in the present one.
    const trend::Span span{view_.from, qMin(view_.to, now() + 1)};
    if (span.length() > kMaxExportSeconds) {
        setStatus(QStringLiteral("Экспорт не более 31 суток: сузьте период"), true);
        return;
    }
    exportActive_ = true;
    exportButton_->setEnabled(false);
    exportSpan_ = span;
    exportCursor_ = span.from;
    // Copied so that choosing channels or moving the view during the export does not change what
    // is written.
    exportIds_ = chosen_;
    exportData_.clear();
    setStatus(QStringLiteral("Экспорт…"));
    exportStep_->start(0);
}

// Fetches one day and either arms the timer for the next or finishes. A span of two and a half
// days takes three steps, the last one half a day long.
void GraphScreen::exportStep()
{
    if (!exportActive_)
        return;
    const qint64 end = qMin(exportSpan_.to, exportCursor_ + archive::kDay);
    try {
        // Reads level 0 whatever level the chart is showing, so zooming does not alter the file's
        // detail.
        QHash<qint64, trend::Samples> part = store_.fetch(exportIds_, {exportCursor_, end}, 0);
        // Days are fetched in ascending order, so appending keeps each series sorted.
        for (qint64 id : exportIds_)
            exportData_[id] += part.value(id);
    } catch (const std::exception& e) {
        exportActive_ = false;
        exportButton_->setEnabled(true);
        setStatus(QStringLiteral("Ошибка экспорта: ") + QString::fromUtf8(e.what()), true);
        emit exportFinished(false);
        return;
    }
    exportCursor_ = end;
    if (exportCursor_ < exportSpan_.to)
        exportStep_->start(0);
    else
        finishExport();
}

// Names and series are built in the same loop and must stay parallel, since the header and the
// rows are matched by position. An id no longer in the list is still written, under its number.
void GraphScreen::finishExport()
{
    exportActive_ = false;
    exportButton_->setEnabled(true);
    QStringList names;
    QList<trend::Samples> series;
    for (qint64 id : exportIds_) {
        const auto info = std::find_if(channels_.cbegin(), channels_.cend(),
                                       [id](const ChannelInfo& c) { return c.id == id; });
        names << (info != channels_.cend() ? info->name : QStringLiteral("ID %1").arg(id));
        series << exportData_[id];
    }
    exportData_.clear();
    // Directory and file name are joined as they stand; no separator is added here.
    const QString path = ctx_.exportDir + csv::fileName(QStringLiteral("trends"), clockNow(ctx_.clock));
    QString error;
    if (!csv::writeFile(path, trend::exportHeader(names), trend::exportRows(series), &error)) {
        setStatus(QStringLiteral("Ошибка экспорта: ") + error, true);
        if (ctx_.logError)
            ctx_.logError(QStringLiteral("Экспорт графиков: ") + error);
        emit exportFinished(false);
        return;
    }
    // Set only after a successful write, so a failed export leaves the previous path in place.
    lastExport_ = path;
    setStatus(QStringLiteral("Сохранено: ") + path);
    emit exportFinished(true);
}
