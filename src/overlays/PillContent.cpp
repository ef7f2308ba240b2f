/*
 * Measures and paints what a pill shows: its picture and text, the speech bubble, the countdown
 * ring and the breathing row, along with a small preview widget. Sizes and painting are worked out
 * from the same text columns and art sides, so a capsule measured first fits what is drawn into it
 * later. The ring and the breathing row keep no state between frames; they are computed from the
 * current time and the pill's start. Something therefore has to ask for repaints, which the
 * preview does with a timer while it is visible.
 */
#include "overlays/PillContent.h"

#include "character/FixIcon.h"
#include "system/Store.h"
#include "ui/Icons.h"
#include "ui/Motion.h"
#include "ui/Paint.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

namespace sv {

namespace {

QFont font(double size, QFont::Weight weight) { return Theme::system(size, weight); }

// Texts wider than their room are elided: a title at its end, a detail in its middle, which
// keeps both the start of a name or path and a note after it. Outside text (another program's
// name) decides nothing of the pill's size past that room.
struct TextColumn {
    std::optional<QString> title, detail;
    QFont titleFont, detailFont;
    double spacing = 2;
    double room = PillContent::kTextWidth;

    // Tests for presence, not length: an empty but present title still takes up a line.
    bool empty() const { return !title && !detail; }
    std::optional<QString> shownTitle() const {
        if (!title) return std::nullopt;
        return QFontMetricsF(titleFont).elidedText(*title, Qt::ElideRight, room);
    }
    std::optional<QString> shownDetail() const {
        if (!detail) return std::nullopt;
        return QFontMetricsF(detailFont).elidedText(*detail, Qt::ElideMiddle, room);
    }
    // Measures the elided strings, the same ones paint() draws. Spacing counts only between two
    // lines: a title 18 high and a detail 16 high give 18 + 16 + 2 = 36, a detail alone gives 16.
    QSizeF size() const {
        double w = 0, h = 0;
        if (const auto t = shownTitle()) {
            QFontMetricsF fm(titleFont);
            w = std::max(w, fm.horizontalAdvance(*t));
            h += fm.height();
        }
        if (const auto d = shownDetail()) {
            QFontMetricsF fm(detailFont);
            w = std::max(w, fm.horizontalAdvance(*d));
            h += fm.height() + (title ? spacing : 0);
        }
        return {std::ceil(std::min(w, room)), h};
    }
    // The origin is the column's top left corner, while drawText takes a baseline, hence the added
    // ascent. A detail without a title starts at the origin itself, which matches the height from
    // size().
    void paint(QPainter& p, QPointF origin, const QColor& titleColor,
               const QColor& detailColor) const {
        double y = origin.y();
        if (const auto t = shownTitle()) {
            QFontMetricsF fm(titleFont);
            p.setFont(titleFont);
            p.setPen(titleColor);
            p.drawText(QPointF(origin.x(), y + fm.ascent()), *t);
            y += fm.height() + spacing;
        }
        if (const auto d = shownDetail()) {
            QFontMetricsF fm(detailFont);
            p.setFont(detailFont);
            p.setPen(detailColor);
            p.drawText(QPointF(origin.x(), y + fm.ascent()), *d);
        }
    }
};

// Spacing and room keep their defaults here.
TextColumn pillText(const Pill& pill) {
    return {pill.title, pill.detail, PillContent::titleFont(), PillContent::detailFont()};
}

// Buddy, say and breathe have layouts of their own and are handled before this is asked, so the
// zero does not reach their size.
double artSide(PillArt::Kind k) {
    switch (k) {
        case PillArt::Kind::symbol:
            return 34;
        case PillArt::Kind::fix:
            return 40;
        case PillArt::Kind::countdown:
            return 36;
        default:
            return 0;
    }
}

// fmod keeps the sign of its first argument; this brings a negative remainder back into the cycle,
// so -1 in a cycle of 10 becomes 9.
double posMod(double a, double m) {
    const double r = std::fmod(a, m);
    return r < 0 ? r + m : r;
}

}  // namespace

QFont PillContent::titleFont() { return font(15, QFont::Bold); }

std::optional<QString> PillContent::shownTitle(const Pill& pill) {
    return pillText(pill).shownTitle();
}

std::optional<QString> PillContent::shownDetail(const Pill& pill) {
    return pillText(pill).shownDetail();
}
QFont PillContent::detailFont() { return font(13, QFont::Medium); }

// The character and breathing pills have fixed sizes whatever their text. For the others the width
// is padding, art, gap and text: a symbol alone is 9 + 34 + 22 = 65 wide and 34 + 18 = 52 high,
// and a text 100 wide adds 112 to make 177.
QSizeF PillContent::size(const Pill& pill) {
    switch (pill.art.kind) {
        case PillArt::Kind::buddy:
        case PillArt::Kind::say:
            return {86, 44};
        case PillArt::Kind::breathe:
            return BreatheRow::size();
        default:
            break;
    }
    const double art = artSide(pill.art.kind);
    const TextColumn text = pillText(pill);
    double w = 9 + art + 22, h = art;
    if (!text.empty()) {
        const QSizeF t = text.size();
        w += 12 + t.width();
        h = std::max(h, t.height());
    }
    return {w, h + 18};
}

// The time must come from the clock that stamped pill.started, as the eyes, the ring and the
// breathing row all work with the difference.
void PillContent::paint(QPainter& p, const Pill& pill, QPointF origin, double now,
                        std::optional<QPointF> gaze) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QSizeF sz = size(pill);
    switch (pill.art.kind) {
        case PillArt::Kind::buddy:
        case PillArt::Kind::say: {
            // An inset of 8 on each side of the 86 by 44 capsule leaves exactly the 70 by 28 given
            // to the eyes.
            p.translate(origin + QPointF(8, 8));
            // Only a buddy follows the gaze; a speaking character gets none even when the caller
            // passes one.
            PillEyes::draw(p, QSizeF(70, 28), now - pill.started, pill.art.mood, Store::pillEyes(),
                           pill.art.kind == PillArt::Kind::buddy ? gaze : std::nullopt);
            break;
        }
        case PillArt::Kind::breathe:
            BreatheRow::paint(p, origin, pill, pill.art.seconds, now);
            break;
        default: {
            const double art = artSide(pill.art.kind);
            // Centred on the full height, since text can be taller than the art: a text 48 high
            // makes the pill 66 high and puts a fix picture 13 below its top.
            const QRectF artRect(origin.x() + 9, origin.y() + (sz.height() - art) / 2, art, art);
            if (pill.art.kind == PillArt::Kind::symbol) {
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(pill.tint, 0.22));
                p.drawEllipse(artRect);
                // Requested at the device's pixel ratio so the icon stays sharp on dense screens;
                // the target below remains 15 by 15 in logical units.
                const QPixmap icon = ui::icon(pill.art.symbolName, pill.tint, 15,
                                              p.device() ? p.device()->devicePixelRatioF() : 1.0);
                if (!icon.isNull())
                    p.drawPixmap(QRectF(artRect.center() - QPointF(7.5, 7.5), QSizeF(15, 15)), icon,
                                 QRectF(icon.rect()));
            } else if (pill.art.kind == PillArt::Kind::fix) {
                // The icon draws from its own origin. The shift has to be undone before the text
                // is placed, because the text uses the outer coordinates.
                p.save();
                p.translate(artRect.topLeft());
                FixIcon::draw(p, artRect.size(), pill.art.issue, FixIcon::phaseAt(now));
                p.restore();
            } else {
                CountdownRing::paint(p, artRect, pill.started, pill.art.seconds, pill.tint, now);
            }
            const TextColumn text = pillText(pill);
            if (!text.empty()) {
                // The same measure that size() used, so the column is centred in the height it
                // helped to set.
                const QSizeF t = text.size();
                text.paint(
                    p, QPointF(artRect.right() + 12, origin.y() + (sz.height() - t.height()) / 2),
                    Qt::white, colorHex(0xA1A7B0));
            }
            break;
        }
    }
    p.restore();
}

