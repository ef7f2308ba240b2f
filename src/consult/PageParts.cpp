/*
 * Builds the visible parts of the health-coach page: a still figure with a label, the button that
 * opens the consult, and the folding card of one habit. An open card turns the posture entries
 * into statistics, which feed both a bar chart and a few formatted figures, and adds text blocks
 * and stretch buttons below. A card's open or closed state is fixed when it is built; clicks only
 * call the functions it was given, so the owner decides what follows. The launch button keeps its
 * own frame up to date in the panel model and fades with the consult's open state.
 */
#include "consult/PageParts.h"

#include "panel/PanelModel.h"
#include "posture/PostureLog.h"
#include "system/Clock.h"
#include "system/Timing.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Theme.h"
#include "ui/figure/FigureRenderer.h"
#include "ui/figure/FigureView.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace sv::consult {

// ---- FigurePanel ----

FigurePanel::FigurePanel(Stage stage, Pose pose, std::vector<Focus> focus, QString label,
                         double corner, QWidget* parent)
    : QWidget(parent),
      stage_(stage),
      pose_(pose),
      focus_(std::move(focus)),
      label_(std::move(label)),
      corner_(corner) {
    setMinimumWidth(80);
}

void FigurePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // A one-key motion held still shows the pose itself.
    paintFigureStage(p, r, corner_, stage_, Motion{{Key{pose_, 0.01, 10}}}, focus_, 8);
    // Without a label the figure stands alone and no tag is drawn.
    if (label_.isEmpty()) return;
    const QFont f = Theme::system(11, QFont::DemiBold);
    const QFontMetricsF fm(f);
    // The capsule grows with its text, 8 of padding at each end: a label 40 wide gives a tag 56
    // wide.
    const QRectF tag(10, 10, fm.horizontalAdvance(label_) + 16, fm.height() + 6);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Theme::blue(), 0.14));
    p.drawRoundedRect(tag, tag.height() / 2, tag.height() / 2);
    p.setPen(Theme::blue());
    p.setFont(f);
    p.drawText(tag, Qt::AlignCenter, label_);
}

// ---- Launcher ----

