/*
 * Draws the home tiles and grows a clicked tile into a detail card, then fills that card from the
 * logs. HomeCardSurface and HomeCardHost never call each other: both react to PanelModel::changed,
 * and the tile leaves its frame and radius in the model's maps, where the host reads them as the
 * place to grow from and shrink back to. That is why a click records the frame before it asks the
 * model to open the card. The host runs three separate motions, for size, cover and detail, and
 * reads their values again whenever it places or paints. detailContent() wraps one card's builder
 * in a Live that follows the stores the builder reads.
 */
#include "home/HomeCards.h"

#include "system/Clock.h"
#include "focus/FocusCenter.h"
#include "home/Kit.h"
#include "posture/PostureLog.h"
#include "system/Timing.h"
#include "ui/BarChart.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Opacity.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"
#include "worklife/DayStrip.h"
#include "worklife/Insights.h"
#include "worklife/WorkLife.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace sv::home {

QString cardTitle(HomeCard card) {
    switch (card) {
        case HomeCard::posture:
            return u"오늘 바른 자세"_s;
        case HomeCard::alerts:
            return u"자세 알림"_s;
        case HomeCard::stretch:
            return u"스트레칭"_s;
        case HomeCard::worklife:
            return u"앉은 시간과 쉬는 시간"_s;
        case HomeCard::insights:
            return u"내 기록이 말해 주는 것"_s;
        case HomeCard::issues:
            return u"자주 흐트러진 자세"_s;
    }
    // The switch has no default, so a compiler can warn when a new card is left without a title; a
    // value outside the enum gets an empty string.
    return {};
}

// Without a focus center the facts keep their defaults and minutes is not assigned. Otherwise the
// counts are a snapshot taken now, while minutes stays a live query for whichever day is asked.
FocusFacts Sources::focusFacts() const {
    FocusFacts f;
    if (!focus) return f;
    // The callback can outlive the focus center, so it holds a guarded pointer and answers 0
    // minutes once the center is gone.
    QPointer<focus::FocusCenter> fc(focus);
    f.minutes = [fc](double day) { return fc ? fc->minutes(day) : 0.0; };
    f.today = focus->todayMinutes();
    const double now = Cal::current().now;
    using focus::WatchHabit;
    for (WatchHabit h : {WatchHabit::phone, WatchHabit::drowsy, WatchHabit::chinRest,
                         WatchHabit::mouth, WatchHabit::away, WatchHabit::posture})
        f.habitsToday += focus->habitCount(h, now);
    // Phone and drowsy are already part of habitsToday, so the three numbers must not be added up:
    // 2 phone, 1 drowsy and 1 posture give habitsToday 4, phoneToday 2 and drowsyToday 1.
    f.phoneToday = focus->habitCount(focus::WatchHabit::phone, now);
    f.drowsyToday = focus->habitCount(focus::WatchHabit::drowsy, now);
    return f;
}

// --- Surface.

namespace {

// Finds the nearest ancestor named kStage, starting above the widget itself. Either result is the
// widget's own window or one of its ancestors, which mapTo() in stageFrame() requires.
QWidget* stageOf(const QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (p->objectName() == QLatin1String(kStage)) return p;
    return w->window();
}

}  // namespace

HomeCardSurface::HomeCardSurface(HomeCard card, PanelModel& model, QWidget* content, double radius,
                                 QWidget* parent)
    : QWidget(parent), card_(card), model_(model), content_(content), radius_(radius) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    content->setParent(this);
    v->addWidget(content);
    // Hidden, not removed, while its card is open: the tile keeps its size.
    QSizePolicy keep = content->sizePolicy();
    // Without this the layout would give the hidden content no room, and the tile would collapse
    // while its card is open.
    keep.setRetainSizeWhenHidden(true);
    content->setSizePolicy(keep);
    setToolTip(u"눌러서 자세히 보기"_s);
    setCursor(Qt::PointingHandCursor);
    // The frame callback is set before the first sync(), which may already start a fade when the
    // tile is built while its card is open.
    contentShown_.onFrame([this] { showContent(); });
    connect(&model, &PanelModel::changed, this, &HomeCardSurface::sync);
    sync();
}

