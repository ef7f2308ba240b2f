/*
 * Draws a day's work spans as coloured bars on an hour axis and shows a card with details over the
 * bar under the pointer. The rules in the middle turn times into positions and colours from their
 * arguments alone; painting, hit testing and the card all use the same bar(), so they agree. A
 * pointer move leads from barAt() to setHovered(), which starts the animations and calls
 * showPopover(). The entries callback is asked anew for each paint and each card, and the axis is
 * worked out again from the clock.
 */
#include "worklife/DayStrip.h"

#include "system/Clock.h"
#include "system/Fmt.h"
#include "ui/Floater.h"
#include "ui/Ink.h"
#include "ui/Paint.h"
#include "ui/Theme.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

constexpr double kGap = 6;  // between the strip's rows
constexpr double kLabelRow = 14;
constexpr double kLegendRow = 16;

QColor brighter(const QColor& c, double by) {
    return QColor::fromRgbF(std::min(1.0f, c.redF() + float(by)),
                            std::min(1.0f, c.greenF() + float(by)),
                            std::min(1.0f, c.blueF() + float(by)), c.alphaF());
}

int localHour(double t, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(t * 1000)), zone).time().hour();
}

struct LegendItem {
    QColor color;
    const char* label;
};
// These colours must match the ones color() returns, the grey included, or the legend would
// mislead. They are read once, on the first call.
const std::array<LegendItem, 4>& legend() {
    static const std::array<LegendItem, 4> items{{{Theme::green(), "바른 자세"},
                                                  {Theme::orange(), "가끔 흐트러짐"},
                                                  {Theme::red(), "자주 흐트러짐"},
                                                  {colorHex(0x6B7684), "확인 없음"}}};
    return items;
}

}  // namespace

// The popover
// --------------------------------------------------------------------------------------

SpanPopover::Texts SpanPopover::texts() const {
    Texts t;
    const long long n = static_cast<long long>(entries.size());
    const long long a = std::count_if(entries.begin(), entries.end(), [](const PostureEntry& e) {
        return e.k == PostureEntry::Kind::alert;
    });
    const double share = n ? double(n - a) / double(n) : 0;
    // The first issue of each check; ties go to the first kind in kIssueKinds.
    std::array<int, kIssueKinds.size()> first{};
    // Issue values serve as indexes here and kIssueKinds maps the winner back to its kind, so both
    // must keep the same order.
    for (const PostureEntry& e : entries)
        if (!e.i.empty()) ++first[size_t(e.i.front())];
    size_t top = 0;
    for (size_t k = 1; k < first.size(); ++k)
        if (first[k] > first[top]) top = k;

    t.range = Fmt::clock(span.start) + u" – "_s + Fmt::clock(span.end);
    const double minutes = span.minutes();
    // llround has no defined result for infinity or NaN, so those count as 0; the text then says 1
    // minute, the least it shows. 135 minutes read as 2 hours 15.
    const long long m = std::isfinite(minutes) ? std::llround(minutes) : 0;
    t.length = m >= 60 ? QString::number(m / 60) + u"시간 "_s + QString::number(m % 60) +
                             u"분 앉아 있었어요"_s
                       : QString::number(std::max(m, 1LL)) + u"분 앉아 있었어요"_s;
    t.checks = n == 0
                   ? u"이 구간엔 자세 확인이 없었어요"_s
                   : u"바른 자세 "_s + QString::number(std::llround(share * 100)) + u"% · 확인 "_s +
                         QString::number(n) + u"번 · 알림 "_s + QString::number(a) + u"번"_s;
    if (first[top] > 0)
        t.problem = u"가장 잦은 자세 · "_s + title(kIssueKinds[top]) + u" "_s +
                    QString::number(first[top]) + u"번"_s;
    return t;
}

namespace {
struct PopoverLine {
    QString text;
    QFont font;
    QColor color;
};
std::vector<PopoverLine> popoverLines(const SpanPopover::Texts& t) {
    std::vector<PopoverLine> lines{{t.range, Theme::system(13, QFont::Bold), Qt::white},
                                   {t.length, Theme::system(12, QFont::DemiBold), Qt::white},
                                   {t.checks, Theme::system(11.5), Ink::sub()}};
    if (t.problem) lines.push_back({*t.problem, Theme::system(11.5), Theme::orange()});
    return lines;
}
}  // namespace

