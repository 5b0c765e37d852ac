/*
 * Turns rows of the main table into widgets on the window's general panel, and builds the editor
 * panel whose buttons start that work. A row is first read into a plain spec, either at its stored
 * place or at a computed cascade place, and one shared function makes the widget from the spec.
 * Widget names derive from the row key, so the lookup by name tells whether a row already has its
 * element. The editor panel must be built before anything else here, because it creates the
 * element index and the size boxes the builds read.
 */
#include "app/form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <optional>
#include <stdexcept>

#include "app/colors.h"
#include "scheme/color_progress.h"
#include "scheme/elements.h"
#include "scheme/scheme_rules.h"
#include "touch/touch_sizes.h"

using scheme::ElementKind;

namespace {

const QString kShownRowsSql = QStringLiteral("Select * From main Where main.vivod=1 Order BY main.slot");
// Erasing walks hidden rows too, so an element goes even when its row stopped being shown after it
// was built.
const QString kAllRowsSql = QStringLiteral("Select * From main Order BY main.slot");

// Red sits in the low byte and blue in the high one, the reverse of the usual RGB notation; pass
// these through colorFromInt, never straight to QColor.
const qint64 kRed = 0x0000FF;
const qint64 kGreen = 0x008000;
const qint64 kBlue = 0xFF0000;
const qint64 kYellow = 0x00FFFF;
const qint64 kWhite = 0xFFFFFF;
const qint64 kBlack = 0x000000;

// Everything one element is built with, read from its row before anything is created,
// so that a row that cannot be read leaves no half-built element behind.
struct ElementSpec {
    ElementKind kind = ElementKind::None;
    qint64 type = 0;
    QString name;    // "l" + autoinc
    QString id;      // autoinc as text
    QString rowName; // main.name
    QRect geometry;  // a label takes only the top-left corner
    int fontSize = 0;
    bool visible = true;
    bool autoSize = false;
    QString hint;
    qint64 textColor = kBlack;
    int minimum = 0;
    int maximum = 0;
    std::optional<qint64> back; // gauge colours; the gauge's own defaults when absent
    std::optional<qint64> fore;
};

void setBoldFont(QWidget* w, int pointSize)
{
    // A size of zero or less, as from an empty field, keeps the size the widget already has, since
    // Qt accepts only positive point sizes.
    QFont f = w->font();
    if (pointSize > 0)
        f.setPointSize(pointSize);
    f.setBold(true);
    w->setFont(f);
}

void setRoleColor(QWidget* w, QPalette::ColorRole role, qint64 bbggrr)
{
    QPalette p = w->palette();
    p.setColor(role, colorFromInt(bbggrr));
    w->setPalette(p);
}

int toInt(qint64 v)
{
    // Clamps instead of wrapping: a stored 3000000000 becomes 2147483647, not a negative
    // coordinate.
    return int(qBound<qint64>(qint64(INT_MIN), v, qint64(INT_MAX)));
}

QRect rowGeometry(const DbQuery& q)
{
    return QRect(toInt(q.asInt(QStringLiteral("left"))), toInt(q.asInt(QStringLiteral("top"))),
                 toInt(q.asInt(QStringLiteral("width"))), toInt(q.asInt(QStringLiteral("height"))));
}

// The spec of an element at its stored place, as the start-up build makes it.
ElementSpec storedSpec(const DbQuery& q)
{
    ElementSpec s;
    s.id = q.asString(QStringLiteral("autoinc"));
    s.name = QStringLiteral("l") + s.id;
    s.type = q.asInt(QStringLiteral("type"));
    s.kind = scheme::kindForType(s.type);
    // A type with no known kind ends the reading early; createElement answers such a spec with
    // null, and callers skip the row.
    if (s.kind == ElementKind::None)
        return s;
    s.rowName = q.asString(QStringLiteral("name"));
    s.hint = s.name + QStringLiteral(" - ") + s.rowName;
    switch (s.kind) {
    case ElementKind::Label:
        // The zero width and height are not used: createElement moves a label to the corner and
        // lets its text decide the size.
        s.geometry = QRect(toInt(q.asInt(QStringLiteral("left"))), toInt(q.asInt(QStringLiteral("top"))), 0, 0);
        s.fontSize = toInt(q.asInt(QStringLiteral("fontsize")));
        s.textColor = kRed;
        s.hint = s.name;
        break;
    case ElementKind::Shape:
        s.geometry = rowGeometry(q);
        break;
    case ElementKind::Gauge:
        s.geometry = rowGeometry(q);
        // Setting these makes the gauge take the row's colours; a stored 0 counts as black, not as
        // absent.
        s.back = q.asInt(QStringLiteral("color1"));
        s.fore = q.asInt(QStringLiteral("color0"));
        s.textColor = kYellow;
        s.fontSize = toInt(q.asInt(QStringLiteral("fontsize")));
        break;
    case ElementKind::SpinEdit:
        s.geometry = rowGeometry(q);
        s.fontSize = toInt(q.asInt(QStringLiteral("fontsize")));
        s.textColor = kGreen;
        s.minimum = toInt(q.asInt(QStringLiteral("min")));
        s.maximum = toInt(q.asInt(QStringLiteral("max")));
        // Setpoint controls start hidden in this build, while the cascade build leaves them
        // visible so they can be arranged.
        s.visible = false;
        s.autoSize = true;
        break;
    case ElementKind::RadioGroup:
        s.geometry = rowGeometry(q);
        s.fontSize = toInt(q.asInt(QStringLiteral("fontsize")));
        s.textColor = kGreen;
        s.visible = false;
        s.autoSize = true;
        break;
    case ElementKind::None:
        break;
    }
    return s;
}

// The spec of an element at cascade place n with the editor's sizes.
ElementSpec cascadeSpec(const DbQuery& q, int n, int r, int f)
{
    ElementSpec s;
    s.id = q.asString(QStringLiteral("autoinc"));
    s.name = QStringLiteral("l") + s.id;
    s.type = q.asInt(QStringLiteral("type"));
    s.kind = scheme::kindForType(s.type);
    if (s.kind == ElementKind::None)
        return s;
    s.rowName = q.asString(QStringLiteral("name"));
    s.hint = s.name + QStringLiteral(" - ") + s.rowName;
    // Top and left are equal, 5 pixels further for each place: element 1 lies at 5,5 and element 3
    // at 15,15, so overlapping elements each keep an edge in reach.
    const int at = 5 * n;
    switch (s.kind) {
    case ElementKind::Label:
        s.geometry = QRect(at, at, 0, 0);
        s.fontSize = f;
        s.textColor = kRed;
        break;
    case ElementKind::Shape:
        s.geometry = QRect(at, at, r, r);
        break;
    case ElementKind::Gauge:
        // With the radius box at 20 this gives 60 by 20; spin boxes and radio groups start from
        // the same size but may then grow to fit their content.
        s.geometry = QRect(at, at, 3 * r, r);
        s.fontSize = f;
        // The back and fore colours stay unset here, so the gauge keeps its own, with black text
        // instead of the yellow used at stored places.
        s.textColor = kBlack;
        break;
    case ElementKind::SpinEdit:
        s.geometry = QRect(at, at, 3 * r, r);
        s.fontSize = f;
        s.textColor = kGreen;
        s.minimum = toInt(q.asInt(QStringLiteral("min")));
        s.maximum = toInt(q.asInt(QStringLiteral("max")));
        s.autoSize = true;
        break;
    case ElementKind::RadioGroup:
        s.geometry = QRect(at, at, 3 * r, r);
        s.fontSize = f;
        s.textColor = kGreen;
        s.autoSize = true;
        break;
    case ElementKind::None:
        break;
    }
    return s;
}

// Builds the widget in a fixed order: look and content first, then name, growth, registration,
// signal handlers and visibility. The panel owns the result, so callers must not keep it past an
// erase or rebuild. Returns null, having created nothing, for an unknown kind.
QWidget* createElement(TForm1& form, const ElementSpec& s)
{
    QWidget* parent = form.pnlGeneral;
    QWidget* w = nullptr;
    switch (s.kind) {
    case ElementKind::Label: {
        auto* l = new QLabel(parent);
        l->setTextFormat(Qt::PlainText); // a channel name is never markup
        setRoleColor(l, QPalette::WindowText, s.textColor);
        setBoldFont(l, s.fontSize);
        l->setText(s.rowName + QLatin1Char('='));
        l->move(s.geometry.topLeft());
        // Must follow the font and text, because the size is computed from both.
        l->adjustSize();
        w = l;
        break;
    }
    case ElementKind::Shape: {
        auto* c = new SchemeShape(parent);
        c->setColor(colorFromInt(kGreen));
        c->setGeometry(s.geometry);
        w = c;
        break;
    }
    case ElementKind::Gauge: {
        auto* g = new ColorProgress(parent);
        g->setGeometry(s.geometry);
        if (s.back)
            g->setBackColor(colorFromInt(*s.back));
        if (s.fore)
            g->setForeColor(colorFromInt(*s.fore));
        g->setTextColor(colorFromInt(s.textColor));
        setBoldFont(g, s.fontSize);
        g->setMinValue(0);
        g->setMaxValue(100);
        w = g;
        break;
    }
    case ElementKind::SpinEdit: {
        auto* e = new SchemeSpinEdit(parent);
        // One style object serves all the setpoint controls; setStyle does not take ownership, so
        // deleting an element leaves the style to the others.
        e->setStyle(form.schemeElements->touchStyle());
        setRoleColor(e, QPalette::Text, s.textColor);
        setBoldFont(e, s.fontSize);
        e->setRange(s.minimum, s.maximum);
        e->setGeometry(s.geometry);
        w = e;
        break;
    }
    case ElementKind::RadioGroup: {
        auto* g = new SchemeRadioGroup(parent);
        g->setStyle(form.schemeElements->touchStyle());
        // A child widget does not paint its own background by default; without this the white set
        // next would not show.
        g->setAutoFillBackground(true);
        setRoleColor(g, QPalette::Window, kWhite);
        setRoleColor(g, QPalette::WindowText, s.textColor);
        setBoldFont(g, s.fontSize);
        g->setTitle(s.rowName);
        // The item texts depend on the row's type, and an item's position is the setpoint value it
        // stands for.
        g->setItems(scheme::selectorItems(s.type));
        g->setGeometry(s.geometry);
        w = g;
        break;
    }
    case ElementKind::None:
        return nullptr;
    }
    // The name has to be set before add, which registers the element under its object name.
    w->setObjectName(s.name);
    // Growth waits until font, range, items and geometry are in place, since it measures the
    // content and only enlarges what is there.
    if (s.autoSize)
        autoSizeElement(w);
    w->setToolTip(s.hint);
    form.schemeElements->add(w);
    // change handlers come last, so that setting the range at build stores nothing
    if (auto* e = qobject_cast<QSpinBox*>(w))
        QObject::connect(e, &QSpinBox::valueChanged, &form, [&form, e] { form.MySpinEditChange(e); });
    if (auto* g = qobject_cast<SchemeRadioGroup*>(w))
        QObject::connect(g, &SchemeRadioGroup::selectionChanged, &form, [&form, g] { form.MyRadioGroupSelectionChanged(g); });
    // A child added to a window already on screen stays hidden until shown explicitly, so this is
    // needed for visible elements too.
    w->setVisible(s.visible);
    return w;
}

// The caption beside a setpoint spin box; one left over from an erased scheme is placed again.
void createSpinCaption(TForm1& form, const ElementSpec& s, QWidget* spin)
{
    // Shares the key with its spin box under another letter: row 7 gives l7 for the box and c7 for
    // the caption.
    const QString name = QStringLiteral("c") + s.id;
    auto* c = qobject_cast<QLabel*>(form.schemeElements->find(name));
    const bool fresh = (c == nullptr);
    if (fresh) {
        c = new QLabel(form.pnlGeneral);
        c->setTextFormat(Qt::PlainText);
    }
    c->setObjectName(name);
    c->setToolTip(spin->objectName() + QStringLiteral(" - ") + s.rowName);
    c->setText(QStringLiteral("=>") + s.rowName);
    setRoleColor(c, QPalette::WindowText, kBlue);
    setBoldFont(c, s.fontSize);
    // Uses the box's final width, so the caption must be made after createElement has grown the
    // box; a box at x 100 that ended 130 wide puts it at 230.
    c->move(spin->x() + spin->width(), spin->y());
    c->adjustSize();
    // A reused caption is already in the index under this same name, so only a new one is
    // registered.
    if (fresh)
        form.schemeElements->add(c);
    c->setVisible(false);
}

void writePlace(DbQuery& q, const ElementSpec& s, int r, int f)
{
    // One number serves for both top and left, which holds only for cascade specs; a spec from
    // storedSpec would lose its left coordinate here.
    const int at = s.geometry.top();
    q.edit();
    q.setField(QStringLiteral("top"), at);
    q.setField(QStringLiteral("left"), at);
    switch (s.kind) {
    case ElementKind::Label:
        q.setField(QStringLiteral("fontsize"), f);
        break;
    case ElementKind::Shape:
        q.setField(QStringLiteral("Width"), r);
        q.setField(QStringLiteral("Height"), r);
        break;
    case ElementKind::Gauge:
    case ElementKind::SpinEdit:
    case ElementKind::RadioGroup:
        // Stores the size asked for, not the one the control grew to: radius 20 writes 20 and 60
        // even if the widget is now larger. The next build from stored places starts there and
        // grows it again.
        q.setField(QStringLiteral("Height"), r);
        q.setField(QStringLiteral("Width"), 3 * r);
        q.setField(QStringLiteral("fontsize"), f);
        break;
    case ElementKind::None:
        break;
    }
    q.post();
}

QObject* findDescendantObject(QObject* root, const QString& name)
{
    // Searches depth first, each child before its own children, ignoring letter case; the first
    // match wins and null means none. The root itself is not compared.
    for (QObject* child : root->children()) {
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return child;
        if (QObject* found = findDescendantObject(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- lookup

QObject* TForm1::FindComponentEx(const QString& qualifiedName)
{
    // Splits at the first dot: "Form1.l7" gives the window Form1 and the component l7, and later
    // dots stay in the component part. A name with no dot throws, whereas an unknown window or
    // component gives null.
    const qsizetype dot = qualifiedName.indexOf(QLatin1Char('.'));
    if (dot < 0)
        throw std::runtime_error("No valid form name given");
    const QString formName = qualifiedName.left(dot);
    const QString componentName = qualifiedName.mid(dot + 1);

    // This window first: a test process may hold several windows of the same name.
    QWidget* form = nullptr;
    if (objectName().compare(formName, Qt::CaseInsensitive) == 0) {
        form = this;
    } else {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName().compare(formName, Qt::CaseInsensitive) == 0) {
                form = w;
                break;
            }
        }
    }
    if (!form)
        return nullptr;
    // Element names are made only by the scheme, which keeps them in its index.
    auto* panel = qobject_cast<TForm1*>(form);
    // For an element name the index has the last word: a miss returns null at once, without
    // walking the widget tree. This matters because the builds ask once for each row.
    if (panel && panel->schemeElements && scheme::isElementName(componentName))
        return panel->schemeElements->find(componentName);
    return findDescendantObject(form, componentName);
}

// ---------------------------------------------------------------- building

void TForm1::createObj_izBase()
{
    if (!ZConNiz->connected())
        return;
    DbQuery q(*ZConNiz);
    q.open(kShownRowsSql);
    try {
        for (q.first(); !q.eof(); q.next()) {
            // Elements already on the panel are left alone, so calling this again adds just the
            // missing ones. Nothing is written to the database on this path.
            if (FindComponentEx(QStringLiteral("Form1.l") + q.asString(QStringLiteral("autoinc"))))
                continue;
            const ElementSpec s = storedSpec(q);
            QWidget* w = createElement(*this, s);
            // Captions are made in this build only; the cascade builds create the spin box without
            // one.
            if (w && s.kind == ElementKind::SpinEdit)
                createSpinCaption(*this, s, w);
        }
    } catch (const std::exception&) {
        // the build ends at this row; elements built so far stay
    }
    // Reached after a failed row as well, because the handler above swallows the exception.
    q.close();
}

namespace {
// The two cascade rebuilds differ only in what happens to an element that already exists.
enum class Existing { Replace, Keep };

void buildCascade(TForm1& form, Existing existing)
{
    if (!form.ZConNiz->connected())
        return;
    // Both sizes are read once, before the loop, so every element of one rebuild gets the same
    // ones. The boxes exist only after buildEditorPanel.
    const int r = form.SpinEdit_radius->value();
    const int f = form.SpinEdit_Font->value();
    DbQuery q(*form.ZConNiz);
    q.open(kShownRowsSql);
    // Names the table and key column for the row edits that writePlace posts; the query is
    // otherwise just a select.
    q.setTarget(QStringLiteral("main"), QStringLiteral("autoinc"));
    int n = 0;
    for (q.first(); !q.eof(); q.next()) {
        if (QObject* old = form.FindComponentEx(QStringLiteral("Form1.l") + q.asString(QStringLiteral("autoinc")))) {
            // A kept element uses up no cascade place: if rows 1 and 2 exist and row 3 does not,
            // row 3 gets place 1 at 5,5. Its stored place is not touched either.
            if (existing == Existing::Keep)
                continue;
            // The old widget goes before its successor is built, as both carry the same name.
            delete old;
        }
        ++n;
        const ElementSpec s = cascadeSpec(q, n, r, f);
        // A row of unknown kind creates nothing and is not written, yet its place number is spent,
        // leaving a gap of 5 pixels. Exceptions are not caught in this loop and end the rebuild
        // for the caller.
        if (createElement(form, s))
            writePlace(q, s, r, f);
    }
    q.close();
}
} // namespace

void TForm1::createObj_del()
{
    buildCascade(*this, Existing::Replace);
}

void TForm1::createObj_nodel()
{
    buildCascade(*this, Existing::Keep);
}

void TForm1::Obj_del()
{
    if (!ZConNiz->connected())
        return;
    DbQuery q(*ZConNiz);
    q.open(kAllRowsSql);
    // Deleting null does nothing, so rows without an element need no check. The database rows
    // stay, and so do the spin box captions, which createSpinCaption later finds and reuses.
    for (q.first(); !q.eof(); q.next())
        delete FindComponentEx(QStringLiteral("Form1.l") + q.asString(QStringLiteral("autoinc")));
    q.close();
}

// ---------------------------------------------------------------- editor panel

void TForm1::buildEditorPanel()
{
    // Comes first because createElement takes the touch style from this object and registers each
    // widget with it.
    schemeElements = new SchemeElements(this);

    auto* box = new QVBoxLayout(pnlEditor);
    box->setContentsMargins(6, 6, 6, 6);
    box->setSpacing(2); // a finger's height for every control still fits the panel
    auto check = [&](const char* name, const QString& text) {
        auto* c = new QCheckBox(text, pnlEditor);
        c->setObjectName(QLatin1String(name));
        box->addWidget(c);
        return c;
    };
    auto spin = [&](const char* name, const QString& caption, int value) {
        box->addWidget(new QLabel(caption, pnlEditor));
        auto* s = new QSpinBox(pnlEditor);
        s->setObjectName(QLatin1String(name));
        // Keeps both sizes positive: the radius is used directly as a width and height, so the
        // widest cascade element starts at 300 pixels.
        s->setRange(1, 100);
        s->setValue(value);
        // the spin box's own arrows are half a finger high: a step button each side instead
        s->setButtonSymbols(QAbstractSpinBox::NoButtons);
        s->setAlignment(Qt::AlignCenter);
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        auto step = [&](const QString& sign, const char* suffix, int by) {
            auto* b = new QPushButton(sign, pnlEditor);
            // The step buttons take the box's name plus a suffix, for example SpinEdit_FontDown
            // and SpinEdit_FontUp.
            b->setObjectName(QLatin1String(name) + QLatin1String(suffix));
            b->setFixedWidth(touch::kTarget);
            // Tapping a step button leaves the keyboard focus where it was.
            b->setFocusPolicy(Qt::NoFocus);
            b->setAutoRepeat(true);
            // Captures by value, since the lambda outlives this function; naming s as context
            // drops the connection when the box is destroyed. stepBy stops at the range ends, so
            // holding the button down cannot run past 1 or 100.
            connect(b, &QPushButton::clicked, s, [s, by] { s->stepBy(by); });
            return b;
        };
        row->addWidget(step(QStringLiteral("−"), "Down", -1));
        row->addWidget(s, 1);
        row->addWidget(step(QStringLiteral("+"), "Up", 1));
        box->addLayout(row);
        return s;
    };
    auto button = [&](const char* name, const QString& text, void (TForm1::*handler)()) {
        auto* b = new QPushButton(text, pnlEditor);
        b->setObjectName(QLatin1String(name));
        box->addWidget(b);
        onClick(b, handler);
        return b;
    };
    // The order of these calls is the order of the controls from top to bottom, as each helper
    // appends to the same layout.
    cbEditPosition = check("cbEditPosition", QStringLiteral("Редактирование"));
    cbDelete = check("cbDelete", QStringLiteral("Удалить"));
    SpinEdit_Font = spin("SpinEdit_Font", QStringLiteral("Размер шрифта"), 12);
    SpinEdit_radius = spin("SpinEdit_radius", QStringLiteral("Радиус индикаторов"), 20);
    BitBtn1 = button("BitBtn1", QStringLiteral("Пересоздать"), &TForm1::createObj_del);
    BitBtn8 = button("BitBtn8", QStringLiteral("Создать"), &TForm1::createObj_nodel);
    BitBtn2 = button("BitBtn2", QStringLiteral("Создать из базы"), &TForm1::createObj_izBase);
    BitBtn4 = button("BitBtn4", QStringLiteral("Стереть"), &TForm1::Obj_del);
    BitBtn3 = button("BitBtn3", QStringLiteral("Сохранить координаты"), &TForm1::saveCordObj);
    Button24 = button("Button24", QStringLiteral("Show"), &TForm1::Button24Click);
    Button18 = button("Button18", QStringLiteral("Вывести"), &TForm1::Button18Click);
    BitBtn5 = button("BitBtn5", QStringLiteral("Отобразить значения"), &TForm1::BitBtn5Click);
    CheckBox4 = check("CheckBox4", QStringLiteral("Show_refs"));
    // Takes up the spare height below, so the controls stay packed at the top instead of spreading
    // out.
    box->addStretch();
    // Runs last, when the panel already holds all its controls.
    touch::enlarge(pnlEditor);
}
