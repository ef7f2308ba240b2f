#include "desk/PlaceViews.h"

#include "panel/Widgets.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Motion.h"
#include "ui/Opacity.h"
#include "ui/Theme.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace sv {

namespace {

// A clickable painted capsule with an icon and a label.
class Chip : public QWidget {
public:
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
    Chip(Look look, std::function<void()> click, QWidget* parent)
        : QWidget(parent), click_(std::move(click)) {
        setCursor(Qt::PointingHandCursor);
        for (auto* c : {&content_, &fill_, &border_}) c->onFrame([this] { update(); });
        setLook(std::move(look));
    }
    const QString& text() const { return look_.text; }
    // The colours drawn now (they move to a new look's).
    QColor fill() const { return fill_.value(); }
    QColor content() const { return content_.value(); }
    // A new look in place: the chip keeps its spot in its layout (a tile stretched by its
    // layout keeps its width). Its colours move there with `anim`.
    void setLook(Look look, Anim anim = Anim::none()) {
        look_ = std::move(look);
        content_.to(look_.content, anim);
        fill_.to(look_.fill, anim);
        border_.to(look_.border, anim);
        const QFontMetricsF fm(look_.font);
        double w = look_.pad * 2 + (look_.symbolSize > 0 ? look_.symbolSize + 7 : 0) +
                   fm.horizontalAdvance(look_.text);
        if (look_.located) w += 7 + 9;
        if (!stretches_) setFixedSize(int(std::ceil(w)), look_.plain ? 24 : 34);
        setAccessibleName(look_.name.isEmpty() ? look_.text : look_.name);
        // A name cut short to share the row is shown whole on hover.
        setToolTip(look_.name.isEmpty() || look_.name == look_.text ? QString()
                                                                     : plainTip(look_.name));
        update();
    }
    // Takes the width its layout gives it, at a fixed height.
    void stretch(int height) {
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
            p.setOpacity(0.7);
            p.drawPixmap(
                QRectF(x, cy - 4.5, 9, 9).toRect(),
                ui::icon(QStringLiteral("location.fill"), content, 9, devicePixelRatioF()));
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && click_)
            click_();
    }

private:
    Look look_;
    std::function<void()> click_;
    bool stretches_ = false;
    MotionValue<QColor> content_, fill_, border_;
};

// The dimmed window behind the sheet: a click on it or Escape dismisses the sheet, and it
// follows the window's size. It dims in while the sheet comes down into place and fades in,
// and leaves the same way before it goes.
class Backdrop : public QWidget {
public:
    Backdrop(QWidget* host, std::function<void()> dismiss)
        : QWidget(host), dismiss_(std::move(dismiss)) {
        setGeometry(host->rect());
        setFocusPolicy(Qt::StrongFocus);
        host->installEventFilter(this);
        shown_.onFrame([this] { follow(); });
    }

    void arrive() {
        shown_.to(1, Anim::easeOut(0.25));
        follow();
    }
    // Takes no more input and fades out, then deletes itself.
    void leave() {
        dismiss_ = nullptr;
        leaving_ = true;
        setAttribute(Qt::WA_TransparentForMouseEvents);
        clearFocus();
        shown_.to(0, Anim::easeIn(0.2));
        if (!shown_.moving()) deleteLater();
    }
    double shown() const { return shown_.value(); }
    // Where the sheet rests, centred in the window.
    QPoint rest(const QWidget* sheet) const {
        return {(width() - sheet->width()) / 2, std::max(20, (height() - sheet->height()) / 2)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, int(120 * std::clamp(shown_.value(), 0.0, 1.0))));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (!childAt(e->position().toPoint()) && dismiss_) dismiss_();
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape && dismiss_) dismiss_();
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Resize && watched == parentWidget()) {
            setGeometry(parentWidget()->rect());
            follow();
        }
        return false;
    }

private:
    void follow() {
        const double v = std::clamp(shown_.value(), 0.0, 1.0);
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            child->move(rest(child) - QPoint(0, int(std::round((1 - v) * 24))));
            setOpacity(child, v);  // an opacity effect only while it moves
        }
        update();
        if (leaving_ && !shown_.moving()) deleteLater();
    }

    std::function<void()> dismiss_;
    bool leaving_ = false;
    MotionValue<double> shown_{0};
};

}  // namespace

// Editor ----------------------------------------------------------------------------------------

namespace {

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

PlaceEditor::PlaceEditor(Place place, bool isNew, std::function<void()> close, Places& places,
                         QWidget* parent)
    : QWidget(parent),
      place_(std::move(place)),
      isNew_(isNew),
      close_(std::move(close)),
      places_(&places) {
    setFixedWidth(480);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Ink::background());
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    build();
}

bool PlaceEditor::showsDelete() const { return !isNew_ && places_ && places_->list().size() >= 2; }

