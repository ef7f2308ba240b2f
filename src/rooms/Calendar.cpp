/*
 * Builds the calendar page: a month grid above an agenda for one chosen day. Two values drive it,
 * month and selected; a click changes them and asks for a rebuild, and build() then lays the page
 * out again from scratch. What the last build showed is remembered (groups, title, chosen day,
 * agenda card), so the next one can tell what changed and animate just that. Sessions come from
 * the social service, posture from the model's log and focus time from two replaceable functions.
 * The focus functions take a day as its midnight, the other two sources a moment 43200 seconds
 * later.
 */
#include "panel/PanelModel.h"
#include "posture/PostureLog.h"
#include "rooms/Texts.h"
#include "rooms/Views.h"
#include "ui/Sheet.h"
#include "ui/Fade.h"
#include "system/Clock.h"
#include "system/Fmt.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QGridLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include "ui/Icons.h"

namespace sv::rooms {
namespace {

// Midnight in the clock's own time zone, as Unix seconds. Callers that need a moment well inside
// the day add 43200 (twelve hours), which stays within the same date even when a clock change
// makes the day 23 or 25 hours long.
double dayStart(const QDate& d) {
    return QDateTime(d, QTime(0, 0), clock().timeZone()).toMSecsSinceEpoch() / 1000.0;
}

// One day of the month grid.
class DayCell : public QAbstractButton {
public:
    // `bar` is expected between 0 and 1, since paintEvent() multiplies the track by it without
    // clamping. The minimum height of 84 matches the blank cells that build() puts around the
    // month, so all rows of the grid can be equally high.
    DayCell(QDate date, bool today, bool chosen, std::vector<QColor> dots, double bar,
            QWidget* parent)
        : QAbstractButton(parent),
          date_(date),
          today_(today),
          chosen_(chosen),
          dots_(std::move(dots)),
          bar_(bar) {
        setMinimumHeight(84);
        setObjectName(QStringLiteral("day"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half of the 1.5 wide outline, so that the stroke of the chosen day stays inside
        // the widget instead of being cut at its edge.
        const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        QPainterPath box;
        box.addRoundedRect(r, 12, 12);
        p.fillPath(box, QColor(255, 255, 255, chosen_ ? 36 : 8));
        if (chosen_) p.strokePath(box, QPen(Theme::blue(), 1.5));
        p.setFont(Theme::rounded(13, today_ ? QFont::Black : QFont::DemiBold));
        p.setPen(today_ ? Theme::blue() : QColor(Qt::white));
        p.drawText(QRectF(8, 8, width() - 16, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(date_.day()));
        // Room is kept for three dots, at x = 8, 17 and 26; further sessions show up only in the
        // tooltip's count.
        for (size_t i = 0; i < dots_.size() && i < 3; ++i) {
            QPainterPath dot;
            dot.addEllipse(QRectF(8 + i * 9.0, 30, 6, 6));
            p.fillPath(dot, dots_[i]);
        }
        const double track = width() - 16;
        QPainterPath bg;
        bg.addRoundedRect(QRectF(8, height() - 12, track, 4), 2, 2);
        p.fillPath(bg, QColor(255, 255, 255, 15));
        if (bar_ > 0) {
            QPainterPath fill;
            // A short focus time still shows as a 4 pixel mark: on a track of 80, a bar of 0.01
            // would be 0.8 wide and is widened to 4.
            fill.addRoundedRect(QRectF(8, height() - 12, std::max(4.0, track * bar_), 4), 2, 2);
            p.fillPath(fill, Theme::green());
        }
    }

private:
    QDate date_;
    bool today_, chosen_;
    std::vector<QColor> dots_;
    double bar_;  // fraction of the track, 0 for none
};

QWidget* stat(const QString& value, const QColor& color, const QString& label, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(plainLabel(value, Theme::rounded(18), color, w));
    v->addWidget(plainLabel(label, Theme::system(11.5), Ink::sub(), w));
    return w;
}

}  // namespace

// Until install() replaces them, both functions report a day without focus, so the page also works
// with no focus coach connected. Their argument is the start of the day.
std::function<double(double)> CalendarPage::focusMinutes = [](double) { return 0.0; };
std::function<std::vector<FocusSpan>(double)> CalendarPage::focusRecords = [](double) {
    return std::vector<FocusSpan>();
};

CalendarPage::CalendarPage(PanelModel& model, cloud::CloudAuth& auth, cloud::Social& social,
                           QWidget* parent)
    : SocialPage(model, auth, social, 14, false, parent), model_(model) {
    // The month is held as its first day, which build() formats and steps from. Both dates must be
    // set before rebuild(), because build() reads them.
    const QDate today = clock().local(clock().now()).date();
    month = QDate(today.year(), today.month(), 1);
    selected = today;
    rebuild();
}

// Compares the groups with the copy build() took. A service that has gone away counts as a change
// too.
bool CalendarPage::showsChange() const { return !social_ || social_->groups() != shownGroups_; }

void CalendarPage::build() {
    if (!social_ || !auth_) return;
    shownGroups_ = social_->groups();
    // Another day's agenda replaces the card: the old one fades out on its own spring while
    // the new one rises in from below.
    const bool newDay = agenda_ && selected != shownSelected_;
    // Judged and copied while agenda_ and shownSelected_ still describe the previous build; both
    // are overwritten at the end of this method. Changing the month alone leaves `selected` as it
    // was, so the agenda is then replaced without this effect.
    if (newDay) Ghost::over(agenda_, Anim::spring(0.21, 1.0), this);
    QVBoxLayout* v = freshContent(14);
    cloud::Social& social = *social_;
    // The handlers below can outlive the page, so they hold a guarded pointer and test it before
    // touching any member.
    QPointer<CalendarPage> self(this);
    // A day cell moves on a quick spring; the month, or today, on a slower one.
    auto later = [self](Anim motion) {
        // The clicked buttons belong to the content a rebuild replaces, hence rebuildSoon() here
        // rather than a direct rebuild inside the click.
        if (self) self->rebuildSoon(motion);
    };
    const Anim dayMotion = Anim::spring(0.17, 1.0), monthMotion = Anim::spring(0.25, 1.0);
    const QDate today = clock().local(clock().now()).date();

    // Month card.
    auto* card = new Surface(Ink::card(), 22, content_);
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(18, 18, 18, 18);
    cv->setSpacing(10);
    auto* title = new QWidget(card);
    auto* th = new QHBoxLayout(title);
    th->setContentsMargins(0, 0, 0, 0);
    // The title's changed digits roll, counting up.
    const QString monthTitle =
        QLocale(QLocale::Korean, QLocale::SouthKorea).toString(month, QStringLiteral("yyyy년 M월"));
    // Starts from the title of the previous build and is then set to the new one, which gives the
    // label two texts to roll between. On the first build both are the same.
    auto* rolling = new RollingLabel(shownTitle_.isEmpty() ? monthTitle : shownTitle_,
                                     Theme::rounded(22), Qt::white, title);
    rolling->setObjectName(QStringLiteral("monthTitle"));
    rolling->setText(monthTitle, true, motion_);
    shownTitle_ = monthTitle;
    th->addWidget(rolling);
    th->addStretch(1);
    auto* todayButton = new Capsule(QStringLiteral("오늘"), QString(), {}, title);
    todayButton->look.font = Theme::system(12.5, QFont::DemiBold);
    todayButton->look.foreground = Theme::blue();
    todayButton->look.padding = 8;
    connect(todayButton, &QAbstractButton::clicked, this, [self, later, today, monthMotion] {
        if (!self) return;
        self->month = QDate(today.year(), today.month(), 1);
        self->selected = today;
        later(monthMotion);
    });
    th->addWidget(todayButton);
    for (int step : {-1, 1}) {
        auto* b = new CircleIconButton(
            step < 0 ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"),
            [self, later, step, monthMotion] {
                if (!self) return;
                // Stepping from the first of a month lands on the first of the next, so no day
                // needs clamping. Past the dates QDate can hold the result is invalid and the
                // month stays. `selected` is left alone: the agenda may show a day outside the
                // grid.
                const QDate next = self->month.addMonths(step);
                if (next.isValid()) self->month = next;
                later(monthMotion);
            },
            30, Qt::white, QColor(255, 255, 255, 20), title);
        th->addWidget(b);
    }
    cv->addWidget(title);
    // The week starts where the user's default locale says, although the texts are Korean. Labels
    // and cells must get the same first day to line up.
    const Qt::DayOfWeek firstDay = QLocale().firstDayOfWeek();
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    const QStringList labels = weekdayLabels(firstDay);
    for (int i = 0; i < 7; ++i) {
        // Sunday is recognised by its label, not its column, because the column depends on the
        // first day of the week.
        auto* l = plainLabel(
            labels[i], Theme::system(11.5, QFont::Bold),
            labels[i] == QStringLiteral("일") ? withAlpha(Theme::red(), 0.8) : Ink::sub(), card);
        l->setAlignment(Qt::AlignCenter);
        grid->addWidget(l, 0, i);
        grid->setColumnStretch(i, 1);
    }
    const auto cells = monthCells(month, firstDay);
    // The bars are relative to the month on show: its days' minutes are gathered first, and one
    // scale is derived from them for all cells.
    std::vector<double> minutes;
    for (const auto& c : cells)
        if (c) minutes.push_back(focusMinutes(dayStart(*c)));
    const double scale = focusScale(minutes);
    for (size_t i = 0; i < cells.size(); ++i) {
        QWidget* cell;
        // An empty element pads the week before or after the month. It still gets a widget of a
        // cell's height, so the rows keep their shape.
        if (!cells[i]) {
            cell = new QWidget(card);
            cell->setMinimumHeight(84);
        } else {
            const QDate d = *cells[i];
            const double start = dayStart(d);
            const auto occ = social.sessions(start + 43200);
            std::vector<QColor> dots;
            for (const auto& o : occ) dots.push_back(groupColor(o.group, social.groups()));
            // A day without focus gets a bar of 0 before any division by the scale; a day above
            // the scale is capped at a full bar.
            const double focus = focusMinutes(start);
            auto* day = new DayCell(d, d == today, d == selected, dots,
                                    focus > 0 ? std::min(focus / scale, 1.0) : 0, card);
            // Qt may read a tooltip as rich text, so the text is escaped first.
            day->setToolTip(cellHelp(focus, int(occ.size())).toHtmlEscaped());
            connect(day, &QAbstractButton::clicked, this, [self, later, d, dayMotion] {
                if (!self) return;
                self->selected = d;
                later(dayMotion);
            });
            cell = day;
        }
        // Row 0 holds the weekday labels, so cells start in row 1: cell 9 goes to row 2, column 2.
        grid->addWidget(cell, int(i / 7) + 1, int(i % 7));
    }
    cv->addLayout(grid);
    v->addWidget(card);

    // Agenda.
    auto* agenda = new Surface(Ink::card(), 22, content_);
    auto* av = new QVBoxLayout(agenda);
    av->setContentsMargins(18, 18, 18, 18);
    av->setSpacing(16);
    auto* head = new QWidget(agenda);
    auto* hh = new QHBoxLayout(head);
    hh->setContentsMargins(0, 0, 0, 0);
    hh->setSpacing(22);
    const double selStart = dayStart(selected);
    hh->addWidget(plainLabel(dayText(selStart + 43200), Theme::rounded(20), Qt::white, head));
    hh->addWidget(stat(hm(focusMinutes(selStart)), Theme::green(), QStringLiteral("집중"), head));
    // The share of judged checks that were good or corrected: 45 of 60 gives 0.75. On a day
    // without checks ratio() holds no value, and postureValue() is handed that empty result.
    hh->addWidget(stat(postureValue(model_.log().day(selStart + 43200).ratio()), Qt::white,
                       QStringLiteral("바른 자세"), head));
    hh->addStretch(1);
    // Three cases: with groups, a menu to add a session to one of them; without groups and signed
    // out, a button leading to the groups page; signed in without groups, nothing.
    if (!social.groups().empty()) {
        auto* add = new QToolButton(head);
        add->setText(QStringLiteral("모임 일정 추가"));
        add->setIcon(ui::qicon(QStringLiteral("plus"), Theme::blue(), 24));
        add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        add->setFont(Theme::system(12.5, QFont::DemiBold));
        add->setPopupMode(QToolButton::InstantPopup);
        add->setStyleSheet(QStringLiteral(
            "QToolButton{color:#3182F6;border:none;}QToolButton::menu-indicator{image:none;}"));
        auto* menu = new QMenu(add);
        for (const auto& g : social.groups()) {
            // The handler keeps its own copy of the group, since the list it came from can change
            // before the menu is used.
            const cloud::StudyGroup group = g;
            QAction* a = menu->addAction(QString(), this, [self, group] {
                if (!self || !self->social_) return;
                cloud::Social* s = self->social_;
                sheet::open(self, [s, group](std::function<void()> close, QWidget* parent) {
                    return scheduleSheet(*s, group, close, parent);
                });
            });
            // Qt takes a single ampersand in an action's text as a shortcut mark. Doubled, "R&D"
            // is shown as written.
            a->setText(QString(g.name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        }
        add->setMenu(menu);
        hh->addWidget(add);
    } else if (!auth_->signedIn()) {
        auto* go = new Capsule(QStringLiteral("로그인하고 모임 만들기"), QString(), {}, head);
        go->look.font = Theme::system(12.5, QFont::DemiBold);
        go->look.foreground = Theme::blue();
        PanelModel* model = &model_;
        connect(go, &QAbstractButton::clicked, this,
                [model] { model->setPage(panel::Page::groups); });
        hh->addWidget(go);
    }
    av->addWidget(head);
    auto* lists = new QWidget(agenda);
    auto* lh = new QHBoxLayout(lists);
    lh->setContentsMargins(0, 0, 0, 0);
    lh->setSpacing(24);
    auto* sessions = new QWidget(lists);
    auto* sv = new QVBoxLayout(sessions);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->setSpacing(8);
    sv->addWidget(
        plainLabel(QStringLiteral("모임"), Theme::system(12, QFont::Bold), Ink::sub(), sessions));
    const auto occ = social.sessions(selStart + 43200);
    if (occ.empty())
        sv->addWidget(plainLabel(QStringLiteral("이날은 모임이 없어요"), Theme::system(12.5),
                                 Ink::faint(), sessions));
    // Read once, so all rows are tagged against the same moment.
    const double now = clock().now();
    for (const auto& o : occ) {
        auto* row = new QWidget(sessions);
        auto* rh = new QHBoxLayout(row);
        rh->setContentsMargins(0, 0, 0, 0);
        rh->setSpacing(10);
        auto* stripe = new Surface(groupColor(o.group, social.groups()), 2, row);
        stripe->setFixedSize(4, 34);
        rh->addWidget(stripe);
        auto* words = new QWidget(row);
        auto* wv = new QVBoxLayout(words);
        wv->setContentsMargins(0, 0, 0, 0);
        wv->setSpacing(1);
        wv->addWidget(outsideLabel(o.session.title, Theme::system(13, QFont::DemiBold), Qt::white,
                                   words, Fmt::clock(o.at) + QStringLiteral(" · ")));
        wv->addWidget(outsideLabel(
            o.group.name, Theme::system(11.5), Ink::sub(), words, QString(),
            QStringLiteral(" · ") + QString::number(o.session.minutes) + QStringLiteral("분")));
        rh->addWidget(words);
        rh->addStretch(1);
        // The tag's colour is chosen by comparing its text, so the literal below must stay equal
        // to what sessionTag() returns for a running session; otherwise that tag turns orange. An
        // empty text means no tag.
        const QString tag = sessionTag(o.at, o.session.minutes, now);
        if (!tag.isEmpty())
            rh->addWidget(new Tag(
                tag, tag == QStringLiteral("진행 중") ? Theme::green() : Theme::orange(), row));
        sv->addWidget(row);
    }
    sv->addStretch(1);
    lh->addWidget(sessions, 1);
    auto* focusCol = new QWidget(lists);
    auto* fv = new QVBoxLayout(focusCol);
    fv->setContentsMargins(0, 0, 0, 0);
    fv->setSpacing(8);
    fv->addWidget(plainLabel(QStringLiteral("내 집중"), Theme::system(12, QFont::Bold), Ink::sub(),
                             focusCol));
    // Takes the plain start of the day, unlike sessions() above: the function set in install()
    // adds the twelve hours itself.
    const auto records = focusRecords(selStart);
    if (records.empty())
        fv->addWidget(plainLabel(QStringLiteral("이날 남긴 집중 기록이 없어요"),
                                 Theme::system(12.5), Ink::faint(), focusCol));
    for (const auto& r : records) {
        auto* row = new QWidget(focusCol);
        auto* rh = new QHBoxLayout(row);
        rh->setContentsMargins(0, 0, 0, 0);
        rh->addWidget(plainLabel(Fmt::clock(r.start) + QStringLiteral(" – ") + Fmt::clock(r.end),
                                 Theme::system(12.5), Qt::white, row));
        rh->addStretch(1);
        rh->addWidget(plainLabel(hm(r.minutes), Theme::system(12.5, QFont::Bold), Qt::white, row));
        fv->addWidget(row);
    }
    fv->addStretch(1);
    lh->addWidget(focusCol, 1);
    av->addWidget(lists);
    v->addWidget(agenda);
    // Remembered for the next build, which compares shownSelected_ with `selected` to decide
    // whether this card has to fade out.
    agenda_ = agenda;
    shownSelected_ = selected;
    if (newDay) fadeIn(agenda, Anim::spring(0.21, 1.0), 40);
    v->addStretch(1);
}

}  // namespace sv::rooms