QRectF HomeCardSurface::stageFrame() const {
    const QWidget* stage = stageOf(this);
    return QRectF(QRect(mapTo(stage, QPoint(0, 0)), size()));
}

// A hidden tile has no dependable position, so its last recorded frame stays in the model for the
// card to shrink back to. The call from the constructor therefore does nothing, and showEvent()
// makes the first useful record.
void HomeCardSurface::record() {
    if (!isVisible()) return;
    model_.homeCardFrames[card_] = stageFrame();
    model_.homeCardRadius[card_] = radius_;
}

// Runs on each change of the model, whatever the cause, and also refreshes the recorded frame. The
// content hides just for this tile's own card; a different open card leaves it showing.
void HomeCardSurface::sync() {
    const bool hidden = model_.homeCard() == card_ && model_.homeCardOpen();
    const double target = hidden ? 0 : 1;
    // Compares the target and not the current value, so an unrelated change in the middle of a
    // fade does not start the fade again. While the card shrinks the model still names it, which
    // is how a close is told from a dismissal.
    if (contentShown_.target() != target) {
        // Fades with the card's grow and shrink; a dismissed card's tile shows again at once.
        if (hidden)
            contentShown_.to(0, HomeCardHost::kGrow);
        else if (model_.homeCard() == card_)
            contentShown_.to(1, HomeCardHost::kShrink);
        else
            contentShown_.jump(1);
    }
    record();
}

void HomeCardSurface::showContent() {
    // The motion may run slightly past its ends, so the value is held to the range that an opacity
    // accepts.
    const double o = std::clamp(contentShown_.value(), 0.0, 1.0);
    // Hidden, not just clear, at 0: its controls take no clicks and nothing paints.
    content_->setVisible(o > 0);
    setOpacity(content_, o);
}

// Paints just the surface, which is independent of the content's fade, so an empty tile shape
// remains in place while the card is open.
void HomeCardSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.fillPath(path, Ink::surface());
}

// Accepting the press makes this widget receive the matching release. Left unaccepted, it would
// pass on to the parent and the click would never complete here.
void HomeCardSurface::mousePressEvent(QMouseEvent* e) { e->accept(); }

void HomeCardSurface::mouseReleaseEvent(QMouseEvent* e) {
    // A release outside the tile opens nothing, so a press can be called off by dragging away.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        // An ancestor may have moved without moving the tile inside it.
        record();
        model_.openHomeCard(card_);
    }
}

void HomeCardSurface::moveEvent(QMoveEvent*) { record(); }
void HomeCardSurface::resizeEvent(QResizeEvent*) { record(); }

// Can run many times in a tile's life; the unique connection keeps repeated shows from stacking up
// calls to record(). It works because the slot is a member function, as Qt cannot compare lambdas.
void HomeCardSurface::showEvent(QShowEvent*) {
    // Scrolling moves the page, not the tile inside it: follow every scroll area above.
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p))
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                    &HomeCardSurface::record, Qt::UniqueConnection);
    record();
}

// --- Host.

HomeCardHost::Geometry HomeCardHost::geometry(QSizeF area, std::optional<QRectF> recorded,
                                              std::optional<double> radius) {
    // The full card leaves 26 at the left and right, 40 above and 24 below, and is never under 200
    // a side. An area of 1000 by 800 gives a card of 948 by 736 at (26, 40).
    Geometry g;
    const double w = std::max(area.width() - 52, 200.0);
    const double h = std::max(area.height() - 64, 200.0);
    g.full = QRectF(26, 40, w, h);
    // With no recorded tile the card grows from the middle 40 percent of the full rectangle: for
    // 948 by 736 at (26, 40) that is 379.2 by 294.4 at (310.4, 260.8).
    g.start = recorded ? *recorded : g.full.adjusted(0.3 * w, 0.3 * h, -0.3 * w, -0.3 * h);
    g.startRadius = radius.value_or(22);
    return g;
}

