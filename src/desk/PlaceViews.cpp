/*
 * Shows the places as a row of chips and lets the user pick, add, change and remove them. The row
 * works out which places fit its lines and keeps chips by place id, so the others glide when one
 * comes or goes. It opens one sheet at a time, an editor or a searchable list. Both sheets write
 * to the same Places object, whose changed signal makes the row and the list read it again.
 * Widgets here can go before the closures that reach them, so many of those hold a QPointer and
 * test it first.
 */
#include "desk/PlaceViews.h"

#include "panel/Widgets.h"
#include "ui/Controls.h"
#include "ui/FlowLayout.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Motion.h"
#include "ui/Opacity.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QAbstractListModel>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>

namespace sv {

namespace {

// A clickable painted capsule with an icon and a label.
class Chip : public QWidget {
public:
    // A chip's whole appearance as one value. The row measures a look with widthOf() before there
    // is a chip for it, so whatever takes up width has to be part of the look.
    struct Look {
        QString symbol;
        QString text;
        QColor content = Ink::sub();
        QColor symbolColor = Qt::transparent;  // transparent: the content colour
        QColor fill = Qt::transparent;
        QColor border = Qt::transparent;
        bool dashed = false;
        double symbolSize = 12;
        QFont font = Theme::system(13, QFont::DemiBold);
        double pad = 14;
        bool located = false;
        bool plain = false;  // no capsule: a text button
        QString name;        // what assistive technology reads, when other than the text
    };
    // Without a click handler the chip is a passive label: no hand cursor and no focus, so Tab
    // passes it by. The status line and the note about a full list are made this way.
    Chip(Look look, std::function<void()> click, QWidget* parent)
        : QWidget(parent), click_(std::move(click)) {
        if (click_) {
            setCursor(Qt::PointingHandCursor);
            // What a click does, Space or Enter does from the keyboard (a Tab stop with a ring).
            setFocusPolicy(Qt::StrongFocus);
        }
        for (auto* c : {&content_, &fill_, &border_}) c->onFrame([this] { update(); });
        setLook(std::move(look));
    }
    const QString& text() const { return look_.text; }
    // The width a look takes: its padding, symbols and text.
    static int widthOf(const Look& look) {
        // Must add up to what paintEvent() lays out. With the default padding of 14 and symbol of
        // 12, a text 40 wide gives 28 + 19 + 40 = 87, and a location mark adds 16 to make 103.
        const QFontMetricsF fm(look.font);
        double w = look.pad * 2 + (look.symbolSize > 0 ? look.symbolSize + 7 : 0) +
                   fm.horizontalAdvance(look.text);
        if (look.located) w += 7 + 9;
        return int(std::ceil(w));
    }
    // The whole text shows (not cut short to fit the row).
    bool whole() const { return look_.name.isEmpty() || look_.name == look_.text; }
    // The colours drawn now (they move to a new look's).
    QColor fill() const { return fill_.value(); }
    QColor content() const { return content_.value(); }
    // A new look in place: the chip keeps its spot in its layout (a tile stretched by its
    // layout keeps its width). Its colours move there with `anim`.
    void setLook(Look look, Anim anim = Anim::none()) {
        // The look itself changes at once while the three drawn colours travel, so text and symbol
        // are already the new ones during a colour change.
        look_ = std::move(look);
        content_.to(look_.content, anim);
        fill_.to(look_.fill, anim);
        border_.to(look_.border, anim);
        // A fixed size would undo stretch(), so stretched tiles skip it. For a chip in the row the
        // new size sends its parent a layout request, which ChipFlow::event() answers by moving
        // the neighbours.
        if (!stretches_) setFixedSize(widthOf(look_), look_.plain ? 24 : 34);
        ui::setFocusShape(this, look_.plain ? 6 : ui::kCapsule);
        setAccessibleName(look_.name.isEmpty() ? look_.text : look_.name);
        // A name cut short to share the row is shown whole on hover.
        setToolTip(look_.name.isEmpty() || look_.name == look_.text ? QString()
                                                                    : plainTip(look_.name));
        update();
    }
    // Takes the width its layout gives it, at a fixed height.
    void stretch(int height) {
        // Has to follow the constructor, whose setLook() pinned the width; the minimum and maximum
        // set here release it. The flag then keeps later looks from pinning it again.
        stretches_ = true;
        setMinimumWidth(10);
        setMaximumWidth(QWIDGETSIZE_MAX);
        setFixedHeight(height);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half of the 1.2 wide border lies outside its path, so an inset of 0.6 keeps the stroke
        // within the widget.
        const QRectF r = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
        const QColor content = content_.value();
        if (!look_.plain) {
            p.setPen(Qt::NoPen);
            p.setBrush(fill_.value());
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
            if (border_.value().alpha() > 0) {
                QPen pen(border_.value(), 1.2);
                if (look_.dashed) {
                    pen.setStyle(Qt::CustomDashLine);
                    // Qt counts dash lengths in pen widths, so dividing by 1.2 gives dashes of 4
                    // and gaps of 3 in real units.
                    pen.setDashPattern({4 / 1.2, 3 / 1.2});
                }
                p.setPen(pen);
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
            }
        }
        double x = look_.pad;
        const double cy = height() / 2.0;
        if (look_.symbolSize > 0) {
            p.drawPixmap(
                QRectF(x, cy - look_.symbolSize / 2, look_.symbolSize, look_.symbolSize).toRect(),
                ui::icon(look_.symbol, look_.symbolColor.alpha() ? look_.symbolColor : content,
                         int(std::ceil(look_.symbolSize)), devicePixelRatioF()));
            x += look_.symbolSize + 7;
        }
        p.setFont(look_.font);
        p.setPen(content);
        const double tw = QFontMetricsF(look_.font).horizontalAdvance(look_.text);
        p.drawText(QRectF(x, 0, tw + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, look_.text);
        if (look_.located) {
            x += tw + 7;
            // The mark is the last thing drawn, so the lowered opacity needs no reset.
            p.setOpacity(0.7);
            p.drawPixmap(
                QRectF(x, cy - 4.5, 9, 9).toRect(),
                ui::icon(QStringLiteral("location.fill"), content, 9, devicePixelRatioF()));
        }
    }
    // Acts on release and only with the pointer still over the chip, so sliding off before letting
    // go cancels the click.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && click_)
            click_();
    }
    void keyPressEvent(QKeyEvent* e) override {
        const bool press = e->key() == Qt::Key_Space || e->key() == Qt::Key_Return ||
                           e->key() == Qt::Key_Enter || e->key() == Qt::Key_Select;
        // The keypad's Enter carries a modifier of its own, which is masked out; with Shift, Ctrl
        // or the like the key goes on to the parent. A chip without a handler passes its keys on
        // too.
        if (!press || !click_ || e->modifiers() & ~Qt::KeypadModifier) return QWidget::keyPressEvent(e);
        e->accept();
        // A held key is accepted on each repeat but clicks once. Accepting it also keeps Enter on
        // a chip from reaching PlaceEditor::keyPressEvent(), which would save the place.
        if (!e->isAutoRepeat()) click_();
    }

private:
    Look look_;
    std::function<void()> click_;
    bool stretches_ = false;
    // The colours on screen, which may still be on their way to those in look_; painting reads
    // these.
    MotionValue<QColor> content_, fill_, border_;
};

}  // namespace

// Editor ----------------------------------------------------------------------------------------

namespace {

// The symbol keeps the kind's colour whether or not the tile is picked; the border and a stronger
// fill mark the picked one. The fill's alpha comes to 30 when picked and 10 otherwise.
Chip::Look kindLook(PlaceKind k, bool on) {
    const QColor main = place::glow(k).first;
    Chip::Look look;
    look.symbol = place::symbol(k);
    look.text = place::title(k);
    look.content = Qt::white;
    look.symbolColor = main;
    look.fill = QColor(255, 255, 255, int((on ? 0.12 : 0.04) * 255));
    look.border = on ? main : Qt::transparent;
    look.symbolSize = 13;
    return look;
}

// The text says what a click will do, so it must agree with the branch taken in the button's
// handler in build(). With no padding and no symbol the button is exactly as wide as its text.
Chip::Look locationActionLook(bool located) {
    Chip::Look look;
    look.plain = true;
    look.text = located ? QStringLiteral("위치 지우기") : QStringLiteral("지금 여기로 정하기");
    look.content = located ? Theme::red() : Theme::blue();
    look.font = Theme::system(12.5, QFont::DemiBold);
    look.pad = 0;
    look.symbolSize = 0;
    return look;
}

}  // namespace

// Works on its own copy of the place: name and kind reach the shared list only through confirm(),
// so cancel() has nothing to undo for them. The location of an existing place is different, as its
// button writes to the list at once.
PlaceEditor::PlaceEditor(Place place, bool isNew, std::function<void()> close, Places& places,
                         QWidget* parent)
    : QWidget(parent),
      place_(std::move(place)),
      isNew_(isNew),
      close_(std::move(close)),
      places_(&places) {
    // The sheet's window is named by its heading.
    setWindowTitle(isNew_ ? QStringLiteral("장소 추가") : QStringLiteral("장소 고치기"));
    setFixedWidth(480);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Ink::background());
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    build();
}

