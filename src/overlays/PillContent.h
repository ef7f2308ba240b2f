#pragma once
// What sits inside a pill's capsule for each kind of picture, the speech bubble beside a
// speaking character, and the two clock-driven rows (countdown ring, breathing guide). All of
// it is drawn from the pill value and the current time; the content's size is the open
// capsule's size.
#include "overlays/Pill.h"

#include <QFont>
#include <QPainterPath>
#include <QWidget>

namespace sv {

namespace PillContent {
// The widest a pill's (or a bubble's) text column grows: a pill stays well within the narrowest
// screen (1280 pixels at 150 %), whatever name it shows.
inline constexpr double kTextWidth = 480;
// The content's ideal size for the pill (it never depends on the space offered).
QSizeF size(const Pill& pill);
// The title and detail as drawn: past the text column's width a title is elided at its end, a
// detail in its middle (a path keeps its start and its file name, a note after it stays).
std::optional<QString> shownTitle(const Pill& pill);
std::optional<QString> shownDetail(const Pill& pill);
// Paints the content with its top-left corner at `origin`, at Unix time `now`.
void paint(QPainter& p, const Pill& pill, QPointF origin, double now,
           std::optional<QPointF> gaze = std::nullopt);

QFont titleFont();   // 15 bold
QFont detailFont();  // 13 medium
}  // namespace PillContent

namespace SayBubble {
QSizeF size(const QString& title, const std::optional<QString>& detail);
// The bubble's rectangle of `size` beside a character's `capsule`: 14 to its right (the tail
// reaches into the gap), on its centre line.
QRectF beside(const QRectF& capsule, const QSizeF& size);
// Everything paint draws for a bubble filling `rect` (the tail, the shadow's blur), when it is
// painted at `scale` device pixels per point or more.
QRectF bounds(const QRectF& rect, double scale = 1);
// Paints the bubble (shape, shadow and texts) filling `rect`.
void paint(QPainter& p, const QRectF& rect, const QString& title,
           const std::optional<QString>& detail);
}  // namespace SayBubble

namespace BubbleShape {
// The bubble outline for a rectangle: rounded body plus the tail on the left edge.
QPainterPath path(const QRectF& rect);
}  // namespace BubbleShape

namespace CountdownRing {
// Seconds left (never negative).
double remaining(double start, int seconds, double now);
// The arc's share of the circle, 0…1 (0 for a countdown of no length).
double fraction(double start, int seconds, double now);
// The whole seconds shown in the middle (rounded up).
QString label(double start, int seconds, double now);
void paint(QPainter& p, const QRectF& rect, double start, int seconds, const QColor& tint,
           double now);
}  // namespace CountdownRing

namespace BreatheRow {
struct State {
    bool inhaling;
    double scale;  // the disc, 0.45…1
    QString instruction;
    QString count;
    // Just after each turn the last instruction fades out while this one fades in (opacity
    // `fade`, 0…1); empty when nothing fades.
    QString fadingOut;
    double fade = 1;
};
State state(double elapsed, int seconds);
QSizeF size();
void paint(QPainter& p, QPointF origin, const Pill& pill, int seconds, double now);
}  // namespace BreatheRow

// A pill drawn in place on a plain black capsule with a shadow, for previews: no phases, no
// decorations, no bubble.
class PillView : public QWidget {
    Q_OBJECT
public:
    explicit PillView(Pill pill, QWidget* parent = nullptr);
    const Pill& pill() const { return pill_; }
    QSize sizeHint() const override;
    // The capsule inside the widget (the widget leaves room for the shadow).
    QRectF capsuleRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    Pill pill_;
    Timer tick_;
};

}  // namespace sv