// Must add up as paint() draws: 12 at each side, 10 above and below, 4 between lines, and 8 + 6
// for the dot and its gap in the first line.
QSizeF SpanPopover::size() const {
    const auto lines = popoverLines(texts());
    double w = 0, h = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
        const QFontMetricsF fm(lines[k].font);
        w = std::max(w, fm.horizontalAdvance(lines[k].text) + (k == 0 ? 8 + 6 : 0));
        h += fm.height() + (k ? 4 : 0);
    }
    return {std::ceil(w + 24), std::ceil(h + 20)};
}

void SpanPopover::paint(QPainter& p, const QRectF& card) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = paint::roundedRect(card, 12);
    paint::layer(p, card.adjusted(-4, 0, 4, 8), 6, 0.4,
                 [&](QPainter& lp) { lp.fillPath(shape.translated(0, 4), Qt::black); });
    p.fillPath(shape, QColor(0x22, 0x26, 0x2E));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), 1));
    p.setBrush(Qt::NoBrush);
    // The half pixel inset keeps the 1 pixel border inside the card, and the radius shrinks by the
    // same half to stay parallel to the edge.
    p.drawPath(paint::roundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 11.5));

    const auto lines = popoverLines(texts());
    double y = card.top() + 10;
    for (size_t k = 0; k < lines.size(); ++k) {
        const QFontMetricsF fm(lines[k].font);
        double x = card.left() + 12;
        if (k == 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(tint);
            p.drawEllipse(QPointF(x + 4, y + fm.height() / 2), 4, 4);
            x += 8 + 6;
        }
        p.setFont(lines[k].font);
        p.setPen(lines[k].color);
        p.drawText(QRectF(x, y, card.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   lines[k].text);
        y += fm.height() + 4;
    }
    p.restore();
}

// The rules -------------------------------------------------------------------------------------

DayStrip::Axis DayStrip::axis(std::span<const WorkDay::Span> spans, double now,
                              const QTimeZone& zone) {
    // The axis covers at least 7 to 21 and only grows: spans from 06:40 to 22:10 give 6 to 23.
    // Spans must come in time order, since the first start and the last end are all it looks at.
    Axis a;
    a.lo = std::min(spans.empty() ? 7 : localHour(spans.front().start, zone), 7);
    a.hi = std::max(spans.empty() ? 21 : localHour(spans.back().end, zone) + 1, 21);
    const QDate today =
        QDateTime::fromMSecsSinceEpoch(qint64(std::llround(now * 1000)), zone).date();
    const double midnight = today.startOfDay(zone).toMSecsSinceEpoch() / 1000.0;
    a.from = midnight + a.lo * 3600.0;
    a.to = midnight + a.hi * 3600.0;
    return a;
}

DayStrip::Bar DayStrip::bar(const WorkDay::Span& span, const Axis& axis, double width) {
    Bar b;
    const double range = axis.to - axis.from;
    // On a 7 to 21 axis 700 wide, a span from 9:00 to 10:30 runs from 100 to 175. Parts beyond the
    // axis are cut off at its ends.
    b.x0 = width * std::max(0.0, span.start - axis.from) / range;
    b.x1 = width * std::min(span.end - axis.from, range) / range;
    const double w = b.x1 - b.x0;
    // A one-minute span on that axis is under 1 wide, so it is drawn 4 wide and answers the
    // pointer over 12, starting 4 further left.
    const double visible = std::max(w, 4.0), hit = std::max(w, 12.0);
    const double top = kTop + kBarRow / 2 - kBarHeight / 2;
    b.visible = QRectF(b.x0, top, visible, kBarHeight);
    b.hit = QRectF(b.x0 - std::max(0.0, (hit - visible) / 2), top, hit, kBarHeight);
    return b;
}

std::vector<PostureEntry> DayStrip::inside(const WorkDay::Span& span,
                                           std::span<const PostureEntry> entries) {
    std::vector<PostureEntry> out;
    // The extra 60 seconds catch a check that falls just after the span ends. A check can land in
    // two spans if the next one starts within that minute.
    for (const PostureEntry& e : entries)
        if (e.judged() && e.t >= span.start && e.t <= span.end + 60) out.push_back(e);
    return out;
}

