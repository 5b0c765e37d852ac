/*
 * Gathers the state of the database, the serial lines, the upload server and the alarms, and shows
 * it as a strip along the bottom of the scheme and, on a tap, as a page with a table. Line events,
 * upload results and errors are pushed in by method calls; the rest is polled through the host's
 * callbacks. tick runs each second and after a line is lost or switched off: it works out the
 * lights and strip texts, and the page reads the state it left. linksChanged is emitted when a
 * loss begins or ends, after the new state is stored.
 */
#include "health/health_monitor.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "touch/contrast_rules.h"

using health::Light;
using health::Part;

namespace {
// Sizes the per-part arrays, which are indexed by the Part value, so Other must remain the highest
// value.
constexpr int kParts = int(Part::Other) + 1;

QColor lightColor(Light l)
{
    return QColor(QRgb(health::lightRgb(l)));
}

QString lightText(Light l)
{
    switch (l) {
    case Light::Green: return QStringLiteral("в порядке");
    case Light::Amber: return QStringLiteral("внимание");
    case Light::Red: return QStringLiteral("не работает");
    case Light::Grey: break;
    }
    return QStringLiteral("выключено");
}

// Indexed by line number. links() copies line i into slot i of devicelink::Links, so this order
// must also stay that of devicelink::Device.
const Part kLineParts[HealthMonitor::LineCount] = {Part::Rack, Part::HeatMeter, Part::Watchdog, Part::EnergyMeter};
} // namespace

// The strip itself: one painted row of segments, a coloured dot and a text each; a tap opens the page.
class HealthStrip : public QWidget {
public:
    struct Segment {
        bool dot = true;
        Light light = Light::Grey;
        QString text;
        bool operator==(const Segment& o) const { return dot == o.dot && light == o.light && text == o.text; }
    };
    std::function<void()> onTap;

    explicit HealthStrip(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("healthStrip"));
        // Qt does not clear the background of such a widget, so paintEvent must fill the whole
        // rectangle itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setPixelSize(14);
        f.setBold(true);
        setFont(f);
    }

    void setSegments(QVector<Segment> s)
    {
        if (s == segments_)
            return;
        segments_ = std::move(s);
        update();
    }
    QString text() const
    {
        QStringList parts;
        for (const Segment& s : segments_)
            parts << s.text;
        return parts.join(QStringLiteral(" | "));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(QRgb(health::kStripBackRgb)));
        p.setRenderHint(QPainter::Antialiasing);
        const QFontMetrics fm(font());
        const int dot = 12;
        // x runs along the row. With a text 30 px wide, the first dotted segment has its dot at 8
        // and its text at 25, and the next segment starts at 25 + 30 + 18 = 73.
        int x = 8;
        for (const Segment& s : segments_) {
            if (s.dot) {
                p.setPen(Qt::NoPen);
                p.setBrush(lightColor(s.light));
                p.drawEllipse(QRect(x, (height() - dot) / 2, dot, dot));
                x += dot + 5;
            }
            p.setPen(QColor(QRgb(health::kStripTextRgb)));
            const int w = fm.horizontalAdvance(s.text);
            p.drawText(QRect(x, 0, w + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, s.text);
            x += w + 18;
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && onTap)
            onTap();
    }

private:
    QVector<Segment> segments_;
};

// Builds the strip and the page before the first tick, which uses both, and sizes errors_ and
// lights_ earlier still, since they are written by index. The widgets are children of the scheme,
// while the timer is a child of this object.
HealthMonitor::HealthMonitor(Host host, QObject* parent) : QObject(parent), host_(std::move(host))
{
    errors_.resize(kParts);
    lights_.fill(Light::Grey, kParts);
    // A configured period of 0 or less means unknown: lineGood then estimates it from the
    // arrivals.
    for (int i = 0; i < LineCount; ++i)
        lines_[size_t(i)].periodMs = host_.lines[size_t(i)].periodMs;

    strip_ = new HealthStrip(host_.scheme);
    strip_->onTap = [this] { showPage(); };
    // Above the picture, under every element built later: the strip never hides the scheme.
    strip_->lower();
    // Lowered after the strip, so it ends up at the very bottom; the other order would put the
    // strip behind the picture.
    if (host_.picture)
        host_.picture->lower();

    page_ = new QWidget(host_.scheme);
    page_->setObjectName(QStringLiteral("pnlHealth"));
    page_->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(page_);
    auto* title = new QLabel(QStringLiteral("Состояние панели"), page_);
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setBold(true);
    title->setFont(tf);
    table_ = new QTableWidget(0, 4, page_);
    table_->setObjectName(QStringLiteral("tblHealth"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Часть"), QStringLiteral("Состояние"), QStringLiteral("Подробности"),
                                       QStringLiteral("Последняя ошибка")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(44);
    table_->setWordWrap(true);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), page_);
    close->setObjectName(QStringLiteral("btnHealthClose"));
    close->setMinimumHeight(44);
    connect(close, &QPushButton::clicked, this, &HealthMonitor::hidePage);
    column->addWidget(title);
    column->addWidget(table_, 1);
    column->addWidget(close);
    // Keeps the page closed when the scheme is shown: Qt shows children along with their parent
    // unless they were hidden explicitly.
    page_->hide();

    if (host_.scheme)
        host_.scheme->installEventFilter(this);
    place();
    tick();
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &HealthMonitor::tick);
    timer_->start();
}

