#include "overlays/PillStage.h"

#include "character/BuddySight.h"
#include "character/PillDecor.h"
#include "overlays/PillContent.h"
#include "ui/Paint.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace sv {

PillStage::PillStage(PillModel& model, QWidget* parent)
    : OverlayWindow(Level::pillStage, Input::takeWhenShaped, parent), model_(model) {
    connect(&model_, &PillModel::changed, this, &PillStage::follow);
    follow();
}

void PillStage::follow() {
    const double now = clock().awake();
    const PillModel& m = model_;
    const Anim a = m.anim;
    const bool open = m.phase >= 2;
    const double w = open ? m.size.width() : 12, h = open ? m.size.height() : 12;
    m_.w.set(w, a, now);
    m_.h.set(h, a, now);
    m_.cy.set(m.phase == 0 ? m.cameraY : m.topY + h / 2, a, now);
    m_.opacity.set(m.phase == 0 ? 0 : 1, a, now);
    m_.shown.set(m.phase == 3 ? 1 : 0, a, now);

    const bool character = m.pill && m.pill->isBuddy();
    const bool decorated = character && m.phase == 3;
    if (decorated != decorated_) {
        m_.back.set(decorated ? 1 : 0, Anim::spring(0.24, 0.55), now);
        m_.front.set(decorated ? 1 : 0, Anim::easeOut(0.13), now);
        decorated_ = decorated;
    }
    if ((m.phase == 3) != (lastPhase_ == 3))
        m_.bubble.set(m.phase == 3 ? 1 : 0, Anim::spring(0.25, 0.72), now);
    lastPhase_ = m.phase;

    // A new pill replaces the old content with a cross-fade instead of morphing it.
    if (m.pill != shownPill_) {
        if (shownPill_ && m.pill && a.kind != Anim::Kind::none) {
            oldPill_ = shownPill_;
            oldFade_ = Animated(1);
            oldFade_.set(0, Anim::easeOut(0.2), now);
        } else {
            oldPill_.reset();
        }
        shownPill_ = m.pill;
    }
    // Room for all of this change's motion at once, so the window is not resized each frame.
    cover(roomAhead(now));
    arm(60);
    update();
}

void PillStage::setStrip(const QRect& strip, QScreen* screen) {
    strip_ = strip;
    room_ = roomAhead(clock().awake());
    place(room_.translated(strip_.topLeft()), screen);
    if (!composited()) updateMask(clock().awake());
}

QRect PillStage::fit(const QRectF& drawn) const {
    const QRect bounds(QPoint(0, 0), strip_.size());
    // A pixel more for the antialiased edges.
    const QRect r =
        drawn.isEmpty() ? QRect() : drawn.toAlignedRect().adjusted(-1, -1, 1, 1) & bounds;
    // Nothing drawn: a pixel where the dot comes from (a window is never empty).
    return r.isEmpty() ? QRect(strip_.width() / 2, 0, 1, 1) : r;
}

QRect PillStage::roomAhead(double now) {
    Motion m = m_;  // a copy looks ahead; the stage's own values stay as they are
    QRectF r;
    for (double t = now;; t += 1.0 / 120) {
        r |= layout(frameOf(m, t)).drawn;
        bool moving = false;
        for (Animated* a : m.all()) moving = moving || a->moving(t);
        if (!moving || t - now > 3) break;
    }
    return fit(r);
}

QRect PillStage::roomNow(double now) { return fit(layout(frame(now)).drawn); }

void PillStage::cover(const QRect& room) {
    if (room == room_ || strip_.isEmpty()) return;
    room_ = room;
    setGeometry(room_.translated(strip_.topLeft()));
    if (isVisible() && !composited()) updateMask(clock().awake());
}

void PillStage::arm(int fps) {
    if (tick_.isActive() && fps_ == fps) return;
    tick_.cancel();
    fps_ = fps;
    tick_ = scheduler().every(1.0 / fps, this, [this] { tick(); });
}

bool PillStage::movesWithTime(const Pill& pill) {
    // The eyes blink and look, the ring counts down, the row breathes, the fix figure plays;
    // a symbol and its text hold still.
    return pill.art.kind != Pill::Art::Kind::symbol;
}