QColor DayStrip::color(std::span<const PostureEntry> checks) {
    if (checks.empty()) return colorHex(0x6B7684);
    const auto good = std::count_if(checks.begin(), checks.end(), [](const PostureEntry& e) {
        return e.k != PostureEntry::Kind::alert;
    });
    // 9 good of 10 is green, 7 of 10 orange, 5 of 10 red. For the same entries this is the share
    // that texts() prints as a percentage.
    const double share = double(good) / double(checks.size());
    if (share >= 0.85) return Theme::green();
    if (share >= 0.6) return Theme::orange();
    return Theme::red();
}

std::vector<std::pair<int, double>> DayStrip::hourLabels(const Axis& axis, double width) {
    std::vector<std::pair<int, double>> out;
    // Steps of 3 need not reach the end: 7 to 21 gives 7, 10, 13, 16 and 19.
    for (int h = axis.lo; h <= axis.hi; h += 3) {
        const double x = width * (h - axis.lo) / double(axis.hi - axis.lo);
        // The inner max keeps the upper limit from dropping below 12 on a strip narrower than 24,
        // where clamp would be undefined.
        out.emplace_back(h, std::clamp(x, 12.0, std::max(12.0, width - 12)));
    }
    return out;
}

double DayStrip::popoverLeft(double x0, double x1, double pw, double width) {
    // Centres the card on the bar and pushes it back inside the strip: a bar from 0 to 40 with a
    // card 200 wide gives 0. A card wider than the strip ends at the right edge and sticks out on
    // the left.
    return std::min(width - pw / 2, std::max((x0 + x1) / 2, pw / 2)) - pw / 2;
}

namespace {
// A hovered bar lifts, and the one the pointer left settles back, with the same quick spring.
constexpr Anim kHover = Anim::spring(0.13, 1.0);
}  // namespace

// The view --------------------------------------------------------------------------------------

DayStrip::DayStrip(QWidget* parent) : QWidget(parent) {
    // Without tracking, move events arrive only while a button is held, and hovering would do
    // nothing.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lift_.onFrame([this] { update(); });
    settle_.onFrame([this] { update(); });
}

DayStrip::~DayStrip() { delete popover_.data(); }

QSize DayStrip::sizeHint() const {
    return {360, int(std::ceil(kTop + kBarRow + kGap + kLabelRow + kGap + kLegendRow))};
}

void DayStrip::setSpans(std::vector<WorkDay::Span> spans) {
    spans_ = std::move(spans);
    update();
    // The hovered index may now name another span or none; showPopover() checks it against the new
    // list.
    showPopover();
}

DayStrip::Axis DayStrip::currentAxis() const {
    return axis(spans_, clock().now(), clock().timeZone());
}

std::optional<int> DayStrip::barAt(QPointF p) const {
    const Axis a = currentAxis();
    // Goes backwards because later bars are painted on top, so where hit areas overlap the upper
    // one wins.
    for (int i = int(spans_.size()) - 1; i >= 0; --i)
        if (bar(spans_[i], a, width()).hit.contains(p)) return i;
    return std::nullopt;
}

void DayStrip::setHovered(std::optional<int> index) {
    // Moves inside one bar stop here; otherwise each would restart the lift from 0.
    if (index == hovered_) return;
    if (hovered_) {
        fading_ = hovered_;
        // Must read lift_ before it is reset below, so the old bar sinks from the height it had
        // reached. Only one bar can settle at a time.
        settle_.jump(lift_.value());
        settle_.to(0, kHover);
    }
    hovered_ = index;
    lift_.jump(0);
    if (hovered_) lift_.to(1, kHover);
    update();
    showPopover();
}

QRectF DayStrip::popoverRect() const {
    return popover_ && popover_->presented() ? popover_->rectInAnchor() : QRectF();
}

void DayStrip::showPopover() {
    if (!hovered_ || *hovered_ < 0 || *hovered_ >= int(spans_.size()) || !isVisible()) {
        if (popover_) popover_->dismiss();
        return;
    }
    const WorkDay::Span& span = spans_[*hovered_];
    SpanPopover pop{span, inside(span, entries ? entries() : std::span<const PostureEntry>()), {}};
    pop.tint = color(pop.entries);
    const QSizeF size = pop.size();
    const Bar b = bar(span, currentAxis(), width());
    const double left = popoverLeft(b.x0, b.x1, size.width(), width());
    const QRectF at(left, kTop - 12 - size.height(), size.width(), size.height());
    if (!popover_) popover_ = new Floater(this, true);
    popover_->present(at, [pop](QPainter& p, const QRectF& card) { pop.paint(p, card); });
}

void DayStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double W = width();
    const Axis a = currentAxis();
    const std::span<const PostureEntry> all = entries ? entries() : std::span<const PostureEntry>();

    // The track.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.06f));
    p.drawRoundedRect(QRectF(0, kTop, W, kBarRow), kBarRow / 2, kBarRow / 2);

    // The bars; a hovered one stands taller and brighter.
    for (int i = 0; i < int(spans_.size()); ++i) {
        const Bar b = bar(spans_[i], a, W);
        double lift = 0;
        if (hovered_ == i)
            lift = lift_.value();
        else if (fading_ == i)
            lift = settle_.value();
        const QColor c = brighter(color(inside(spans_[i], all)), 0.08 * lift);
        // Fully lifted, a bar is 1.5 times as tall and grows both ways from its centre.
        const double h = b.visible.height() * (1 + 0.5 * lift);
        const QRectF r(b.visible.left(), b.visible.center().y() - h / 2, b.visible.width(), h);
        p.setBrush(c);
        const double radius = std::min(r.width(), r.height()) / 2;
        p.drawRoundedRect(r, radius, radius);
    }

    // The current time.
    const double now = clock().now();
    if (now > a.from && now < a.to) {
        p.setBrush(Qt::white);
        p.drawRect(QRectF(a.x(now, W) - 1, kTop + kBarRow / 2 - 9, 2, 18));
    }

    // Hour labels.
    const QFont labelFont = Theme::system(10.5);
    const QFontMetricsF lf(labelFont);
    p.setFont(labelFont);
    p.setPen(Ink::faint());
    const double labelTop = kTop + kBarRow + kGap;
    for (const auto& [h, x] : hourLabels(a, W)) {
        const QString text = QString::number(h) + u"시"_s;
        const double tw = lf.horizontalAdvance(text);
        p.drawText(QRectF(x - tw / 2 - 1, labelTop, tw + 2, kLabelRow), Qt::AlignCenter, text);
    }

    // Legend and hint.
    const QFont small = Theme::system(11);
    const QFontMetricsF sf(small);
    p.setFont(small);
    const double legendTop = labelTop + kLabelRow + kGap;
    double x = 0;
    for (const LegendItem& item : legend()) {
        p.setPen(Qt::NoPen);
        p.setBrush(item.color);
        p.drawEllipse(QRectF(x, legendTop + kLegendRow / 2 - 3.5, 7, 7));
        const QString label = QString::fromUtf8(item.label);
        const double tw = sf.horizontalAdvance(label);
        p.setPen(Ink::faint());
        p.drawText(QRectF(x + 12, legendTop, tw + 2, kLegendRow), Qt::AlignLeft | Qt::AlignVCenter,
                   label);
        x += 12 + tw + 14;
    }
    const QString hint = u"막대에 마우스를 올리면 자세히 보여요"_s;
    const double hw = sf.horizontalAdvance(hint);
    // x already includes the 14 gap after the last label, so W + 14 asks only that the hint fit
    // beside the legend. With x = 314 and a hint of 200 the strip must be at least 500 wide.
    if (x + hw <= W + 14) {
        p.setPen(Ink::faint());
        p.drawText(QRectF(W - hw - 1, legendTop, hw + 2, kLegendRow),
                   Qt::AlignRight | Qt::AlignVCenter, hint);
    }
}

void DayStrip::mouseMoveEvent(QMouseEvent* e) { setHovered(barAt(e->position())); }
void DayStrip::leaveEvent(QEvent*) { setHovered(std::nullopt); }
// hovered_ is kept, so showEvent() can bring the card back.
void DayStrip::hideEvent(QHideEvent*) {
    if (popover_) popover_->dismiss();
}
// Bar positions scale with the width, so an open card has to be placed again.
void DayStrip::resizeEvent(QResizeEvent*) { showPopover(); }
void DayStrip::showEvent(QShowEvent*) { showPopover(); }

}  // namespace sv
