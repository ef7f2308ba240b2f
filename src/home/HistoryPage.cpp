/*
 * Builds the report page: summary cards, a seven-day bar chart and a body with the chosen day's
 * hours, sitting times and latest stretches. Changes in the log or work data, or a new day, lead
 * to rebuild, which refills the chart in place and builds the body anew; clicks on a bar or a
 * stretch row go to select and toggleStretch. Since body widgets are replaced each time, the
 * selected day, the open record and the running springs are kept in the page. Pictures of the old
 * widgets are taken before a rebuild and fade over the new ones.
 */
#include "home/HistoryPage.h"

#include "system/Clock.h"
#include "focus/FocusCenter.h"
#include "panel/PageTitle.h"
#include "posture/PostureLog.h"
#include "system/Fmt.h"
#include "ui/BarChart.h"
#include "ui/DayWatch.h"
#include "ui/Fade.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Theme.h"
#include "worklife/SittingChart.h"
#include "worklife/WorkLife.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <cmath>

using namespace Qt::StringLiterals;

namespace sv::home {

namespace {

QFont sys(double size, QFont::Weight w = QFont::Normal) { return Theme::system(size, w); }

// The content may arrive without a parent; it is handed to the surface, which then owns it.
QWidget* card(const QString& title, QWidget* content, QWidget* parent) {
    auto* p = new Surface(Ink::card(), 24, parent);
    auto* v = vbox(p, 14, 22);
    v->addWidget(plainLabel(title, sys(16, QFont::Bold), Qt::white, p));
    content->setParent(p);
    v->addWidget(content);
    return p;
}

// The icon is placed by hand in the label's 22 pixel left margin, outside any layout: 18 pixels of
// icon and 4 of gap before the title.
QWidget* header(const QString& sym, const QString& title, const QColor& color, QWidget* parent) {
    auto* w = plainLabel(title, sys(14, QFont::Bold), color, parent);
    w->setContentsMargins(22, 0, 0, 0);
    auto* icon = new QLabel(w);
    icon->setPixmap(ui::icon(sym, color, 16, 2));
    icon->setGeometry(0, 1, 18, 18);
    return w;
}

// One stretch record; a click opens it to show its stretches.
// The chevron, turned by how open its row stands.
class Chevron : public QWidget {
public:
    explicit Chevron(QWidget* parent) : QWidget(parent) {
        pixmap_ = ui::icon(u"chevron.down"_s, Ink::sub(), 11, 2);
        // The size is in device-independent pixels, so a pixmap made for a dense screen does not
        // make the widget larger.
        setFixedSize(pixmap_.deviceIndependentSize().toSize());
    }
    void setTurn(double t) {
        if (t == turn_) return;
        turn_ = t;
        update();
    }
    double turn() const { return turn_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Rotation works around the origin, so the origin is moved to the centre and back again. A
        // turn of 0.5 gives 90 degrees, and 1 points the chevron up.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(180 * turn_);
        p.translate(-width() / 2.0, -height() / 2.0);
        p.drawPixmap(0, 0, pixmap_);
    }

private:
    QPixmap pixmap_;
    double turn_ = 0;
};

// The tiles are decided once, in the constructor; after that the row only follows its spring,
// which sets its height, chevron and fill. The spring is held by reference and belongs to the
// page, so that a replacement row can carry on from the same position.
class StretchRow : public Surface {
public:
    StretchRow(const StretchEntry& r, bool open, const Sources& s, std::function<void()> toggle,
               MotionValue<double>& openness, QWidget* parent)
        : Surface(Qt::transparent, 12, parent),
          toggle_(std::move(toggle)),
          open_(open),
          openness_(openness) {
        setObjectName(u"stretch-row"_s);
        // The record's time identifies the row: toggleStretch uses it to match an old row with the
        // one that replaces it.
        setProperty("t", r.t);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        // With a fixed vertical policy the layout gives the row exactly the height of sizeHint,
        // which is what animates it.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The content keeps its full height at the top; the row uncovers or cuts it off.
        content_ = new QWidget(this);
        auto* v = new QVBoxLayout(content_);
        v->setContentsMargins(12, 9, 12, 9);
        v->setSpacing(10);
        auto* head = new QWidget(content_);
        head_ = head;
        auto* h = new QHBoxLayout(head);
        h->setContentsMargins(0, 0, 0, 0);
        auto* when = plainLabel(Fmt::full(r.t), sys(12.5), Ink::sub(), head);
        when->setFixedWidth(170);
        h->addWidget(when);
        auto* names =
            plainLabel(joinedNames(r.ids, s.stretchName), sys(13, QFont::Medium), Qt::white, head);
        // An ignored width lets a long list of names take the space left over without widening the
        // row.
        names->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        h->addWidget(names, 1);
        // A missing or non-finite accuracy leaves the label out.
        if (r.accuracy && std::isfinite(*r.accuracy))
            h->addWidget(plainLabel(u"정확도 "_s + percentText(*r.accuracy),
                                    sys(12, QFont::DemiBold), Theme::green(), head));
        auto* dur = plainLabel(stretchDuration(r.seconds), sys(12), Ink::sub(), head);
        dur->setFixedWidth(70);
        dur->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(dur);
        chevron_ = new Chevron(head);
        h->addWidget(chevron_);
        v->addWidget(head);
        // A closing row keeps its tiles' room (their picture fades over it) until it is shut.
        if (open || openness.value() > 0.001) {
            // A row at rest and shut gets no tiles, so its full height is just that of its
            // heading.
            auto* tiles = new QWidget(content_);
            tiles->setObjectName(u"tiles"_s);
            auto* th = new QHBoxLayout(tiles);
            th->setContentsMargins(0, 0, 0, 0);
            th->setSpacing(10);
            for (const QString& id : r.ids) {
                // An id without a known name gets no tile.
                const auto name = s.stretchName ? s.stretchName(id) : std::nullopt;
                if (!name) continue;
                auto* tile = new QWidget(tiles);
                tile->setFixedWidth(130);
                auto* tv = vbox(tile, 6);
                if (s.stretchFigure)
                    if (QWidget* fig = s.stretchFigure(id, tile)) {
                        fig->setFixedHeight(90);
                        tv->addWidget(fig);
                    }
                tv->addWidget(plainLabel(*name, sys(12.5, QFont::DemiBold), Qt::white, tile));
                if (s.stretchInfo)
                    tv->addWidget(plainLabel(s.stretchInfo(id), sys(11.5), Ink::sub(), tile));
                th->addWidget(tile);
            }
            th->addStretch(1);
            v->addWidget(tiles);
            if (!open) {
                // A hidden widget normally gives up its place in a layout. Without this the full
                // height would drop to the heading at once and the row would snap shut instead of
                // gliding.
                QSizePolicy keep = tiles->sizePolicy();
                keep.setRetainSizeWhenHidden(true);
                tiles->setSizePolicy(keep);
                tiles->hide();
            }
        }
        // The spring outlives the row, so its callback has to check that the row still exists.
        QPointer<StretchRow> self(this);
        openness.onFrame([self] {
            if (self) self->follow();
        });
        follow();
    }
    double turn() const { return chevron_->turn(); }