// At least one place has to remain, so the last one gets no delete button. The answer is used
// once, while the sheet is built.
bool PlaceEditor::showsDelete() const { return !isNew_ && places_ && places_->list().size() >= 2; }

// Kept until confirm(), which hands it on for a new place; an existing place is located through
// locateHere() instead.
void PlaceEditor::setHere(bool on) { here_ = on; }

void PlaceEditor::setName(const QString& name) {
    place_.name = name;
    // Skipping an equal text leaves the cursor where it is. Setting the text from code does not
    // emit textEdited, so this does not come back through the field's handler.
    if (name_ && name_->text() != name) name_->setText(name);
}

void PlaceEditor::tapKind(PlaceKind k) {
    // The name follows the kind only while it is empty or exactly the title of some kind. Picking
    // one kind and then another therefore swaps the title, while a name the user made up stays.
    bool kindTitle = place_.name.isEmpty();
    for (PlaceKind o : place::allKinds()) kindTitle = kindTitle || place_.name == place::title(o);
    if (kindTitle) setName(place::title(k));
    place_.kind = k;
    showKind();
}

// Offered only for a place already in the list, since the request names the place by its id. The
// sheet closes without waiting for the position.
void PlaceEditor::locateHere() {
    if (places_) places_->setHere(place_.id);
    if (close_) close_();
}

// The list is changed at once, so a later cancel does not bring the location back. The copy is
// cleared as well, because confirm() passes it to update() and it would otherwise still carry the
// old coordinates.
void PlaceEditor::clearLocation() {
    if (places_) places_->clearLocation(place_.id);
    place_.latitude.reset();
    place_.longitude.reset();
    showLocation();
}

// As in the other endings, closing comes last: the sheet that holds this editor may go with it, so
// no member is touched afterwards.
void PlaceEditor::removePlace() {
    if (places_) places_->remove(place_);
    if (close_) close_();
}

void PlaceEditor::cancel() {
    if (close_) close_();
}

// A new place is handed over as separate fields, without the draft's id; an existing one goes as a
// whole, and its id says which entry to change.
void PlaceEditor::confirm() {
    if (places_) {
        if (isNew_)
            places_->add(place_.name, place_.kind, here_);
        else
            places_->update(place_);
    }
    if (close_) close_();
}

void PlaceEditor::showKind() {
    const auto kinds = place::allKinds();
    // Tiles and kinds are paired by position, so both must keep the order of place::allKinds(), in
    // which build() made the tiles. The cast holds because build() puts nothing but chips in
    // tiles_.
    for (size_t i = 0; i < tiles_.size() && i < kinds.size(); ++i)
        static_cast<Chip*>(tiles_[i])->setLook(kindLook(kinds[i], kinds[i] == place_.kind));
}

void PlaceEditor::showLocation() {
    // Brings the whole row in line with place_: icon, title, and either the switch or the button.
    // A new place has only the switch and an existing one only the button, so each is looked for
    // before use.
    const bool located = place_.located();
    locIcon_->setPixmap(ui::icon(located ? QStringLiteral("location.fill")
                                         : QStringLiteral("location"),
                                 located ? Theme::green() : Ink::sub(), 16, devicePixelRatioF()));
    locTitle_->setText(located ? QStringLiteral("위치를 정해 두었어요")
                               : QStringLiteral("위치로 저절로 고르기"));
    // A new place's switch reads as the line beside it.
    if (auto* here = findChild<QAbstractButton*>(QStringLiteral("here")))
        here->setAccessibleName(locTitle_->text());
    if (locAction_) static_cast<Chip*>(locAction_)->setLook(locationActionLook(located));
}

