/*
 * Draws the focus clock's capsule and the battery card. A change in the focus centre runs
 * follow(), which compares the new text with the one shown, starts the cross-fade and the dot's
 * spring, and has the layout ask for sizeHint() again; the frames of those animations then mainly
 * repaint. Painting blends ready-made pictures of the capsule and the text lines, made anew when
 * their text, colour, size or pixel ratio changes. The battery card listens to no signal: it reads
 * the power source as it paints.
 */
#include "focus/FocusWidgets.h"

#include "system/Fmt.h"
#include "system/Power.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sv::focus {

// Status pill ------------------------------------------------------------------------------------

const QString FocusStatusPill::tooltipText = QString::fromUtf8(
    "앉아 있는 동안 저절로 재요. 자리를 비우면 멈추고, 3분 안에 돌아오면 이어서 재요");

FocusStatusPill::FocusStatusPill(FocusCenter& focus, double height, QWidget* parent)
    : QWidget(parent), focus_(&focus), height_(height) {
    setToolTip(tooltipText);
    setFixedHeight(int(height));
    text_.onFrame([this] {
        update();
        // The old text has gone: the pill narrows to the new one.
        if (wide_ && text_.fromOpacity() <= 0) {
            // Cleared on the first frame without the old text, so the layout is asked once per
            // fade and not again on later frames.
            wide_ = false;
            updateGeometry();
        }
    });
    dot_.onFrame([this] { update(); });
    // The first text and colour go in without motion; follow() measures later changes against this
    // text.
    text_.set(text(), Anim::none());
    dot_.jump(dotColor());
    connect(&focus, &FocusCenter::changed, this, [this] { follow(); });
}

void FocusStatusPill::follow() {
    // Every change of the text moves with one short spring: the text cross-fades and the dot
    // takes its new colour.
    const QString now = text();
    // The three looks have different texts, so an equal text also means an equal look and dot
    // colour, and nothing needs to move. Ticks that leave the shown time as it was end here.
    if (now == text_.current()) return;
    const Anim spring = Anim::spring(0.21, 1.0);
    text_.set(now, spring);
    dot_.to(dotColor(), spring);
    // While the texts cross-fade the pill is as wide as the wider one, so neither is cut or
    // shrunk on its way ("9분째" → "10분째").
    wide_ = text_.fromOpacity() > 0;
    updateGeometry();
}

// A centre that has been destroyed reads as idle, like one without a session. The other two looks
// therefore promise a live centre and a session.
FocusStatusPill::Look FocusStatusPill::look() const {
    if (!focus_ || !focus_->session()) return Look::idle;
    return focus_->session()->away ? Look::paused : Look::measuring;
}

QString FocusStatusPill::text() const {
    switch (look()) {
        case Look::idle:
            return u"앉으면 저절로 재요"_s;
        case Look::paused:
            return u"자리를 비워 멈췄어요"_s;
        case Look::measuring:
            // Both can be dereferenced here because look() said measuring. The session counts
            // seconds and hm() is given minutes: 540 becomes 9.
            return u"재는 중 · "_s + hm(focus_->session()->focused / 60) + u"째"_s;
    }
    return {};
}

QColor FocusStatusPill::dotColor() const {
    switch (look()) {
        case Look::idle:
            return Ink::faint();
        case Look::paused:
            return Theme::orange();
        case Look::measuring:
            return Theme::green();
    }
    return Ink::faint();
}

QColor FocusStatusPill::textColor() const {
    return look() == Look::idle ? Ink::sub() : QColor(Qt::white);
}

// Margin 14, dot 7, gap 7 and margin 14 make 42 beside the text, the same numbers paintEvent()
// lays out with. A text 80.3 wide gives 122.3, rounded up to 123, which leaves it 81; rounding
// down would leave 80 and make it shrink.
QSize FocusStatusPill::sizeHint() const {
    const QFontMetricsF fm(Theme::system(13, QFont::DemiBold));
    double w = fm.horizontalAdvance(text_.current());
    if (wide_) w = std::max(w, fm.horizontalAdvance(text_.from()));
    return {int(std::ceil(14 + 7 + 7 + w + 14)), int(height_)};
}

