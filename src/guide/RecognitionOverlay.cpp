/*
 * Layers a still, a shoulder outline, text and a green border over the camera picture, each faded
 * by animated values. A change in the feed reaches feedChanged, which retargets those values;
 * their frame callbacks ask for a repaint, and paintEvent mixes the layers by the values of that
 * moment. The marching outline also needs repaints while nothing else moves, so a ticker runs from
 * the time the outline is wanted until it has faded out.
 */
#include "guide/RecognitionOverlay.h"

#include "panel/CameraPreview.h"
#include "ui/FrameTicker.h"
#include "ui/Theme.h"
#include "vision/Geometry.h"
#include "vision/LiveFeed.h"
#include "vision/SetupAdvice.h"

#include <QPainter>
#include <cmath>

namespace sv {

QPainterPath ShoulderGuide::path(QSizeF size, double scale) {
    // Coordinates are fractions of the shorter side, so the figure keeps its proportions in a wide
    // or tall widget. At 400 by 300 and scale 1, m is 300 and the origin is (200, 132); the last
    // point (0.40, 0.66) lands at (320, 330), below the bottom edge, so the arms run out of the
    // picture.
    const double m = std::min(size.width(), size.height());
    const double cx = size.width() / 2, y0 = size.height() / 2 - 0.06 * m;
    auto pt = [&](double a, double b) { return QPointF(cx + a * m * scale, y0 + b * m * scale); };
    QPainterPath p;
    // The sign mirrors x, giving two separate open curves, one for each side.
    for (double s : {-1.0, 1.0}) {
        p.moveTo(pt(0.10 * s, 0.29));
        p.quadTo(pt(0.12 * s, 0.40), pt(0.30 * s, 0.43));
        p.quadTo(pt(0.39 * s, 0.46), pt(0.40 * s, 0.66));
    }
    return p;
}

double ShoulderGuide::lineWidth(QSizeF size) {
    // The 2.5 floor takes over when the shorter side is under about 179 pixels.
    return std::max(0.014 * std::min(size.width(), size.height()), 2.5);
}

void ShoulderGuide::draw(QPainter& p, QSizeF size, double t, bool found) {
    const double lw = lineWidth(size);
    QColor color = found ? Theme::green() : QColor(Qt::white);
    QVector<qreal> dash;
    double phase = 0;
    // Dash and phase are captured by reference: a pen made before they are filled is solid, one
    // made afterwards is dashed.
    auto pen = [&](QColor c, double width) {
        QPen pen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        if (!dash.isEmpty()) {
            // Qt measures dashes in line widths.
            QVector<qreal> d;
            // Dividing by this pen's own width keeps the dashes equally long in pixels under both
            // strokes. For a line of 4.2, a dash of 10.08 is 2.4 widths, and about 1.5 widths of
            // the dark stroke at 6.7.
            for (qreal v : dash) d << v / width;
            pen.setDashPattern(d);
            pen.setDashOffset(phase / width);
        }
        return pen;
    };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    if (!found) {
        // The ring repeats every 1.8 seconds, shrinking from 1.15 to 1 with a cubic ease-out. At t
        // = 0.9, cyc is 0.5, e is 0.875 and a is about 0.67, so the ring has scale 1.02 and
        // opacity 0.37.
        const double cyc = std::fmod(std::max(t, 0.0), 1.8) / 1.8;
        const double e = 1 - std::pow(1 - cyc, 3);
        const double a = cyc < 0.25 ? 4 * cyc : std::max(0.0, 1 - (cyc - 0.25) / 0.75);
        QColor ring = Qt::white;
        ring.setAlphaF(float(0.55 * a));
        p.setPen(pen(ring, lw));
        p.drawPath(path(size, 1.15 - 0.15 * e));
        // Set only after the ring is drawn, which keeps the ring solid. One dash and gap take 4.6
        // line widths, so at 5 widths a second the pattern moves a little over one period each
        // second.
        dash = {2.4 * lw, 2.2 * lw};
        phase = -5 * lw * t;
    }
    // The dark stroke shows 1.25 pixels on either side of the coloured one, keeping the outline
    // readable on a bright picture.
    p.setPen(pen(QColor::fromRgbF(0, 0, 0, 0.25f), lw + 2.5));
    p.drawPath(path(size, 1));
    color.setAlphaF(0.95f);
    p.setPen(pen(color, lw));
    p.drawPath(path(size, 1));
    p.restore();
}

RecognitionOverlay::RecognitionOverlay(LiveFeed& feed, Shape shape, QWidget* parent)
    : QWidget(parent), feed_(feed), shape_(shape) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // The values start where the feed already stands, so a new overlay does not fade in from a
    // state that never was.
    recognized_.jump(feed_.recognized() ? 1 : 0);
    shoulders_.jump(showsShoulders() ? 1 : 0);
    percent_.set(percentText(), true, Anim::none());
    percent_.onFrame([this] { update(); });
    shoulderSince_ = clock().awake();
    // The outline marches while it shows: redrawn at most 20 times a second, only while seen.
    ticks_ = new FrameTicker(this, 20, showsShoulders());
    connect(&feed_, &LiveFeed::changed, this, &RecognitionOverlay::feedChanged);
    recognized_.onFrame([this] { update(); });
    shoulders_.onFrame([this] {
        update();
        if (!showsShoulders() && !shoulders_.moving()) ticks_->setRunning(false);
    });
    // Must come after the ticker is made, because feedChanged may start it.
    feedChanged();
}

bool RecognitionOverlay::outlineTicking() const { return ticks_->running(); }