void PlaceEditor::setHere(bool on) { here_ = on; }

void PlaceEditor::setName(const QString& name) {
    place_.name = name;
    if (name_ && name_->text() != name) name_->setText(name);
}

void PlaceEditor::tapKind(PlaceKind k) {
    bool kindTitle = place_.name.isEmpty();
    for (PlaceKind o : place::allKinds()) kindTitle = kindTitle || place_.name == place::title(o);
    if (kindTitle) setName(place::title(k));
    place_.kind = k;
    showKind();
}

void PlaceEditor::locateHere() {
    if (places_) places_->setHere(place_.id);
    if (close_) close_();
}

void PlaceEditor::clearLocation() {
    if (places_) places_->clearLocation(place_.id);
    place_.latitude.reset();
    place_.longitude.reset();
    showLocation();
}

void PlaceEditor::removePlace() {
    if (places_) places_->remove(place_);
    if (close_) close_();
}

void PlaceEditor::cancel() {
    if (close_) close_();
}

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
    for (size_t i = 0; i < tiles_.size() && i < kinds.size(); ++i)
        static_cast<Chip*>(tiles_[i])->setLook(kindLook(kinds[i], kinds[i] == place_.kind));
}

void PlaceEditor::showLocation() {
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
}

// Bar -------------------------------------------------------------------------------------------

std::optional<QString> PlaceBar::statusText(const Places& places) {
    if (places.locating()) return QStringLiteral("지금 위치를 찾는 중");
    bool anyLocated = false;
    for (const Place& p : places.list()) anyLocated = anyLocated || p.located();
    if (places.denied() && anyLocated) return QStringLiteral("위치 권한이 꺼져 있어요");
    if (places.chosenByLocation()) return QStringLiteral("위치로 골랐어요");
    return std::nullopt;
}

PlaceBar::PlaceBar(Places& places, QWidget* parent) : QWidget(parent), places_(&places) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(8);
    setFixedHeight(34);
    chips_ = new MovingColumn(8, MovingColumn::Entry::fade, this, Qt::Horizontal);
    // The chips take the row's room left of the status item, never more: names give way.
    chips_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row_->addWidget(chips_, 1);
    connect(&places, &Places::changed, this, [this] { rebuild(); });
    rebuild();
}

int PlaceBar::nameRoom() const {
    const size_t n = places_ ? places_->list().size() : 1;
    const int room = chips_->width();
    if (room <= 0 || n == 0) return 200;
    // Each chip's symbols, padding and gap; the add chip's width and gap.
    constexpr int kChrome = 14 * 2 + 12 + 7 + 7 + 9 + 8, kAdd = 110;
    const int share = (room - (places_->full() ? 0 : kAdd)) / int(n) - kChrome;
    // In a narrow row the names give way to the kinds' symbols.
    return std::clamp(share, 0, 200);
}

void PlaceBar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The room the names share changed with the width: the chips take their new names.
    if (places_ && shownRoom_ != nameRoom()) {
        shownRoom_ = nameRoom();
        rebuild();
    }
}

QWidget* PlaceBar::chip(const QUuid& id) const {
    const auto it = chipById_.find(id);
    return it == chipById_.end() ? nullptr : it->second.data();
}

QColor PlaceBar::chipFill(const QUuid& id) const {
    const QWidget* c = chip(id);
    return c ? static_cast<const Chip*>(c)->fill() : QColor();
}

namespace {
// What a place's chip shows, apart from being the current one.
QString chipKey(const Place& p) {
    return p.name + QLatin1Char('|') + place::idText(p.id) + QLatin1Char('|') +
           QString::number(int(p.kind)) + QLatin1Char('|') + QString::number(p.located());
}
}  // namespace