// ---- Speech bubble ----

namespace {
TextColumn bubbleText(const QString& title, const std::optional<QString>& detail) {
    return {title, detail, font(14, QFont::Bold), font(12, QFont::Medium)};
}
constexpr double kBubbleGap = 14;
// The bubble's shadow: this far down, blurred by this deviation.
constexpr double kShadowDrop = 6, kShadowBlur = 7;
}  // namespace

// Adds 16 at each side and 11 above and below; paint() starts its text at (16, 11) and has to
// change along with these.
QSizeF SayBubble::size(const QString& title, const std::optional<QString>& detail) {
    const QSizeF t = bubbleText(title, detail).size();
    return {t.width() + 32, t.height() + 22};
}

// The bubble is centred on the capsule's height. Its tail reaches 9 to the left of its body, which
// leaves 5 of the gap free. The click area in PillCenter is built from this rectangle too, so a
// change here moves both.
QRectF SayBubble::beside(const QRectF& capsule, const QSizeF& size) {
    return {capsule.right() + kBubbleGap, capsule.center().y() - size.height() / 2, size.width(),
            size.height()};
}

// Starts from the outline and not the plain rectangle, because the tail sticks out to the left.
// The lowered, blurred shadow is then joined on, so the result covers everything paint() draws.
QRectF SayBubble::bounds(const QRectF& rect, double scale) {
    const QRectF shape = BubbleShape::path(rect).boundingRect();
    const double reach = paint::layerReach(kShadowBlur, scale);
    return shape | shape.translated(0, kShadowDrop).adjusted(-reach, -reach, reach, reach);
}