// Runs once, from the constructor. showLocation() writes to widgets made here, so it is called
// after the icon, the title and the switch or button exist.
void PlaceEditor::build() {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(26, 26, 26, 26);
    v->setSpacing(16);
    v->addWidget(plainLabel(isNew_ ? QStringLiteral("장소 추가") : QStringLiteral("장소 고치기"),
                            Theme::rounded(24), Qt::white, this));
    v->addWidget(plainLabel(
        QStringLiteral("장소마다 의자·책상·화면 값을 따로 기억해요. 위치를 정해 두면 그곳에 "
                       "갔을 때 저절로 바뀌고, 앱 배경도 그곳 빛으로 은은하게 바뀌어요."),
        Theme::system(12.5), Ink::sub(), this, true));
    auto* grid = new QGridLayout();
    grid->setSpacing(8);
    int i = 0;
    for (PlaceKind k : place::allKinds()) {
        auto* tile = new Chip(
            kindLook(k, k == place_.kind), [this, k] { tapKind(k); }, this);
        tile->stretch(40);
        tile->setObjectName(QStringLiteral("kind%1").arg(int(k)));
        tiles_.push_back(tile);
        // Three tiles to a line: the fifth, with i = 4, goes to row 1, column 1.
        grid->addWidget(tile, i / 3, i % 3);
        ++i;
    }
    v->addLayout(grid);
    name_ = new QLineEdit(place_.name, this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setMaxLength(Place::kNameField);
    name_->setPlaceholderText(QStringLiteral("이름(예: 우리 집, 동네 독서실)"));
    name_->setFont(Theme::system(15, QFont::DemiBold));
    name_->setFixedHeight(40);
    name_->setStyleSheet(
        QStringLiteral("QLineEdit { color: white; background: rgba(255,255,255,18); border: none;"
                       " border-radius: 10px; padding: 0 12px; }"));
    // Follows typing only. Text set from code comes through setName(), which has already stored
    // it.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& t) { place_.name = t; });
    v->addWidget(name_);

    auto* loc = new QWidget(this);
    loc->setAutoFillBackground(false);
    auto* lr = new QHBoxLayout(loc);
    lr->setContentsMargins(14, 14, 14, 14);
    lr->setSpacing(12);
    locIcon_ = new QLabel(loc);
    locIcon_->setFixedSize(16, 16);
    lr->addWidget(locIcon_);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    locTitle_ = plainLabel(QString(), Theme::system(13.5, QFont::DemiBold), Qt::white, loc);
    lines->addWidget(locTitle_);
    lines->addWidget(plainLabel(QStringLiteral("좌표는 이 컴퓨터에만 두고 보내지 않아요"),
                                Theme::system(11.5), Ink::sub(), loc));
    lr->addLayout(lines);
    lr->addStretch(1);
    // A place not yet in the list cannot be located by id, so its switch only notes the wish for
    // confirm(). An existing one gets a button that acts right away.
    if (isNew_) {
        auto* sw = new Switch(Theme::green(), loc);
        sw->setCheckable(true);
        sw->setChecked(here_);
        sw->setObjectName(QStringLiteral("here"));
        connect(sw, &QAbstractButton::toggled, this, [this](bool on) { here_ = on; });
        lr->addWidget(sw);
    } else {
        // What the button does follows the place as it is when clicked.
        locAction_ = new Chip(
            locationActionLook(place_.located()),
            [this] { place_.located() ? clearLocation() : locateHere(); }, loc);
        locAction_->setObjectName(QStringLiteral("locationAction"));
        lr->addWidget(locAction_);
    }
    // The selector names the row by its object name, so the labels and the switch inside do not
    // take the background too.
    loc->setStyleSheet(QStringLiteral(
        "QWidget#locRow { background: rgba(255,255,255,15); border-radius: 14px; }"));
    loc->setObjectName(QStringLiteral("locRow"));
    loc->setAttribute(Qt::WA_StyledBackground, true);
    v->addWidget(loc);
    showLocation();

    auto* buttons = new QHBoxLayout();
    if (showsDelete()) {
        Chip::Look look;
        look.plain = true;
        look.text = QStringLiteral("이 장소 지우기");
        look.content = Theme::red();
        look.pad = 0;
        look.symbolSize = 0;
        // The chip is a child of this editor, so capturing this is enough: the handler cannot
        // outlive what it calls.
        buttons->addWidget(new Chip(
            look, [this] { removePlace(); }, this));
    }
    buttons->addStretch(1);
    {
        Chip::Look look;
        look.plain = true;
        look.text = QStringLiteral("취소");
        look.content = Ink::sub();
        look.pad = 12;
        look.symbolSize = 0;
        buttons->addWidget(new Chip(
            look, [this] { cancel(); }, this));
    }
    auto* ok = new PillButton(isNew_ ? QStringLiteral("추가") : QStringLiteral("저장"),
                              PillButtonStyle{Theme::blue(), Qt::white, 38}, this);
    ok->setObjectName(QStringLiteral("confirm"));
    ok->setFixedWidth(110);
    connect(ok, &QAbstractButton::clicked, this, [this] { confirm(); });
    buttons->addWidget(ok);
    v->addLayout(buttons);
    adjustSize();
    // The sheet opens ready for a name; Enter saves from anywhere a key does nothing else,
    // Escape cancels (the sheet's own).
    name_->setFocus();
}

void PlaceEditor::keyPressEvent(QKeyEvent* e) {
    // Gets the keys the focused child passed on. The name field passes Enter up after handling it,
    // so Enter there saves, while a focused chip accepts Enter for its own click.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
        !(e->modifiers() & ~Qt::KeypadModifier)) {
        e->accept();
        confirm();
        return;
    }
    QWidget::keyPressEvent(e);
}

// Chip flow -------------------------------------------------------------------------------------

struct ChipFlow::Item {
    // Goes null when the chip is deleted. Loops over the items have to test it, as an entry can
    // outlast its widget until the next setChips().
    QPointer<QWidget> widget;
    // Kept as fractions so that a slow glide does not stall on rounding; place() rounds them for
    // the widget.
    MotionValue<double> x, y;
    MotionValue<double> in;  // 0 out … 1 in
    bool fresh = true;       // not placed yet
};

ChipFlow::ChipFlow(QWidget* parent) : QWidget(parent) {
    // The row takes the width it is given; its height is its lines'.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Each step of the height asks the parent layout to read sizeHint() again, so what lies below
    // the row moves along with it.
    height_.onFrame([this] { updateGeometry(); });
}

// Defined here, where Item is a complete type, because destroying the owned items needs its
// destructor.
ChipFlow::~ChipFlow() = default;

ChipFlow::Item* ChipFlow::find(const QWidget* w) const {
    // Listed chips come first, then those fading out, so shown(), left() and top() still answer
    // for a chip on its way out.
    for (const auto& i : items_)
        if (i->widget == w) return i.get();
    for (const auto& i : leaving_)
        if (i->widget == w) return i.get();
    return nullptr;
}

std::vector<QWidget*> ChipFlow::rows() const {
    std::vector<QWidget*> out;
    // Leaves out the chips that are fading away, so the Tab order built from this does not run
    // through them.
    for (const auto& i : items_)
        if (i->widget) out.push_back(i->widget);
    return out;
}

double ChipFlow::shown(const QWidget* chip) const {
    const Item* i = find(chip);
    // A chip the row does not know gives -1, which tells it apart from one that is known but fully
    // faded at 0. The clamp holds a spring that overshoots within 0 to 1.
    return i ? std::clamp(i->in.value(), 0.0, 1.0) : -1;
}

double ChipFlow::left(const QWidget* chip) const {
    const Item* i = find(chip);
    return i ? i->x.value() : -1;
}

double ChipFlow::top(const QWidget* chip) const {
    const Item* i = find(chip);
    return i ? i->y.value() : -1;
}

int ChipFlow::lines() const { return lines_; }

// Sorts the wanted chips into kept, returning and new ones; what then remains in items_ is sent
// away. The order of chips becomes the order on screen. A widget must not be listed twice, as the
// second mention would no longer find its item and would get another.
void ChipFlow::setChips(const std::vector<QWidget*>& chips, Anim anim) {
    if (!isVisible()) anim = Anim::none();  // nobody would see it move
    last_ = anim;
    // Items move between the lists by pointer and stay at one address. The frame handlers hold
    // that raw address, so storing the items by value would leave them pointing at old places.
    std::vector<std::unique_ptr<Item>> kept;
    for (QWidget* w : chips) {
        auto it = std::find_if(items_.begin(), items_.end(),
                               [w](const auto& i) { return i->widget == w; });
        if (it != items_.end()) {
            kept.push_back(std::move(*it));
            items_.erase(it);
            continue;
        }
        // A chip on its way out that is listed again comes back from where it is.
        auto back = std::find_if(leaving_.begin(), leaving_.end(),
                                 [w](const auto& i) { return i->widget == w; });
        if (back != leaving_.end()) {
            Item* raw = back->get();
            // The handler set when the chip left deletes it once its motion rests. This one only
            // places it, so it has to be in place before the chip fades back in.
            raw->in.onFrame([this, raw] { place(*raw); });
            raw->widget->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            raw->widget->setEnabled(true);
            kept.push_back(std::move(*back));
            leaving_.erase(back);
            continue;
        }
        auto item = std::make_unique<Item>();
        item->widget = w;
        w->setParent(this);
        Item* raw = item.get();
        for (auto* v : {&item->x, &item->y, &item->in}) v->onFrame([this, raw] { place(*raw); });
        // A new chip begins invisible only if there is a motion to bring it in; otherwise it is
        // fully there from the start.
        item->in.jump(anim.moves() ? 0 : 1);
        kept.push_back(std::move(item));
    }
    for (auto& i : items_) {
        if (!i->widget) continue;
        if (!anim.moves()) {
            i->widget->hide();
            // Deletion waits for the event loop, because this call may have come from a chip's own
            // click: the click selects a place, the change rebuilds the row, and the row calls
            // setChips().
            i->widget->deleteLater();
            continue;
        }
        i->widget->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        i->widget->setEnabled(false);  // no Tab stop on its way out
        Item* raw = i.get();
        // Runs until the fade rests, then hides and deletes the chip. The item stays in leaving_,
        // since erasing it here would destroy the motion whose handler is running.
        i->in.onFrame([this, raw] {
            place(*raw);
            if (raw->in.moving()) return;
            QPointer<QWidget> w = raw->widget;
            if (w) {
                w->hide();
                w->deleteLater();
            }
        });
        i->in.to(0, anim);
        leaving_.push_back(std::move(i));
    }
    items_ = std::move(kept);
    // Drops the entries of earlier departures whose widgets have been deleted by now.
    std::erase_if(leaving_, [](const auto& i) { return !i->widget; });
    layoutChips(anim, false);
    for (auto& i : items_) {
        // Widgets added to a visible parent stay hidden until shown. This waits until
        // layoutChips() has given each one a position, so a new chip does not flash up in the
        // corner.
        if (i->widget && !i->widget->isVisible()) i->widget->show();
        place(*i);
    }
    // Tab goes along the chips as they read, whenever each was made.
    QWidget* before = nullptr;
    for (QWidget* w : rows()) {
        // A chip without a click takes no focus, and setTabOrder() does nothing with such a
        // widget, so linking through it would break the chain.
        if (!(w->focusPolicy() & Qt::TabFocus)) continue;
        if (before) QWidget::setTabOrder(before, w);
        before = w;
    }
}