namespace {

// Builds the header, which stays put, above a scrolling body. The result is laid out at the card's
// full size by placeDetail(), so nothing in it reflows while the card grows.
QWidget* detailFrame(HomeCard card, const Sources& s, QWidget* parent) {
    auto* frame = new QWidget(parent);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* header = new QWidget(frame);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(28, 24, 28, 14);
    h->addWidget(plainLabel(cardTitle(card), Theme::rounded(26), Qt::white, header));
    h->addStretch(1);
    // The button's callback guards the model with a QPointer and does not hold the Sources
    // reference, which may be gone by the time of a click.
    QPointer<PanelModel> model(&s.model);
    h->addWidget(new CircleIconButton(
        u"xmark"_s,
        [model] {
            if (model) model->closeHomeCard();
        },
        36, Qt::white, withAlpha(Qt::white, 0.10), header));
    v->addWidget(header);
    auto* scroll = new QScrollArea(frame);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body takes the viewport's width, which lets wrapped labels break to fit; the horizontal
    // bar is off, so content wider than that would be cut.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    // A thin indicator in the card's own ink rather than the desktop's light bar.
    scroll->setStyleSheet(
        u"QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,60); border-radius: 2px; "
        "min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"_s);
    auto* body = new QWidget();
    body->setAutoFillBackground(false);
    auto* bv = new QVBoxLayout(body);
    bv->setContentsMargins(28, 0, 28, 28);
    bv->addWidget(detailContent(card, s, body));
    // Takes up the spare height, so that a short detail stays at the top and is not spread over
    // the card.
    bv->addStretch(1);
    scroll->setWidget(body);
    // QScrollArea::setWidget() turns the background fill on, so it has to be switched off again
    // after that call for the card's surface to show through.
    body->setAutoFillBackground(false);
    v->addWidget(scroll, 1);
    return frame;
}

}  // namespace

// The flags are read from the model and the motions start at rest on the matching end. The motions
// are initialised from open_ and coverOn_, so those two must stay declared before them in the
// class.
HomeCardHost::HomeCardHost(HomeCard card, const Sources& sources, QWidget* parent)
    : QWidget(parent),
      card_(card),
      sources_(sources),
      open_(sources.model.homeCardOpen()),
      coverOn_(sources.model.homeCardCover()),
      grow_(open_ ? 1 : 0),
      cover_(coverOn_ ? 1 : 0),
      shown_(open_ ? 1 : 0) {
    setAttribute(Qt::WA_NoSystemBackground);
    clip_ = new QWidget(this);
    detail_ = detailFrame(card, sources_, clip_);
    grow_.onFrame([this] { place(); });
    cover_.onFrame([this] { update(); });
    shown_.onFrame([this] { placeDetail(); });
    // Open, the card holds the keyboard over the dimmed page; Escape closes it as a click does.
    hold_ = new sheet::KeyboardHold(
        this, [this] { return open_; }, [this] { sources_.model.closeHomeCard(); });
    connect(&sources_.model, &PanelModel::changed, this, &HomeCardHost::sync);
    // Takes the parent's size before the first placement. The host does not watch its parent, so
    // whoever resizes the page area must resize the host as well.
    if (parent) setGeometry(parent->rect());
    // Comes after clip_, detail_ and hold_ are made, because sync() and the placing it triggers
    // use all three.
    sync();
    // First drawn on the tile, then grown at the next turn.
    QPointer<PanelModel> model(&sources_.model);
    // Waiting a turn lets the host appear at the tile's size first; expanding here at once would
    // leave no starting state to grow from.
    later(
        0,
        [model] {
            if (model) model->expandHomeCard();
        },
        this);
}

HomeCardHost::~HomeCardHost() = default;

// Leaves room for a fifth of overshoot at either end, so a spring can carry the rectangle a little
// past its goal. Users that need a fraction, such as the radius and the dimming, clamp it again to
// 0 to 1.
double HomeCardHost::progress() const { return std::clamp(grow_.value(), -0.2, 1.2); }

// Works out the rectangle anew from the model's latest record on each call, so if the tile moves
// while its card is open, the card shrinks to the new place.
QRectF HomeCardHost::cardRect() const {
    auto& m = sources_.model;
    std::optional<QRectF> rec;
    std::optional<double> rad;
    if (auto it = m.homeCardFrames.find(card_); it != m.homeCardFrames.end()) rec = it->second;
    if (auto it = m.homeCardRadius.find(card_); it != m.homeCardRadius.end()) rad = it->second;
    const Geometry g = geometry(size(), rec, rad);
    const double t = progress();
    // A straight blend from start to full: a left edge going from 310 to 26 stands at 239 when t
    // is 0.25. The width and height are kept at 1 or more, since overshoot below 0 could otherwise
    // turn a small tile's size negative.
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return QRectF(mix(g.start.x(), g.full.x()), mix(g.start.y(), g.full.y()),
                  std::max(1.0, mix(g.start.width(), g.full.width())),
                  std::max(1.0, mix(g.start.height(), g.full.height())));
}