// Looks the picture up by everything that shapes it and draws it on a miss. The reference points
// into lines_, so it holds until the next call, which may erase or move the entries; the caller
// draws it at once.
const QImage& FocusStatusPill::line(const QString& text, const QColor& color, QSizeF size,
                                    qreal dpr) const {
    for (const Line& l : lines_)
        if (l.text == text && l.color == color && l.size == size &&
            l.image.devicePixelRatio() == dpr)
            return l.image;
    // A fade shows two texts at a time: the oldest picture goes.
    if (lines_.size() >= 3) lines_.erase(lines_.begin());
    QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so the drawing below works in logical units: at a ratio of 2,
    // a line of 80 by 36 has 160 by 72 pixels.
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(color);
    // One line, shrinking to 85 % before it is cut.
    QFont f = Theme::system(13, QFont::DemiBold);
    const QFontMetricsF fm(f);
    // A text 100 wide in a space of 90 gets size 11.7. In a space of 80 it would need 10.4, so it
    // stops at 11.05 and the elision cuts the rest.
    if (fm.horizontalAdvance(text) > size.width())
        f.setPointSizeF(std::max(13 * 0.85, 13 * size.width() / fm.horizontalAdvance(text)));
    p.setFont(f);
    p.drawText(QRectF(QPointF(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(f).elidedText(text, Qt::ElideRight, size.width()));
    // The painter has to let go of the image before it is moved into the list.
    p.end();
    lines_.push_back({text, color, size, std::move(image)});
    return lines_.back().image;
}

void FocusStatusPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const qreal dpr = devicePixelRatioF();
    if (capsule_.size() != (r.size() * dpr).toSize() || capsule_.devicePixelRatio() != dpr) {
        capsule_ = QImage((r.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        capsule_.setDevicePixelRatio(dpr);
        capsule_.fill(Qt::transparent);
        QPainter cp(&capsule_);
        cp.setRenderHint(QPainter::Antialiasing);
        cp.setPen(Qt::NoPen);
        cp.setBrush(colorHex(0xFFFFFF, 0.07));
        cp.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    p.drawImage(QPointF(0, 0), capsule_);
    p.setPen(Qt::NoPen);
    const QRectF dot(14, r.center().y() - 3.5, 7, 7);
    const QColor dotNow = dot_.value();
    if (look() == Look::measuring) {
        // The glow: soft rings fading out around the dot.
        for (int i = 4; i >= 1; --i) {
            // The rings share one alpha, and the fade comes from their overlap: next to the dot
            // four lie on one another, at the rim just the widest.
            p.setBrush(withAlpha(dotNow, 0.8 * 0.12));
            p.drawEllipse(dot.adjusted(-i, -i, i, i));
        }
    }
    p.setBrush(dotNow);
    p.drawEllipse(dot);
    const QRectF textRect(dot.right() + 7, 0, r.width() - dot.right() - 7 - 14, r.height());
    // At a width of 42 or less there is no room for text; the capsule and the dot are still drawn.
    if (textRect.width() <= 0) return;
    // One ink for both texts of a fade: the text on its way out takes the new look's colour too,
    // which makes a new picture of it when the colour differs.
    const QColor ink = textColor();
    text_.paint(p, [&](QPainter& p, const QString& text) {
        p.drawImage(textRect.topLeft(), line(text, ink, textRect.size(), dpr));
    });
}

// Battery notice ---------------------------------------------------------------------------------

QString BatteryNotice::headline(bool onBattery) {
    return onBattery ? u"배터리를 더 써요 · 지금 배터리로 쓰는 중이에요"_s : u"배터리를 더 써요"_s;
}

BatteryNotice::BatteryNotice(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    // The left margin of 50 keeps the labels clear of the circle that paintEvent() draws: it
    // starts at 12, is 28 wide and has a gap of 10 after it.
    row->setContentsMargins(12 + 28 + 10, 12, 12, 12);
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    head_ = plainLabel(headline(false), Theme::system(13, QFont::Bold), Qt::white, this);
    column->addWidget(head_);
    column->addWidget(plainLabel(text, Theme::system(12), Ink::sub(), this, true));
    row->addLayout(column, 1);
}

void BatteryNotice::paintEvent(QPaintEvent*) {
    // The headline follows the power source at every redraw.
    const bool battery = Power::onBattery();
    // Changing the label asks for another repaint, so it is touched just when the power source has
    // changed; at the next paint the texts match and it settles.
    if (head_->text() != headline(battery)) {
        head_->setText(headline(battery));
        QPalette pal = head_->palette();
        pal.setColor(QPalette::WindowText, battery ? Theme::orange() : QColor(Qt::white));
        head_->setPalette(pal);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a unit inwards, so the outline of width 1 lies wholly inside the widget instead of
    // losing its outer half.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(withAlpha(Theme::orange(), 0.22), 1));
    p.setBrush(withAlpha(Theme::orange(), 0.07));
    p.drawRoundedRect(r, 14, 14);
    const QRectF circle(12, 12, 28, 28);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Theme::orange(), 0.15));
    p.drawEllipse(circle);
    p.drawPixmap(QPointF(circle.center().x() - 7, circle.center().y() - 7),
                 ui::icon(QStringLiteral("battery.25"), Theme::orange(), 14, devicePixelRatioF()));
}

}  // namespace sv::focus
