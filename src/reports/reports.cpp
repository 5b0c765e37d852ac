/*
 * Ties the window to two background threads, one that makes reports and one that uploads them.
 * Work goes out as queued calls on the worker objects, with the time or the request copied in;
 * answers come back through `post` as queued calls on this object. The timer asks for a pass, the
 * end of the pass kicks the upload, and the uploader's retry kicks it again. Both workers share
 * one stop flag, while each has its own link by which a stuck statement can be cut. At the end the
 * way back is closed first, then both threads are told to stop, and only then are they waited for.
 */
#include "reports/reports.h"

#include <QBoxLayout>
#include <QEvent>
#include <QMutex>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "common/worker_thread.h"
#include "reports/report_screen.h"
#include "reports/report_uploader.h"
#include "reports/report_worker.h"
#include "touch/touch_sizes.h"

// Where the workers' answers go: the window's side while it lives. A worker left running past the end
// finds nobody there instead of a deleted object.
struct Reports::Home {
    // Held by a posting worker and by the destructor when it clears `target`, so the object cannot
    // vanish between the check and the post.
    QMutex mutex;
    QObject* target = nullptr;
};

Reports::Reports(Host host, QObject* parent)
    : QObject(parent), host_(std::move(host)), stop_(std::make_shared<std::atomic_bool>(false)),
      home_(std::make_shared<Home>())
{
    home_->target = this;
    // Holds Home by shared pointer and not `this`, so a thread that outlives this object can still
    // call it.
    auto post = [home = home_](std::function<void()> fn) {
        QMutexLocker lock(&home->mutex);
        if (home->target)
            QMetaObject::invokeMethod(home->target, std::move(fn), Qt::QueuedConnection);
    };
    auto log = [this](const QString& text, bool isError) {
        if (host_.log)
            host_.log(text, isError);
    };

    ReportWorker::Config wc;
    wc.db = host_.db;
    wc.context.channels = host_.channels;
    wc.context.version = reportmaker::panelVersion();
    wc.reportsDir = host_.reportsDir;
    wc.keepMonths = host_.keepMonths;
    wc.link = workerLink_;
    // The worker's functions capture a bare `this`. They run only as calls queued on this object,
    // and Qt discards those still waiting when it is deleted.
    ReportWorker::Calls calls;
    calls.post = post;
    calls.log = log;
    calls.made = [this](const reportmaker::Result& r) {
        if (screen_)
            screen_->take(r);
        emit made(r);
    };
    calls.scheduleDone = [this] {
        emit scheduleDone();
        kickUpload();
    };
    // Made without a parent, since Qt does not move an object with a parent to another thread.
    worker_ = new ReportWorker(wc, calls, stop_);
    workerThread_ = new QThread(this);
    workerThread_->setObjectName(QStringLiteral("reports"));
    worker_->moveToThread(workerThread_);
    // The ending thread emits `finished` itself, and the direct connection runs the delete there,
    // so the worker closes its database connection on the thread that opened it.
    connect(workerThread_, &QThread::finished, worker_, [w = worker_] { delete w; }, Qt::DirectConnection);
    workerThread_->start(QThread::LowPriority);

    ReportUploader::Config uc;
    uc.db = host_.db;
    uc.reportsDir = host_.reportsDir;
    uc.host = host_.ftpHost;
    uc.port = host_.ftpPort;
    uc.user = host_.ftpUser;
    uc.password = host_.ftpPassword;
    uc.tls = host_.ftpTls;
    uc.caFile = host_.caFile;
    uc.limits.connectTimeoutS = host_.connectTimeoutS;
    // Twice the connect timeout, but at least 10 seconds: 5 gives 10, 8 gives 16.
    uc.limits.stallTimeoutS = qMax(10, 2 * host_.connectTimeoutS);
    uc.limits.totalTimeoutS = 600;
    uc.retryMs = host_.retryMs;
    uc.link = uploadLink_;
    ReportUploader::Calls ucalls;
    ucalls.post = post;
    ucalls.log = log;
    ucalls.done = [this] { emit uploadDone(); };
    ucalls.retry = [this] { kickUpload(); };
    uploader_ = new ReportUploader(uc, ucalls, stop_);
    uploadThread_ = new QThread(this);
    uploadThread_->setObjectName(QStringLiteral("report-upload"));
    uploader_->moveToThread(uploadThread_);
    connect(uploadThread_, &QThread::finished, uploader_, [u = uploader_] { delete u; }, Qt::DirectConnection);
    uploadThread_->start(QThread::LowPriority);

    if (host_.screenParent) {
        ReportScreen::Calls sc;
        sc.request = [this](const reportmaker::Request& r) { return request(r); };
        sc.now = [this] { return clockNow(host_.clock); };
        sc.log = log;
        sc.close = [this] { hideScreen(); };
        screen_ = new ReportScreen(sc, host_.exportDir, host_.screenParent);
        screen_->hide();
        // No layout manages the screen here, so it follows its parent's size through this filter.
        host_.screenParent->installEventFilter(this);
        place();
    }
    if (host_.bar) {
        button_ = new QPushButton(QStringLiteral("Отчёты"));
        button_->setObjectName(QStringLiteral("btnShowReports"));
        // A spacer or a nested layout in first place has no widget to take a font from.
        if (host_.bar->count() > 0 && host_.bar->itemAt(0)->widget())
            button_->setFont(host_.bar->itemAt(0)->widget()->font());
        button_->setFixedWidth(touch::kScreenButtonWidth);
        button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        button_->setFocusPolicy(Qt::NoFocus);
        host_.bar->insertWidget(host_.barIndex, button_);
        connect(button_, &QPushButton::clicked, this, &Reports::showScreen);
    }
}