    // As tall as the row stands open: from the heading alone to the whole content.
    QSize sizeHint() const override {
        const QSize full = content_->sizeHint();
        const QMargins m = content_->layout()->contentsMargins();
        // With a 20 pixel heading, shut is 9 + 20 + 9 = 38; if the full content is 188 high, an
        // openness of 0.5 gives 38 + 75 = 113. Values below 0 are held at 0, while values above 1
        // may stretch the row a little past its content.
        const int shut = m.top() + head_->sizeHint().height() + m.bottom();
        const double o = std::max(0.0, openness_.value());
        return {full.width(), int(std::lround(shut + o * (full.height() - shut)))};
    }
    // The zero height puts no floor under a row that is closing; the width still comes from the
    // content.
    QSize minimumSizeHint() const override { return {content_->minimumSizeHint().width(), 0}; }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The content is not in a layout of the row, so it is sized here. It is never made shorter
        // than its own hint: the row's edge cuts it off rather than squeezing the tiles.
        content_->setGeometry(0, 0, width(), std::max(content_->sizeHint().height(), height()));
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter) hovered_ = true, follow();
        if (e->type() == QEvent::HoverLeave) hovered_ = false, follow();
        return Surface::event(e);
    }
    // Accepting the press makes this row receive the matching release.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Letting go outside the row cancels the click.
        if (rect().contains(e->position().toPoint()) && toggle_) {
            // The call goes through a copy, because destroying this row would destroy toggle_
            // while it was still running.
            auto t = toggle_;
            t();  // may rebuild the list, this row included
        }
    }