Launcher::Launcher(PanelModel& model, QWidget* parent)
    : LiftButton(Kind::press, parent), model_(model) {
    setFixedHeight(int(kHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Jumps instead of animating, so a button built while the consult is open starts out
    // invisible.
    fade_.jump(model_.consultOpen() ? 0 : 1);
    fade_.onFrame([this] { update(); });
    connect(&model_, &PanelModel::changed, this, [this] {
        const double target = model_.consultOpen() ? 0 : 1;
        // The signal also comes for changes that have nothing to do with the consult. Comparing
        // targets keeps those from restarting a fade that is already under way.
        if (fade_.target() != target) fade_.to(target, Anim::easeOut(0.1));
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Must come before opening. Scrolling moves a parent of the button, not the button within
        // its parent, so no move event has refreshed the frame since.
        report();
        model_.openConsult();
    });
}

// Gives the button's rectangle in the coordinates of the widget that holds the nearest scroll area
// above it. With no such scroll area the window serves instead.
QRectF Launcher::stageFrame() const {
    // The main area holds the page scroller and the overlays.
    QWidget* stage = window();
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<QScrollArea*>(w) && w->parentWidget()) {
            stage = w->parentWidget();
            break;
        }
    return QRectF(mapTo(stage, QPoint(0, 0)), QSizeF(size()));
}

void Launcher::report() { model_.consultFrame = stageFrame(); }
void Launcher::resizeEvent(QResizeEvent* e) {
    // The base class handles the event first, then the new frame is stored; the move handler does
    // the same.
    LiftButton::resizeEvent(e);
    report();
}
void Launcher::moveEvent(QMoveEvent* e) {
    LiftButton::moveEvent(e);
    report();
}

QPainterPath Launcher::shape(const QRectF& rect) const {
    QPainterPath path;
    path.addRoundedRect(rect, 26, 26);
    return path;
}

void Launcher::paintLabel(QPainter& p, const QRectF& r) {
    // Covers everything painted below, background included, so the whole label fades as one.
    p.setOpacity(fade_.value());
    paintConsultBackground(p, r, 0);
    const double x = r.left() + 22;
    paintConsultIcon(p, QPointF(x, r.center().y() - kIconSize / 2));
    const double textX = x + kIconSize + 18;
    const double arrowX = r.right() - 22 - 40;
    // Text gets what lies between icon and arrow. In a rectangle 600 wide starting at 0, the arrow
    // begins at 538 and the text must end at 526. The floor of 10 keeps the width positive when
    // the button is very narrow.
    const double textW = std::max(10.0, arrowX - 12 - textX);
    const QFont title = Theme::rounded(22, QFont::Bold);
    const QFont body = Theme::system(13);
    const QString detail = QStringLiteral(
        "아픈 곳을 알려 주시면 내 자세 기록과 이어서 원인과 푸는 법, 병원에 가야 할 때를 알려 "
        "드려요");
    const QFontMetricsF tm(title), bm(body);
    // Measured in a box far taller than needed to get the wrapped height, which is then cut to two
    // lines at most.
    QRectF detailBox = bm.boundingRect(QRectF(0, 0, textW, 1000), Qt::TextWordWrap, detail);
    detailBox.setHeight(std::min(detailBox.height(), 2 * bm.lineSpacing()));
    // Title, gap and detail are centred as one block, so a detail of one line moves the title down
    // a little.
    const double block = tm.height() + 4 + detailBox.height();
    const double top = r.center().y() - block / 2;
    p.setPen(Qt::white);
    p.setFont(title);
    p.drawText(QRectF(textX, top, textW, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("상담하기"));
    p.setPen(withAlpha(Qt::white, 0.85));
    p.setFont(body);
    p.drawText(QRectF(textX, top + tm.height() + 4, textW, detailBox.height()),
               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, detail);
    // Its width of 40 is the one already taken off in arrowX; change both together.
    const QRectF circle(arrowX, r.center().y() - 20, 40, 40);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(circle);
    // The icon is made for the screen's pixel ratio, so its pixmap may be larger than 18. The
    // empty source rectangle means the whole pixmap, scaled into the target.
    const int s = 18;
    p.drawPixmap(QRectF(circle.center() - QPointF(s / 2.0, s / 2.0), QSizeF(s, s)),
                 ui::icon("arrow.up.right", Qt::black, s, devicePixelRatioF()), QRectF());
}

// ---- HabitNumbers ----

QString HabitNumbers::format(double v, const QString& unit) {
    // Any unit other than degrees is written as centimetres, an empty one too. 3.14 in degrees
    // becomes "3.1도".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return QString::fromLatin1(buf) +
           (unit == QStringLiteral("도") ? QStringLiteral("도") : QStringLiteral("센티"));
}

// Last week appears only beside a value for this week, since it is there for comparison.
HabitNumbers HabitNumbers::of(const HabitStats& s) {
    HabitNumbers n;
    if (s.thisWeek) {
        n.thisWeek = format(*s.thisWeek, s.unit);
        if (s.lastWeek) {
            n.lastWeek = "지난주 " + format(*s.lastWeek, s.unit);
            // Smaller is better, and equal weeks do not count as better. The unrounded means are
            // compared, so 3.11 against 3.14 is better though both read 3.1.
            n.better = *s.thisWeek < *s.lastWeek;
        }
    }
    // Names the whole hour: 15 becomes "15시대".
    if (s.peakHour) n.peak = QString::number(*s.peakHour) + "시대";
    return n;
}

// ---- HabitCard ----

namespace {

// The card's header row: level dot, title over measure, level tag and the chevron.
class Header : public QAbstractButton {
public:
    Header(const Habit& h, bool expanded, bool animate, QWidget* parent)
        : QAbstractButton(parent), habit_(h) {
        // An animated header starts at the angle of the opposite state and springs to its own:
        // opening runs from 0 to 180, closing from 180 to 0. Without animation it starts at the
        // final angle.
        turn_.jump(animate ? (expanded ? 0 : 180) : (expanded ? 180 : 0));
        turn_.onFrame([this] { update(); });
        if (animate) turn_.to(expanded ? 180 : 0, Anim::spring(0.23, 0.85));
        setCursor(Qt::PointingHandCursor);
        const QFontMetricsF a(Theme::system(16, QFont::Bold)), b(Theme::system(12.5));
        // Room for both text lines with their gap, rounded up so that fractional font heights are
        // not cut, and never below 24.
        setFixedHeight(int(std::ceil(std::max(a.height() + 3 + b.height(), 24.0))));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF r = rect();
        const QColor tint = Habit::levelTint(habit_.level);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QRectF(0, r.center().y() - 4.5, 9, 9));
        // Chevron at the trailing edge, the level tag before it.
        const int cs = 14;
        // The row is laid out from the right: the chevron first, then the tag to its left, and the
        // title gets the rest.
        const QRectF chevron(r.right() - cs, r.center().y() - cs / 2.0, cs, cs);
        // Saved and restored so that the rotation touches the chevron alone. Moving the origin to
        // its centre first makes it turn in place.
        p.save();
        p.translate(chevron.center());
        p.rotate(turn_.value());
        p.drawPixmap(QRectF(-cs / 2.0, -cs / 2.0, cs, cs),
                     ui::icon("chevron.down", Ink::sub(), cs, devicePixelRatioF()), QRectF());
        p.restore();
        const QFont tf = Theme::system(11, QFont::DemiBold);
        const QString level = Habit::levelTitle(habit_.level);
        const QFontMetricsF tm(tf);
        // In a row 400 wide the chevron starts at 386. A level text 30 wide makes a tag of 46,
        // which starts at 386 - 12 - 46 = 328.
        const QRectF tag(chevron.left() - 12 - (tm.horizontalAdvance(level) + 16),
                         r.center().y() - (tm.height() + 6) / 2, tm.horizontalAdvance(level) + 16,
                         tm.height() + 6);
        p.setBrush(withAlpha(tint, 0.14));
        p.drawRoundedRect(tag, tag.height() / 2, tag.height() / 2);
        p.setPen(tint);
        p.setFont(tf);
        p.drawText(tag, Qt::AlignCenter, level);
        const QFont a = Theme::system(16, QFont::Bold), b = Theme::system(12.5);
        const QFontMetricsF am(a), bm(b);
        // Continuing that case, the text starts at 21 and has 328 - 12 - 21 = 295. The floor of 0
        // covers a row too narrow for any text, and longer titles and measures end in an ellipsis.
        const double x = 9 + 12, w = std::max(0.0, tag.left() - 12 - x);
        const double top = r.center().y() - (am.height() + 3 + bm.height()) / 2;
        p.setPen(Qt::white);
        p.setFont(a);
        p.drawText(QRectF(x, top, w, am.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   am.elidedText(habit_.title, Qt::ElideRight, w));
        p.setPen(Ink::sub());
        p.setFont(b);
        p.drawText(QRectF(x, top + am.height() + 3, w, bm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   bm.elidedText(habit_.measure, Qt::ElideRight, w));
    }

private:
    // A copy, so painting does not depend on the habit passed to the constructor staying alive.
    Habit habit_;
    MotionValue<double> turn_{0};  // the chevron's angle
};

// A stretch's one-tap button: play symbol and name on a faint capsule.
class StretchButton : public QAbstractButton {
public:
    StretchButton(const QString& name, QWidget* parent) : QAbstractButton(parent) {
        setText(name);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF fm(Theme::system(12.5, QFont::DemiBold));
        // The sum is left padding, symbol, gap, text and right padding. paintEvent() uses the same
        // numbers, and the fixed size policy makes this hint the real size, so a change in one
        // place needs the other.
        return QSize(int(std::ceil(12 + 13 + 6 + fm.horizontalAdvance(text()) + 12)),
                     int(std::ceil(fm.height() + 16)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::white, isDown() ? 0.16 : 0.10));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.drawPixmap(QRectF(12, r.center().y() - 6.5, 13, 13),
                     ui::icon("play.fill", Qt::white, 13, devicePixelRatioF()), QRectF());
        p.setPen(Qt::white);
        p.setFont(Theme::system(12.5, QFont::DemiBold));
        p.drawText(r.adjusted(12 + 13 + 6, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

QWidget* chips(const QString& title, const QStringList& items, const QColor& tint,
               QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(7);
    v->addWidget(plainLabel(title, Theme::system(12, QFont::DemiBold), Ink::sub(), w));
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    // All tags share one row that does not wrap; the stretch after them takes the spare width and
    // keeps them to the left.
    for (const QString& item : items)
        row->addWidget(new Tag(item, Theme::system(12.5, QFont::DemiBold), tint,
                               withAlpha(tint, 0.14), 10, 5, w));
    row->addStretch(1);
    v->addLayout(row);
    return w;
}

QWidget* section(const QString& title, const QString& text, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(plainLabel(title, Theme::system(12, QFont::DemiBold), Ink::sub(), w));
    v->addWidget(new Para(text, Theme::system(13.5), Qt::white, 2, w));
    return w;
}

QWidget* list(const QString& title, const QStringList& items, const QString& symbol,
              const QColor& tint, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    v->addWidget(plainLabel(title, Theme::system(12, QFont::DemiBold), Ink::sub(), w));
    for (const QString& item : items)
        v->addWidget(tintedRow(symbol, item, Theme::system(13), Qt::white, tint, w));
    return w;
}

}  // namespace

// Builds the header in every case and the content only for an open card. With `animate` set, the
// content's height starts out from `from`; otherwise that value is not used.
HabitCard::HabitCard(const Habit& habit, bool expanded, bool animate, double from,
                     const std::vector<PostureEntry>& entries, const Kit& kit,
                     std::function<void()> onToggle, std::function<void(const QString&)> onStretch,
                     QWidget* parent)
    : QWidget(parent), habit_(habit), expanded_(expanded) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(0);  // the gap under the header folds away with the content
    header_ = new Header(habit, expanded, animate, this);
    // The card does not fold itself here; it only reports the click, and an empty function is
    // allowed.
    connect(header_, &QAbstractButton::clicked, this, [onToggle] {
        if (onToggle) onToggle();
    });
    v->addWidget(header_);
    fold_ = new HeightHolder(this);
    fold_->setMinimumWidth(1);  // the content wraps to the card's width, whatever it would like
    v->addWidget(fold_);
    // A closed card ends here: no statistics are computed, and the lists of blocks and buttons
    // stay empty.
    if (!expanded) return;

    auto* body = new QWidget(this);
    auto* b = new QVBoxLayout(body);
    b->setContentsMargins(0, 14, 0, 0);
    b->setSpacing(14);
    // The statistics are made from all the entries handed in, not only from those behind the
    // habit's own measure.
    b->addWidget(numbers(HabitStats::make(habit.id, entries), Habit::levelTint(habit.level), body));
    b->addWidget(chips("짧아져 뭉치는 곳", habit.tight, Theme::red(), body));
    // Records the block's title in the order shown. Blocks added, moved or renamed need the same
    // change in this list.
    blocks_ << "짧아져 뭉치는 곳";
    // Some habits, such as the raised shoulder, name no strained muscles; the block and its title
    // are then both left out.
    if (!habit.strained.isEmpty()) {
        b->addWidget(chips("늘어나 지치는 곳", habit.strained, Theme::orange(), body));
        blocks_ << "늘어나 지치는 곳";
    }
    b->addWidget(section("왜 그럴까요", habit.why, body));
    b->addWidget(section("이렇게 풀어요", habit.release, body));
    b->addWidget(
        list("처방", HabitStats::prescription(habit.id), "cross.vial.fill", Theme::green(), body));
    b->addWidget(
        list("자리에서 바꿀 것", HabitStats::fixes(habit.id), "chair.fill", Theme::blue(), body));
    blocks_ << "왜 그럴까요"
            << "이렇게 풀어요"
            << "처방"
            << "자리에서 바꿀 것";
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // Ids the library does not know are dropped by resolve(), so they get no button and no place
    // in the list.
    for (const StretchCard& s : kit.resolve(habit.stretches)) {
        auto* button = new StretchButton(s.name, body);
        buttons_ << s.id;
        // The click comes long after the loop, when the resolved cards are gone, so the handler
        // keeps its own copy of the id.
        const QString id = s.id;
        connect(button, &QAbstractButton::clicked, this, [onStretch, id] {
            if (onStretch) onStretch(id);
        });
        row->addWidget(button);
    }
    row->addStretch(1);
    b->addLayout(row);
    // The content fades in while moving down from the top edge, and the card's height follows.
    fold_->setContent(body, kSpring, animate ? std::optional<double>(from) : std::nullopt);
    if (animate) arrive(body, -12, kSpring.response, kSpring.damping);
}

// Replaces the content with nothing, starting from the height given.
void HabitCard::foldFrom(double from) { fold_->setContent(nullptr, kSpring, from); }

// Makes one series with one bar for each day, in the order of the statistics, so today is the last
// bar.
BarChartData HabitCard::chartData(const HabitStats& stats, const QColor& tint) {
    BarChartData d;
    d.series = {{QStringLiteral("평균"), tint, tint.lighter(118)}};
    const Clock& c = clock();
    const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
    for (const HabitStats::Day& day : stats.daily) {
        // The weekday is taken from the clock's local date and written in Korean whatever the
        // system language is.
        d.categories.push_back(korean.toString(c.local(day.day).date(), QStringLiteral("ddd")));
        // A day without a measure becomes a bar of height 0, which keeps values and categories
        // paired. The inner list has one number because there is one series.
        d.values.push_back({day.value.value_or(0)});
    }
    return d;
}

// Puts the chart on the left and the figures on the right. Each figure has its own block, and a
// missing one leaves no gap or placeholder.
QWidget* HabitCard::numbers(const HabitStats& stats, const QColor& tint, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(18);
    auto* chart = new BarChart(w);
    chart->setFixedSize(260, 110);
    chart->setObjectName("habitChart");
    BarChartStyle style;
    style.corner = 4;
    chart->setStyle(style);
    // Every bar counts as emphasised, whatever index is asked about.
    chart->emphasised = [](int, std::optional<int>) { return true; };
    chart->setData(chartData(stats, tint));
    h->addWidget(chart, 0, Qt::AlignTop);

    const HabitNumbers n = HabitNumbers::of(stats);
    auto* col = new QVBoxLayout();
    col->setSpacing(10);
    if (n.thisWeek) {
        auto* block = new QVBoxLayout();
        block->setSpacing(2);
        block->addWidget(plainLabel("이번 주 평균", Theme::system(11.5), Ink::faint(), w));
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        line->addWidget(plainLabel(*n.thisWeek, Theme::rounded(16, QFont::Bold), Qt::white, w));
        if (n.lastWeek) {
            // Colour and arrow both follow the same flag: green and down for a smaller mean than
            // last week, orange and up for an equal or larger one.
            const QColor c = n.better ? Theme::green() : Theme::orange();
            line->addWidget(
                new SymbolView(n.better ? "arrow.down.right" : "arrow.up.right", c, 14, 14, w));
            line->addWidget(plainLabel(*n.lastWeek, Theme::system(12, QFont::DemiBold), c, w));
        }
        line->addStretch(1);
        block->addLayout(line);
        col->addLayout(block);
    }
    if (n.peak) {
        auto* block = new QVBoxLayout();
        block->setSpacing(2);
        block->addWidget(plainLabel("가장 심해지는 때", Theme::system(11.5), Ink::faint(), w));
        block->addWidget(plainLabel(*n.peak, Theme::rounded(16, QFont::Bold), Qt::white, w));
        col->addLayout(block);
    }
    // Takes the spare height so that the blocks stay at the top, beside the chart, also when only
    // one of them is present.
    col->addStretch(1);
    h->addLayout(col, 1);
    return w;
}

void HabitCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Ink::card());
    p.drawRoundedRect(QRectF(rect()), 22, 22);
}

}  // namespace sv::consult
