/*
 * Draws the panel's small shared controls by hand: a switch, a menu-style picker, a status mark
 * and the coloured icon tile. The switch and the mark hold no painted state beyond their flags, so
 * each paint derives shape and colour from those and the widget's size. Glyphs come from
 * ui::icon(), which is given the device pixel ratio.
 */
#include "panel/Widgets.h"

#include "ui/Access.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QLinearGradient>
#include <QListView>
#include <QPainter>

namespace sv {

Switch::Switch(QColor tint, QWidget* parent, bool mini)
    : QAbstractButton(parent), tint_(std::move(tint)), mini_(mini) {
    ui::readAsSwitch(*this);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    ui::setFocusShape(this, ui::kCapsule);
    // sizeHint() reads mini_, so the member has to be initialised before this call, as the
    // initialiser list does.
    setFixedSize(sizeHint());
}

QSize Switch::sizeHint() const { return mini_ ? QSize(26, 15) : QSize(38, 22); }

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double rad = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? tint_ : colorHex(0xFFFFFF, 0.16));
    p.drawRoundedRect(r, rad, rad);
    // The knob is 4 smaller than the track, leaving 2 on each side. At 38 by 22 the track is 37 by
    // 21 after the inset, so the knob is 17 wide and sits at x 2.5 when off and 18.5 when on.
    const double k = r.height() - 4;
    const double x = isChecked() ? r.right() - 2 - k : r.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, r.top() + 2, k, k));
}

// Escaping makes angle brackets and ampersands in the text show literally instead of being read as
// markup. The pre style keeps its spaces and line breaks and stops Qt from wrapping it.
QString plainTip(const QString& text) {
    return QStringLiteral("<qt><span style=\"white-space:pre\">%1</span></qt>")
        .arg(text.toHtmlEscaped());
}

namespace {
// A combo box that draws the up-and-down chevrons of a menu picker.
class MenuPicker : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* e) override {
        QComboBox::paintEvent(e);
        QPainter p(this);
        // Glyph and margin take 12 + 7 = 19 pixels at the right edge. The style sheet in
        // makePicker() pads that side by 22, so the item text stays clear of the chevrons.
        const int s = 12;
        p.drawPixmap(QPointF(width() - s - 7, (height() - s) / 2.0),
                     ui::icon(QStringLiteral("chevron.up.chevron.down"), Ink::sub(), s,
                              devicePixelRatioF()));
    }
};
}  // namespace

QComboBox* makePicker(const QStringList& items, QWidget* parent) {
    auto* box = new MenuPicker(parent);
    box->addItems(items);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    box->setFont(Theme::system(13, QFont::Medium));
    box->setCursor(Qt::PointingHandCursor);
    box->setView(new QListView(box));
    box->setStyleSheet(QStringLiteral(
        "QComboBox { color: white; background: rgba(255,255,255,0.10); border: none;"
        " border-radius: 6px; padding: 3px 22px 3px 10px; min-height: 20px; }"
        "QComboBox::drop-down { border: none; width: 18px; }"));
    return box;
}

StatusMark::StatusMark(bool on, QWidget* parent) : QWidget(parent), on_(on) {
    setFixedSize(sizeHint());
}

QString StatusMark::symbol() const {
    return on_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill");
}

void StatusMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = on_ ? Theme::green() : Theme::red();
    const int s = 20;
    p.drawPixmap(QPointF(width() - s, (height() - s) / 2.0),
                 ui::icon(symbol(), c, s, devicePixelRatioF()));
}

void paintIconTile(QPainter& p, const QRectF& rect, double radius, const QColor& tint,
                   const QString& symbol, double symbolSize, bool gradient) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (gradient) {
        // The standard gradient of a colour: slightly lighter at the top, slightly darker below.
        QLinearGradient g(rect.topLeft(), rect.bottomLeft());
        g.setColorAt(0, tint.lighter(115));
        g.setColorAt(1, tint.darker(112));
        p.setBrush(g);
    } else {
        p.setBrush(tint);
    }
    p.drawRoundedRect(rect, radius, radius);
    // An empty symbol leaves a bare tile for the caller to draw on, as the sidebar does for its
    // mascot. This early exit needs its own restore() to balance the save().
    if (symbol.isEmpty()) {
        p.restore();
        return;
    }
    // The glyph's box is 1.2 times the symbol size, rounded to whole pixels: 11 gives 13.2, so 13.
    const int s = int(std::lround(symbolSize * 1.2));
    const QPixmap pm =
        ui::icon(symbol, Qt::white, s, p.device() ? p.device()->devicePixelRatioF() : 1.0);
    p.drawPixmap(QPointF(rect.center().x() - s / 2.0, rect.center().y() - s / 2.0), pm);
    p.restore();
}

}  // namespace sv