private:
    // The chevron and the fill follow how open the row stands; a hovered row is lit at once.
    void follow() {
        // Only the fill needs the clamped value, since it becomes an opacity; the chevron may
        // swing past its end with the spring. Half open gives a fill of 0.03, and hovering gives
        // the full 0.06.
        const double o = std::clamp(openness_.value(), 0.0, 1.0);
        chevron_->setTurn(openness_.value());
        setFill(withAlpha(Qt::white, 0.06 * (hovered_ ? 1.0 : o)));
        // Asks the layout to read sizeHint again, and only when the height in whole pixels has
        // changed.
        if (sizeHint().height() != height()) updateGeometry();
    }
    std::function<void()> toggle_;
    bool open_;
    bool hovered_ = false;
    MotionValue<double>& openness_;
    Chevron* chevron_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* head_ = nullptr;
};

}  // namespace

// Fills two columns row by row: item 3 goes to row 1, column 1. An odd count leaves the last
// right-hand cell empty.
QWidget* summaryStats(const std::vector<Stat>& items, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(16);
    g->setVerticalSpacing(14);
    for (size_t i = 0; i < items.size(); ++i) {
        auto* cell = new QWidget(w);
        auto* v = vbox(cell, 3);
        auto* value = plainLabel(items[i].value, Theme::rounded(24), items[i].color, cell);
        // A long value must not widen its column and upset the equal halves.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        v->addWidget(value);
        v->addWidget(plainLabel(items[i].label, sys(12), Ink::sub(), cell));
        g->addWidget(cell, int(i / 2), int(i % 2));
    }
    g->setColumnStretch(0, 1);
    g->setColumnStretch(1, 1);
    return w;
}

// The builder keeps its own copy of the sources, because it can run again after the constructor
// has returned. It reads the clock and data afresh on each run.
ReportSummary::ReportSummary(const Sources& s, QWidget* parent)
    : Live(
          [s](QVBoxLayout* v, QWidget* owner) {
              const Cal cal = s.cal();
              const FocusFacts f = s.focusFacts();
              const Summary today = todaySummary(s.log.since(cal.now - kLookBack), cal, f, s.work.today().seated());
              // The friends and me sources are optional; without them the week is summed up with
              // an empty list and no own entry.
              const Summary week = weekSummary(s.log.since(cal.now - kLookBack), cal, f,
                                               s.friends ? s.friends() : std::vector<Friend>{},
                                               s.me ? s.me() : std::nullopt);
              auto* pair = new QWidget(owner);
              auto* h = new QHBoxLayout(pair);
              h->setContentsMargins(0, 0, 0, 0);
              h->setSpacing(14);
              auto one = [&](const QString& sym, const QString& title, const QColor& color,
                             const Summary& sum) {
                  auto* p = new Surface(Ink::card(), 22, pair);
                  auto* pv = vbox(p, 14, 20);
                  pv->addWidget(header(sym, title, color, p));
                  pv->addWidget(summaryStats(sum.tiles, p));
                  if (!sum.lines.empty()) {
                      auto* lines = new QWidget(p);
                      auto* lv = vbox(lines, 6);
                      for (const auto& l : sum.lines)
                          lv->addWidget(fitted(
                              plainLabel(l, sys(12.5), withAlpha(Qt::white, 0.85), lines, true)));
                      pv->addWidget(lines);
                  }
                  // The spare height goes below the tiles and lines, so both cards start at the
                  // top even when one has fewer lines.
                  pv->addStretch(1);
                  h->addWidget(p, 1);
              };
              one(u"sun.max.fill"_s, u"오늘 요약"_s, Theme::orange(), today);
              one(u"calendar"_s, u"이번 주"_s, Theme::blue(), week);
              v->addWidget(pair);
          },
          parent) {
    follow(&s.log);
    follow(&s.work);
    // The focus source may be null, unlike the log and the work data.
    if (s.focus) follow(s.focus);
    followAny(s.rooms);
}