// Goes from the tile's radius, or 22 if none is recorded, to 28 at full size; halfway from 22 it
// is 25.
double HomeCardHost::cardRadius() const {
    auto& m = sources_.model;
    double r0 = 22;
    if (auto it = m.homeCardRadius.find(card_); it != m.homeCardRadius.end()) r0 = it->second;
    return r0 + (28 - r0) * std::clamp(progress(), 0.0, 1.0);
}

// The model can signal for reasons that have nothing to do with this card, so the open and cover
// flags are compared with the last ones seen and a motion starts just when its flag flips.
// Placement runs each time, because the tile's frame may have changed.
void HomeCardHost::sync() {
    auto& m = sources_.model;
    const bool open = m.homeCardOpen();
    if (open != open_) {
        open_ = open;
        if (open)
            hold_->enter();
        else
            hold_->leave();
        // A closing card is still named by the model until it has shrunk; no named card means it
        // was dismissed and there is nothing left to animate.
        if (!m.homeCard()) {
            // Dismissed: no motion, the host goes with the page.
            grow_.jump(0);
            shown_.jump(0);
        } else {
            // The motion sets off from wherever the card stands, so closing it halfway through its
            // growth turns it back from there.
            grow_.to(open ? 1 : 0, open ? kGrow : kShrink);
            shown_.to(open ? 1 : 0, open ? kDetailIn : kDetailOut);
        }
    }
    if (m.homeCardCover() != coverOn_) {
        coverOn_ = m.homeCardCover();
        // The cover comes on at once, so the card is solid from its first frame, and goes off
        // late, when the shrinking card has nearly reached its tile.
        cover_.to(coverOn_ ? 1 : 0, coverOn_ ? Anim::none() : kCoverOff);
    }
    // Once the card is closing its buttons must not take clicks; presses over it fall through to
    // the host instead.
    clip_->setAttribute(Qt::WA_TransparentForMouseEvents, !open);
    place();
}

// Gives the clip widget the card's rectangle and shape, then moves the detail inside it. It runs
// on each frame of the growth, on a resize and on each sync().
void HomeCardHost::place() {
    const QRectF r = cardRect();
    // Rounds outward to whole pixels, so the clip is never smaller than the painted card. The mask
    // below starts at (0, 0) because a widget's mask is in its own coordinates.
    const QRect ri = r.toAlignedRect();
    clip_->setGeometry(ri);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, ri.width(), ri.height()), cardRadius(), cardRadius());
    // A region has hard pixel edges; the smooth corner comes from the surface that paintEvent()
    // draws underneath with antialiasing.
    clip_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    placeDetail();
    update();
}

void HomeCardHost::placeDetail() {
    // The detail lays itself out at the full size; the card's frame cuts it.
    const Geometry g = geometry(size(), std::nullopt, std::nullopt);
    const double o = detailOpacity();
    // Positions are relative to the clip widget, so the detail travels with the card's top left
    // corner. The offset runs from 14 down to 0 as it fades in: at an opacity of 0.5 it sits 7
    // lower.
    detail_->setGeometry(0, int(std::lround(14 * (1 - o))), int(g.full.width()),
                         int(g.full.height()));
    // At 0 the detail is hidden outright, so its controls cannot be clicked or reached by the
    // keyboard.
    detail_->setVisible(o > 0);
    setOpacity(detail_, o);
}

void HomeCardHost::resizeEvent(QResizeEvent*) { place(); }