void SayBubble::paint(QPainter& p, const QRectF& rect, const QString& title,
                      const std::optional<QString>& detail) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = BubbleShape::path(rect);
    // The shadow goes down first so that the white body covers the part beneath it.
    paint::layer(
        p, shape.boundingRect().translated(0, kShadowDrop), kShadowBlur, 1, [&](QPainter& lp) {
            lp.fillPath(shape.translated(0, kShadowDrop), QColor::fromRgbF(0, 0, 0, 0.22f));
        });
    p.fillPath(shape, Qt::white);
    bubbleText(title, detail)
        .paint(p, rect.topLeft() + QPointF(16, 11), colorHex(0x191F28), colorHex(0x6B7684));
    p.restore();
}

QPainterPath BubbleShape::path(const QRectF& rect) {
    QPainterPath path;
    // Half the height up to 18: a bubble 30 high gets fully round ends of radius 15, one 60 high
    // gets corners of 18.
    const double r = std::min(rect.height() / 2, 18.0);
    path.addRoundedRect(rect, r, r);
    const double left = rect.left(), mid = rect.center().y();
    QPainterPath tail;
    // The tail is placed around the vertical middle, with its tip 9 left of the body and 2 below
    // the centre.
    tail.moveTo(left + 1, mid - 7);
    tail.quadTo(QPointF(left - 2, mid - 1), QPointF(left - 9, mid + 2));
    tail.quadTo(QPointF(left - 1, mid + 6), QPointF(left + 1, mid + 7));
    tail.closeSubpath();
    path.addPath(tail);
    path.setFillRule(Qt::WindingFill);
    return path;
}

// ---- Countdown ring ----

double CountdownRing::remaining(double start, int seconds, double now) {
    // With 5 seconds and 1.2 gone, 3.8 remain. Past the end the result stays at 0, and a start or
    // time that is not finite also counts as run out.
    const double r = double(seconds) - (now - start);
    return std::isfinite(r) ? std::max(r, 0.0) : 0.0;
}

double CountdownRing::fraction(double start, int seconds, double now) {
    if (seconds <= 0) return 0;  // nothing to count down: an empty track
    // 3.8 of 5 seconds gives 0.76. The upper clamp matters when the time lies before the start,
    // where more than the full duration remains.
    return std::clamp(remaining(start, seconds, now) / seconds, 0.0, 1.0);
}

QString CountdownRing::label(double start, int seconds, double now) {
    // Rounded up, so 3.8 reads 4 and 0 appears only once the time has run out.
    return QString::number(static_cast<long long>(std::ceil(remaining(start, seconds, now))));
}