HistoryPage::HistoryPage(const Sources& s, QWidget* parent)
    : QWidget(parent),
      s_(s),
      selected_(Cal::current().startOfDay(Cal::current().now)) {
    // Today's bar starts fully lit. The key is the start of the day, the same form that select and
    // the emphasis callback use to look it up.
    lift_[selected_] = std::make_unique<MotionValue<double>>(1.0);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    v->addWidget(new PageTitle(
        u"리포트"_s, u"오늘과 이번 주를 요약하고, 아래에서 날짜별로 자세히 봐요"_s, this));
    v->addWidget(new ReportSummary(s, this));

    week_ = new BarChart();
    week_->setFixedHeight(200);
    BarChartStyle style;
    // Bars reach 100 at most, so 105 leaves a little room above a full one.
    style.yMax = 105;
    style.yTicks = {0, 50, 100};
    style.corner = 6;
    style.annotationColor = Ink::sub();
    week_->setStyle(style);
    // The callbacks below are held by child widgets and reach into the page's members, so each
    // checks this pointer before doing anything.
    QPointer<HistoryPage> self(this);
    // Gives how strongly a bar is lit: 1 under the mouse, the day's spring value if it has been
    // selected before, otherwise 0. During a change of day two bars can therefore be partly lit at
    // once.
    week_->emphasis = [self](int i, std::optional<int> hover) {
        if (!self) return 1.0;
        const auto& days = self->days_;
        if (i < 0 || size_t(i) >= days.size()) return 0.0;
        if (hover == i) return 1.0;
        const auto it = self->lift_.find(Cal::current().startOfDay(days[size_t(i)].date));
        return it == self->lift_.end() ? 0.0 : it->second->value();
    };
    // An index outside the stored days gives no tip. The rest is read when the tip is asked for,
    // so it shows the present work and stretch data.
    week_->tooltip = [self](int i) -> std::optional<ChartTip> {
        if (!self) return std::nullopt;
        const Cal cal = Cal::current();
        const auto& days = self->days_;
        if (i < 0 || size_t(i) >= days.size()) return std::nullopt;
        const auto& d = days[size_t(i)];
        ChartTip tip;
        for (const auto& l : dayTip(d, self->s_.work.day(d.date),
                                    stretchesOn(self->s_.log.stretches(), cal, d.date), cal.zone))
            tip.lines.push_back(
                {l.text, l.bold ? Theme::system(12, QFont::Bold) : Theme::system(11.5), l.color});
        return tip;
    };
    week_->onClick = [self](int i) {
        if (!self) return;
        const auto& days = self->days_;
        if (i >= 0 && size_t(i) < days.size()) self->select(days[size_t(i)].date);
    };
    v->addWidget(card(u"최근 7일 바른 자세 비율"_s, week_, this));

    // The builder runs during this construction, so whatever it reads from the page must already
    // be set: the sources, the selected day and the stretch state.
    body_ = new Live(
        [self](QVBoxLayout* bv, QWidget* owner) {
            if (!self) return;
            const Sources& s = self->s_;
            bv->setSpacing(16);
            auto* hourly = new QWidget();
            auto* hv = vbox(hourly, 14);
            hv->addWidget(hourlyChart(s.log, self->selected_, hourly));
            std::vector<QWidget*> chips;
            for (const auto& c : daySummary(s.log.since(clock().now() - kLookBack), Cal::current(), self->selected_,
                                            s.work.day(self->selected_))) {
                auto* chip = new Surface(withAlpha(Qt::white, 0.05), 14);
                auto* cv = vbox(chip, 3, 12);
                cv->addWidget(plainLabel(c.label, sys(11.5), Ink::faint(), chip));
                cv->addWidget(plainLabel(c.value, sys(14, QFont::Bold), c.color, chip));
                chips.push_back(chip);
            }
            hv->addWidget(evenRow(chips, 10, hourly));
            QWidget* hourlyCard =
                card(dayTitle(self->selected_, Cal::current().zone) + u" 시간대별 자세"_s, hourly,
                     owner);
            // select finds the old card by this name to take its picture.
            hourlyCard->setObjectName(u"hourly-card"_s);
            bv->addWidget(hourlyCard);
            bv->addWidget(card(u"최근 7일 앉아 있은 시간"_s, new SittingChart(s.work), owner));
            auto* list = new QWidget();
            auto* lv = vbox(list, 6);
            const auto& all = s.log.stretches();
            if (all.empty())
                lv->addWidget(
                    plainLabel(u"아직 마친 스트레칭이 없어요"_s, sys(13), Ink::sub(), list));
            int shown = 0;
            // Walks from the back of the log and stops after twelve rows.
            for (auto it = all.rbegin(); it != all.rend() && shown < 12; ++it, ++shown) {
                const double t = it->t;
                const bool open = self->openStretch_ && *self->openStretch_ == t;
                // The spring is made the first time a record is shown, already at its resting
                // place, and kept for later rebuilds. A row rebuilt halfway through a movement
                // thus continues from that point.
                auto& openness = self->openness_[t];
                if (!openness) openness = std::make_unique<MotionValue<double>>(open ? 1.0 : 0.0);
                lv->addWidget(new StretchRow(
                    *it, open, s,
                    [self, t] {
                        if (self) self->toggleStretch(t);
                    },
                    *openness, list));
            }
            bv->addWidget(card(u"스트레칭 기록"_s, list, owner));
        },
        this);
    v->addWidget(body_);
    connect(&s.log, &PostureLog::changed, this, &HistoryPage::rebuild);
    connect(&s.work, &WorkLife::changed, this, &HistoryPage::rebuild);
    // Today and this week are the clock's, which no model announces when it moves.
    ui::DayWatch::watch(this, [this] { rebuild(); });
    // Calling rebuild here would build the body a second time.
    refreshWeek();  // the body has just been built
}