Reports::~Reports()
{
    // Both are QPointers: if the parent widget was destroyed earlier they are null, and deleting
    // null does nothing.
    delete screen_;
    delete button_;
    {
        QMutexLocker lock(&home_->mutex);
        home_->target = nullptr;
    }
    // Both threads are told to end before the first wait, so the second winds down while the first
    // is waited for.
    finish();
    worker::endThread(workerThread_, 200, kEndBoundMs, [l = workerLink_] { l->cut(); });
    worker::endThread(uploadThread_, 200, kEndBoundMs, [l = uploadLink_] { l->cut(); });
}

// Can run twice, called by the owner and again by the destructor. `timer_` is null if start() was
// not called.
void Reports::finish()
{
    if (timer_)
        timer_->stop();
    *stop_ = true; // a transfer ends at its next wait, a catch-up before its next report
    // quit() takes effect only when the call now running returns to the event loop; the flag above
    // is what shortens that call.
    workerThread_->quit();
    uploadThread_->quit();
}

void Reports::start()
{
    // A second start would add another timer and another first pass.
    if (timer_)
        return;
    timer_ = new QTimer(this);
    timer_->setInterval(host_.scheduleMs);
    connect(timer_, &QTimer::timeout, this, &Reports::runSchedule);
    timer_->start();
    QTimer::singleShot(host_.firstPassMs, this, &Reports::runSchedule);
}

void Reports::runSchedule()
{
    if (*stop_)
        return;
    // The clock is read on this side and the time travels by value, so the worker does not touch
    // `host_`.
    const QDateTime now = clockNow(host_.clock);
    QMetaObject::invokeMethod(worker_, [w = worker_, now] { w->schedule(now); }, Qt::QueuedConnection);
}

void Reports::kickUpload()
{
    if (*stop_)
        return;
    const QDateTime now = clockNow(host_.clock);
    QMetaObject::invokeMethod(uploader_, [u = uploader_, now] { u->kick(now); }, Qt::QueuedConnection);
}

int Reports::request(reportmaker::Request r)
{
    r.ticket = nextTicket_++;
    // The answer returns as a queued call, so a caller on the window's thread holds the ticket
    // before `made` is emitted.
    QMetaObject::invokeMethod(worker_, [w = worker_, r] { w->make(r); }, Qt::QueuedConnection);
    return r.ticket;
}

void Reports::place()
{
    if (screen_ && host_.screenParent)
        screen_->setGeometry(host_.screenParent->rect());
}

bool Reports::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == host_.screenParent && event->type() == QEvent::Resize)
        place();
    // The resize is only watched: the base returns false, and the parent still handles the event.
    return QObject::eventFilter(watched, event);
}

void Reports::showScreen()
{
    if (!screen_)
        return;
    if (host_.leaveScreens)
        host_.leaveScreens();
    place();
    screen_->raise();
    screen_->show();
    screen_->open();
}

void Reports::hideScreen()
{
    if (screen_)
        screen_->hide();
}

bool Reports::screenShown() const
{
    // Asked relative to the parent, so an opened screen counts as shown even while the parent
    // itself is not visible.
    return screen_ && screen_->isVisibleTo(screen_->parentWidget());
}