void PillStage::tick() {
    const double now = clock().awake();
    // Sample every value first: a spring only advances when read, and a hidden stage is
    // never painted, so unread springs would look as if they moved forever.
    bool moving = false;
    for (Animated* a : m_.all()) {
        a->value(now);
        moving = moving || a->moving(now);
    }
    oldFade_.value(now);
    moving = moving || oldFade_.moving(now);
    // With no pill, the ticks stop once everything has settled or nothing is on screen.
    if (!model_.pill && (!moving || !isVisible())) {
        tick_.cancel();
        return;
    }
    if (isVisible()) {
        followCompositor();
        // Come to rest, the window shrinks to what the pill takes now.
        if (wasMoving_ && !moving) cover(roomNow(now));
        // The shape changes only while something moves: once more as it comes to rest.
        if (moving || wasMoving_) updateMask(now);
    }
    wasMoving_ = moving;
    const bool lively = model_.pill && movesWithTime(*model_.pill);
    // A still pill was drawn as it rests by the tick that found it at rest.
    if (moving || lively || fps_ != 1) update();
    if (moving) return;
    if (!isVisible()) {
        tick_.cancel();  // a show starts it again
        return;
    }
    // At rest, a pill on screen redraws only what moves with time (its eyes, ring, breathing
    // row), at the 30 frames a second the character's eyes play at everywhere; a still one
    // only looks once a second whether a compositor came or went.
    arm(lively ? 30 : 1);
}

void PillStage::compositingChanged() { updateMask(clock().awake()); }

void PillStage::updateMask(double now) {
    // Blending, the strip is see-through where nothing is drawn; shaped otherwise.
    if (composited()) return clearMask();
    const QImage img = render(now, room_);
    const QRegion shape(QBitmap::fromImage(img.createAlphaMask(Qt::ThresholdAlphaDither)));
    // An empty region would mean "no mask" (the whole black strip): keep one pixel instead.
    setMask(shape.isEmpty() ? QRegion(0, 0, 1, 1) : shape);
}

void PillStage::showEvent(QShowEvent*) {
    updateMask(clock().awake());
    if (model_.pill) arm(60);
}

void PillStage::mousePressEvent(QMouseEvent* e) {
    e->accept();
    if (clickAction_) {
        auto run = clickAction_;
        run();
    }
}

PillStage::Frame PillStage::frame(double now) { return frameOf(m_, now); }

PillStage::Frame PillStage::frameOf(Motion& m, double now) const {
    Frame f;
    f.capsule = QSizeF(std::max(0.0, m.w.value(now)), std::max(0.0, m.h.value(now)));
    f.centre = QPointF(strip_.width() / 2.0, m.cy.value(now));
    f.pillOpacity = std::clamp(m.opacity.value(now), 0.0, 1.0);
    f.contentShown = std::clamp(m.shown.value(now), 0.0, 1.0);
    f.backDecor = m.back.value(now);
    f.frontDecor = std::clamp(m.front.value(now), 0.0, 1.0);
    f.bubbleShown = m.bubble.value(now);
    f.character = model_.pill && model_.pill->isBuddy();
    return f;
}

PillStage::Layout PillStage::layout(const Frame& f) const {
    Layout l;
    l.capsule = QRectF(f.centre.x() - f.capsule.width() / 2, f.centre.y() - f.capsule.height() / 2,
                       f.capsule.width(), f.capsule.height());
    if (f.pillOpacity <= 0 || l.capsule.isEmpty()) return l;
    l.drawn = l.capsule;
    if (f.character) {
        l.back = f.backDecor > 0.001;
        l.front = f.frontDecor > 0.001;
        const QRectF decor = PillDecor::bounds(l.capsule);
        if (l.back) {
            const double scale = 0.3 + 0.7 * f.backDecor;
            const QPointF foot(l.capsule.center().x(), l.capsule.bottom());
            l.backGrowth = QTransform::fromTranslate(foot.x(), foot.y())
                               .scale(scale, scale)
                               .translate(-foot.x(), -foot.y());
            l.drawn |= l.backGrowth.mapRect(decor);
        }
        if (l.front) l.drawn |= decor;
    }
    const std::optional<Pill>& pill = model_.pill;
    const double bubbleScale = 0.6 + 0.4 * f.bubbleShown;
    if (pill && pill->isSay() && pill->title && f.bubbleShown > 0.001) {
        l.bubble = SayBubble::beside(l.capsule, model_.bubble);
        const QPointF tail(l.bubble->left(), l.bubble->center().y());
        l.bubbleGrowth = QTransform::fromTranslate(tail.x(), tail.y())
                             .scale(bubbleScale, bubbleScale)
                             .translate(-tail.x(), -tail.y());
        l.drawn |= l.bubbleGrowth.mapRect(SayBubble::bounds(*l.bubble, bubbleScale));
    }
    return l;
}