void HistoryPage::rebuild() {
    refreshWeek();
    body_->rebuild();
}

// days_ and the chart's data are filled together in the same order, because the chart's callbacks
// use a bar's index to look up the day.
void HistoryPage::refreshWeek() {
    const Cal cal = Cal::current();
    days_ = lastDays(s_.log.since(cal.now - kLookBack), cal, 7);
    const auto& days = days_;
    BarChartData data;
    data.series = {{u"비율"_s, Theme::green(), colorHex(0x8CF06A)}};
    for (const auto& d : days) {
        data.categories.push_back(shortWeekday(d.date, cal.zone));
        const auto r = d.ratio();
        // A day without a ratio gets a bar of height 0 and no figure, which tells it apart from a
        // measured 0. A ratio of 0.82 gives a bar of 82.
        data.values.push_back({r ? *r * 100 : 0.0});
        data.annotations.push_back(r ? QString::number(percentOf(*r)) : QString());
    }
    week_->setData(std::move(data));
    week_->update();
}

// Moves the selection to the day containing the given time. The order matters: picture of the old
// card first, then the springs, then the new body.
void HistoryPage::select(double day) {
    const double before = selected_;
    selected_ = Cal::current().startOfDay(day);
    // The hourly card's title, chart and chips move to the new day with the bar: the old
    // card's picture dissolves over the new one on the same spring.
    if (selected_ != before)
        for (auto* old : body_->findChildren<QWidget*>(u"hourly-card"_s))
            if (old->isVisible()) Ghost::over(old, kSelect, this);
    auto& lift = lift_[selected_];
    // A day selected for the first time starts unlit, so its bar has somewhere to rise from.
    if (!lift) lift = std::make_unique<MotionValue<double>>(0.0);
    QPointer<BarChart> chart(week_);
    // Every day selected so far gets a target, not just the last one, so a bar still dimming from
    // an earlier click keeps going down from where it is.
    for (auto& [d, v] : lift_) {
        v->onFrame([chart] {
            if (chart) chart->update();
        });
        v->to(d == selected_ ? 1.0 : 0.0, kSelect);
    }
    week_->update();
    // Comes last because the picture can only be taken while the old card is still visible.
    body_->rebuild();
}