// Gives each listed chip a target from the flow layout and sets the row's height to match. With
// restJumps, used for resizes and size changes, chips at rest go straight to their targets while
// those already gliding are steered to the new ones. Without it, chips at rest glide too.
void ChipFlow::layoutChips(Anim anim, bool restJumps) {
    std::vector<QSizeF> sizes;
    std::vector<Item*> shown;
    for (auto& i : items_) {
        if (!i->widget) continue;
        shown.push_back(i.get());
        sizes.emplace_back(i->widget->size());
    }
    // Before the first layout the width is 0; treating it as unbounded puts the chips on one line
    // instead of one below the other.
    const double room = width() > 0 ? width() : FlowLayout::kUnboundedWidth;
    const std::vector<QRectF> frames = FlowLayout::place(sizes, QRectF(0, 0, room, 1e9), kSpacing);
    // The starting value keeps an empty row one line tall.
    double bottom = kChipHeight;
    for (size_t n = 0; n < shown.size(); ++n) {
        Item& i = *shown[n];
        // Chips lower than a line sit in its middle.
        const QPointF at(frames[n].left(), frames[n].top() + (kChipHeight - sizes[n].height()) / 2);
        // Counts the full line height even for a lower chip, so the row's height does not depend
        // on which chips end up on the last line.
        bottom = std::max(bottom, frames[n].top() + kChipHeight);
        // A new chip starts at its final spot and only fades in; gliding would bring it across the
        // others from the top left corner.
        if (i.fresh) {
            i.fresh = false;
            i.x.jump(at.x());
            i.y.jump(at.y());
            i.in.to(1, anim);
            continue;
        }
        for (auto [v, to] : {std::pair{&i.x, at.x()}, std::pair{&i.y, at.y()}}) {
            // A target that has not changed is left alone, so a motion under way is not started
            // over.
            if (v->target() == to) continue;
            if (restJumps && !v->moving())
                v->jump(to);
            else
                v->to(to, anim);
        }
        // For chips that were on their way out and are listed again: their opacity still aims at
        // 0.
        if (i.in.target() < 1) i.in.to(1, anim);
    }
    // Turns the height back into a count of lines. Three lines of height h with gaps s are 3h + 2s
    // tall; one more s makes 3(h + s), and dividing by h + s gives 3.
    lines_ = int(std::lround((bottom + kSpacing) / (kChipHeight + kSpacing)));
    if (height_.target() != bottom) {
        if (restJumps && !height_.moving())
            height_.jump(bottom);
        else
            height_.to(bottom, anim);
    }
    updateGeometry();
}

void ChipFlow::place(Item& i) {
    if (!i.widget) return;
    // Serves listed and leaving chips alike, and is run by each frame of x, y or opacity. Widgets
    // sit on whole pixels, so the fractions are rounded here and nowhere before.
    i.widget->move(int(std::lround(i.x.value())), int(std::lround(i.y.value())));
    setOpacity(i.widget, std::clamp(i.in.value(), 0.0, 1.0));
}

QSize ChipFlow::sizeHint() const {
    // The width is given as 0 because the size policy ignores it. Rounding the height up keeps the
    // last line from being cut while the height is moving.
    return {0, int(std::ceil(std::max(double(kChipHeight), height_.value())))};
}

QSize ChipFlow::minimumSizeHint() const { return sizeHint(); }

bool ChipFlow::event(QEvent* e) {
    // A chip's size changed (a new name): its neighbours follow.
    if (e->type() == QEvent::LayoutRequest) {
        // Reuses the motion of the last setChips(), so chips still gliding go on in the same
        // manner; those at rest jump beside the resized one.
        layoutChips(last_, true);
        for (auto& i : items_) place(*i);
    }
    return QWidget::event(e);
}

void ChipFlow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Comes before the layout because the owner may answer with another set of chips, and those
    // are the ones to lay out. Changes of height alone, such as the row's own motion, do not ask
    // for new chips.
    if (e->oldSize().width() != width() && onWidth) onWidth();
    layoutChips(last_, true);
    for (auto& i : items_) place(*i);
    for (auto& i : leaving_) place(*i);
}

// Every place ------------------------------------------------------------------------------------

namespace {
constexpr int kListRow = 38;
// The row of a place in the list of places (the list's own index, whatever the filter).
constexpr int kRowRole = Qt::UserRole + 1;
}  // namespace

// Holds no copy of the places: each question is answered from the shared list, and only the number
// of rows is remembered. The view and the filter learn of changes through the signals sent here.
class PlaceList::Model : public QAbstractListModel {
public:
    explicit Model(Places& places, QObject* parent) : QAbstractListModel(parent), places_(&places) {
        connect(&places, &Places::changed, this, [this] {
            // Only a changed list is read again; a new current place is a repaint.
            if (!places_) return;
            // A reset makes the view forget its current row and read everything again, so it is
            // kept for a changed count. With the same count, a new name or current place is
            // announced as changed data, which repaints the rows and lets the filter test the
            // names again.
            if (places_->list().size() != size_t(rows_)) {
                beginResetModel();
                rows_ = int(places_->list().size());
                endResetModel();
            } else if (rows_ > 0) {
                Q_EMIT dataChanged(index(0), index(rows_ - 1));
            }
        });
        rows_ = int(places.list().size());
    }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
    QVariant data(const QModelIndex& index, int role) const override {
        // Checked against the live list, not rows_, because the list may already be shorter when a
        // row is asked for before the change has been announced here.
        if (!places_ || !index.isValid() || index.row() >= int(places_->list().size())) return {};
        const Place& p = places_->list()[size_t(index.row())];
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
                return p.name;
            case Qt::ToolTipRole:
                return plainTip(p.name);
            case kRowRole:
                return index.row();
            default:
                return {};
        }
    }
    // The pointer leads into the shared list and is good only until that changes, so callers take
    // what they need from it at once.
    const Place* placeAt(int row) const {
        if (!places_ || row < 0 || row >= int(places_->list().size())) return nullptr;
        return &places_->list()[size_t(row)];
    }

private:
    QPointer<Places> places_;
    // The count the view has been told of. After construction it changes only between the begin
    // and end of a reset, which keeps rowCount() in step with the view.
    int rows_ = 0;
};

