/*
 * Lets the operator choose a report and a period, shows its pages and has it saved as PDF or CSV.
 * A changed choice goes through changed(), which checks the period and starts a short timer that
 * leads to a preview request. The reports are made elsewhere: a request goes out through calls_
 * and returns a ticket, and take() uses the ticket to tell a save from the current preview and
 * from an outdated one. calls_.now and calls_.request have to be set, while close and log may be
 * empty.
 */
#include "reports/report_screen.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "reports/report_text.h"
#include "touch/touch_sizes.h"

namespace {

constexpr int kPreviewWidth = 1000; // pages are drawn this wide and scaled to the view once per width
constexpr int kPageGap = 16;

// The pages one under the other, as wide as the view.
class PreviewPages : public QWidget {
public:
    explicit PreviewPages(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("reportPreview"));
        QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Preferred);
        p.setHeightForWidth(true);
        setSizePolicy(p);
    }
    void setPages(const QList<QImage>& pages)
    {
        pages_ = pages;
        // Has to be emptied here: paintEvent compares only the number of pages and their width, so
        // new pages of the same count and size would otherwise show the old pictures.
        scaled_.clear();
        // The height depends on the pages, so the scroll area has to ask for it again.
        updateGeometry();
        update();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        int h = kPageGap;
        const int pw = pageWidth(w);
        for (const QImage& p : pages_)
            h += p.height() * pw / qMax(1, p.width()) + kPageGap;
        return h;
    }
    QSize sizeHint() const override { return {kPreviewWidth, heightForWidth(kPreviewWidth)}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x6b, 0x75, 0x80));
        const int pw = pageWidth(width());
        // Scales only when the pages or the width have changed, so scrolling repaints from the
        // ready pictures. A page that already has the right width is used as it is.
        if (scaled_.size() != pages_.size() || (!scaled_.isEmpty() && scaled_.first().width() != pw)) {
            scaled_.clear();
            for (const QImage& page : pages_)
                scaled_ << (page.width() == pw ? page : page.scaledToWidth(pw, Qt::SmoothTransformation));
        }
        int y = kPageGap;
        const int x = (width() - pw) / 2;
        for (const QImage& page : std::as_const(scaled_)) {
            p.fillRect(QRect(x + 4, y + 4, page.width(), page.height()), QColor(0, 0, 0, 60));
            p.drawImage(x, y, page);
            y += page.height() + kPageGap;
        }
    }

private:
    // The view's width less a gap on either side, and at least 200: a view of 1000 gives pages of
    // 968. requestPreview() subtracts the same gaps and has to stay in step with this.
    static int pageWidth(int w) { return qMax(200, w - 2 * kPageGap); }
    QList<QImage> pages_;
    QList<QImage> scaled_;
};

QPushButton* bigButton(const QString& caption, const char* name, QWidget* parent, bool checkable = false)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setMinimumHeight(52);
    b->setCheckable(checkable);
    // A tap on the button leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QDateEdit* dateField(const char* name, QWidget* parent)
{
    auto* d = new QDateEdit(parent);
    d->setObjectName(QLatin1String(name));
    d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    d->setCalendarPopup(true);
    d->setMinimumHeight(52);
    return d;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(16);
    f.setBold(true);
    l->setFont(f);
    return l;
}

} // namespace

ReportScreen::ReportScreen(Calls calls, QString exportDir, QWidget* parent)
    : QWidget(parent), calls_(std::move(calls)), exportDir_(std::move(exportDir))
{
    setObjectName(QStringLiteral("pnlReports"));
    setAutoFillBackground(true);
    build();
    // Created after build(), yet changed() uses it. build() therefore must not set a date once the
    // date fields are connected, nor call setKind() or setPeriod().
    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(250);
    connect(debounce_, &QTimer::timeout, this, &ReportScreen::requestPreview);
}