// Paints the dimming, the shadow and the surface in that order, beneath the child widgets. The
// detail is not drawn here.
void HomeCardHost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = std::clamp(progress(), 0.0, 1.0);
    // The dimming follows the growth and not the cover, so it is drawn before the early return:
    // black at 0.25 when the card is halfway, 0.5 at full size.
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(0.5 * t)));
    const double cover = coverOpacity();
    if (cover <= 0) return;
    const QRectF r = cardRect();
    const double radius = cardRadius();
    p.setOpacity(cover);
    // A soft shadow: a few widening layers under the card.
    for (int i = 6; i >= 1; --i) {
        // Layers reach 30 down to 5 beyond the card, each at about 0.054 alpha when fully open.
        // They overlap, so the shadow is darkest near the card, where all six add up to roughly
        // 0.28, and thins out with distance.
        QPainterPath s;
        const double grow = i * 5.0;
        s.addRoundedRect(r.translated(0, 14).adjusted(-grow, -grow, grow, grow), radius + grow,
                         radius + grow);
        p.fillPath(s, QColor::fromRgbF(0, 0, 0, float(0.45 * t * 0.12)));
    }
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    // Painted last, so it covers the part of the shadow lying under the card.
    p.fillPath(path, Ink::surface());
}

// Receives presses on the dimmed page, and also those inside the card that no child accepts, since
// Qt hands an ignored press up to the parent. Accepting it keeps the press from reaching the page
// behind.
void HomeCardHost::mousePressEvent(QMouseEvent* e) {
    e->accept();
    sources_.model.closeHomeCard();
}

// --- Detail contents.