QImage PillStage::render(double now, QRect area) {
    if (area.isNull()) area = QRect(QPoint(0, 0), strip_.size());
    const qreal dpr = devicePixelRatioF();
    QImage img(area.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.translate(-area.topLeft());
    paint(p, now);
    return img;
}

void PillStage::paint(QPainter& p, double now) {
    p.setRenderHint(QPainter::Antialiasing);
    const Frame f = frame(now);
    const Layout l = layout(f);
    if (l.drawn.isEmpty()) return;
    const QRectF& capsule = l.capsule;
    const PillLook& look = model_.look;
    p.setOpacity(f.pillOpacity);
    // 1. Back decorations, grown up from the capsule's bottom edge.
    if (l.back) {
        p.save();
        p.setOpacity(f.pillOpacity * std::clamp(f.backDecor, 0.0, 1.0));
        p.setTransform(l.backGrowth, true);
        PillDecor::draw(p, look, capsule, false);
        p.restore();
    }
    // 2. The capsule, 3. its content, clipped to it.
    QPainterPath shape;
    shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.fillPath(shape, f.character ? color(look.body) : QColor(Qt::black));
    p.save();
    p.setClipPath(shape);
    const QPointF centre = capsule.center();
    std::optional<QPointF> gaze = BuddySight::shared().current(now);
    auto content = [&](const Pill& pill, double alpha) {
        const double shown = f.contentShown;
        if (shown <= 0.001 || alpha <= 0.001) return;
        const QSizeF sz = PillContent::size(pill);
        const double scale = 0.9 + 0.1 * shown;
        const double blur = 6 * (1 - shown);
        auto draw = [&](QPainter& lp) {
            lp.translate(centre);
            lp.scale(scale, scale);
            lp.translate(-sz.width() / 2, -sz.height() / 2);
            PillContent::paint(lp, pill, QPointF(0, 0), now, gaze);
        };
        if (blur > 0.05) {
            const QRectF bounds(centre.x() - sz.width() / 2, centre.y() - sz.height() / 2,
                                sz.width(), sz.height());
            paint::layer(p, bounds, blur, shown * alpha, draw);
        } else {
            p.save();
            p.setOpacity(p.opacity() * shown * alpha);
            draw(p);
            p.restore();
        }
    };
    if (oldPill_) {
        const double fade = oldFade_.value(now);
        if (fade > 0.001)
            content(*oldPill_, fade);
        else
            oldPill_.reset();
    }
    if (model_.pill) content(*model_.pill, oldPill_ ? 1 - oldFade_.value(now) : 1);
    p.restore();
    // 4. Front decorations.
    if (l.front) {
        p.save();
        p.setOpacity(f.pillOpacity * f.frontDecor);
        PillDecor::draw(p, look, capsule, true);
        p.restore();
    }
    // 5. The speech bubble of a speaking character with a title.
    if (l.bubble) {
        p.save();
        p.setOpacity(f.pillOpacity * std::clamp(f.bubbleShown, 0.0, 1.0));
        p.setTransform(l.bubbleGrowth, true);
        SayBubble::paint(p, *l.bubble, *model_.pill->title, model_.pill->detail);
        p.restore();
    }
}

void PillStage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), render(clock().awake(), room_));
}

}  // namespace sv