qint64 HealthMonitor::nowMs() const
{
    return clockNow(host_.clock).toMSecsSinceEpoch();
}

QWidget* HealthMonitor::strip() const
{
    return strip_;
}

void HealthMonitor::place()
{
    if (!host_.scheme)
        return;
    const QRect r = host_.scheme->rect();
    // qMax keeps the top at 0 when the scheme is lower than the strip. The page covers the whole
    // scheme, strip included.
    strip_->setGeometry(0, qMax(0, r.height() - kStripHeight), r.width(), kStripHeight);
    page_->setGeometry(r);
}

bool HealthMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == host_.scheme && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}

// Records good data and ends a loss. The gap must be measured before lastGoodMs is overwritten,
// and the first arrival has no gap to measure. The strip itself follows at the next tick.
void HealthMonitor::lineGood(Line line)
{
    LineState& s = lines_[size_t(line)];
    const qint64 now = nowMs();
    if (host_.lines[size_t(line)].periodMs <= 0 && s.lastGoodMs > 0)
        s.periodMs = health::nextPeriodEstimate(s.periodMs, now - s.lastGoodMs);
    s.lastGoodMs = now;
    if (s.lost) {
        s.lost = false;
        s.cause.clear();
        emit linksChanged();
    }
}

void HealthMonitor::markLost(int line, const QString& cause, qint64 sinceMs)
{
    LineState& s = lines_[size_t(line)];
    // the first cause stays: the timer finding a vanished port closed is no news
    if (s.lost)
        return;
    // The loss is stored in full before tick runs, so tick shows it and does not judge the same
    // line silent. Listeners are told last and can read links() at once.
    s.lostSinceMs = sinceMs;
    s.lost = true;
    s.cause = cause;
    tick();
    emit linksChanged();
}

void HealthMonitor::lineLost(Line line, const QString& cause)
{
    markLost(int(line), cause, nowMs());
}

// Forgets a loss without claiming good data: lastGoodMs stays as it was. tick asks the host again
// whether the line is enabled, so one that still reports on may be found silent again within this
// call.
void HealthMonitor::lineOff(Line line)
{
    LineState& s = lines_[size_t(line)];
    if (!s.lost)
        return;
    s.lost = false;
    s.cause.clear();
    tick();
    emit linksChanged();
}

// The on flag is the switch state seen by the last tick, not asked anew; cause and since stay
// empty unless the line is lost.
devicelink::Links HealthMonitor::links() const
{
    devicelink::Links out;
    for (int i = 0; i < LineCount; ++i) {
        const LineState& s = lines_[size_t(i)];
        devicelink::Link& l = out[size_t(i)];
        l.on = s.wasEnabled;
        l.lost = s.lost;
        if (s.lost) {
            l.cause = s.cause;
            l.since = QDateTime::fromMSecsSinceEpoch(s.lostSinceMs);
        }
    }
    return out;
}

// A failure without a text still sets the failure time but keeps the earlier error on the page.
void HealthMonitor::uploadDone(bool ok, const QString& error)
{
    if (ok) {
        lastUploadMs_ = nowMs();
        return;
    }
    lastUploadFailMs_ = nowMs();
    if (!error.isEmpty())
        errors_[int(Part::Server)] = {clockNow(host_.clock), error};
}

// Files the error under the part its text points to, replacing that part's earlier one. A server
// error also counts as a failed upload and so feeds the server light.
void HealthMonitor::noteError(const QString& text)
{
    ++errorCount_;
    lastErrorText_ = text;
    const Part part = health::partOfError(text);
    errors_[int(part)] = {clockNow(host_.clock), text};
    if (part == Part::Server)
        lastUploadFailMs_ = nowMs();
}

// Works from stored state, so tick must refresh wasEnabled and enabledSinceMs before calling it. A
// period still unknown is replaced by the rack's default, whichever line it is.
health::LineFacts HealthMonitor::lineFacts(int line) const
{
    const LineState& s = lines_[size_t(line)];
    health::LineFacts f;
    f.lost = s.lost;
    f.enabled = s.wasEnabled;
    f.enabledSinceMs = s.enabledSinceMs;
    f.lastGoodMs = s.lastGoodMs;
    f.periodMs = s.periodMs > 0 ? s.periodMs : health::kRackDefaultPeriodMs;
    return f;
}