namespace {

QFont sys(double size, QFont::Weight w = QFont::Normal) { return Theme::system(size, w); }

QWidget* fixedWidth(QWidget* w, int width) {
    w->setFixedWidth(width);
    return w;
}

QWidget* issueLabel(IssueKind k, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    auto* icon = new QLabel(w);
    icon->setPixmap(ui::icon(symbol(k), Theme::coral(), 14, 2));
    icon->setFixedSize(16, 16);
    h->addWidget(icon);
    h->addWidget(plainLabel(title(k), sys(12.5, QFont::DemiBold), Theme::coral(), w));
    return w;
}

QWidget* listPanel(QWidget* parent, double radius = 18) {
    auto* p = new Surface(withAlpha(Qt::white, 0.05), radius, parent);
    return p;
}

// Turns the computed figures into widgets. The home:: prefix in the call is needed: inside this
// unnamed namespace the plain name finds this function, which hides the one that does the sums.
void postureDetail(QVBoxLayout* v, QWidget* owner, const Sources& s) {
    const Cal cal = s.cal();
    const auto d = home::postureDetail(s.log.since(cal.now - kLookBack), cal);
    v->setSpacing(14);
    v->addWidget(statRow(d.stats, owner));
    v->addWidget(block(u"시간대별 · 막대에 마우스를 올리면 자세히 보여요"_s,
                       hourlyChart(s.log, cal.now, nullptr), owner));
    auto* rows = new QWidget();
    auto* rv = vbox(rows, 9);
    for (const auto& m : d.metrics) {
        auto* note = plainLabel(m.note, sys(11.5), Ink::faint(), rows);
        note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A fixed width for the note keeps the values to its left lined up from row to row,
        // whatever the note's length.
        note->setFixedWidth(130);
        auto* line = new QWidget(rows);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(plainLabel(m.title, sys(13.5), Qt::white, line));
        h->addStretch(1);
        h->addWidget(plainLabel(m.value, Theme::rounded(14), Qt::white, line));
        note->setParent(line);
        h->addWidget(note);
        rv->addWidget(line);
    }
    v->addWidget(block(u"오늘 평균 수치(학습한 바른 자세와 비교)"_s, rows, owner));
}

void alertsDetail(QVBoxLayout* v, QWidget* owner, const Sources& s) {
    const Cal cal = s.cal();
    const auto d = home::alertsDetail(s.log.since(cal.now - kLookBack), cal);
    v->setSpacing(14);
    auto* chart = new BarChart();
    BarChartData data;
    data.series = {{u"알림"_s, Theme::red().darker(115), Theme::red()}};
    // Each day supplies one entry to all three lists, so they stay the same length; weekdays must
    // hold at least as many items as days. A day with no alerts gets an empty annotation in place
    // of a 0.
    for (size_t i = 0; i < d.days.size(); ++i) {
        data.categories.push_back(d.weekdays[i]);
        data.values.push_back({double(d.days[i].alerts)});
        data.annotations.push_back(d.days[i].alerts > 0 ? QString::number(d.days[i].alerts)
                                                        : QString());
    }
    BarChartStyle style;
    style.corner = 5;
    style.annotationColor = Ink::sub();
    chart->setStyle(style);
    chart->setData(std::move(data));
    chart->setFixedHeight(140);
    v->addWidget(block(u"최근 7일 알림"_s, chart, owner));
    auto* list = new QWidget();
    auto* lv = vbox(list, 8);
    if (d.rows.empty())
        lv->addWidget(plainLabel(u"오늘은 알림이 없었어요"_s, sys(13), Ink::sub(), list));
    for (const auto& r : d.rows) {
        std::vector<QWidget*> parts = {
            fixedWidth(plainLabel(r.time, sys(12.5), Ink::sub(), list), 70)};
        for (IssueKind k : r.issues) parts.push_back(issueLabel(k, list));
        // The null entry stands for the stretch in the row. A row with two issues and a forward
        // text becomes time, issue, issue, gap, text, which pushes the text to the right edge.
        parts.push_back(nullptr);
        if (!r.forward.isEmpty())
            parts.push_back(plainLabel(r.forward, sys(12), Ink::faint(), list));
        auto* line = new QWidget(list);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        for (QWidget* p : parts) {
            if (p)
                p->setParent(line), h->addWidget(p);
            else
                h->addStretch(1);
        }
        lv->addWidget(line);
    }
    v->addWidget(block(d.todayTitle, list, owner));
}

// Reads the stored stretches directly, without the kLookBack window that the posture and alert
// details apply.
void stretchDetail(QVBoxLayout* v, QWidget* owner, const Sources& s) {
    const auto d = home::stretchDetail(s.log.stretches(), s.cal(), s.stretchName);
    v->setSpacing(14);
    v->addWidget(statRow(d.stats, owner));
    auto* list = new QWidget();
    auto* lv = vbox(list, 8);
    if (d.rows.empty())
        lv->addWidget(plainLabel(u"아직 마친 스트레칭이 없어요"_s, sys(13), Ink::sub(), list));
    for (const auto& r : d.rows) {
        auto* line = new QWidget(list);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        h->addWidget(fixedWidth(plainLabel(r.time, sys(12), Ink::sub(), line), 160));
        auto* names = plainLabel(r.names, sys(13, QFont::Medium), Qt::white, line);
        // Ignoring the label's own width hint stops a long list of names from widening the row
        // past the card; the label just gets the space that is left over.
        names->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        h->addWidget(names, 1);
        if (!r.accuracy.isEmpty())
            h->addWidget(plainLabel(r.accuracy, sys(12, QFont::DemiBold), Theme::green(), line));
        lv->addWidget(line);
    }
    v->addWidget(block(u"최근 기록"_s, list, owner));
    PillButtonStyle style;
    style.tint = Theme::coral();
    style.height = 42;
    auto* start = new PillButton(u"추천 루틴 시작"_s, style, owner);
    start->setFixedWidth(180);
    QPointer<PanelModel> model(&s.model);
    // The button is also the connection's context object, so the connection ends when a rebuild of
    // the content deletes the button.
    QObject::connect(start, &QAbstractButton::clicked, start, [model] {
        if (!model) return;
        // Dismissed and not closed, so no shrinking motion plays while the routine begins. With no
        // routine set, the button just puts the card away.
        model->dismissHomeCard();
        if (model->routine) model->start(model->routine);
    });
    v->addWidget(start, 0, Qt::AlignLeft);
}

void worklifeDetail(QVBoxLayout* v, QWidget* owner, const Sources& s) {
    const Cal cal = s.cal();
    const WorkDay today = s.work.today();
    // The focus center is optional; without one the day counts as 0 focused minutes.
    const double focus = s.focus ? s.focus->todayMinutes() : 0;
    const auto d = workDetail(today, s.work.days(), s.log.since(cal.now - kLookBack), focus, cal);
    v->setSpacing(14);
    v->addWidget(statRow(d.first, owner));
    auto* strip = new DayStrip();
    strip->setSpans(today.spans);
    QPointer<PostureLog> log(&s.log);
    // The strip gets today's spans as a fixed copy but asks for posture entries through this
    // callback, so each call sees the log as it is then, and an empty span once the log is gone.
    strip->entries = [log]() -> std::span<const PostureEntry> {
        if (!log) return {};
        return log->since(clock().now() - kLookBack);
    };
    v->addWidget(block(u"오늘 하루"_s, strip, owner));
    auto* list = new QWidget();
    auto* lv = vbox(list, 8);
    if (d.spans.empty())
        lv->addWidget(plainLabel(u"오늘은 아직 기록이 없어요"_s, sys(13), Ink::sub(), list));
    for (const auto& r : d.spans) {
        auto* line = new QWidget(list);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        h->addWidget(plainLabel(r.times, sys(13), Qt::white, line));
        h->addStretch(1);
        if (!r.shareText.isEmpty())
            h->addWidget(plainLabel(r.shareText, sys(12), r.shareColor, line));
        auto* len = plainLabel(r.length, sys(13, QFont::Bold), Qt::white, line);
        len->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Equal widths with right alignment make the lengths read as one column.
        h->addWidget(fixedWidth(len, 90));
        lv->addWidget(line);
    }
    v->addWidget(block(u"앉아 있던 구간"_s, list, owner));
    v->addWidget(statRow(d.second, owner));
}

// Takes over the widgets in lines by giving them a new parent, so callers may create them with
// none. The symbol is held to the top, beside the first line, when the text runs to several lines.
QWidget* iconPanel(const QString& sym, const QColor& tint, const std::vector<QWidget*>& lines,
                   QWidget* parent) {
    auto* p = listPanel(parent);
    auto* h = new QHBoxLayout(p);
    h->setContentsMargins(16, 16, 16, 16);
    h->setSpacing(14);
    h->addWidget(new SymbolView(sym, tint, 18, withAlpha(tint, 0.15), 38, p), 0, Qt::AlignTop);
    auto* col = new QWidget(p);
    auto* cv = vbox(col, 5);
    for (QWidget* l : lines) l->setParent(col), cv->addWidget(l);
    h->addWidget(col, 1);
    return p;
}

void insightsDetail(QVBoxLayout* v, QWidget* owner, const Sources& s) {
    v->setSpacing(12);
    const auto lines = Insights::lines(s.work, s.log);
    if (lines.empty()) {
        v->addWidget(
            fitted(plainLabel(u"앉은 시간과 자세 확인이 며칠 쌓이면 여기에 엮어서 알려 드려요."_s,
                              sys(13.5), Ink::sub(), owner, true)));
        return;
    }
    for (const auto& l : lines) {
        // These labels are made without a parent; iconPanel() below adopts them, so each one must
        // be passed on to it.
        std::vector<QWidget*> parts = {
            fitted(plainLabel(l.text, sys(14.5, QFont::DemiBold), Qt::white, nullptr, true))};
        if (l.detail)
            parts.push_back(fitted(plainLabel(*l.detail, sys(13), Ink::sub(), nullptr, true)));
        v->addWidget(iconPanel(l.symbol, Theme::blue(), parts, owner));
    }
}

void issuesDetail(QVBoxLayout* v, QWidget* owner, const Sources& s) {
    v->setSpacing(12);
    // One row for each kind of issue found within the kLookBack window, with its counts and how to
    // correct it.
    const auto rows = issueDetail(s.log.since(clock().now() - kLookBack), s.cal());
    if (rows.empty())
        v->addWidget(plainLabel(u"아직 알림 기록이 없어요"_s, sys(13.5), Ink::sub(), owner));
    for (const auto& r : rows)
        v->addWidget(iconPanel(
            symbol(r.kind), Theme::coral(),
            {plainLabel(title(r.kind), sys(15, QFont::Bold), Qt::white, nullptr),
             plainLabel(r.counts, sys(12.5), Ink::sub(), nullptr),
             fitted(plainLabel(u"고치는 법: "_s + fix(r.kind), sys(13), Qt::white, nullptr, true))},
            owner));
    PillButtonStyle style;
    style.tint = withAlpha(Qt::white, 0.12);
    style.height = 40;
    auto* link = new PillButton(u"건강코치에서 원인과 푸는 법 보기"_s, style, owner);
    link->setLabelFont(Theme::system(13, QFont::DemiBold));
    link->setFixedWidth(240);
    QPointer<PanelModel> model(&s.model);
    QObject::connect(link, &QAbstractButton::clicked, link, [model] {
        if (!model) return;
        // The page changes only once the card has shrunk and gone.
        model->closeHomeCard([model] {
            // This runs after the shrink and not during the click, so the model has to be checked
            // a second time.
            if (model) model->setPage(panel::Page::doctor);
        });
    });
    v->addWidget(link, 0, Qt::AlignLeft);
}

}  // namespace