void RecognitionOverlay::feedChanged() {
    const double recognized = feed_.recognized() ? 1 : 0;
    const double shoulders = showsShoulders() ? 1 : 0;
    // Comparing targets first keeps repeated signals from restarting a fade already on its way.
    if (recognized_.target() != recognized) recognized_.to(recognized, Anim::easeInOut(0.19));
    if (shoulders_.target() != shoulders) shoulders_.to(shoulders, Anim::easeInOut(0.26));
    // The feed's readiness changes with a short ease-out: its digits roll as counting up.
    percent_.set(percentText(), true, Anim::easeOut(0.19));
    if (showsShoulders()) ticks_->setRunning(true);
    update();
}

QPainterPath RecognitionOverlay::shapePath() const {
    QPainterPath p;
    const QRectF r = rect();
    if (shape_ == Shape::circle)
        p.addEllipse(r);
    else
        p.addRoundedRect(r, 22, 22);
    return p;
}

// These three answer for the feed's present state, while the painted picture may still be fading
// towards it.
bool RecognitionOverlay::showsGlass() const { return feed_.glass() && !feed_.recognized(); }
bool RecognitionOverlay::showsShoulders() const {
    return feed_.needsShoulders() && !feed_.recognized();
}
bool RecognitionOverlay::showsLabel() const { return !feed_.recognized(); }

QString RecognitionOverlay::percent(double readiness) {
    return wholeText(readiness * 100) + QStringLiteral("%");
}
// A stalled feed gives no figure, so an old readiness does not stand above the camera message.
QString RecognitionOverlay::percentText() const {
    return feed_.stalled() ? QString() : percent(feed_.readiness());
}

QString RecognitionOverlay::wordsText() const {
    // Why a camera file stopped being read is said by the preview beneath.
    if (feed_.stalled() && !feed_.capture().sourceEndingText().isEmpty()) return {};
    return feed_.stalled() ? QString::fromUtf8("카메라 화면을 받지 못했어요")
                           : QString::fromUtf8("인식하는 중");
}

void RecognitionOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath shape = shapePath();
    const double hidden = 1 - std::clamp(recognized_.value(), 0.0, 1.0);

    // Tests the still itself and not showsGlass(), which turns false at recognition and would cut
    // the fade short.
    if (feed_.glass() && hidden > 0.001) {
        const QImage& g = *feed_.glass();
        p.save();
        p.setClipPath(shape);
        p.setOpacity(hidden);
        // The glass is already mirrored: mirror the face too so the crop matches the preview.
        std::optional<QPointF> subject;
        if (const auto s = CameraPreview::subjectOf(feed_.measurement()))
            subject = QPointF(1 - s->x(), s->y());
        p.drawImage(CameraPreview::aspectFill(g.size(), rect(), subject), g);
        p.restore();
    }
    // The two fades multiply: an outline at 0.5 with 0.4 left of the unrecognised look is drawn at
    // 0.2.
    const double sh = std::clamp(shoulders_.value(), 0.0, 1.0) * hidden;
    if (sh > 0.001) {
        const auto& m = feed_.measurement();
        p.save();
        p.setOpacity(sh);
        ShoulderGuide::draw(p, size(), clock().awake() - shoulderSince_,
                            m && m->shoulders().has_value());
        p.restore();
    }
    if (hidden > 0.001) {
        p.save();
        p.setOpacity(hidden);
        const QFont big = Theme::rounded(44, QFont::Bold);
        const QFont small = Theme::system(12.5, QFont::DemiBold);
        const QString words = wordsText();
        const QFontMetricsF fb(big), fs(small);
        const double h = fb.height() + 2 + fs.height();
        const double top = height() / 2.0 - h / 2;
        const QRectF r1(0, top, width(), fb.height()),
            r2(0, top + fb.height() + 2, width(), fs.height());
        // A soft shadow under the white text; the percentage's digits roll.
        p.setFont(big);
        p.setPen(QColor::fromRgbF(0, 0, 0, 0.35f));
        for (QPointF d : {QPointF(0, 1), QPointF(0, -1), QPointF(1, 0), QPointF(-1, 0)})
            percent_.paint(p, r1.translated(d), Qt::AlignHCenter);
        p.setPen(Qt::white);
        percent_.paint(p, r1, Qt::AlignHCenter);
        p.setFont(small);
        p.setPen(QColor::fromRgbF(0, 0, 0, 0.35f));
        for (QPointF d : {QPointF(0, 1), QPointF(0, -1), QPointF(1, 0), QPointF(-1, 0)})
            p.drawText(r2.translated(d), Qt::AlignCenter, words);
        p.setPen(Qt::white);
        // setOpacity replaces the earlier value, so the fade has to be multiplied in again.
        p.setOpacity(hidden * 0.9);
        p.setFont(small);
        p.drawText(r2, Qt::AlignCenter, words);
        p.restore();
    }
    const double shown = std::clamp(recognized_.value(), 0.0, 1.0);
    if (shown > 0.001) {
        QColor g = Theme::green();
        g.setAlphaF(float(shown));
        p.setPen(QPen(g, 4));
        p.setBrush(Qt::NoBrush);
        // Inside the outline: inset by half the line.
        QPainterPath inner;
        // Two pixels is half the 4 pixel pen, and a radius of 20 puts the border's outer edge on
        // the 22 pixel corner.
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (shape_ == Shape::circle)
            inner.addEllipse(r);
        else
            inner.addRoundedRect(r, 20, 20);
        p.drawPath(inner);
    }
}

}  // namespace sv