health::ServerFacts HealthMonitor::serverFacts() const
{
    health::ServerFacts f;
    f.enabled = uploadWasEnabled_;
    f.periodMs = host_.uploadPeriodMs;
    f.lastSuccessMs = lastUploadMs_;
    f.lastFailureMs = lastUploadFailMs_;
    f.enabledSinceMs = uploadEnabledSinceMs_;
    f.backlog = backlog_;
    return f;
}

health::Light HealthMonitor::light(Part part) const
{
    return lights_[int(part)];
}

QString HealthMonitor::stripText() const
{
    return strip_->text();
}

// One pass over the sources in strip order: clock, database, lines, server, alarms. Lights and
// texts are computed first, then the strip and an open page are updated, and listeners are told
// last.
void HealthMonitor::tick()
{
    const qint64 now = nowMs();
    const QDateTime at = clockNow(host_.clock);
    QVector<HealthStrip::Segment> segs;
    segs.append({false, Light::Grey, at.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))});

    const bool db = host_.dbConnected && host_.dbConnected();
    // A connection clears the time, the first tick without one sets it, and later ticks leave it
    // alone. Lost at 10:05 and still down at 10:20, it shows 10:05.
    if (db)
        dbLostSinceMs_ = 0;
    else if (dbWasConnected_ || dbLostSinceMs_ == 0)
        dbLostSinceMs_ = now;
    dbWasConnected_ = db;
    lights_[int(Part::Database)] = db ? Light::Green : Light::Red;
    segs.append({true, lights_[int(Part::Database)],
                 db ? QStringLiteral("БД")
                    : QStringLiteral("БД: нет связи с %1").arg(QDateTime::fromMSecsSinceEpoch(dbLostSinceMs_).toString(QStringLiteral("hh:mm")))});

    bool silenced = false;
    for (int i = 0; i < LineCount; ++i) {
        LineState& s = lines_[size_t(i)];
        const bool on = host_.lines[size_t(i)].enabled && host_.lines[size_t(i)].enabled();
        // Stamps only the change from off to on; data from before that moment does not count as
        // current below.
        if (on && !s.wasEnabled)
            s.enabledSinceMs = now;
        s.wasEnabled = on;
        health::LineFacts f = lineFacts(i);
        // Switched on and nothing good for that long: as lost as a line whose port is gone.
        if (on && !s.lost && health::lineAgeMs(f, now) >= devicelink::silentAfterMs(f.periodMs)) {
            s.lost = true;
            s.cause = f.lastGoodMs > 0 && f.lastGoodMs >= f.enabledSinceMs ? QStringLiteral("нет данных")
                                                                            : QStringLiteral("нет данных после включения");
            // Dated back by the age, to when the silence began and not when it was noticed. With a
            // 10 s period the limit is 60 s, so a line found at an age of 60 s is dated a minute
            // back.
            s.lostSinceMs = now - health::lineAgeMs(f, now);
            // f was copied before the line was judged, so the new state is put in by hand for
            // lineLight.
            f.lost = true;
            silenced = true;
        }
        const Light l = health::lineLight(f, now);
        lights_[int(kLineParts[i])] = l;
        QString text = health::partName(kLineParts[i]);
        if (s.lost)
            text += QStringLiteral(": нет связи с ") + QDateTime::fromMSecsSinceEpoch(s.lostSinceMs).toString(QStringLiteral("hh:mm"));
        else if (l != Light::Grey)
            text += QLatin1Char(' ') + (f.lastGoodMs > 0 && f.lastGoodMs >= f.enabledSinceMs
                                            ? health::ageText(health::lineAgeMs(f, now))
                                            : QStringLiteral("нет данных"));
        segs.append({true, l, text});
    }

    if (host_.server) {
        const ServerStatus st = host_.server();
        backlog_ = st.backlog;
        if (st.lastSuccess.isValid())
            lastUploadMs_ = std::max(lastUploadMs_, st.lastSuccess.toMSecsSinceEpoch());
        // a new failure is dated when it is first seen; it stands until the next success clears it
        if (!st.lastError.isEmpty() && st.lastError != lastServerError_) {
            // Keeps the failure later than the last success even within one millisecond: with now
            // and lastUploadMs_ both at 5000 it is stamped 5001.
            lastUploadFailMs_ = std::max(now, lastUploadMs_ + 1);
            errors_[int(Part::Server)] = {at, st.lastError};
        }
        // An empty text is remembered too, so the same error coming back after it is dated anew.
        lastServerError_ = st.lastError;
    }
    const bool upload = host_.uploadEnabled && host_.uploadEnabled();
    if (upload && !uploadWasEnabled_)
        uploadEnabledSinceMs_ = now;
    uploadWasEnabled_ = upload;
    const health::ServerFacts sf = serverFacts();
    lights_[int(Part::Server)] = health::serverLight(sf, now);
    QString server = health::partName(Part::Server);
    if (lastUploadMs_ > 0)
        server += QLatin1Char(' ') + QDateTime::fromMSecsSinceEpoch(lastUploadMs_).toString(QStringLiteral("hh:mm"));
    else if (upload)
        server += QStringLiteral(" нет передач");
    if (sf.backlog > 0)
        server += QStringLiteral(", в очереди %1").arg(sf.backlog);
    segs.append({true, lights_[int(Part::Server)], server});

    if (host_.alarms) {
        alarms_ = host_.alarms();
        lights_[int(Part::Alarms)] = health::alarmLight(alarms_);
        segs.append({true, lights_[int(Part::Alarms)], health::alarmText(alarms_)});
    }
    strip_->setSegments(std::move(segs));
    if (pageShown())
        fillPage();
    // Sent once, after all lines have been judged, so listeners see the whole pass however many
    // lines fell silent.
    if (silenced)
        emit linksChanged();
}