void CountdownRing::paint(QPainter& p, const QRectF& rect, double start, int seconds,
                          const QColor& tint, double now) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF inner = rect.adjusted(2, 2, -2, -2);
    const double side = std::min(inner.width(), inner.height());
    // The stroke is 4 wide and centred on the circle, so the circle is inset by 2 to keep the
    // stroke inside. A 36-wide rectangle gives a circle of 28 whose outer edge spans 32.
    const QRectF circle(inner.center().x() - side / 2 + 2, inner.center().y() - side / 2 + 2,
                        side - 4, side - 4);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(tint, 0.25), 4, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(circle);
    const double frac = fraction(start, seconds, now);
    if (frac > 0) {
        p.setPen(QPen(tint, 4, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
        // thus starts at the top, and the negative span runs clockwise: half the time left gives
        // -2880, half a turn.
        p.drawArc(circle, 90 * 16, -int(std::lround(frac * 360 * 16)));
    }
    p.setPen(Qt::white);
    p.setFont(Theme::rounded(13, QFont::Bold));
    p.drawText(rect, Qt::AlignCenter, label(start, seconds, now));
    p.restore();
}

// ---- Breathing row ----

BreatheRow::State BreatheRow::state(double elapsed, int seconds) {
    const double e = std::isfinite(elapsed) ? elapsed : 0;
    // One breath lasts 10 seconds, 4 in and 6 out. The scale rises from 0.45 to 1 and returns to
    // 0.45, so the two halves meet without a jump.
    const double q = posMod(e, 10);
    State s;
    s.inhaling = q < 4;
    if (s.inhaling)
        s.scale = 0.45 + 0.55 * paint::smoothstep(paint::clamp(q / 4, 0, 1));
    else
        s.scale = 1 - 0.55 * paint::smoothstep(paint::clamp((q - 4) / 6, 0, 1));
    s.instruction =
        s.inhaling ? QStringLiteral("천천히 들이쉬고") : QStringLiteral("길게 내쉬어요");
    // The turn's cross-fade (none at the very first breath: nothing came before it).
    constexpr double kFade = 0.35;
    const double sinceTurn = s.inhaling ? q : q - 4;
    // The second test finds out whether an earlier half-breath exists. At 0.2 the subtraction
    // gives 0 and nothing fades; at 4.1 the turn was 0.1 ago, the subtraction gives 4, and the
    // inhale text fades out.
    if (sinceTurn < kFade && e - sinceTurn > 0) {
        s.fadingOut =
            s.inhaling ? QStringLiteral("길게 내쉬어요") : QStringLiteral("천천히 들이쉬고");
        s.fade = Anim::easeInOut(kFade).curve().valueForProgress(sinceTurn / kFade);
    }
    // Elapsed time is truncated, so the number drops on whole seconds: 12.7 into 60 shows 48. It
    // stays at 0 once the time is over.
    const long long left = std::max<long long>(seconds - static_cast<long long>(std::trunc(e)), 0);
    s.count = QStringLiteral("1분 호흡 · ") + QString::number(left) + QStringLiteral("초");
    return s;
}

namespace {
TextColumn breatheText(const BreatheRow::State& s) {
    return {s.instruction, s.count, PillContent::titleFont(), PillContent::detailFont()};
}
}  // namespace

// The text column has a fixed 130, so the capsule keeps its width of 217 when the instruction
// changes. The sample state is used only for its line heights, and the row is at least 44 + 18 =
// 62 high.
QSizeF BreatheRow::size() {
    const QSizeF t = breatheText(state(0, 60)).size();
    return {9 + 44 + 14 + 130 + 20, std::max(44.0, t.height()) + 18};
}

void BreatheRow::paint(QPainter& p, QPointF origin, const Pill& pill, int seconds, double now) {
    const State s = state(now - pill.started, seconds);
    const QSizeF sz = size();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(origin.x() + 9 + 22, origin.y() + sz.height() / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(pill.tint, 0.18));
    p.drawEllipse(c, 22, 22);
    // The gradient's radius follows the ball, so its rim keeps the same tint while it grows from
    // 9.9 to the full 22 of the disc behind it.
    QRadialGradient g(c, 22 * s.scale);
    g.setColorAt(0, pill.tint);
    g.setColorAt(1, withAlpha(pill.tint, 0.5));
    p.setBrush(g);
    p.drawEllipse(c, 22 * s.scale, 22 * s.scale);
    const TextColumn text = breatheText(s);
    const QSizeF t = text.size();
    const QPointF at(origin.x() + 9 + 44 + 14, origin.y() + (sz.height() - t.height()) / 2);
    // Both instructions start at the same point, one fading out as the other fades in. The
    // outgoing copy paints its count transparent, otherwise the count would be drawn twice.
    if (!s.fadingOut.isEmpty()) {
        TextColumn out = text;
        out.title = s.fadingOut;
        out.paint(p, at, withAlpha(Qt::white, 1 - s.fade), Qt::transparent);
    }
    text.paint(p, at, withAlpha(Qt::white, s.fade), colorHex(0xA1A7B0));
    p.restore();
}

// ---- Preview view ----

namespace {
constexpr double kShadowRoom = 24;
}

PillView::PillView(Pill pill, QWidget* parent) : QWidget(parent), pill_(std::move(pill)) {
    setAttribute(Qt::WA_TranslucentBackground);
    resize(sizeHint());
}

// Raised by 3 from the centre because the shadow falls downward: at the hinted size about 21 stays
// free above the capsule and 27 below.
QRectF PillView::capsuleRect() const {
    const QSizeF sz = PillContent::size(pill_);
    return QRectF(QPointF((width() - sz.width()) / 2, (height() - sz.height()) / 2 - 3), sz);
}

QSize PillView::sizeHint() const {
    const QSizeF sz = PillContent::size(pill_);
    return QSizeF(sz.width() + 2 * kShadowRoom, sz.height() + 2 * kShadowRoom).toSize();
}

void PillView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = capsuleRect();
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    // Painted before the clip is set, which would otherwise cut the shadow off at the capsule's
    // edge.
    paint::layer(p, r.translated(0, 6), 8, 1, [&](QPainter& lp) {
        lp.fillPath(capsule.translated(0, 6), QColor::fromRgbF(0, 0, 0, 0.3f));
    });
    p.fillPath(capsule, Qt::black);
    // Keeps the content within the rounded ends.
    p.setClipPath(capsule);
    PillContent::paint(p, pill_, r.topLeft(), clock().awake());
}

void PillView::showEvent(QShowEvent*) {
    // A widget can get another show event while already visible; the check keeps the running timer
    // in that case.
    if (!tick_.isActive()) tick_ = scheduler().every(1.0 / 30, this, [this] { update(); });
}

// No repaints are requested while hidden. Since frames are computed from the clock, the animation
// resumes at the right point on the next show.
void PillView::hideEvent(QHideEvent*) { tick_.cancel(); }

}  // namespace sv