namespace {

// Painting and measuring both take their fonts from these two functions; with differing fonts the
// full name would be offered for the wrong rows.
QFont rowFont() { return Theme::system(13, QFont::DemiBold); }
QFont rowTagFont() { return Theme::system(11.5, QFont::DemiBold); }

// The room a place's name has in its row of the list (`r`, inside the row's margins).
double nameRoom(const QRectF& r, const Place& place, bool current) {
    // Must match the steps of x in PlaceRowDelegate::paint(). In a row from 0 to 480 the name
    // starts at 36 and has 480 - 12 - 36 = 432; a location mark leaves 413, and a tag whose text
    // is 22 wide then leaves 379.
    const double x = r.left() + 12 + 14 + 10;
    const double located = place.located() ? 9 + 10 : 0;
    const double tagWidth =
        current ? QFontMetricsF(rowTagFont()).horizontalAdvance(QStringLiteral("지금")) + 12 : 0;
    return std::max(0.0, r.right() - 12 - x - located - tagWidth);
}

// Takes 2.6 off the top and the bottom, so a row of 38 is drawn 32.8 high with 5.2 between one and
// the next.
QRectF rowInside(const QRect& row) { return QRectF(row).adjusted(0.6, 2.6, -0.6, -2.6); }

// One row of the list: the kind's symbol in its colour, the name as plain text, the location
// mark, and the current place lit as its chip is.
class PlaceRowDelegate : public QStyledItemDelegate {
public:
    // The delegate cannot tell by itself which row Enter would take, as that depends on the focus
    // of the list and the search field, so the owner answers through marked.
    PlaceRowDelegate(Places& places, std::function<bool(const QModelIndex&)> marked,
                     QObject* parent)
        : QStyledItemDelegate(parent), places_(&places), marked_(std::move(marked)) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {100, kListRow};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (!places_) return;
        // The index comes from the filtered view, so its own row number says nothing about the
        // list of places; the role carries the row there.
        const int row = index.data(kRowRole).toInt();
        if (row < 0 || size_t(row) >= places_->list().size()) return;
        const Place* place = &places_->list()[size_t(row)];
        const bool current = place->id == places_->currentID();
        const bool hover = option.state & QStyle::State_MouseOver;
        const QColor main = place::glow(place->kind).first;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF r = rowInside(option.rect);
        // The row the arrow keys stand on (the one Enter takes) is lit and ringed in the
        // keyboard's colour, over the current place's own look.
        const bool marked = marked_ && marked_(index);
        // The current place keeps its own colour even under the pointer or the keyboard. The
        // keyboard's ring is drawn separately on top, so one row can show both.
        if (current || hover || marked) {
            p->setPen(current ? QPen(withAlpha(main, 0.7), 1.2) : Qt::NoPen);
            p->setBrush(current ? withAlpha(main, 0.35)
                                : QColor(255, 255, 255, marked ? 26 : 15));
            p->drawRoundedRect(r, 10, 10);
        }
        if (marked) {
            p->setPen(QPen(ui::focusRingColor(), 2));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(r.adjusted(0.4, 0.4, -0.4, -0.4), 10, 10);
        }
        const QColor content = current ? QColor(Qt::white) : Ink::sub();
        const double dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
        double x = r.left() + 12;
        const double cy = r.center().y();
        p->drawPixmap(QRectF(x, cy - 7, 14, 14).toRect(),
                      ui::icon(place::symbol(place->kind), main, 14, dpr));
        x += 14 + 10;
        const QFont font = rowFont();
        p->setFont(font);
        p->setPen(current ? QColor(Qt::white) : QColor(Qt::white).darker(108));
        const QString tag = current ? QStringLiteral("지금") : QString();
        const QFont tagFont = rowTagFont();
        const double tagWidth =
            tag.isEmpty() ? 0 : QFontMetricsF(tagFont).horizontalAdvance(tag) + 12;
        // A name longer than the row is cut here and shown whole beside the row the
        // pointer or the keyboard is on.
        const QString name = QFontMetricsF(font).elidedText(place->name, Qt::ElideRight,
                                                            nameRoom(r, *place, current));
        const double tw = QFontMetricsF(font).horizontalAdvance(name);
        p->drawText(QRectF(x, r.top(), tw + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += tw + 10;
        if (place->located()) {
            p->setOpacity(0.7);
            p->drawPixmap(QRectF(x, cy - 4.5, 9, 9).toRect(),
                          ui::icon(QStringLiteral("location.fill"), content, 9, dpr));
            // The tag drawn next is meant to be at full strength, so the mark's opacity must not
            // carry over.
            p->setOpacity(1);
        }
        if (!tag.isEmpty()) {
            p->setFont(tagFont);
            p->setPen(Ink::sub());
            p->drawText(QRectF(r.right() - 12 - tagWidth, r.top(), tagWidth, r.height()),
                        Qt::AlignRight | Qt::AlignVCenter, tag);
        }
        p->restore();
    }

private:
    QPointer<Places> places_;
    std::function<bool(const QModelIndex&)> marked_;
};

}  // namespace

// Builds the chain from the places through the model and the filter to the view. Rows seen in the
// view are the filter's, so they are turned into ids by idAt() before anything is done with a
// place.
PlaceList::PlaceList(Places& places, PlaceBar& bar, QWidget* parent)
    : QWidget(parent), places_(&places), bar_(&bar) {
    setWindowTitle(QStringLiteral("모든 장소"));
    setFixedWidth(520);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Ink::background());
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(26, 26, 26, 26);
    v->setSpacing(14);
    v->addWidget(plainLabel(QStringLiteral("모든 장소"), Theme::rounded(24), Qt::white, this));
    count_ = plainLabel(QString(), Theme::system(12.5), Ink::sub(), this, true);
    v->addWidget(count_);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("이름으로 찾기"));
    search_->setFont(Theme::system(14, QFont::DemiBold));
    search_->setFixedHeight(38);
    search_->setClearButtonEnabled(true);
    search_->setStyleSheet(
        QStringLiteral("QLineEdit { color: white; background: rgba(255,255,255,18); border: none;"
                       " border-radius: 10px; padding: 0 12px; }"));
    v->addWidget(search_);

    model_ = new Model(places, this);
    // With its defaults the filter tests the display text, which the model answers with the
    // place's name.
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    view_ = new QListView(this);
    view_->setObjectName(QStringLiteral("places"));
    view_->setModel(proxy_);
    // Rows of one height: the view asks no row but those in view for anything.
    view_->setUniformItemSizes(true);
    // The row Enter takes shows while the keyboard is in the list or in the search field.
    view_->setItemDelegate(new PlaceRowDelegate(
        places,
        [this](const QModelIndex& i) {
            return i == view_->currentIndex() && (view_->hasFocus() || search_->hasFocus());
        },
        view_));
    view_->setMouseTracking(true);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setStyleSheet(QStringLiteral(
        "QListView { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,46); border-radius: 4px;"
        " min-height: 28px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    view_->viewport()->setAutoFillBackground(false);
    // Seven full rows are 266 high; longer lists scroll within that, so the sheet keeps its size
    // while a search narrows the list.
    view_->setFixedHeight(kListRow * 7);
    v->addWidget(view_);
    // The keyboard's row shows a name cut in it whole, as the pointer's does on hover.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& i) {
                // Without this test the tip would also come up when the constructor makes the
                // current place's row the current one, while the keyboard is not in the list.
                if (!view_->hasFocus() || !i.isValid() || !places_) return;
                const Place* p = places_->find(idAt(i.row()));
                if (!p) return;
                const QRect row = view_->visualRect(i);
                const bool current = p->id == places_->currentID();
                // Uses the same room and font as the painting, so the tip appears just for names
                // that were cut. Hiding it also clears the tip of the row left before.
                if (QFontMetricsF(rowFont()).horizontalAdvance(p->name) <=
                    nameRoom(rowInside(row), *p, current))
                    return QToolTip::hideText();
                QToolTip::showText(view_->viewport()->mapToGlobal(row.bottomLeft()),
                                   plainTip(p->name), view_->viewport(), row);
            });
    connect(view_, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& i) { choose(i.row()); });
    connect(view_, &QAbstractItemView::activated, this,
            [this](const QModelIndex& i) { choose(i.row()); });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) { filter(t); });
    // A place added or deleted meanwhile (the row's menu) is counted at once.
    connect(&places, &Places::changed, this, [this] { filter(search_->text()); });
    // Enter takes the place the list marks (the current one, else the first found); the arrow
    // keys go on into the list.
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        // The view has no current row once the filter has taken it away; row 0 is then the first
        // match. With no match Enter does nothing.
        const QModelIndex at = view_->currentIndex();
        if (shownCount() > 0) choose(at.isValid() ? at.row() : 0);
    });
    search_->installEventFilter(this);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    Chip::Look look;
    look.plain = true;
    look.text = QStringLiteral("닫기");
    look.content = Ink::sub();
    look.pad = 12;
    look.symbolSize = 0;
    buttons->addWidget(new Chip(
        look,
        [this] {
            if (bar_) bar_->closeEditor();
        },
        this));
    v->addLayout(buttons);
    // Fills in the count line, which was made empty; it needs the model, the filter and the search
    // field to exist.
    filter(QString());
    // The current place is in view when the sheet opens.
    const auto& list = places.list();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id != places.currentID()) continue;
        // The loop counts rows of the full list while the view knows only the filter's, so the
        // index has to be mapped before it is used.
        const QModelIndex at = proxy_->mapFromSource(model_->index(int(i)));
        view_->setCurrentIndex(at);
        view_->scrollTo(at, QAbstractItemView::PositionAtCenter);
        break;
    }
    adjustSize();
    search_->setFocus();
}