// Opens the record's row, or shuts it if it was open. Pictures of visible tiles are taken first,
// then the state and springs change, the body is rebuilt, and the pictures are moved into the
// matching new rows.
void HistoryPage::toggleStretch(double t) {
    // The open row's tiles leave as a picture fading out where they stood, inside their row,
    // so the row cuts it off as it shuts and the rows below glide up over nothing.
    auto rowOf = [](QWidget* w) -> QWidget* {
        while (w && w->objectName() != u"stretch-row"_s) w = w->parentWidget();
        return w;
    };
    // The old rows can still be found among the children after the rebuild, so they are remembered
    // here to tell them from the new ones.
    const QList<QWidget*> oldRows = body_->findChildren<QWidget*>(u"stretch-row"_s);
    std::vector<std::pair<double, QPointer<Ghost>>> ghosts;
    for (auto* tiles : body_->findChildren<QWidget*>(u"tiles"_s))
        if (QWidget* row = rowOf(tiles); row && tiles->isVisibleTo(row))
            if (Ghost* g = Ghost::over(tiles, kStretchRow, row, 10)) {
                g->setParent(this);  // outlives the rebuild; placed in the new row below
                ghosts.emplace_back(row->property("t").toDouble(), g);
            }
    // A single optional holds the open record, so opening one row shuts another.
    if (openStretch_ && *openStretch_ == t)
        openStretch_.reset();
    else
        openStretch_ = t;
    // An empty openStretch_ equals no time, so every spring goes to 0. When the open row changes
    // from A to B, A heads for 0 and B for 1 together.
    for (auto& [at, v] : openness_) v->to(openStretch_ == at ? 1.0 : 0.0, kStretchRow);
    // The builder reads openStretch_ to decide which rows show tiles, so the state has to be
    // settled before this call.
    body_->rebuild();
    for (auto* row : body_->findChildren<QWidget*>(u"stretch-row"_s)) {
        if (oldRows.contains(row)) continue;  // on its way out
        // A picture whose parent is still the page has not been placed yet; the time then picks
        // its row.
        for (auto& [at, g] : ghosts)
            if (g && g->parentWidget() == this && row->property("t").toDouble() == at) {
                // Changing a widget's parent hides it, so the picture gets its rectangle back, is
                // shown again and is raised above the row's content.
                const QRect where = g->geometry();
                g->setParent(row);
                g->setGeometry(where);
                g->show();
                g->raise();
            }
        if (openStretch_ && row->property("t").toDouble() == *openStretch_)
            for (auto* tiles : row->findChildren<QWidget*>(u"tiles"_s))
                fadeIn(tiles, kStretchRow, -10);  // in from the top edge
    }
    // This happens when a record is no longer among the rows shown; otherwise the picture would
    // stay behind as a child of the page.
    for (auto& [at, g] : ghosts)
        if (g && g->parentWidget() == this) delete g.data();  // its row is gone
}

// Looks up without adding an entry: a record that has not been shown counts as shut.
double HistoryPage::stretchOpenness(double t) const {
    const auto it = openness_.find(t);
    return it == openness_.end() ? 0.0 : it->second->value();
}

}  // namespace sv::home