void HealthMonitor::showPage()
{
    // Filled before it is shown, because tick refreshes the page only while it is open.
    fillPage();
    page_->raise();
    page_->show();
}

void HealthMonitor::hidePage()
{
    page_->hide();
}

bool HealthMonitor::pageShown() const
{
    // Asks for the page's own state, so an open page still counts as shown while the scheme itself
    // is off screen.
    return page_->isVisibleTo(page_->parentWidget());
}

void HealthMonitor::fillPage()
{
    const qint64 now = nowMs();
    struct Row {
        Part part;
        QString detail;
    };
    QVector<Row> rows;
    rows.append({Part::Database, lights_[int(Part::Database)] == Light::Green
                                     ? QStringLiteral("соединение есть")
                                     : QStringLiteral("нет соединения с %1")
                                           .arg(QDateTime::fromMSecsSinceEpoch(dbLostSinceMs_).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))});
    for (int i = 0; i < LineCount; ++i) {
        const health::LineFacts f = lineFacts(i);
        const LineState& s = lines_[size_t(i)];
        QString d;
        // The loss is tested before the off state, so a line that was lost and then disabled
        // without a call to lineOff still shows its cause.
        if (s.lost)
            d = QStringLiteral("нет связи с %1: %2")
                    .arg(QDateTime::fromMSecsSinceEpoch(s.lostSinceMs).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")), s.cause);
        else if (!f.enabled)
            d = QStringLiteral("таймер или порт выключен");
        else if (f.lastGoodMs > 0 && f.lastGoodMs >= f.enabledSinceMs)
            d = QStringLiteral("последние данные %1 назад (период %2)").arg(health::ageText(now - f.lastGoodMs), health::ageText(f.periodMs));
        else
            d = QStringLiteral("нет данных %1 после включения").arg(health::ageText(now - f.enabledSinceMs));
        rows.append({kLineParts[i], d});
    }
    const health::ServerFacts sf = serverFacts();
    QString sd = lastUploadMs_ > 0 ? QStringLiteral("последняя передача %1")
                                         .arg(QDateTime::fromMSecsSinceEpoch(lastUploadMs_).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))
                                   : QStringLiteral("передач не было");
    if (sf.backlog > 0)
        sd += QStringLiteral("; в очереди %1").arg(sf.backlog);
    if (!sf.enabled)
        sd += QStringLiteral("; таймер передачи выключен");
    rows.append({Part::Server, sd});
    if (host_.alarms)
        rows.append({Part::Alarms, health::alarmText(alarms_)});
    rows.append({Part::Other, QString()});

    table_->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const Part p = rows[r].part;
        const bool lit = p != Part::Other && (p != Part::Alarms || host_.alarms);
        const Error& e = errors_[int(p)];
        const QString cells[4] = {health::partName(p), lit ? lightText(lights_[int(p)]) : QString(), rows[r].detail,
                                  e.at.isValid() ? e.at.toString(QStringLiteral("dd.MM hh:mm:ss ")) + e.text : QString()};
        for (int c = 0; c < 4; ++c) {
            auto* item = table_->item(r, c);
            // Items are made on the first fill and reused afterwards; the table owns them.
            if (!item) {
                item = new QTableWidgetItem;
                table_->setItem(r, c, item);
            }
            item->setText(cells[c]);
            if (c == 1 && lit) {
                // The text colour is chosen for the paled background, not for the light itself;
                // the mask drops the alpha byte that rgb() returns.
                const QColor back = lightColor(lights_[int(p)]).lighter(160);
                item->setBackground(back);
                item->setForeground(QColor(QRgb(contrast::textOn(back.rgb() & 0xFFFFFF))));
            }
        }
    }
}