void PlaceBar::rebuild() {
    if (!places_) return;
    // Chips are kept by place: a place added or removed comes in or leaves while the others
    // glide (0.25 s); a new current place moves the chips' colours (0.5 s); a changed place
    // takes its new look with the list's spring.
    std::vector<std::pair<QUuid, QString>> now;
    for (const Place& p : places_->list()) now.push_back({p.id, chipKey(p)});
    const bool first = !shownCurrent_ || !isVisible();
    std::vector<QUuid> ids, shownIds;
    for (const auto& [id, key] : now) ids.push_back(id);
    for (const auto& [id, key] : shownPlaces_) shownIds.push_back(id);
    // A changed place (a new name) moves its neighbours with the list's spring too.
    const Anim listAnim =
        first || (ids == shownIds && now == shownPlaces_) ? Anim::none() : Anim::spring(0.25, 1.0);
    const Anim lookAnim = first                                   ? Anim::none()
                          : shownCurrent_ != places_->currentID() ? Anim::spring(0.5, 1.0)
                                                                  : Anim::spring(0.25, 1.0);
    shownPlaces_ = now;
    shownCurrent_ = places_->currentID();

    std::vector<QWidget*> chips;
    std::map<QUuid, QPointer<QWidget>> byId;
    for (const Place& place : places_->list()) {
        const bool selected = place.id == places_->currentID();
        const QColor main = place::glow(place.kind).first;
        Chip::Look look;
        look.symbol = place::symbol(place.kind);
        // Names share the row: it never grows past the page, however many places there are.
        look.text = QFontMetricsF(look.font).elidedText(place.name, Qt::ElideRight, nameRoom());
        look.name = place.name;
        look.content = selected ? QColor(Qt::white) : Ink::sub();
        look.fill = selected ? withAlpha(main, 0.35) : QColor(255, 255, 255, int(0.06 * 255));
        look.border = selected ? withAlpha(main, 0.7) : Qt::transparent;
        look.located = place.located();
        QPointer<QWidget> chip = this->chip(place.id);
        if (chip) {
            static_cast<Chip*>(chip.data())->setLook(look, lookAnim);
        } else {
            const QUuid id = place.id;
            QPointer<Places> weak = places_;
            chip = new Chip(
                look,
                [weak, id] {
                    if (weak) weak->select(id, false);
                },
                chips_);
            chip->setProperty("placeId", place::idText(id));
        }
        byId[place.id] = chip;
        chips.push_back(chip);
    }
    chipById_ = std::move(byId);
    if (!addChip_ && !places_->full()) {
        Chip::Look add;
        add.symbol = QStringLiteral("plus");
        add.text = QStringLiteral("장소 추가");
        add.font = Theme::system(12.5, QFont::DemiBold);
        add.border = QColor(255, 255, 255, int(0.14 * 255));
        add.dashed = true;
        add.pad = 12;
        addChip_ = new Chip(
            add, [this] { addPlace(); }, chips_);
    }
    // At the most places the page shows, no more are offered (the chip leaves as a removed
    // place does, and is made again when there is room).
    if (!places_->full()) chips.push_back(addChip_);
    chips_->setRows(chips, listAnim);

    // The status and the edit button after the chips are made anew when they change.
    const auto status = statusText(*places_);
    const auto shownStatus = std::make_pair(status, places_->locating());
    if (shownStatus_ == shownStatus) return;
    shownStatus_ = shownStatus;
    while (row_->count() > 1) {
        QLayoutItem* item = row_->takeAt(1);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    Chip::Look s;
    s.plain = true;
    s.font = Theme::system(12, QFont::DemiBold);
    s.pad = 0;
    if (status) {
        s.text = *status;
        s.symbol = places_->locating() ? QStringLiteral("location.circle")
                   : *status == QStringLiteral("위치 권한이 꺼져 있어요")
                       ? QStringLiteral("location.slash")
                       : QStringLiteral("location.fill");
        row_->addWidget(new Chip(s, nullptr, this));
    }
    // A lookup can take half a minute: the place stays editable meanwhile.
    if (!status || places_->locating()) {
        if (status) row_->addSpacing(6);
        s.text = QStringLiteral("이 장소 고치기");
        s.symbol = QStringLiteral("slider.horizontal.3");
        row_->addWidget(new Chip(
            s,
            [this] {
                if (places_) edit(places_->current());
            },
            this));
    }
}

void PlaceBar::addPlace() {
    Place p;
    p.name = QString();
    p.kind = PlaceKind::home;
    edit(p);
}

void PlaceBar::closeEditor() {
    if (sheet_) static_cast<Backdrop*>(sheet_.data())->leave();
    sheet_ = nullptr;
    editor_ = nullptr;
}

void PlaceBar::edit(const Place& place) {
    if (!places_) return;
    closeEditor();
    const bool isNew = places_->find(place.id) == nullptr;
    QWidget* host = window() && window() != this ? window() : this;
    QPointer<PlaceBar> self(this);
    auto* backdrop = new Backdrop(host, [self] {
        if (self) self->closeEditor();
    });
    auto* editor = new PlaceEditor(
        place, isNew,
        [self] {
            if (self) self->closeEditor();
        },
        *places_, backdrop);
    editor->move(backdrop->rest(editor));
    backdrop->show();
    backdrop->raise();
    backdrop->setFocus();
    backdrop->arrive();
    sheet_ = backdrop;
    editor_ = editor;
}

QStringList PlaceBar::menuItems() const {
    QStringList items{QStringLiteral("고치기")};
    if (places_ && places_->list().size() >= 2) items << QStringLiteral("지우기");
    return items;
}

void PlaceBar::contextMenuEvent(QContextMenuEvent* e) {
    if (!places_) return;
    QWidget* child = childAt(e->pos());
    while (child && child != this && !child->property("placeId").isValid())
        child = child->parentWidget();
    if (!child || child == this) return;
    const QUuid id = QUuid::fromString(child->property("placeId").toString());
    const Place* p = places_->find(id);
    if (!p) return;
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