// The builder runs again whenever the content is refreshed, so it captures the card and its own
// copy of Sources by value; a reference to the parameter would dangle after this function returns.
QWidget* detailContent(HomeCard card, const Sources& s, QWidget* parent) {
    auto* live = new Live(
        [card, s](QVBoxLayout* v, QWidget* owner) {
            switch (card) {
                case HomeCard::posture:
                    postureDetail(v, owner, s);
                    break;
                case HomeCard::alerts:
                    alertsDetail(v, owner, s);
                    break;
                case HomeCard::stretch:
                    stretchDetail(v, owner, s);
                    break;
                case HomeCard::worklife:
                    worklifeDetail(v, owner, s);
                    break;
                case HomeCard::insights:
                    insightsDetail(v, owner, s);
                    break;
                case HomeCard::issues:
                    issuesDetail(v, owner, s);
                    break;
            }
        },
        parent);
    live->follow(&s.log);
    // All six details read the posture log, but just these two also read s.work. A detail that
    // starts to use another store needs a follow() for it here, or it will show old figures.
    if (card == HomeCard::worklife || card == HomeCard::insights) live->follow(&s.work);
    return live;
}

// Builds the bars once from the log as it is now, for the day given. Entries are fetched from
// kLookBack ago onward, so a day before that window has nothing to draw.
BarChart* hourlyChart(PostureLog& log, double day, QWidget* parent) {
    auto* chart = new BarChart(parent);
    const Cal cal = Cal::current();
    const auto bins = hourly(log.since(cal.now - kLookBack), cal, day);
    const HourlyView view = hourlyView(bins);
    BarChartData data;
    data.series = {{u"바른 자세"_s, Theme::green(), Theme::green()},
                   {u"알림"_s, Theme::red(), Theme::red()}};
    data.categories = view.labels;
    // Values go in the order of the series above, good first and alerts second: an hour with 12
    // good checks and 3 alerts becomes {12, 3}. Swapping one without the other would swap the
    // colours.
    for (const auto& b : view.shown) data.values.push_back({double(b.good), double(b.bad)});
    BarChartStyle style;
    style.barWidth = 0.7;
    style.corner = 3;
    style.dimmed = 0.4;
    style.legend = true;
    const auto axis = view.axis;
    // Axis labels come from a list of their own, apart from the categories. An index outside it
    // gives an empty label.
    style.xLabel = [axis](int i) {
        return i >= 0 && size_t(i) < axis.size() ? axis[size_t(i)] : QString();
    };
    chart->setStyle(style);
    chart->setData(std::move(data));
    QPointer<PostureLog> weak(&log);
    const auto shown = view.shown;
    // The index refers to the bars as drawn, so a copy of them is kept, while the entries are read
    // from the log at hover time. A vanished log or an index out of range shows no tip.
    chart->tooltip = [weak, shown, day](int i) -> std::optional<ChartTip> {
        if (!weak || i < 0 || size_t(i) >= shown.size()) return std::nullopt;
        const auto lines = hourTip(weak->since(clock().now() - kLookBack), Cal::current(), day, shown[size_t(i)]);
        ChartTip tip;
        // Styles go by position: the first line is a bold heading and the third is coral, so a
        // change in the order of hourTip()'s lines must be matched here.
        for (size_t k = 0; k < lines.size(); ++k)
            tip.lines.push_back({lines[k],
                                 k == 0 ? Theme::system(12, QFont::Bold) : Theme::system(11.5),
                                 k == 2 ? Theme::coral() : QColor(Qt::white)});
        return tip;
    };
    chart->setFixedHeight(190);
    return chart;
}

}  // namespace sv::home
