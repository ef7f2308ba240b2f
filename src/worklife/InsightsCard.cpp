/*
 * Paints a card with up to three advice lines, or a hint when there are none. layout() settles all
 * the geometry, and both the height reported to the parent's layout and the painting rest on it.
 * The lines are computed on first need and kept until one of the two models signals a change.
 * Measuring and drawing must use the same fonts, widths and spacing, or the text would not fit its
 * rectangles.
 */
#include "worklife/InsightsCard.h"

#include "posture/PostureLog.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Paint.h"
#include "ui/Theme.h"
#include "worklife/WorkLife.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

const QString& emptyText() {
    // The adjacent literals join before the suffix applies, giving one string that is built once.
    static const QString t =
        u"앉은 시간과 자세 확인이 며칠 쌓이면, 언제 자세가 무너지는지·얼마나 오래 "
        "앉는지 엮어서 알려 드려요."_s;
    return t;
}

QFont titleFont() { return Theme::system(16, QFont::Bold); }
QFont countFont() { return Theme::system(12.5, QFont::DemiBold); }
QFont emptyFont() { return Theme::system(13); }
QFont lineFont() { return Theme::system(13.5); }

constexpr double kSpacing = 14;
constexpr double kLineSpacing = 2;  // extra space between a sentence's wrapped lines

}  // namespace

// Depends only on its arguments. `y` is the bottom of what has been placed so far, and each block
// starts kSpacing below it.
InsightsCard::Layout InsightsCard::layout(const std::vector<Insights::Line>& lines, double width) {
    Layout l;
    // Clamped because a widget can be narrower than its own padding.
    const double inner = std::max(0.0, width - 2 * kPad);
    const QFontMetricsF tf(titleFont());
    double y = kPad;
    l.title = QRectF(kPad, y, inner, tf.height());
    // Up to three lines are all visible below, so the total is worth naming only from four on.
    if (lines.size() >= 4) {
        l.count = QString::number(lines.size()) + u"가지 모두 보기"_s;
        const QFontMetricsF cf(countFont());
        const double cw = cf.horizontalAdvance(l.count);
        l.countRect =
            QRectF(kPad + inner - cw, l.title.center().y() - cf.height() / 2, cw, cf.height());
    }
    y = l.title.bottom();
    if (lines.empty()) {
        // Without a painter, wrapText() only measures; paintEvent() repeats the call with one to
        // draw.
        const double h = paint::wrapText(emptyText(), emptyFont(), inner, 0);
        l.empty = QRectF(kPad, y + kSpacing, inner, h);
        y = l.empty.bottom();
    }
    for (size_t i = 0; i < lines.size() && i < 3; ++i) {
        Row row;
        row.line = lines[i];
        const double top = y + kSpacing;
        row.icon = QRectF(kPad, top, 32, 32);
        const double textWidth = std::max(0.0, inner - 32 - 12);
        const double h = paint::wrapText(lines[i].text, lineFont(), textWidth, kLineSpacing);
        row.text = QRectF(kPad + 32 + 12, top + 6, textWidth, h);
        // The taller part sets the row's end: a text 18 high ends at top + 24, above the circle's
        // top + 32, while one 40 high reaches top + 46.
        y = std::max(row.icon.bottom(), row.text.bottom());
        l.rows.push_back(row);
    }
    l.height = y + kPad;
    return l;
}

InsightsCard::InsightsCard(WorkLife& work, PostureLog& log, QWidget* parent)
    : QWidget(parent), work_(&work), log_(&log) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag, layouts would not ask heightForWidth(), and wrapped lines could be cut
    // off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&work, &WorkLife::changed, this, &InsightsCard::changedModels);
    connect(&log, &PostureLog::changed, this, &InsightsCard::changedModels);
}

void InsightsCard::changedModels() {
    // The cache goes first, since the new geometry is worked out from the lines. The repaint is
    // requested separately because new lines may need the same height.
    cached_.reset();
    updateGeometry();
    update();
}

std::vector<Insights::Line> InsightsCard::lines() const {
    // With either model gone the card falls back to the hint.
    if (!work_ || !log_) return {};
    // Reading the lines walks the whole history: once per change of the records, not per
    // layout pass and paint.
    if (!cached_) cached_ = Insights::lines(*work_, *log_);
    return *cached_;
}

// Rounded up so that a fractional height doesn't clip the bottom.
int InsightsCard::heightForWidth(int w) const { return int(std::ceil(layout(lines(), w).height)); }

QSize InsightsCard::sizeHint() const { return {520, heightForWidth(520)}; }

void InsightsCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Layout l = currentLayout();
    p.setFont(titleFont());
    p.setPen(Theme::primary());
    p.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter, u"내 기록이 말해 주는 것"_s);
    if (!l.count.isEmpty()) {
        p.setFont(countFont());
        p.setPen(Ink::sub());
        p.drawText(l.countRect, Qt::AlignRight | Qt::AlignVCenter, l.count);
    }
    if (!l.empty.isEmpty()) {
        p.setPen(Ink::sub());
        paint::wrapText(emptyText(), emptyFont(), l.empty.width(), 0, &p, l.empty.topLeft());
    }
    for (const Row& row : l.rows) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Theme::blue(), 0.15));
        p.drawEllipse(row.icon);
        const QFontMetricsF fm(Theme::system(13, QFont::Bold));
        // The symbol's size follows the ascent of a 13 bold font, in whole units because the icon
        // is requested with an integer side.
        const double side = std::round(fm.ascent());
        const QPixmap icon =
            ui::icon(row.line.symbol, Theme::blue(), int(side), devicePixelRatioF());
        // The target is in logical units and the source is the whole pixmap, so the icon keeps its
        // place and size at any pixel ratio.
        p.drawPixmap(
            QRectF(row.icon.center().x() - side / 2, row.icon.center().y() - side / 2, side, side),
            icon, icon.rect());
        p.setPen(Theme::primary());
        paint::wrapText(row.line.text, lineFont(), row.text.width(), kLineSpacing, &p, row.text.topLeft());
    }
}

}  // namespace sv
