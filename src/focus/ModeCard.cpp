/*
 * Shows one preset as a clickable card with its name, its mode's line, a tag for being on and a
 * settings button. The labels and the button are child widgets; the surface, the colour and the
 * icon are painted beneath them. When level_ is set it tells how far the card has turned on:
 * follow() carries that to the children and asks for a repaint, and paintEvent() reads it again
 * for the surface. Whatever moves the level therefore has to call follow() for the card to show
 * it.
 */
#include "focus/ModeCard.h"

#include "focus/FocusWidgets.h"
#include "panel/Widgets.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Opacity.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sv::focus {

namespace {}  // namespace

ModeCard::ModeCard(FocusPreset preset, bool on, std::function<void()> tap,
                   std::function<void()> settings, QWidget* parent)
    : QWidget(parent),
      preset_(std::move(preset)),
      on_(on),
      tap_(std::move(tap)),
      settings_(std::move(settings)) {
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(96);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    row->addSpacing(44 + 14);  // the icon is painted here
    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    auto* head = new QHBoxLayout();
    head->setSpacing(8);
    head->addWidget(plainLabel(preset_.name, Theme::system(16, QFont::Bold), Qt::white, this));
    {
        // Made for every card: a card turning off fades its tag out.
        Capsule::Look look;
        look.fitted = true;
        look.font = Theme::system(11, QFont::Bold);
        look.height = 20;
        look.padding = 7;
        look.fill = colorHex(0xFFFFFF, 0.25);
        look.foreground = Qt::white;
        auto* tag = new Capsule(u"켜짐"_s, QString(), look, this);
        // Presses on the tag go through to the card, so it does not leave a dead spot in the click
        // area.
        tag->setAttribute(Qt::WA_TransparentForMouseEvents);
        tag->setVisible(on_);
        tag_ = tag;
        head->addWidget(tag);
    }
    head->addStretch(1);
    column->addLayout(head);
    detail_ = plainLabel(mode::detail(preset_.mode), Theme::system(12),
                         on_ ? colorHex(0xFFFFFF, 0.88) : Ink::sub(), this, true);
    column->addWidget(detail_);
    column->addStretch(1);
    row->addLayout(column, 1);
    auto* gear = new CircleIconButton(
        QStringLiteral("slider.horizontal.3"),
        [this] {
            if (settings_) settings_();
        },
        30, on_ ? colorHex(0xFFFFFF, 0.9) : Ink::sub(),
        on_ ? colorHex(0xFFFFFF, 0.18) : colorHex(0xFFFFFF, 0.06), this);
    gear->setToolTip(plainTip(preset_.name + u" 설정"_s));
    settingsButton_ = gear;
    gear_ = gear;
    row->addWidget(gear, 0, Qt::AlignTop);
}

void ModeCard::follow() {
    // A level beyond the ends is held to them: 1.04 counts as 1. Without level_, the fixed on_
    // decides.
    const double on = std::clamp(level_ ? level_() : on_ ? 1 : 0, 0.0, 1.0);
    // Hidden at 0 and not merely transparent, so the tag takes no room beside the name.
    tag_->setVisible(on > 0);
    setOpacity(tag_, on);
    // The ends of these mixes are the constructor's colours for off and on; they have to stay
    // equal, or the card would jump at its first follow().
    setLabelColor(detail_, mixColor(Ink::sub(), colorHex(0xFFFFFF, 0.88), on));
    gear_->setColors(mixColor(Ink::sub(), colorHex(0xFFFFFF, 0.9), on),
                     mixColor(colorHex(0xFFFFFF, 0.06), colorHex(0xFFFFFF, 0.18), on));
    update();
}

// Visibility is asked relative to the card, so the answer holds while the window itself is not
// shown. A hidden tag counts as 0 whatever opacity it was left with.
double ModeCard::tagShown() const {
    return tag_->isVisibleTo(this) ? opacityOf(tag_) : 0;
}

QColor ModeCard::detailColor() const {
    return detail_->palette().color(QPalette::WindowText);
}

// Uses the painted corner radius of 18, so the empty corners do not count: the point (1, 1) is
// about 24 from the corner's centre at (18, 18).
bool ModeCard::inCard(const QPointF& pos) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 18, 18);
    return shape.contains(pos);
}

void ModeCard::mousePressEvent(QMouseEvent* e) {
    pressed_ = e->button() == Qt::LeftButton && inCard(e->position());
}

// A press that is dragged off the card and let go there does nothing. The flag is cleared in
// either case, so each click needs a press of its own.
void ModeCard::mouseReleaseEvent(QMouseEvent* e) {
    const bool click = pressed_ && e->button() == Qt::LeftButton && inCard(e->position());
    pressed_ = false;
    if (click && tap_) tap_();
}

void ModeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const QColor c = preset_.color();
    // The card surface, and the preset's colour over it as far as the card has turned on.
    const double on = level_ ? level_() : on_ ? 1 : 0;
    // Once fully on, the card needs no plain surface under its colour.
    if (on < 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(Ink::card());
        p.drawRoundedRect(r, 18, 18);
    }
    if (on > 0) {
        p.setOpacity(on);
        paintIconTile(p, r, 18, c, QString(), 0, true);
        p.setOpacity(1);
    }
    p.setPen(Qt::NoPen);
    const QRectF icon(16, 16, 44, 44);
    p.setBrush(withAlpha(c, 0.22));
    p.drawEllipse(icon);
    // The white disc covers the tinted one as far as the card is on: at 0 the tint shows, at 1
    // just white.
    p.setOpacity(on);
    p.setBrush(Qt::white);
    p.drawEllipse(icon);
    p.setOpacity(1);
    // The opacity is back at 1, so the symbol keeps its full colour in both states. It is 18 wide
    // around the centre at 38, so it starts at 29.
    p.drawPixmap(QPointF(icon.center().x() - 9, icon.center().y() - 9),
                 ui::icon(preset_.symbol, c, 18, devicePixelRatioF()));
}

}  // namespace sv::focus
