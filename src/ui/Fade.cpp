/*
 * Drives four separate effects by one pattern: a motion value or a rolling text holds the
 * progress, and a callback registered on it repaints, shifts margins or asks for a new layout.
 * Painting and size hints then read the current value back. The picture of a leaving widget and
 * the helper behind fadeIn() delete themselves once their motion stops, while the height holder
 * and the label stay and take new targets.
 */
#include "ui/Fade.h"

#include "ui/Opacity.h"

#include <QChildEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace sv {

Ghost* Ghost::over(QWidget* leaving, Anim anim, QWidget* host, double rise) {
    if (!host && leaving) host = leaving->parentWidget();
    // mapTo() below needs the host to be an ancestor of the widget, or the widget itself, so any
    // other host gives no ghost.
    if (!leaving || !host || !anim.moves() || !leaving->isVisible() || leaving->width() <= 0 ||
        leaving->height() <= 0 || (leaving != host && !host->isAncestorOf(leaving)))
        return nullptr;
    // Only what the part itself draws: where it is clear, its successor shows through.
    const qreal dpr = leaving->devicePixelRatioF();
    // Sized in device pixels to stay sharp: a 100 by 40 widget at ratio 2 gives 200 by 80 pixels,
    // which the ratio set below draws at 100 by 40 again.
    QPixmap picture(leaving->size() * dpr);
    if (picture.isNull()) return nullptr;
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    leaving->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect at(leaving->mapTo(host, QPoint(0, 0)), leaving->size());
    auto* ghost = new Ghost(host, std::move(picture), at, rise);
    ghost->fade_.to(0, anim);
    return ghost;
}

Ghost::Ghost(QWidget* parent, QPixmap picture, QRect at, double rise)
    : QWidget(parent), picture_(std::move(picture)), at_(at), rise_(rise), fade_(1) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Room above for the rise.
    const int up = int(std::ceil(std::max(0.0, rise)));
    // Only the top edge moves out, so the picture's resting place is `up` below this widget's top.
    // With a rise of 4.5, `up` is 5, and paintEvent() draws from y 5 at the start to y 0.5 at the
    // end.
    setGeometry(at.adjusted(0, -up, 0, 0));
    raise();
    parent->installEventFilter(this);
    show();
    fade_.onFrame([this] {
        update();
        // This runs inside a callback of fade_, a member of this object, so deletion has to wait
        // for the event loop.
        if (!fade_.moving()) deleteLater();
    });
}

bool Ghost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() &&
        (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)) {
        const auto* added = static_cast<QChildEvent*>(event)->child();
        if (added != this && added->isWidgetType()) raise();
    }
    // The host still has to handle its own child events, so nothing is swallowed.
    return false;
}

void Ghost::paintEvent(QPaintEvent*) {
    const double o = std::clamp(fade_.value(), 0.0, 1.0);
    if (o <= 0) return;
    QPainter p(this);
    p.setOpacity(o);
    const int up = int(std::ceil(std::max(0.0, rise_)));
    const double shift = rise_ * (1 - o);
    p.drawPixmap(QPointF(0, up - shift), picture_);
}

namespace {
// A widget coming in: its fade and slide, dropped with the widget.
class Arrival : public QObject {
public:
    Arrival(QWidget* widget, double offset, Anim anim)
        : QObject(widget), widget_(widget), offset_(offset), rest_(widget->contentsMargins()) {
        // Transparent and shifted before the motion starts, so the widget is not painted whole at
        // its final place first. rest_ was read before this shift and stays the position to return
        // to.
        setOpacity(widget, 0);
        place(offset);
        in_.onFrame([this] { frame(); });
        in_.to(1, anim);
    }

private:
    // Only the top margin changes, rounded to whole pixels: an offset of 12 at a quarter of the
    // way gives 9 extra. A HeightHolder around the widget notices through ContentsRectChange.
    void place(double shift) {
        widget_->setContentsMargins(rest_.left(), rest_.top() + int(std::lround(shift)),
                                    rest_.right(), rest_.bottom());
    }
    void frame() {
        if (!widget_) return;
        // Whole (arrived, or a spring passing full opacity) it draws directly, in this very
        // frame: an opacity effect left at full opacity over a part with an effect of its own
        // would need a second painter on the window.
        const bool arrived = !in_.moving();
        // Exactly 1 on arrival, whatever value the motion stopped at, so the margins return to
        // rest_ without a remainder.
        const double t = arrived ? 1.0 : std::clamp(in_.value(), 0.0, 1.0);
        setOpacity(widget_, t);
        place(offset_ * (1 - t));
        if (!arrived) return;
        deleteLater();
    }