PlaceList::~PlaceList() = default;

bool PlaceList::eventFilter(QObject* watched, QEvent* e) {
    if (watched == search_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
        view_->viewport()->update();  // the marked row shows with the keyboard here
    if (watched == search_ && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        // The first press only moves the keyboard into the list, onto the current row or else the
        // first. The key is consumed here, so the mark does not also move a row.
        if ((key == Qt::Key_Down || key == Qt::Key_Up) && shownCount() > 0) {
            if (!view_->currentIndex().isValid()) view_->setCurrentIndex(proxy_->index(0, 0));
            view_->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void PlaceList::filter(const QString& text) {
    // May call this function once more through textChanged; the texts are equal by then, so it
    // goes no deeper.
    if (search_->text() != text) search_->setText(text);
    // A fixed string makes characters such as a dot or a bracket stand for themselves, and an
    // empty text lets every row through.
    proxy_->setFilterFixedString(text);
    const int all = model_->rowCount(QModelIndex());
    // With a search text both numbers show, the total first: 3 matches among 12 places give 12 and
    // then 3.
    count_->setText(text.isEmpty()
                        ? QStringLiteral("장소 %1곳 · 누르면 그 장소로 바꾸고, 오른쪽 버튼으로 "
                                         "고치거나 지워요")
                              .arg(all)
                        : QStringLiteral("장소 %1곳 중 %2곳").arg(all).arg(shownCount()));
}

int PlaceList::shownCount() const { return proxy_->rowCount(); }

QUuid PlaceList::idAt(int row) const {
    // Goes from the view's row to the list's row to the place. If the filter leaves list rows 2
    // and 5, view row 1 gives 5. A row out of range yields an invalid value and so a null id,
    // which callers treat as no place.
    const QVariant at = proxy_->index(row, 0).data(kRowRole);
    const Place* p = at.isValid() ? model_->placeAt(at.toInt()) : nullptr;
    return p ? p->id : QUuid();
}

void PlaceList::choose(int row) {
    // The id is copied out first, as selecting may change the list. Closing comes last because
    // this list is itself the sheet's content.
    const QUuid id = idAt(row);
    if (id.isNull() || !places_) return;
    places_->select(id, false);
    if (bar_) bar_->closeEditor();
}

void PlaceList::contextMenuEvent(QContextMenuEvent* e) {
    if (!places_ || !bar_) return;
    // From the keyboard (the menu key, Shift+F10) the menu is the marked row's.
    const QModelIndex i =
        e->reason() == QContextMenuEvent::Keyboard
            ? view_->currentIndex()
            : view_->indexAt(view_->viewport()->mapFrom(this, e->pos()));
    if (!i.isValid()) return;
    const Place* p = places_->find(idAt(i.row()));
    if (!p) return;
    // A copy, because the menu runs its own event loop and the list may change before an entry is
    // picked, which would leave p dangling.
    const Place place = *p;
    QPointer<PlaceBar> bar = bar_;
    QPointer<Places> places = places_;
    QMenu menu(this);
    // Editing closes this sheet to make way for the editor, so the handler works with its own
    // pointer to the bar and does not touch this list.
    menu.addAction(QStringLiteral("고치기"), this, [bar, place] {
        if (bar) bar->edit(place);
    });
    if (places_->list().size() >= 2)
        menu.addAction(QStringLiteral("지우기"), this, [places, place] {
            if (places) places->remove(place);
        });
    menu.exec(e->reason() == QContextMenuEvent::Keyboard
                  ? view_->viewport()->mapToGlobal(view_->visualRect(i).center())
                  : e->globalPos());
}

// Bar -------------------------------------------------------------------------------------------

std::optional<QString> PlaceBar::statusText(const Places& places) {
    // The order decides when several hold: a running lookup hides the others, and a refused
    // permission comes before the note on how the place was chosen. No value means there is
    // nothing to say.
    if (places.locating()) return QStringLiteral("지금 위치를 찾는 중");
    if (places.denied()) {
        // A refused permission matters only if some place has a location to compare with; without
        // one the check falls through to the next.
        for (const Place& p : places.list())
            if (p.located()) return QStringLiteral("위치 권한이 꺼져 있어요");
    }
    if (places.chosenByLocation()) return QStringLiteral("위치로 골랐어요");
    return std::nullopt;
}

QString PlaceBar::fullText() {
    return QStringLiteral("설정 파일에 자리가 모자라 장소를 더 둘 수 없어요");
}

// Returns the indices of the places to show, in list order. tail holds the widths that follow in
// any case; more holds those added only when places are left out. The current place is included
// even if it alone does not fit.
std::vector<size_t> PlaceBar::pick(size_t count, size_t current,
                                   const std::function<double(size_t)>& width,
                                   const std::vector<double>& tail, const std::vector<double>& more,
                                   double room, int lines) {
    const double tall = ChipFlow::heightOf(lines);
    const auto fits = [&](const std::vector<size_t>& shown, const std::vector<double>& after) {
        std::vector<QSizeF> sizes;
        for (size_t i : shown) sizes.emplace_back(width(i), ChipFlow::kChipHeight);
        for (double w : after) sizes.emplace_back(w, ChipFlow::kChipHeight);
        // The half unit allows for rounding in the summed heights.
        return FlowLayout::fit(sizes, room, ChipFlow::kSpacing).height() <= tall + 0.5;
    };
    // Widths are asked only of the places that could show: the row never walks a long list.
    std::vector<size_t> all;
    for (size_t i = 0; i < count; ++i) {
        // The index that overflows is added before the loop stops, so a full count alone does not
        // prove that all fit. The test after the loop settles that, together with the tail.
        all.push_back(i);
        if (!fits(all, {})) break;
    }
    if (all.size() == count && fits(all, tail)) return all;
    // From here some places stay hidden, so room for the chip that counts them is set aside before
    // any place is taken.
    std::vector<double> after = more;
    after.insert(after.end(), tail.begin(), tail.end());
    std::vector<size_t> shown;
    for (size_t i = 0; i < count; ++i) {
        shown.push_back(i);
        if (!fits(shown, after)) {
            shown.pop_back();
            break;
        }
    }
    if (current < count && std::find(shown.begin(), shown.end(), current) == shown.end()) {
        // The current place takes the last spot, and as many before it as then fit.
        for (;;) {
            // Places at the end give way one by one until the current one fits. Take five places
            // of 80, more 50, tail 60, room 300, one line, and no spacing: the first two make 270.
            // With index 4 current, 0, 1, 4 need 350, so 1 goes and 0, 4 remain.
            std::vector<size_t> with = shown;
            with.push_back(current);
            if (fits(with, after) || shown.empty()) {
                shown = std::move(with);
                break;
            }
            shown.pop_back();
        }
    }
    return shown;
}

PlaceBar::PlaceBar(Places& places, QWidget* parent) : QWidget(parent), places_(&places) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(8);
    row_->setAlignment(Qt::AlignTop);
    chips_ = new ChipFlow(this);
    // The chips must stay the first item of the row: rebuild() clears everything from index 1 on
    // when the status changes.
    row_->addWidget(chips_, 1, Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&places, &Places::changed, this, [this] { rebuild(); });
    // Another width holds other chips: the row takes the places that fit it now.
    chips_->onWidth = [this] {
        // The comparison ends the exchange once the chips on show were picked for this very width.
        if (shownWidth_ != chips_->width()) rebuild(true);
    };
    rebuild();
}

QWidget* PlaceBar::chip(const QUuid& id) const {
    // Gives null both for a place that is not on show and for one whose chip has since been
    // deleted.
    const auto it = chipById_.find(id);
    return it == chipById_.end() ? nullptr : it->second.data();
}

QWidget* PlaceBar::moreChip() const { return moreChip_; }

QWidget* PlaceBar::fullNote() const { return fullNote_; }

QColor PlaceBar::chipFill(const QUuid& id) const {
    const QWidget* c = chip(id);
    return c ? static_cast<const Chip*>(c)->fill() : QColor();
}

bool PlaceBar::chipWhole(const QWidget* chip) {
    return chip && static_cast<const Chip*>(chip)->whole();
}

namespace {

// What a place's chip shows, apart from being the current one.
QString chipKey(const Place& p) {
    // Changes whenever the chip would look different by itself. Which place is current is left out
    // on purpose: rebuild() compares these keys to tell a changed list from a mere change of
    // selection.
    return p.name + QLatin1Char('|') + place::idText(p.id) + QLatin1Char('|') +
           QString::number(int(p.kind)) + QLatin1Char('|') + QString::number(p.located());
}

Chip::Look placeLook(const Place& place, bool selected, double room) {
    const QColor main = place::glow(place.kind).first;
    Chip::Look look;
    look.symbol = place::symbol(place.kind);
    look.text = place.name;
    // The name keeps the whole text even if the shown text is cut below; the difference between
    // them is what turns on the tip and makes whole() false.
    look.name = place.name;
    look.content = selected ? QColor(Qt::white) : Ink::sub();
    look.fill = selected ? withAlpha(main, 0.35) : QColor(255, 255, 255, int(0.06 * 255));
    look.border = selected ? withAlpha(main, 0.7) : Qt::transparent;
    look.located = place.located();
    // A name is whole; only one wider than the row itself is cut to it (whole on hover and in
    // the list of every place).
    const int over = Chip::widthOf(look) - int(std::floor(room));
    if (over > 0) {
        const double textRoom = QFontMetricsF(look.font).horizontalAdvance(place.name) - over;
        look.text = QFontMetricsF(look.font).elidedText(place.name, Qt::ElideRight,
                                                        std::max(0.0, textRoom));
    }
    return look;
}

Chip::Look addLook() {
    Chip::Look add;
    add.symbol = QStringLiteral("plus");
    add.text = QStringLiteral("장소 추가");
    add.font = Theme::system(12.5, QFont::DemiBold);
    add.border = QColor(255, 255, 255, int(0.14 * 255));
    add.dashed = true;
    add.pad = 12;
    return add;
}

Chip::Look moreLook(size_t hidden) {
    Chip::Look more;
    more.symbol = QStringLiteral("list.bullet");
    more.text = QStringLiteral("%1곳 더").arg(hidden);
    // The short text saves room in the row; since the name differs from it, the longer wording
    // also appears as a tip on hover.
    more.name = QStringLiteral("장소 %1곳 더 보기").arg(hidden);
    more.font = Theme::system(12.5, QFont::DemiBold);
    more.fill = QColor(255, 255, 255, int(0.06 * 255));
    more.pad = 12;
    return more;
}

Chip::Look fullLook() {
    Chip::Look note;
    note.plain = true;
    note.symbol = QStringLiteral("info.circle");
    note.text = PlaceBar::fullText();
    note.font = Theme::system(12, QFont::DemiBold);
    note.pad = 4;
    return note;
}

}  // namespace

// Runs on each change of the places and on a new width. It picks what fits, compares that with
// what is on show to choose the motion, updates or makes the chips, and hands the row to ChipFlow.
// The status part at the end is touched only if it changed.
void PlaceBar::rebuild(bool resized) {
    if (!places_) return;
    const std::vector<Place>& list = places_->list();
    const double room = chips_->width() > 0 ? chips_->width() : FlowLayout::kUnboundedWidth;
    shownWidth_ = chips_->width();
    size_t current = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == places_->currentID()) current = i;
    const bool full = places_->full();
    // What follows the places: the add chip, or the note that there is no room for one.
    const std::vector<double> tail{
        double(std::min(int(room), Chip::widthOf(full ? fullLook() : addLook())))};
    // The number of hidden places is known only after picking, so the chip is measured with the
    // full count, which has at least as many digits as the final one.
    const std::vector<double> more{double(Chip::widthOf(moreLook(list.size())))};
    const std::vector<size_t> picked = pick(
        list.size(), current,
        [&](size_t i) { return double(Chip::widthOf(placeLook(list[i], i == current, room))); },
        tail, more, room);
    const size_t hidden = list.size() - picked.size();

    // Chips are kept by place: a place added or removed comes in or leaves while the others
    // glide (0.25 s); a new current place moves the chips' colours (0.5 s); a changed place
    // takes its new look with the list's spring.
    std::vector<std::pair<QUuid, QString>> now;
    for (size_t i : picked) now.push_back({list[i].id, chipKey(list[i])});
    const bool first = !shownCurrent_ || !isVisible();
    std::vector<QUuid> ids, shownIds;
    for (const auto& [id, key] : now) ids.push_back(id);
    for (const auto& [id, key] : shownPlaces_) shownIds.push_back(id);
    // Has to be worked out before the pointers to these chips are updated below, as they still
    // tell what the row shows now.
    const bool tailSame = (hidden > 0) == bool(moreChip_) && full == bool(fullNote_);
    // A changed place (a new name) moves its neighbours with the list's spring too; a new
    // width puts everything where it belongs at once.
    const Anim listAnim = first || resized || (now == shownPlaces_ && tailSame)
                              ? Anim::none()
                              : Anim::spring(0.25, 1.0);
    // Compares with the current place of the previous run, so it must come before shownCurrent_ is
    // overwritten.
    const Anim lookAnim = first                                   ? Anim::none()
                          : shownCurrent_ != places_->currentID() ? Anim::spring(0.5, 1.0)
                                                                  : Anim::spring(0.25, 1.0);
    shownPlaces_ = now;
    shownCurrent_ = places_->currentID();

    std::vector<QWidget*> chips;
    std::map<QUuid, QPointer<QWidget>> byId;
    for (size_t i : picked) {
        const Place& place = list[i];
        const Chip::Look look = placeLook(place, i == current, room);
        QPointer<QWidget> chip = this->chip(place.id);
        if (chip) {
            static_cast<Chip*>(chip.data())->setLook(look, lookAnim);
        } else {
            // The handler outlives this pass, so it takes the id by value; a reference into the
            // list would not survive the next change.
            const QUuid id = place.id;
            QPointer<Places> weak = places_;
            chip = new Chip(
                look,
                [weak, id] {
                    if (weak) weak->select(id, false);
                },
                chips_);
            // contextMenuEvent() finds the place of a chip by this property; chips without it get
            // no menu.
            chip->setProperty("placeId", place::idText(id));
        }
        byId[place.id] = chip;
        chips.push_back(chip);
    }
    // Replaced only after the loop, which looks up existing chips in the old map. Places no longer
    // picked drop out here, and setChips() sends their chips away.
    chipById_ = std::move(byId);
    if (hidden > 0) {
        if (moreChip_)
            static_cast<Chip*>(moreChip_.data())->setLook(moreLook(hidden));
        else
            moreChip_ = new Chip(
                moreLook(hidden), [this] { showAll(); }, chips_);
        chips.push_back(moreChip_);
    } else {
        moreChip_ = nullptr;  // leaves with the row's motion
    }
    // With no room for another place the add chip gives way to the note that says so.
    if (full) {
        if (!fullNote_) fullNote_ = new Chip(fullLook(), nullptr, chips_);
        // Pins the note to the width pick() reckoned with, which may be less than its text needs
        // in a narrow row.
        fullNote_->setFixedWidth(int(tail.front()));
        chips.push_back(fullNote_);
        addChip_ = nullptr;
    } else {
        if (!addChip_)
            addChip_ = new Chip(
                addLook(), [this] { addPlace(); }, chips_);
        chips.push_back(addChip_);
        fullNote_ = nullptr;
    }
    chips_->setChips(chips, listAnim);

    // The status and the edit button after the chips are made anew when they change.
    const auto status = statusText(*places_);
    const auto shownStatus = std::make_pair(status, places_->locating());
    // Most changes leave the status as it was; stopping here keeps its widgets, and with them the
    // keyboard focus on the edit button.
    if (shownStatus_ == shownStatus) return;
    shownStatus_ = shownStatus;
    while (row_->count() > 1) {
        QLayoutItem* item = row_->takeAt(1);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands over the layout item but not the widget, which stays a child of the bar;
        // so the two are disposed of separately.
        delete item;
    }
    Chip::Look s;
    s.plain = true;
    s.font = Theme::system(12, QFont::DemiBold);
    s.pad = 0;
    // The status sits by the first line of chips.
    const auto addStatus = [this](QWidget* w) {
        w->setFixedHeight(ChipFlow::kChipHeight);
        row_->addWidget(w, 0, Qt::AlignTop);
    };
    if (status) {
        s.text = *status;
        s.symbol = places_->locating() ? QStringLiteral("location.circle")
                   : *status == QStringLiteral("위치 권한이 꺼져 있어요")
                       ? QStringLiteral("location.slash")
                       : QStringLiteral("location.fill");
        addStatus(new Chip(s, nullptr, this));
    }
    // A lookup can take half a minute: the place stays editable meanwhile.
    if (!status || places_->locating()) {
        // During a lookup both the status and the edit button show, with this gap between them.
        // Any other status stands alone.
        if (status) row_->addSpacing(6);
        s.text = QStringLiteral("이 장소 고치기");
        s.symbol = QStringLiteral("slider.horizontal.3");
        auto* editButton = new Chip(
            s,
            [this] {
                if (places_) edit(places_->current());
            },
            this);
        addStatus(editButton);
        const std::vector<QWidget*> shown = chips_->rows();
        // Searches from the end because the last chip may be the note, which takes no focus; the
        // edit button follows the last chip that does.
        for (auto it = shown.rbegin(); it != shown.rend(); ++it)
            if ((*it)->focusPolicy() & Qt::TabFocus) {
                QWidget::setTabOrder(*it, editButton);
                break;
            }
    }
}

void PlaceBar::addPlace() {
    // Checked here as well as in rebuild(), so a call that does not come from the add chip
    // respects the limit too.
    if (places_ && places_->full()) return;
    Place p;
    // The empty name lets PlaceEditor::tapKind() fill in the title of whichever kind is picked.
    p.name = QString();
    p.kind = PlaceKind::home;
    edit(p);
}

void PlaceBar::closeEditor() {
    editor_ = nullptr;
    list_ = nullptr;
    if (QPointer<QDialog> sheet = sheet_) {
        // Cleared before closing, so a further call made while the sheet closes finds nothing left
        // to close.
        sheet_ = nullptr;
        sheet->close();
    }
}

void PlaceBar::openSheet(const std::function<QWidget*(std::function<void()> close, QWidget* parent)>& make) {
    closeEditor();
    QPointer<PlaceBar> self(this);
    // Numbers the sheets so that a late close report can be told apart. If the list is sheet 1 and
    // its menu opens the editor as sheet 2, the report of sheet 1 finds the counter at 2 and
    // leaves the editor's pointers alone.
    const int made = ++sheets_;
    sheet_ = sheet::open(this, make, [self, made] {
        // A sheet that gave way to another forgets nothing of the newer one.
        if (!self || self->sheets_ != made) return;
        self->editor_ = nullptr;
        self->list_ = nullptr;
        self->sheet_ = nullptr;
    });
}

void PlaceBar::edit(const Place& place) {
    if (!places_) return;
    // An id the list does not know makes this an addition; no separate flag is passed along.
    const bool isNew = places_->find(place.id) == nullptr;
    Places& places = *places_;
    PlaceEditor* made = nullptr;
    // Captures locals by reference, so the factory has to run before openSheet() returns. The line
    // after the call relies on that too, as it reads the pointer set here.
    openSheet([&](std::function<void()> close, QWidget* parent) {
        made = new PlaceEditor(place, isNew, std::move(close), places, parent);
        return made;
    });
    editor_ = made;
}

void PlaceBar::showAll() {
    if (!places_) return;
    Places& places = *places_;
    PlaceList* made = nullptr;
    // The list does not use the close function it is offered; it gets the bar itself and closes
    // through closeEditor(), since it also needs the bar to open the editor.
    openSheet([&](std::function<void()>, QWidget* parent) {
        made = new PlaceList(places, *this, parent);
        return made;
    });
    list_ = made;
}

QStringList PlaceBar::menuItems() const {
    QStringList items{QStringLiteral("고치기")};
    // Follows the same rule as the menu in contextMenuEvent(), which builds its entries
    // separately; a change to one has to be made in the other.
    if (places_ && places_->list().size() >= 2) items << QStringLiteral("지우기");
    return items;
}

void PlaceBar::contextMenuEvent(QContextMenuEvent* e) {
    if (!places_) return;
    // From the keyboard (the menu key, Shift+F10) the menu is the chip with the keyboard's.
    QWidget* child = e->reason() == QContextMenuEvent::Keyboard && isAncestorOf(focusWidget())
                         ? focusWidget()
                         : childAt(e->pos());
    // Climbs from whatever was hit to the nearest widget that stands for a place. The add chip,
    // the count chip and the status have no such property, so the climb ends at the bar and no
    // menu opens.
    while (child && child != this && !child->property("placeId").isValid())
        child = child->parentWidget();
    if (!child || child == this) return;
    const QUuid id = QUuid::fromString(child->property("placeId").toString());
    const Place* p = places_->find(id);
    if (!p) return;
    // Copied before the menu opens, for the list may change while it is up and the pointer would
    // no longer hold.
    const Place place = *p;
    QMenu menu(this);
    menu.addAction(QStringLiteral("고치기"), this, [this, place] { edit(place); });
    if (places_->list().size() >= 2)
        menu.addAction(QStringLiteral("지우기"), this, [this, place] {
            if (places_) places_->remove(place);
        });
    menu.exec(e->globalPos());
}

}  // namespace sv