void ReportScreen::build()
{
    QFont base = font();
    base.setPixelSize(17);
    setFont(base);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    auto* side = new QWidget(this);
    side->setFixedWidth(330);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(8);
    title_ = new QLabel(QStringLiteral("Отчёты"), side);
    QFont tf = title_->font();
    tf.setPixelSize(24);
    tf.setBold(true);
    title_->setFont(tf);
    column->addWidget(title_);

    column->addWidget(caption(QStringLiteral("Отчёт"), side));
    kinds_ = new QButtonGroup(this);
    auto* heat = bigButton(QStringLiteral("Тепловая ведомость"), "btnReportHeat", side, true);
    auto* alarms = bigButton(QStringLiteral("Работа сигнализации"), "btnReportAlarms", side, true);
    // The button ids are the Kind values, which lets the handler below cast an id back and
    // setKind() find its button.
    kinds_->addButton(heat, int(reports::Kind::Heat));
    kinds_->addButton(alarms, int(reports::Kind::Alarms));
    heat->setChecked(true);
    column->addWidget(heat);
    column->addWidget(alarms);
    // A tap on a kind also replaces the chosen period with that kind's default. Both calls reach
    // changed(), but restarting the timer leaves a single preview request.
    connect(kinds_, &QButtonGroup::idClicked, this, [this](int id) {
        setKind(reports::Kind(id));
        setPeriod(reports::defaultPeriod(kind_, calls_.now().date()));
    });

    column->addWidget(caption(QStringLiteral("Период"), side));
    auto* presets = new QGridLayout;
    presets->setSpacing(8);
    const struct {
        const char* name;
        const char* text;
        reports::Preset preset;
    } quick[] = {{"btnReportYesterday", "Вчера", reports::Preset::Yesterday},
                 {"btnReport7Days", "7 суток", reports::Preset::SevenDays},
                 {"btnReportThisMonth", "Этот месяц", reports::Preset::ThisMonth},
                 {"btnReportLastMonth", "Прошлый месяц", reports::Preset::LastMonth}};
    for (int i = 0; i < 4; ++i) {
        QPushButton* b = bigButton(QString::fromUtf8(quick[i].text), quick[i].name, side);
        // Copied for the lambda, because the table of choices is gone once build() returns.
        const reports::Preset p = quick[i].preset;
        connect(b, &QPushButton::clicked, this, [this, p] { choosePreset(p); });
        presets->addWidget(b, i / 2, i % 2);
    }
    column->addLayout(presets);
    auto* dates = new QGridLayout;
    dates->setSpacing(8);
    from_ = dateField("edtReportFrom", side);
    to_ = dateField("edtReportTo", side);
    dates->addWidget(new QLabel(QStringLiteral("с"), side), 0, 0);
    dates->addWidget(from_, 0, 1);
    dates->addWidget(new QLabel(QStringLiteral("по"), side), 1, 0);
    dates->addWidget(to_, 1, 1);
    column->addLayout(dates);
    connect(from_, &QDateEdit::dateChanged, this, &ReportScreen::changed);
    connect(to_, &QDateEdit::dateChanged, this, &ReportScreen::changed);

    savePdf_ = bigButton(QStringLiteral("Сохранить PDF"), "btnReportSavePdf", side);
    saveCsv_ = bigButton(QStringLiteral("Сохранить CSV"), "btnReportSaveCsv", side);
    connect(savePdf_, &QPushButton::clicked, this, &ReportScreen::savePdf);
    connect(saveCsv_, &QPushButton::clicked, this, &ReportScreen::saveCsv);
    column->addSpacing(8);
    column->addWidget(savePdf_);
    column->addWidget(saveCsv_);
    status_ = new QLabel(side);
    status_->setObjectName(QStringLiteral("lblReportStatus"));
    status_->setWordWrap(true);
    status_->setMinimumHeight(60);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(status_);
    column->addStretch(1);
    auto* close = bigButton(QStringLiteral("Закрыть"), "btnReportClose", side);
    connect(close, &QPushButton::clicked, this, [this] {
        if (calls_.close)
            calls_.close();
    });
    column->addWidget(close);
    row->addWidget(side);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("scrReportPreview"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    preview_ = new PreviewPages(scroll_);
    scroll_->setWidget(preview_);
    row->addWidget(scroll_, 1);
    touch::enlarge(side);
}

QWidget* ReportScreen::previewWidget() const
{
    return preview_;
}

QString ReportScreen::status() const
{
    return status_->text();
}

reports::Period ReportScreen::period() const
{
    return {from_->date(), to_->date()};
}

void ReportScreen::setKind(reports::Kind k)
{
    kind_ = k;
    // Checking the button from code does not emit idClicked, so the handler in build() does not
    // run and the period stays as it is.
    if (QAbstractButton* b = kinds_->button(int(k)))
        b->setChecked(true);
    changed();
}

// Each setDate() can emit dateChanged, and between the two the period is half old, half new: going
// from May to June, it would run from 1 June to 31 May and show an error. settingUp_ mutes those
// signals, and the one call at the end also covers dates that did not change.
void ReportScreen::setPeriod(const reports::Period& p)
{
    settingUp_ = true;
    from_->setDate(p.from);
    to_->setDate(p.to);
    settingUp_ = false;
    changed();
}

void ReportScreen::choosePreset(reports::Preset p)
{
    setPeriod(reports::preset(p, calls_.now().date()));
}

// Shows the default period of the current kind. setPeriod() has started the timer, but the direct
// request stops it, so the preview is asked for once and without the delay.
void ReportScreen::open()
{
    setPeriod(reports::defaultPeriod(kind_, calls_.now().date()));
    requestPreview();
}

void ReportScreen::setStatus(const QString& text, bool error)
{
    status_->setText(text);
    status_->setStyleSheet(error ? QStringLiteral("color: #b71c1c;") : QString());
}

// A valid period restarts the timer, so quick changes lead to one request 250 ms after the last of
// them. An invalid one stops the timer and clears the ticket; a preview still being made is then
// ignored by take() and does not replace the error text. Both save buttons follow the same check.
void ReportScreen::changed()
{
    if (settingUp_)
        return;
    const QString why = reports::checkPeriod(period());
    savePdf_->setEnabled(why.isEmpty());
    saveCsv_->setEnabled(why.isEmpty());
    if (!why.isEmpty()) {
        debounce_->stop();
        previewTicket_ = 0;
        setStatus(why, true);
        return;
    }
    debounce_->start();
}

void ReportScreen::requestPreview()
{
    debounce_->stop();
    const reports::Period p = period();
    const QString why = reports::checkPeriod(p);
    if (!why.isEmpty()) {
        setStatus(why, true);
        return;
    }
    reportmaker::Request r;
    r.kind = kind_;
    r.period = p;
    r.now = calls_.now();
    // drawn as wide as the view shows them, so the window never scales a page
    const int shown = scroll_->viewport()->width() - 2 * kPageGap;
    // Before the screen is visible the viewport may not have its real width yet, so a hidden
    // screen, or a view with less than 400 for a page, uses the fixed width and paintEvent scales
    // the pages.
    r.previewWidth = isVisible() && shown >= 400 ? shown : kPreviewWidth;
    // The ticket is known only once request() has returned, so the result must reach take() after
    // that and not from within the call. Zero means that no preview is awaited, so a real ticket
    // must not be 0.
    previewTicket_ = calls_.request(r);
    setStatus(QStringLiteral("Составляется: %1 за %2…").arg(reports::kindTitle(kind_), reporttext::periodText(p)), false);
}

void ReportScreen::savePdf()
{
    save(true);
}

void ReportScreen::saveCsv()
{
    save(false);
}

// Saves the period now in the fields, whether or not its preview has arrived. A wrong period only
// sets the status, while a missing folder is also logged and reported through saved() with an
// empty name.
void ReportScreen::save(bool pdf)
{
    const reports::Period p = period();
    const QString why = reports::checkPeriod(p);
    if (!why.isEmpty()) {
        setStatus(why, true);
        return;
    }
    const QString dir = QDir::toNativeSeparators(exportDir_);
    // a missing folder is a stick not put in: never write onto the panel's own disk instead
    if (!QDir(exportDir_).exists()) {
        const QString text = QStringLiteral("Отчёт не сохранён: папка %1 не найдена (флешка не вставлена?)").arg(dir);
        setStatus(text, true);
        if (calls_.log)
            calls_.log(text, true);
        emit saved(QString(), false);
        return;
    }
    reportmaker::Request r;
    r.kind = kind_;
    r.period = p;
    r.now = calls_.now();
    // The name is appended directly, so exportDir_ has to end with a separator. Only one of the
    // two paths is filled in, and that tells the request which format to write.
    const QString file = exportDir_ + reporttext::fileBase(kind_, p) + (pdf ? QStringLiteral(".pdf") : QStringLiteral(".csv"));
    (pdf ? r.pdfPath : r.csvPath) = file;
    // Saves are kept by ticket, so several can be under way, and a later change of kind or period
    // does not affect them.
    saving_.insert(calls_.request(r), file);
    setStatus(QStringLiteral("Сохраняется: ") + QDir::toNativeSeparators(file), false);
}

// Saves are looked up first, so their results never touch the shown pages. take() on the map
// removes the entry and gives back the file name for the message and for saved(), which is emitted
// on failure too. An error in making the report is shown ahead of a write error.
void ReportScreen::take(const reportmaker::Result& r)
{
    if (saving_.contains(r.ticket)) {
        const QString file = saving_.take(r.ticket);
        const QString dir = QDir::toNativeSeparators(exportDir_);
        QString text;
        bool ok = false;
        if (!r.error.isEmpty())
            text = r.error;
        else if (!r.writeError.isEmpty())
            text = QStringLiteral("Отчёт не сохранён в папку %1: %2").arg(dir, r.writeError);
        else {
            ok = true;
            text = QStringLiteral("Отчёт сохранён: ") + QDir::toNativeSeparators(file);
        }
        setStatus(text, !ok);
        if (calls_.log)
            calls_.log(text, !ok);
        emit saved(file, ok);
        return;
    }
    if (r.ticket != previewTicket_ || r.ticket == 0)
        return; // an older request: the choice changed since
    previewTicket_ = 0;
    // On an error the pages already on screen stay, and previewShown() is not emitted.
    if (!r.error.isEmpty()) {
        setStatus(r.error, true);
        return;
    }
    pages_ = r.pages;
    // The cast holds because build() creates preview_ as PreviewPages, a class known only in this
    // source file.
    static_cast<PreviewPages*>(preview_)->setPages(pages_);
    setStatus(QStringLiteral("%1 за %2: %3 стр.%4")
                  .arg(reports::kindTitle(r.kind), reporttext::periodText(r.period))
                  .arg(r.pageCount)
                  .arg(r.hasData ? QString() : QStringLiteral(", данных за период нет")),
              false);
    emit previewShown();
}