    QPointer<QWidget> widget_;
    double offset_;
    QMargins rest_;
    MotionValue<double> in_{0};
};
}  // namespace

void fadeIn(QWidget* widget, Anim anim, double offset) {
    if (!widget) return;
    if (!anim.moves()) return;
    // The widget owns this object as its parent, so no pointer needs keeping here.
    new Arrival(widget, offset, anim);
}

HeightHolder::HeightHolder(QWidget* parent) : QWidget(parent), height_(0) {
    // Makes the surrounding layout ask sizeHint() again, which reads the moving height.
    height_.onFrame([this] { updateGeometry(); });
}

int HeightHolder::contentHeight(int width) const {
    if (!content_) return 0;
    // A height for a width is only asked once a width is known; otherwise the size hint counts,
    // but no less than the minimum height set on the content.
    if (content_->hasHeightForWidth() && width > 0) return content_->heightForWidth(width);
    return std::max(content_->sizeHint().height(), content_->minimumHeight());
}

void HeightHolder::setContent(QWidget* content, Anim anim, std::optional<double> from) {
    // Passing the current content again keeps it and only measures anew. An old one is hidden at
    // once because deleteLater() leaves it alive until the event loop runs.
    if (content_ && content_ != content) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    if (content) {
        content->setParent(this);
        // setParent() hides a widget that gets a new parent, so it has to be shown again.
        content->show();
        content->installEventFilter(this);
    }
    // Before the first layout the holder has no width, so the content's hinted width stands in for
    // it.
    const int w = width() > 0 ? width() : (content ? content->sizeHint().width() : 0);
    const int h = contentHeight(w);
    if (content) content->setGeometry(0, 0, std::max(w, 1), h);
    anim_ = anim;
    // With `from` 40 and content 120 high, the height jumps to 40 and moves to 120. Without `from`
    // it sets out from the present height, and null content makes the target 0.
    if (from) {
        height_.jump(*from);
        height_.to(h, anim);
    } else if (height_.value() <= 0 && !height_.moving()) {
        height_.jump(h);  // the first content comes as it is
    } else {
        height_.to(h, anim);
    }
    updateGeometry();
}

QSize HeightHolder::sizeHint() const {
    const int w = content_ ? content_->sizeHint().width() : 0;
    // Held at 0 or above in case a spring passes its end, and rounded up so that a fraction of a
    // point does not cut the content.
    return {w, int(std::ceil(std::max(0.0, height_.value())))};
}

void HeightHolder::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    measure();
}

bool HeightHolder::event(QEvent* event) {
    // The content's size limits changed (they ask their parent, this holder, for a layout).
    if (event->type() == QEvent::LayoutRequest && width() > 0) measure();
    return QWidget::event(event);
}

bool HeightHolder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && width() > 0 &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ContentsRectChange))
        measure();
    return false;
}

void HeightHolder::measure() {
    if (!content_) return;
    const int h = contentHeight(width());
    // The content gets its full height even while the holder is shorter, and the holder's edge
    // does the cutting.
    content_->setGeometry(0, 0, width(), h);
    // A width change may change the content's height: follow it at once, or mid-motion head
    // for the new height instead (a holder set up before it was laid out).
    if (!height_.moving() && std::abs(height_.value() - h) > 0.5)
        height_.jump(h);
    else if (height_.moving() && std::abs(height_.target() - h) > 0.5)
        height_.to(h, anim_);
}

RollingLabel::RollingLabel(const QString& text, const QFont& font, const QColor& color,
                           QWidget* parent)
    : QWidget(parent), text_(text), font_(font), color_(color) {
    text_.onFrame([this] { frame(); });
    width_ = sizeHint().width();
}

void RollingLabel::setText(const QString& text, bool up, Anim anim) {
    if (text == text_.text()) return;
    text_.set(text, up, anim);
    // Updates size and picture now instead of waiting for the next frame of the roll.
    frame();
}

void RollingLabel::frame() {
    const int w = sizeHint().width();
    // The width is compared in whole points, so a frame that does not change it costs a repaint
    // but no new layout.
    if (w != width_) {
        width_ = w;
        updateGeometry();
    }
    update();
}

QSize RollingLabel::sizeHint() const {
    const QFontMetricsF fm(font_);
    // Two spare points are added to the rounded width: text 30.4 wide asks for 33.
    return {int(std::ceil(text_.width(fm))) + 2, int(std::ceil(fm.height()))};
}

void RollingLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font_);
    p.setPen(color_);
    // The rectangle is as wide as the text at this moment, not as the label, so a label stretched
    // by its layout keeps its text at the left.
    text_.paint(p, QRectF(0, 0, text_.width(QFontMetricsF(font_)), height()), Qt::AlignRight);
}

}  // namespace sv
