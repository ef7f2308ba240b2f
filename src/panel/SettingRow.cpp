/*
 * Lays out and paints one settings row by hand, with the trailing control as its single placed
 * child. Height follows from width: the control's size sets the text width, that sets how the
 * detail wraps, and the wrapped text sets the row height. The rect methods and the control's
 * placement are worked out from those same helpers, so painting and layout agree. A changed detail
 * therefore has to go through setDetail(), which renews the geometry as well as the pixels.
 */
#include "panel/SettingRow.h"

#include "panel/Widgets.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QAbstractSpinBox>
#include <QFontMetricsF>
#include <QPainter>

namespace sv {

namespace {
constexpr double kSide = 18;
constexpr double kVertical = 14;
constexpr double kTile = 30;
constexpr double kGap = 14;
constexpr double kTextX = kSide + kTile + kGap;  // 62: the divider starts under the title
constexpr double kMinHeight = 64;
QFont titleFont() { return Theme::system(14, QFont::DemiBold); }
QFont detailFont() { return Theme::system(12, QFont::Normal); }

// The row's controls that show no label of their own (switches, time fields) read as the
// row's title to assistive technology. (A picker reads as its current choice on Linux, whatever
// its name.)
void nameControls(QWidget* trailing, const QString& title) {
    // The search goes through nested children, so a switch and a time field sharing one wrapper
    // widget both get the row's title.
    if (!trailing) return;
    auto unlabelled = [](QWidget* w) {
        return qobject_cast<Switch*>(w) || qobject_cast<QAbstractSpinBox*>(w);
    };
    if (unlabelled(trailing)) trailing->setAccessibleName(title);
    for (QWidget* w : trailing->findChildren<QWidget*>())
        if (unlabelled(w)) w->setAccessibleName(title);
}
}  // namespace

SettingRow::SettingRow(QString symbol, QColor tint, QString title, QString detail, bool last,
                       QWidget* trailing, QWidget* parent)
    : QWidget(parent),
      symbol_(std::move(symbol)),
      tint_(std::move(tint)),
      title_(std::move(title)),
      detail_(std::move(detail)),
      last_(last),
      trailing_(trailing) {
    // Fixed vertically with height-for-width: the layout gives the row the height its wrapped
    // detail needs and no spare space.
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    if (trailing_) trailing_->setParent(this);
    nameControls(trailing_, title_);
}

void SettingRow::setTitle(const QString& t) {
    if (t == title_) return;
    title_ = t;
    // The accessible names were copied from the old title, so they are set again. The title takes
    // one line whatever it says, so the row's height needs no update.
    nameControls(trailing_, title_);
    update();
}

void SettingRow::setDetail(const QString& d) {
    if (d == detail_) return;
    detail_ = d;
    updateGeometry();
    // A new detail can change the row's computed height without a resize event, so the control is
    // centred again here.
    placeTrailing();
    update();
}

namespace {
QSize trailingSize(const QWidget* w) {
    if (!w) return {};
    // Applies the limits a layout would: a button with its width fixed at 76 counts as 76 whatever
    // its hint says.
    return w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
}
}  // namespace

double SettingRow::textWidth(int w) const {
    // At 600 wide with a 76 wide control: 600 - 62 - 28 - 76 - 18 = 416. The floor of 40 keeps a
    // narrow row from wrapping in a zero or negative width.
    const double trailingW = trailingSize(trailing_).width();
    // Text, a flexible space and the control, 14 points apart.
    return std::max(40.0, w - kTextX - 2 * kGap - trailingW - kSide);
}

double SettingRow::detailHeight(int w) const {
    if (detail_.isEmpty()) return 0;
    const QFontMetricsF fm(detailFont());
    // The height of 10000 is just room to wrap in; the result is the height the text really takes.
    return fm.boundingRect(QRectF(0, 0, textWidth(w), 10000), Qt::TextWordWrap, detail_).height();
}

double SettingRow::rowHeight(int w) const {
    const double text = QFontMetricsF(titleFont()).height() + 3 + detailHeight(w);
    const double trailingH = trailingSize(trailing_).height();
    const double content = std::max({kTile, text, trailingH});
    // Content up to 36 high stays at the 64 minimum, since 36 + 2 * 14 = 64; anything taller grows
    // the row.
    return std::max(kMinHeight, content + 2 * kVertical);
}

int SettingRow::heightForWidth(int w) const {
    // Rounded up so that a fractional text height is not cut off; the extra 1 is the divider's
    // strip.
    return int(std::ceil(rowHeight(w) + (last_ ? 0 : 1)));
}

QSize SettingRow::sizeHint() const {
    // Before the first layout a child is 100 px wide, which would wrap every detail into a
    // tall column and stretch the page; hint at a typical row width instead.
    const int w = width() >= 300 ? width() : 600;
    return {w, heightForWidth(w)};
}

QRectF SettingRow::tileRect() const {
    const double h = rowHeight(width());
    return QRectF(kSide, (h - kTile) / 2, kTile, kTile);
}

QRectF SettingRow::titleRect() const {
    const double h = rowHeight(width());
    const double titleH = QFontMetricsF(titleFont()).height();
    const double block = titleH + 3 + detailHeight(width());
    // Title, gap of 3 and detail are centred as one block, and detailRect() continues from this
    // rect's bottom.
    return QRectF(kTextX, (h - block) / 2, textWidth(width()), titleH);
}

QRectF SettingRow::detailRect() const {
    const QRectF t = titleRect();
    return QRectF(kTextX, t.bottom() + 3, textWidth(width()), detailHeight(width()));
}

QRectF SettingRow::dividerRect() const {
    if (last_) return {};
    return QRectF(kTextX, rowHeight(width()), width() - kTextX, 1);
}

void SettingRow::placeTrailing() {
    if (!trailing_) return;
    const QSize s = trailingSize(trailing_);
    const double h = rowHeight(width());
    trailing_->setGeometry(int(width() - kSide - s.width()), int(std::lround((h - s.height()) / 2)),
                           s.width(), s.height());
}

void SettingRow::resizeEvent(QResizeEvent*) { placeTrailing(); }

void SettingRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintIconTile(p, tileRect(), 8, tint_, symbol_, 13);
    p.setPen(Qt::white);
    p.setFont(titleFont());
    p.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter, title_);
    p.setPen(Ink::sub());
    p.setFont(detailFont());
    p.drawText(detailRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, detail_);
    if (!last_) p.fillRect(dividerRect(), colorHex(0xFFFFFF, 0.06));
}

}  // namespace sv
