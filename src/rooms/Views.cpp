/*
 * Builds the group pages' widgets: the page switch, the sign-in card, a group's room of seats,
 * board and schedule, and the sheets opened from them. SocialPage hears changes from the account
 * and the social service. For a service change it first tries follow(), which patches what stands,
 * and falls back to rebuildWith(), which has build() make the content anew. Changes that come
 * while the page is out of sight are only noted and caught up with in one step. Whenever widgets
 * are replaced, a Ghost of the old ones is taken first, and the keyboard waits on the parent until
 * its new place exists.
 */
#include "rooms/Views.h"

#include "panel/PageTitle.h"
#include "panel/PanelModel.h"
#include "rooms/Texts.h"
#include "system/Fmt.h"
#include "system/Memory.h"
#include "system/Store.h"
#include "ui/Ink.h"
#include "ui/Opacity.h"
#include "ui/Popups.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include "ui/Controls.h"
#include "ui/Fade.h"
#include "ui/FocusRing.h"
#include "ui/FrameTicker.h"
#include "ui/Icons.h"

namespace sv::rooms {
namespace {

// Whether `w` is a widget a mark with `key` may name inside `root`.
bool markable(const QWidget* w, const QWidget* root, const QString& key) {
    // of() and find() count with this same test, so a position noted in the old content means the
    // same in the new one. isVisibleTo() asks only about hiding below `root`, so the match also
    // works while the page itself is not shown.
    return w->focusPolicy() != Qt::NoFocus && w->isVisibleTo(root) && FocusMark::markKey(w) == key;
}

}  // namespace

// Notes the key of `w` and how many matching widgets come before it in findChildren() order. The
// third of three alike buttons gets nth 2. `w` has to be inside `root`: otherwise the loop runs
// through and counts all matches.
FocusMark FocusMark::of(const QWidget* w, const QWidget* root) {
    FocusMark m{markKey(w), 0};
    for (const QWidget* other : root->findChildren<QWidget*>()) {
        if (other == w) break;
        if (markable(other, root, m.key)) ++m.nth;
    }
    return m;
}

// Gives the match at position nth, or the last match when there are now fewer: nth 2 with two left
// gives the second. Without a match the result is null, and the caller leaves the keyboard where
// it is.
QWidget* FocusMark::find(const QWidget* root) const {
    QWidget* last = nullptr;
    int seen = 0;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!markable(w, root, key)) continue;
        last = w;
        if (seen++ == nth) return w;
    }
    return last;
}

// Class, object name and visible text together, parted by newlines so that the end of one cannot
// pass for the start of the next. Buttons are known by their text, other widgets by their
// accessible name. A button whose text has changed therefore counts as a different one.
QString FocusMark::markKey(const QWidget* w) {
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('\n') + w->objectName() +
           QLatin1Char('\n') + (button ? button->text() : w->accessibleName());
}

TogetherHeader::TogetherHeader(PanelModel& model, QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(14);
    v->addWidget(new PageTitle(QStringLiteral("모임"), headerSubtitle(model.page()), this));
    auto* bar = new Surface(QColor(255, 255, 255, int(0.06 * 255)), 19, this);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(3, 3, 3, 3);
    h->setSpacing(2);
    // The click handlers hold the model weakly, so a click after the model is gone does nothing.
    QPointer<PanelModel> weak(&model);
    for (panel::Page page : panel::together()) {
        auto* entry = new Capsule(switchText(page), panel::symbol(page), {}, bar);
        const bool on = model.page() == page;
        // Which entry looks chosen is settled here, from the model's page at construction. The
        // alpha is cut to a whole number: 0.14 * 255 = 35.7 gives 35.
        entry->look.fill = on ? QColor(255, 255, 255, int(0.14 * 255)) : Qt::transparent;
        entry->look.foreground = on ? QColor(Qt::white) : Ink::sub();
        connect(entry, &QAbstractButton::clicked, this, [weak, page] {
            if (weak) weak->setPage(page, Anim::easeOut(0.13));
        });
        h->addWidget(entry);
        entries.push_back(entry);
    }
    v->addWidget(bar, 0, Qt::AlignLeft);
}

// Makes the parts that last as long as the card: the figures, two labels and the holder. What
// depends on the sign-in is filled in by rebuild(), once here without motion and again on each
// change of the account. The labels and holder_ must exist before that first call.
LoginCard::LoginCard(cloud::CloudAuth& auth, bool compact, QWidget* parent)
    : Surface(Ink::card(), 26, parent), auth_(auth), compact_(compact) {
    layout_ = new QVBoxLayout(this);
    const int pad = compact ? 20 : 30;
    layout_->setContentsMargins(pad, pad, pad, pad);
    layout_->setSpacing(compact ? 12 : 18);
    if (!compact) {
        QHBoxLayout* h = nullptr;
        QWidget* figures = row(this, -18, &h);
        const MateState states[] = {MateState::focus, MateState::desk, MateState::focus};
        for (int i = 0; i < 3; ++i) {
            auto* f = new MateFigure(MateLook::sample(i), states[i], true, true, figures);
            f->setFixedSize(130, 130);
            h->addWidget(f);
        }
        layout_->addWidget(figures, 0, Qt::AlignHCenter);
    }
    title_ = plainLabel(QString(), Theme::rounded(compact ? 20 : 26), Qt::white, this);
    title_->setAlignment(Qt::AlignHCenter);
    layout_->addWidget(title_, 0, Qt::AlignHCenter);
    body_ = plainLabel(QString(), Theme::system(13), Ink::sub(), this);
    body_->setAlignment(Qt::AlignHCenter);
    layout_->addWidget(body_, 0, Qt::AlignHCenter);
    holder_ = new HeightHolder(this);
    layout_->addWidget(holder_, 0, Qt::AlignHCenter);
    rebuild(Anim::none());
    connect(&auth, &cloud::CloudAuth::changed, this, [this] { rebuild(auth_.motion()); });
}

// Sets both texts again and replaces actions_ as a whole. While a sign-in waits on the browser,
// the actions are a spinner and a cancel button; otherwise they are the two provider buttons, with
// at most one line of text under them.
void LoginCard::rebuild(Anim motion) {
    // Signed out without asking (the sign-in lapsed), the card says so before the way back.
    const bool lapsed = auth_.lapsed();
    title_->setText(lapsed ? lapsedTitle() : QStringLiteral("친구와 같이 바른 자세로"));
    body_->setText(lapsed ? lapsedBody()
                          : QStringLiteral("모임을 만들어 서로 자리에 있는지 보고, 누가 바르게 "
                                           "앉았는지 랭킹으로 겨뤄요.\n자세 사진은 보내지 않고 "
                                           "상태와 숫자만 보여요."));
    // The old face fades out as the new one fades in, while the card's height follows.
    const bool replacing = actions_ != nullptr;
    // Has to run while actions_ still points at the old column, since the next lines put the new
    // one in its place. On the first call there is no old column, so nothing fades out or in.
    if (replacing) Ghost::over(actions_, motion, this);
    QVBoxLayout* v = nullptr;
    actions_ = column(holder_, 8, &v);
    v->setAlignment(Qt::AlignHCenter);
    const auto& phase = auth_.phase();
    // The handlers below reach the account through this weak pointer, not through auth_, so a
    // click that comes after the account object is gone is ignored.
    QPointer<cloud::CloudAuth> auth(&auth_);
    if (phase.kind == cloud::CloudAuth::Phase::Kind::waiting) {
        actions_->setFixedHeight(96);
        v->addWidget(spinner(actions_), 0, Qt::AlignHCenter);
        v->addWidget(
            plainLabel(QStringLiteral("브라우저에서 ") + cloud::CloudAuth::title(phase.provider) +
                           QStringLiteral(" 로그인을 마쳐 주세요"),
                       Theme::system(13, QFont::DemiBold), Qt::white, actions_),
            0, Qt::AlignHCenter);
        auto* cancel = new Capsule(QStringLiteral("취소"), QString(), {}, actions_);
        cancel->look.font = Theme::system(12.5, QFont::DemiBold);
        cancel->look.foreground = Ink::sub();
        connect(cancel, &QAbstractButton::clicked, this, [auth] {
            if (auth) auth->cancel();
        });
        v->addWidget(cancel, 0, Qt::AlignHCenter);
    } else {
        actions_->setFixedWidth(280);
        auto* apple = pillButton(QStringLiteral("애플로 계속하기"), Qt::black, 280, 44, actions_);
        auto* google =
            pillButton(QStringLiteral("구글로 계속하기"), Qt::white, 280, 44, actions_, Qt::black);
        apple->setLabelFont(Theme::system(15, QFont::DemiBold));
        google->setLabelFont(Theme::system(15, QFont::DemiBold));
        apple->setSymbol(QStringLiteral("apple.logo"));
        google->setSymbol(QStringLiteral("globe"));
        // One faint outline on both: the black button keeps its edge on the dark card.
        for (PillButton* b : {apple, google}) {
            PillButtonStyle style = b->style();
            style.outline = QColor::fromRgbF(1, 1, 1, 0.18f);
            b->setStyle(style);
        }
        connect(apple, &QAbstractButton::clicked, this, [auth] {
            if (auth) auth->signIn(cloud::CloudAuth::Provider::apple);
        });
        connect(google, &QAbstractButton::clicked, this, [auth] {
            if (auth) auth->signIn(cloud::CloudAuth::Provider::google);
        });
        v->addWidget(apple);
        v->addWidget(google);
        // A failure's message goes before the stored note: the note is looked at only when the
        // last sign-in did not fail.
        if (phase.kind == cloud::CloudAuth::Phase::Kind::failed) {
            QHBoxLayout* h = nullptr;
            QWidget* problem = row(actions_, 4, &h);
            h->addWidget(new SymbolView(QStringLiteral("exclamationmark.circle.fill"),
                                        Theme::orange(), 13, 13, problem));
            h->addWidget(plainLabel(phase.message, Theme::system(12.5, QFont::DemiBold),
                                    Theme::orange(), problem));
            v->addWidget(problem, 0, Qt::AlignHCenter);
        } else if (const QString note = auth_.storedNote(); !note.isEmpty()) {
            // Signed out only until the keychain answers, or for this run when it does not.
            auto* said = plainLabel(note, Theme::system(12), Ink::sub(), actions_);
            // The column is fixed at 280 wide, so a longer note has to wrap rather than widen it.
            said->setWordWrap(true);
            said->setAlignment(Qt::AlignHCenter);
            v->addWidget(said);
        }
    }
    holder_->setContent(actions_, motion);
    if (replacing) fadeIn(actions_, motion);
}

// Builds the whole room from one reading of the group, its members and its session line. What was
// shown is kept as well, in running_, line_, leftOut_, seatList_ and boardShown_, because follow()
// decides by comparing against it whether this room can stay.
GroupRoom::GroupRoom(cloud::StudyGroup group, cloud::Social& social, QString me,
                     std::function<void(Sheet)> setSheet, QWidget* parent)
    : QWidget(parent),
      group_(std::move(group)),
      social_(&social),
      me_(std::move(me)),
      setSheet_(std::move(setSheet)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(14);
    const cloud::StudyGroup& g = group_;
    // A group whose members have no entry yet gives an empty list: the room then stands without
    // seats instead of at() throwing.
    auto members = social.members().count(g.id) ? social.members().at(g.id) : std::vector<Member>();
    const std::vector<Member> seated = seatOrder(members, me_);
    const SessionLine line = sessionLine(g, social);

    // Header.
    QHBoxLayout* h = nullptr;
    QWidget* header = row(this, 10, &h);
    QVBoxLayout* titles = nullptr;
    QWidget* block = column(header, 3, &titles);
    titles->addWidget(outsideLabel(g.name, Theme::rounded(24), Qt::white, block));
    titles->addWidget(plainLabel(line.text, Theme::system(12.5, QFont::DemiBold),
                                 line.running ? Theme::green() : Ink::sub(), block));
    h->addWidget(block);
    h->addStretch(1);
    auto* invite =
        pillButton(QStringLiteral("친구 초대"), QColor(255, 255, 255, 26), 120, 34, header);
    invite->setSymbol(QStringLiteral("person.badge.plus"));
    auto* plan = pillButton(QStringLiteral("일정"), QColor(255, 255, 255, 26), 90, 34, header);
    plan->setSymbol(QStringLiteral("calendar"));
    // The room opens no sheet itself. It hands the wanted kind and a copy of its group to the
    // callback, so the sheet does not depend on this room staying alive.
    connect(invite, &QAbstractButton::clicked, this, [this] {
        setSheet_({Sheet::Kind::invite, group_});
    });
    connect(plan, &QAbstractButton::clicked, this, [this] {
        setSheet_({Sheet::Kind::schedule, group_});
    });
    auto* more = new QToolButton(header);
    // Kept as the anchor of the Tab order: chainSeats() hangs the seats' controls on behind this
    // button.
    more_ = more;
    more->setIcon(ui::qicon(QStringLiteral("ellipsis"), Qt::white, 28));
    more->setFixedSize(34, 34);
    ui::setFocusShape(more, ui::kCapsule);
    more->setAutoRaise(true);
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(
        QStringLiteral("QToolButton{border-radius:17px;background:rgba(255,255,255,26);}"
                       "QToolButton::menu-indicator{image:none;}"));
    auto* menu = new QMenu(more);
    // An empty me_ owns nothing. Without that test, a group with an empty owner would offer
    // closing to a user who is not known.
    const bool owner = !me_.isEmpty() && g.owner == me_;
    menu->addAction(owner ? QStringLiteral("모임 닫기") : QStringLiteral("모임 나가기"), this,
                    [this] { askLeave(); });
    more->setMenu(menu);
    h->addWidget(invite);
    h->addWidget(plan);
    h->addWidget(more);
    v->addWidget(header);

    // Seats.
    auto* panel = new Surface(QColor(), 26, this);
    panel->setFill(Surface::gradient({colorHex(0xF7F3EC), colorHex(0xEDE6DA)}));
    grid_ = new QGridLayout(panel);
    grid_->setContentsMargins(18, 18, 18, 18);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(14);
    for (int c = 0; c < 4; ++c) grid_->setColumnStretch(c, 1);
    seats_ = panel;
    running_ = line.running;
    line_ = line.text;
    // Seats fill rows of four in seatOrder()'s order: index 5 goes to row 1, column 1. follow()
    // uses the same arithmetic to find out which seats have moved. Each seat is noted with its key
    // and state, so a later change can be told from no change.
    for (size_t i = 0; i < seated.size(); ++i) {
        const Member& m = seated[i];
        QWidget* seat = makeSeat(m, line.running);
        grid_->addWidget(seat, int(i / 4), int(i % 4));
        seatList_.push_back({m.id, seatKey(m, line.running), seatState(m), seat});
    }
    v->addWidget(panel);
    leftOut_ = social.leftOut(g.id);
    if (leftOut_ > 0)
        v->addWidget(problemLine(leftOutLine(leftOut_), this,
                                 QStringLiteral("exclamationmark.circle.fill")));

    // Board and schedule.
    QHBoxLayout* bottom = nullptr;
    QWidget* lower = row(this, 14, &bottom);
    boardCard_ = new Surface(Ink::card(), 22, lower);
    boardLayout_ = new QVBoxLayout(boardCard_);
    boardLayout_->setContentsMargins(18, 18, 18, 18);
    boardLayout_->setSpacing(10);
    boardLayout_->addWidget(plainLabel(QStringLiteral("오늘 이 모임 집중 순위"),
                                       Theme::system(14, QFont::Bold), Qt::white, boardCard_));
    // Needs the heading in the layout already, because the rows go in at index 1, right under it.
    // The stretch is added after them, so rows filled in later also land above it.
    fillBoard(seated, Anim::none());
    boardLayout_->addStretch(1);
    bottom->addWidget(boardCard_, 1);

    auto* scheduleCard = new Surface(Ink::card(), 22, lower);
    scheduleCard->setFixedWidth(300);
    auto* sc = new QVBoxLayout(scheduleCard);
    sc->setContentsMargins(18, 18, 18, 18);
    sc->setSpacing(10);
    QHBoxLayout* head = nullptr;
    QWidget* headRow = row(scheduleCard, 6, &head);
    head->addWidget(
        plainLabel(QStringLiteral("일정"), Theme::system(14, QFont::Bold), Qt::white, headRow));
    head->addStretch(1);
    auto* add = new Capsule(QStringLiteral("추가"), QString(), {}, headRow);
    add->look.font = Theme::system(12.5, QFont::DemiBold);
    add->look.foreground = Theme::blue();
    add->look.padding = 0;
    connect(add, &QAbstractButton::clicked, this, [this] {
        setSheet_({Sheet::Kind::schedule, group_});
    });
    head->addWidget(add);
    sc->addWidget(headRow);
    if (g.sessions.empty()) {
        auto* hint = plainLabel(
            QStringLiteral(
                "모임 시간을 정해 두면 시작 5분 전에 포미로가 알려 주고, 캘린더와 홈에도 보여요."),
            Theme::system(12), Ink::sub(), scheduleCard);
        hint->setWordWrap(true);
        sc->addWidget(hint);
    }
    for (const GroupSession& s : g.sessions) {
        QHBoxLayout* r = nullptr;
        QWidget* line3 = row(scheduleCard, 10, &r);
        r->addWidget(new SymbolView(QStringLiteral("clock"), Ink::sub(), 11, 11, line3));
        QVBoxLayout* t = nullptr;
        QWidget* texts = column(line3, 1, &t);
        t->addWidget(plainLabel(s.title, Theme::system(13, QFont::DemiBold), Qt::white, texts));
        t->addWidget(plainLabel(sessionDetail(s), Theme::system(11.5), Ink::sub(), texts));
        r->addWidget(texts);
        r->addStretch(1);
        sc->addWidget(line3);
    }
    sc->addStretch(1);
    bottom->addWidget(scheduleCard, 0, Qt::AlignTop);
    v->addWidget(lower);
}

// Takes away and offline as one state, so a step between the two is not animated as a change of
// state. seatKey() holds the live state as well, so the seat is still made again for it.
MateState GroupRoom::seatState(const Member& m) {
    return absent(m) ? MateState::away : m.live();
}

// Makes one seat as a child of seats_, but neither places nor shows it; that is left to the
// caller. Whatever is read from the member here has to be in seatKey() too, or follow() would keep
// a seat that shows old data.
QWidget* GroupRoom::makeSeat(const Member& m, bool running) {
    ++seatsMade_;
    const bool away = absent(m);
    QVBoxLayout* s = nullptr;
    QWidget* seat = column(seats_, 6, &s);
    s->setAlignment(Qt::AlignHCenter);
    auto* fig = new MateFigure(m.look, seatState(m), m.mode == cloud::UseMode::watch, !away, seat);
    fig->setFixedHeight(150);
    fig->setMinimumWidth(120);
    // An empty seat is dimmed only between sessions. During one it keeps its full strength, and
    // the capsule says that the member is not there.
    if (away && !running) setOpacity(fig, 0.6);
    if (!me_.isEmpty() && m.id == me_) {
        // A layout on the figure itself lays the tag over its top right corner, so the tag takes
        // no room from the rows below.
        auto* corner = new QHBoxLayout(fig);
        corner->setContentsMargins(6, 6, 6, 6);
        corner->addStretch(1);
        corner->addWidget(new Tag(QStringLiteral("나"), Theme::blue(), fig), 0, Qt::AlignTop);
    }
    s->addWidget(fig);
    QHBoxLayout* nr = nullptr;
    QWidget* names = row(seat, 5, &nr);
    nr->addStretch(1);
    nr->addWidget(outsideLabel(m.name, Theme::system(13, QFont::Bold), colorHex(0x333D4B), names));
    if (!m.place.isEmpty() && !away) {
        QLabel* place =
            outsideLabel(m.place, Theme::system(10.5, QFont::DemiBold), colorHex(0x8B95A1), names);
        place->setMaximumWidth(90);  // the name comes first when a seat is narrow
        nr->addWidget(place);
    }
    nr->addStretch(1);
    s->addWidget(names);
    auto* capsule = new Capsule(seatCapsule(m, running), stateSymbol(m), {}, seat);
    capsule->look.font = Theme::system(11, QFont::DemiBold);
    // The tint comes from the live state, not from seatState(), so it can tell away and offline
    // apart where the figure does not.
    capsule->look.foreground = cloud::Mate::tint(m.live());
    capsule->look.fill = withAlpha(cloud::Mate::tint(m.live()), 0.14);
    capsule->look.height = 22;
    capsule->look.padding = 8;
    capsule->setFixedHeight(22);
    s->addWidget(capsule, 0, Qt::AlignHCenter);
    auto* today = plainLabel(todayLine(m.todayFocus(), m.todayGood()), Theme::system(10.5),
                             colorHex(0x8B95A1), seat);
    today->setAlignment(Qt::AlignHCenter);
    s->addWidget(today);
    return seat;
}

// Gathers what a seat is drawn from into one string, so that comparing two strings tells whether
// the seat must be made again. The place is blank for an absent member, just as makeSeat() leaves
// it out: a change of place nobody would see then costs no new seat. The 0x1F between the parts
// keeps "ab" and "c" from reading like "a" and "bc".
QString GroupRoom::seatKey(const Member& m, bool running) const {
    const bool away = absent(m);
    return QStringList{QString::fromUtf8(m.look.json()),
                       QString::number(int(seatState(m))),
                       QString::number(m.mode == cloud::UseMode::watch),
                       QString::number(away),
                       QString::number(!me_.isEmpty() && m.id == me_),
                       m.name,
                       away ? QString() : m.place,
                       seatCapsule(m, running),
                       QString::number(int(m.live())),
                       todayLine(m.todayFocus(), m.todayGood())}
        .join(QChar(0x1F));
}

// Holds the texts of the board's rows in their order, so a change of places shows up as well as a
// new figure. The focus goes in as hm() text: a difference that text does not show leaves the
// board alone. board() has dropped members without a figure, so the dereference holds.
QString GroupRoom::boardKey(const std::vector<Member>& seated) const {
    QStringList k;
    for (const Member& m : board(seated))
        k << m.name << QString::number(!me_.isEmpty() && m.id == me_)
          << hm(double(*m.todayFocus()));
    return k.join(QChar(0x1F));
}

// Replaces the rows under the heading and notes in boardShown_ what they now say. follow() calls
// it only when boardKey() differs from that note, so the note must be set on each fill.
void GroupRoom::fillBoard(const std::vector<Member>& seated, Anim motion) {
    // The picture is taken while the old rows can still be drawn. They are then hidden at once,
    // because deleteLater() removes them only back in the event loop and until then they would
    // stand beside the new ones.
    if (boardRows_) {
        Ghost::over(boardRows_, motion, boardCard_);
        boardRows_->hide();
        boardRows_->deleteLater();
    }
    QVBoxLayout* rows = nullptr;
    boardRows_ = column(boardCard_, 10, &rows);
    const std::vector<Member> top = board(seated);
    for (size_t i = 0; i < top.size(); ++i) {
        QHBoxLayout* r = nullptr;
        QWidget* line = row(boardRows_, 10, &r);
        auto* rank = plainLabel(QString::number(i + 1), Theme::rounded(13, QFont::Black),
                                i == 0 ? colorHex(0xF5B82E) : Ink::sub(), line);
        rank->setFixedWidth(18);
        r->addWidget(rank);
        r->addWidget(outsideLabel(
            top[i].name, Theme::system(13, QFont::DemiBold), Qt::white, line, QString(),
            !me_.isEmpty() && top[i].id == me_ ? QStringLiteral(" (나)") : QString()));
        r->addStretch(1);
        r->addWidget(plainLabel(hm(double(*top[i].todayFocus())), Theme::system(13, QFont::Bold),
                                Qt::white, line));
        rows->addWidget(line);
    }
    // Under the heading, above the stretch.
    boardLayout_->insertWidget(1, boardRows_);
    boardShown_ = boardKey(seated);
}

// Returns a copy, and an empty list when the service is gone or has no entry for this group.
std::vector<Member> GroupRoom::members() const {
    if (!social_ || !social_->members().count(group_.id)) return {};
    return social_->members().at(group_.id);
}

// Brings the room up to date in place, or returns false when the caller has to build a new one. It
// handles changed seats, a changed seat order and the board; another group record, count of
// left-out members, session line or set of members is refused. The checks all come before the
// first change, so after false the room still stands as it was.
bool GroupRoom::follow(const cloud::StudyGroup& group, Anim motion) {
    if (!social_ || !(group == group_) || social_->leftOut(group_.id) != leftOut_) return false;
    // The line depends on the time as well as on the group: a session that has begun or ended
    // since makes it differ, and the room is built again although no record changed.
    const SessionLine line = sessionLine(group_, *social_);
    if (line.running != running_ || line.text != line_) return false;
    const std::vector<Member> seated = seatOrder(members(), me_);
    // Equal counts and every id found together mean the same set of members, as long as ids do not
    // repeat. For seats A, B, C and members A, B, D the counts agree, but D is not found and the
    // room is refused.
    if (seated.size() != seatList_.size()) return false;
    std::map<QString, size_t> at;  // where each member sits now
    for (size_t i = 0; i < seatList_.size(); ++i) at[seatList_[i].id] = i;
    for (const Member& m : seated)
        if (!at.count(m.id)) return false;
    // The room changes as a whole: Qt lays out the room, and the page around it, the moment a
    // widget in it is shown, and laid out with a seat missing (taken out, or not shown yet) the
    // page would be shorter for that moment and its scroller would lose the user's place. So
    // the pictures of the leaving seats are taken first, then the grid is made as it will stand,
    // and the new seats are shown last.
    std::vector<Seat> next;
    next.reserve(seated.size());
    struct Remade {
        size_t index;
        QPointer<QWidget> old;
        std::optional<int> mark;  // the keyboard's place in the old seat
    };
    std::vector<Remade> remade;
    for (const Member& m : seated) {
        // Starts from a copy of the member's present seat. If the key is the same and the widget
        // still lives, it goes into the new list as it is, and at most its cell changes.
        Seat seat = seatList_[at[m.id]];
        const QString key = seatKey(m, running_);
        if (key != seat.key || !seat.widget) {
            // A state that changed dissolves on a slower spring of its own.
            const MateState state = seatState(m);
            const Anim anim = state != seat.state ? Anim::spring(0.33, 1.0) : motion;
            QWidget* old = seat.widget;
            // The keyboard on the old seat waits on the room and goes on to the same control of
            // the new one (its text may have changed): left on a widget being hidden, Qt would
            // hand it to the next one.
            std::optional<int> mark;
            if (QWidget* focus = window()->focusWidget();
                old && focus && old->isAncestorOf(focus)) {
                mark = int(seatControls(old).indexOf(focus));
                setFocus(Qt::OtherFocusReason);
            }
            if (old) Ghost::over(old, anim, seats_);
            // next.size() is the index this seat is about to get from the push_back() below, so
            // the note has to be made before it. The second loop uses it to reach both the member
            // and the seat.
            remade.push_back({next.size(), old, mark});
            seat.key = key;
            seat.state = state;
        }
        next.push_back(seat);
    }
    // The keyboard's place in a seat made again, and that seat.
    std::optional<std::pair<int, QPointer<QWidget>>> handOn;
    for (const Remade& r : remade) {
        if (r.old) {
            // Taking the old seat out of the grid frees its cell, and hiding it keeps it from
            // being drawn until deleteLater() takes effect. The new seat is not in the grid yet;
            // the placing loop below finds it missing and adds it.
            grid_->removeWidget(r.old);
            r.old->hide();
            giveBackWhenGone(r.old);
            r.old->deleteLater();
        }
        next[r.index].widget = makeSeat(seated[r.index], running_);
        if (r.mark) handOn = {*r.mark, next[r.index].widget};
    }
    // Seats move when their order changed (a friend came back, or left the desk).
    for (size_t i = 0; i < next.size(); ++i) {
        QWidget* w = next[i].widget;
        // A new seat gives index -1, keeps r and c at -1 and so falls through to addWidget(). A
        // seat in its right cell is skipped; one going from index 2 to 5 leaves row 0, column 2
        // for row 1, column 1. Two seats may share a cell until the loop is through, which
        // QGridLayout allows.
        const int index = grid_->indexOf(w);
        int r = -1, c = -1, rs = 0, cs = 0;
        if (index >= 0) grid_->getItemPosition(index, &r, &c, &rs, &cs);
        if (r == int(i / 4) && c == int(i % 4)) continue;
        if (index >= 0) grid_->removeWidget(w);
        grid_->addWidget(w, int(i / 4), int(i % 4));
    }
    // In a panel that is not visible, the new seats need no show() of their own: not having been
    // hidden, they appear together with it.
    if (seats_->isVisible())
        for (const Remade& r : remade) next[r.index].widget->show();
    seatList_ = std::move(next);
    // Reads seatList_, so it must follow the assignment above; otherwise the order would be built
    // from the replaced widgets.
    chainSeats();
    if (handOn && handOn->second) {
        // The old place is looked up among the new seat's controls. When that place no longer
        // exists, or was -1 because the focused widget was no Tab stop, value() falls back to the
        // last control. A seat without controls leaves the keyboard on the room.
        const QList<QWidget*> controls = seatControls(handOn->second);
        if (!controls.isEmpty())
            controls.value(handOn->first, controls.last())->setFocus(Qt::OtherFocusReason);
    }
    if (boardKey(seated) != boardShown_) fillBoard(seated, motion);
    return true;
}

// Lists the seat's Tab stops in findChildren() order. follow() keeps the keyboard's place as an
// index into this list, so the old and the new seat must both be read through here.
QList<QWidget*> GroupRoom::seatControls(QWidget* seat) {
    QList<QWidget*> out;
    for (QWidget* w : seat->findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus) out << w;
    return out;
}

void GroupRoom::chainSeats() {
    // A seat made again would come last in the Tab order (after 추가): the seats follow the
    // header's buttons in their order.
    QWidget* before = more_;
    for (const Seat& seat : seatList_) {
        if (!seat.widget || !before) continue;
        // setTabOrder() puts `w` directly behind `before`, and `before` then moves on to it, so
        // the chain grows one link at a time: the menu button, the first seat's controls, the
        // second's, and so on. A seat whose widget is gone is passed over without breaking it.
        for (QWidget* w : seatControls(seat.widget)) {
            QWidget::setTabOrder(before, w);
            before = w;
        }
    }
}

QString GroupRoom::leaveTitle() const {
    return !me_.isEmpty() && group_.owner == me_
               ? QStringLiteral("모임을 닫을까요? 모든 멤버가 나가게 돼요.")
               : QStringLiteral("모임에서 나갈까요?");
}

void GroupRoom::askLeave() {
    const bool owner = !me_.isEmpty() && group_.owner == me_;
    // The answer may come after this room has been replaced, so the handler holds its own copy of
    // the group and a weak pointer to the service, and nothing of the room.
    QPointer<cloud::Social> social = social_;
    const cloud::StudyGroup group = group_;
    // The room is built again on every change of the group: the question belongs to the window.
    ui::confirm(window(), leaveTitle(), QString(),
                owner ? QStringLiteral("모임 닫기") : QStringLiteral("나가기"), true, nullptr,
                [social, group] {
                    // Failures are dropped: the room stays, and the menu can be used again.
                    if (social)
                        social->leave(group, nullptr, [](cloud::Outcome<cloud::Nothing>) {});
                });
}

// Goes together with the stored setting: the account line says that friends see the user's state
// only when both this and Store::shareStatus() are true. Unless replaced, it answers true and
// leaves the stored setting to decide.
std::function<bool()> GroupsPage::presetShares = [] { return true; };

// Sets up the header and the two connections but builds no content. build() belongs to the derived
// class, which does not exist yet while this constructor runs, so the derived constructor has to
// call rebuild() itself.
SocialPage::SocialPage(PanelModel& model, cloud::CloudAuth& auth, cloud::Social& social,
                       int spacing, bool watches, QWidget* parent)
    : QWidget(parent), auth_(&auth), social_(&social), watches_(watches) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
    layout_->addWidget(new TogetherHeader(model, this));
    builtFor_ = auth.user();
    connect(&auth, &cloud::CloudAuth::changed, this, [this] {
        // The account also signals changes that leave the user the same, such as the steps of a
        // sign-in. The sign-in card follows those by itself, so the page is rebuilt only for
        // another user.
        if (!auth_ || auth_->user() == builtFor_) return;
        builtFor_ = auth_->user();
        rebuildWith(auth_->motion());
    });
    connect(&social, &cloud::Social::changed, this, [this] {
        if (showsChange()) serviceChanged(social_ ? social_->motion() : Anim::none());
    });
}

// isVisible() alone is not enough: Qt still calls a widget visible when its window is minimised or
// covered by others. Those cases are asked about one by one, the covered window last.
bool SocialPage::inSight() const {
    if (!isVisible()) return false;
    QWidget* w = window();
    if (w->isMinimized()) return false;
    // A window kept off the screen is drawn only for pictures taken of it, which show what it
    // holds now.
    if (w->testAttribute(Qt::WA_DontShowOnScreen)) return true;
    WindowSight* sight = WindowSight::of(w);
    sight->check();
    return sight->seen();
}

void SocialPage::serviceChanged(Anim motion) {
    if (!inSight()) {
        // Nobody sees it: the service keeps the change, and the page follows once when seen.
        behind_ = true;
        // Called although the page was just found out of sight: for a covered window this is what
        // registers the wait for being seen again.
        catchUp();
        return;
    }
    behind_ = false;
    // A rebuild waiting for a menu to close takes this change too.
    if (waiting_ || !follow(motion)) rebuildWith(motion);
}

// Does nothing unless a change was missed, so showEvent() and the window's sight may both call it
// for the same change. However many changes were missed, the page is brought up to date once, from
// what the service holds now.
void SocialPage::catchUp() {
    if (!behind_) return;
    if (!inSight()) {
        // A hidden page or a minimised window is shown again first (showEvent); a covered one
        // is heard of from its window's sight.
        if (isVisible() && !window()->isMinimized() && !awaiting_) {
            // Keeps a single wait pending, however many changes arrive meanwhile. It is cleared
            // before catchUp() runs again, so that a page still out of sight by then can register
            // a new wait.
            awaiting_ = true;
            QPointer<SocialPage> self(this);
            WindowSight::of(window())->whenSeen(this, [self] {
                if (!self) return;
                self->awaiting_ = false;
                self->catchUp();
            });
        }
        return;
    }
    behind_ = false;
    // What changed meanwhile went unseen: the page shows it at once.
    if (waiting_ || !follow(Anim::none())) rebuildWith(Anim::none());
}

void SocialPage::rebuild() {
    // A menu of the content stays under the user's pointer; the content follows once it closes
    // (its action, if one was picked, has run by then).
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        bool ours = false;
        // A menu is a window of its own but keeps its parent widget, so walking up from it reaches
        // content_ if it was opened from there. Menus of other parts do not hold the rebuild back.
        for (QWidget* w = menu; w && !ours; w = w->parentWidget()) ours = w == content_;
        if (ours) {
            // Later changes only replace the motion to use; waiting_ sees to it that the menu is
            // connected once. One rebuild then covers them all.
            deferred_ = motion_;
            if (!waiting_) {
                waiting_ = true;
                connect(
                    menu, &QMenu::aboutToHide, this,
                    [this] {
                        // aboutToHide is sent just before the menu hides. Rebuilding right here
                        // would take away the menu's owner while it is still closing, so the work
                        // goes through the event loop.
                        waiting_ = false;
                        rebuildSoon(deferred_);
                    },
                    Qt::SingleShotConnection);
            }
            return;
        }
    }
    waiting_ = false;
    // The widget with the keyboard, known by its kind, name and text and which of its like it
    // is. The keyboard waits on the page meanwhile: left on a widget being hidden, Qt would hand
    // it to the next one, and the scroller would scroll to that.
    std::optional<FocusMark> mark;
    if (QWidget* focus = window()->focusWidget();
        focus && content_ && content_->isAncestorOf(focus)) {
        // Taken before build(), which puts another widget into content_; the position is counted
        // among the old content's widgets.
        mark = FocusMark::of(focus, content_);
        setFocus(Qt::OtherFocusReason);
    }
    build();
    // Shown now, as the old content is hidden: shown later, the page would lose the content's
    // height for one layout and its scroller fall back to the top.
    if (content_ && isVisible()) content_->show();
    // Looks for the like widget in the new content. If there is none, the keyboard stays on the
    // page, where it was put above.
    if (mark && content_)
        if (QWidget* successor = mark->find(content_)) successor->setFocus(Qt::OtherFocusReason);
}

// motion_ is set for the length of one rebuild: freshContent() reads it for the fade, and
// rebuild() copies it if it has to wait for a menu. Set back afterwards, it leaves a plain
// rebuild() without motion.
void SocialPage::rebuildWith(Anim motion) {
    motion_ = motion;
    rebuild();
    motion_ = Anim::none();
}

// For handlers of widgets inside the content, such as a group chip: the rebuild runs from the
// event loop, after the click that asked for it has been dealt with.
void SocialPage::rebuildSoon(Anim motion) {
    QPointer<SocialPage> self(this);
    QTimer::singleShot(0, this, [self, motion] {
        if (self) self->rebuildWith(motion);
    });
}

// A page destroyed while showing has to end its watch here. By the time QWidget's destructor hides
// it, this class's hideEvent() can no longer be reached.
SocialPage::~SocialPage() {
    if (watching_ && social_) social_->watch(false);
    giveBackFreedMemorySoon();
}

void SocialPage::showEvent(QShowEvent*) {
    if (behind_) {
        // Once the showing is through (a window coming back from minimised is one then).
        QPointer<SocialPage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->catchUp();
        });
    }
    // Show events may repeat, for instance when a window comes back from minimised. watching_ lets
    // only the first one through, so each watch(true) is matched by one watch(false), from
    // hideEvent() or the destructor.
    if (!watches_ || watching_ || !social_) return;
    watching_ = true;
    social_->watch(true);
}

void SocialPage::hideEvent(QHideEvent*) {
    if (!watching_ || !social_) return;
    watching_ = false;
    social_->watch(false);
}

// Puts an empty column in place of the old content and returns its layout. The Ghost comes first,
// while the old content can still be drawn. That content is deleted later rather than at once,
// since the call may come from a signal of one of its own widgets.
QVBoxLayout* SocialPage::freshContent(int spacing) {
    if (content_) {
        // A room of many seats frees much; its picture too once faded.
        giveBackWhenGone(Ghost::over(content_, motion_, this));
        giveBackWhenGone(content_);
        content_->hide();
        content_->deleteLater();
    }
    QVBoxLayout* v = nullptr;
    content_ = column(this, spacing, &v);
    layout_->addWidget(content_);
    return v;
}

// Returns null when there is nothing more for the caller to add: either a service is gone and the
// old content was left alone, or nobody is signed in and the sign-in card already fills the new
// content. build() has to stop on null.
QVBoxLayout* SocialPage::signedInContent(int spacing) {
    if (!auth_ || !social_) return nullptr;
    QVBoxLayout* v = freshContent(spacing);
    if (auth_->signedIn()) return v;
    v->addWidget(new LoginCard(*auth_, false, content_));
    v->addStretch(1);
    return nullptr;
}

GroupsPage::GroupsPage(PanelModel& model, cloud::CloudAuth& auth, cloud::Social& social,
                       QWidget* parent)
    : SocialPage(model, auth, social, 18, true, parent), model_(model) {
    rebuild();
}

// Works in a fixed order: look at the old room for changed states, forget it and its chips, note
// what is being built from, then replace the content. From there it adds the status card, then the
// waiting block, the empty card or the chips with a room, and last a problem line if there is one.
void GroupsPage::build() {
    // A seat whose member's live state changed dissolves on a slower spring of its own.
    if (room_ && room_->seats() && social_ && social_->members().count(roomGroup_)) {
        bool changed = false;
        for (const Member& m : social_->members().at(roomGroup_)) {
            const auto shown = roomStates_.find(m.id);
            // roomStates_ holds what the old room showed. A member who has only just joined is not
            // in it and does not count as a change of state.
            if (shown != roomStates_.end() && shown->second != GroupRoom::seatState(m))
                changed = true;
        }
        if (changed) Ghost::over(room_->seats(), Anim::spring(0.33, 1.0), this);
    }
    // These point into content that is about to be replaced. Cleared before signedInContent(),
    // they stay empty when that returns null, and follow() then refuses because there is no room.
    room_ = nullptr;
    roomStates_.clear();
    chips_.clear();
    // follow() compares against these two notes, so they are taken on each build, also when only
    // the sign-in card gets shown.
    built_ = builtKey();
    builtGroups_ = social_ ? social_->groups() : std::vector<cloud::StudyGroup>();
    QVBoxLayout* v = signedInContent(18);
    if (!v) return;
    cloud::CloudAuth& auth = *auth_;
    cloud::Social& social = *social_;
    QPointer<GroupsPage> self(this);
    // Makes a click handler for each kind of sheet. The page is held weakly, and the sheet's group
    // stays empty, as these kinds do not use one.
    auto open = [self](Sheet::Kind k) {
        return [self, k] {
            if (self) self->setSheet(Sheet{k, {}});
        };
    };
    // Status card.
    auto* status = new Surface(Ink::card(), 22, content_);
    auto* h = new QHBoxLayout(status);
    h->setContentsMargins(16, 16, 16, 16);
    h->setSpacing(14);
    auto* avatar = new Surface(QColor(), 26, status);
    avatar->setFill(Surface::gradient({colorHex(0xFFFFFF), colorHex(0xEEF1F6)}));
    avatar->setFixedSize(52, 52);
    auto* face = new MateFigure(MateLook::mine(), MateState::desk, true, false, avatar);
    face->setGeometry(4, 4, 44, 44);
    h->addWidget(avatar);
    QVBoxLayout* names = nullptr;
    QWidget* nameBlock = column(status, 2, &names);
    names->addWidget(outsideLabel(auth.user() ? auth.user()->name : QStringLiteral("친구"),
                                  Theme::system(16, QFont::Bold), Qt::white, nameBlock));
    names->addWidget(plainLabel(accountLine(auth.user() ? auth.user()->provider : QString(),
                                            presetShares() && Store::shareStatus()),
                                Theme::system(12), Ink::sub(), nameBlock));
    h->addWidget(nameBlock);
    h->addStretch(1);
    auto* me =
        pillButton(QStringLiteral("내 캐릭터 꾸미기"), QColor(255, 255, 255, 26), 140, 34, status);
    auto* join =
        pillButton(QStringLiteral("코드로 들어가기"), QColor(255, 255, 255, 26), 130, 34, status);
    auto* create = pillButton(QStringLiteral("새 모임"), Theme::blue(), 96, 34, status);
    connect(me, &QAbstractButton::clicked, this, open(Sheet::Kind::me));
    connect(join, &QAbstractButton::clicked, this, open(Sheet::Kind::join));
    connect(create, &QAbstractButton::clicked, this, open(Sheet::Kind::create));
    h->addWidget(me);
    h->addWidget(join);
    h->addWidget(create);
    v->addWidget(status);

    // Groups never read (the service not reached since the start) are no word that there are
    // none: the page waits, the problem line below says why, rather than offer a first group.
    if (!social.loaded() || !social.groupsKnown()) {
        v->addWidget(waitingBlock(content_));
    } else if (social.groups().empty()) {
        auto* empty = new Surface(Ink::card(), 26, content_);
        auto* e = new QVBoxLayout(empty);
        e->setContentsMargins(36, 36, 36, 36);
        e->setSpacing(14);
        e->setAlignment(Qt::AlignHCenter);
        e->addWidget(new SymbolView(QStringLiteral("person.3.fill"), Theme::blue(), 30, 30, empty),
                     0, Qt::AlignHCenter);
        e->addWidget(
            plainLabel(QStringLiteral("아직 모임이 없어요"), Theme::rounded(22), Qt::white, empty),
            0, Qt::AlignHCenter);
        auto* hint = plainLabel(
            QStringLiteral(
                "모임을 만들어 친구에게 여덟 자리 코드를 보내거나, 받은 코드로 들어가요."),
            Theme::system(13), Ink::sub(), empty);
        hint->setAlignment(Qt::AlignHCenter);
        e->addWidget(hint, 0, Qt::AlignHCenter);
        QHBoxLayout* buttons = nullptr;
        QWidget* br = row(empty, 10, &buttons);
        auto* make = pillButton(QStringLiteral("새 모임 만들기"), Theme::blue(), 170, 42, br);
        auto* enter =
            pillButton(QStringLiteral("코드로 들어가기"), QColor(255, 255, 255, 31), 170, 42, br);
        connect(make, &QAbstractButton::clicked, this, open(Sheet::Kind::create));
        connect(enter, &QAbstractButton::clicked, this, open(Sheet::Kind::join));
        buttons->addWidget(make);
        buttons->addWidget(enter);
        e->addWidget(br, 0, Qt::AlignHCenter);
        v->addWidget(empty);
    } else {
        const auto& groups = social.groups();
        // Falls back to the first group when nothing was selected or the selected group is no
        // longer in the list, so there is a room to show whenever there are groups.
        const cloud::StudyGroup* effective = &groups.front();
        for (const auto& g : groups)
            if (selected && g.id == *selected) effective = &g;
        // The chips scroll sideways, so many groups never widen the page.
        auto* chipScroll = new QScrollArea(content_);
        chipScroll->setFrameShape(QFrame::NoFrame);
        chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        chipScroll->setWidgetResizable(true);
        chipScroll->setFixedHeight(36);
        // The keyboard stops at the chips, which it brings into view, not at the strip.
        chipScroll->setFocusPolicy(Qt::NoFocus);
        chipScroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
        chipScroll->viewport()->setAutoFillBackground(false);
        QHBoxLayout* chips = nullptr;
        QWidget* chipRow = row(chipScroll, 8, &chips);
        Capsule* chosen = nullptr;
        for (const auto& g : groups) {
            const bool on = g.id == effective->id;
            auto* chip = new Capsule(chipText(g), QString(), {}, chipRow);
            chips_.emplace_back(g.id, chip);
            chip->look.font = Theme::system(13.5, QFont::Bold);
            chip->look.height = 36;
            chip->look.padding = 16;
            chip->look.fill = on ? Theme::blue() : QColor(255, 255, 255, int(0.06 * 255));
            chip->look.foreground = on ? QColor(Qt::white) : Ink::sub();
            chip->setFixedHeight(36);
            if (on) chosen = chip;
            // Copied because `g` refers into the service's list, which may have been replaced by
            // the time the chip is clicked.
            const QString id = g.id;
            connect(chip, &QAbstractButton::clicked, this, [self, id] {
                if (!self) return;
                self->selected = id;
                self->rebuildSoon(Anim::spring(0.21, 1.0));
            });
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        chipScroll->setWidget(chipRow);
        chipRow->setAutoFillBackground(false);
        // Put off until the event loop runs, as the chips have no final positions yet. With the
        // scroll area as context, the call is dropped if another rebuild deletes it first.
        // `chosen` is set by then, because the effective group comes from the same list as the
        // chips.
        QTimer::singleShot(0, chipScroll, [chipScroll, chosen] {
            chipScroll->ensureWidgetVisible(chosen, 0, 0);
        });
        v->addWidget(chipScroll);
        room_ = new GroupRoom(
            *effective, social, auth.user()->uid,
            [self](Sheet s) {
                if (self) self->setSheet(s);
            },
            content_);
        v->addWidget(room_);
        // Notes which group the room shows and its members' states, for follow() to find the group
        // again and for the next build() to see whose state changed.
        roomGroup_ = effective->id;
        if (social.members().count(effective->id))
            for (const Member& m : social.members().at(effective->id))
                roomStates_[m.id] = GroupRoom::seatState(m);
    }
    if (social.problem()) v->addWidget(problemLine(*social.problem(), content_));
    v->addStretch(1);
}

QString GroupsPage::chipText(const cloud::StudyGroup& g) const {
    const auto members = social_ && social_->members().count(g.id) ? social_->members().at(g.id)
                                                                   : std::vector<Member>();
    return isolated(g.name) + QStringLiteral("  ") + chipFigures(g, members);
}

// Covers what build() draws outside the chips and the room: the user, the loading flags, the
// problem, the user's own figure, the account line and the selection. A difference in any of them
// means building again. A lone newline stands for no problem, which keeps it apart from a problem
// with an empty text.
QString GroupsPage::builtKey() const {
    if (!auth_ || !social_) return {};
    const auto& user = auth_->user();
    return QStringList{
        user ? user->uid + QChar(0x1F) + user->name : QString(),
        QString::number(social_->loaded()) + QString::number(social_->groupsKnown()),
        social_->problem().value_or(QStringLiteral("\n")),
        QString::fromUtf8(MateLook::mine().json()),
        accountLine(user ? user->provider : QString(), presetShares() && Store::shareStatus()),
        selected.value_or(QString())}
        .join(QChar(0x1F));
}

// Updates the room and the chips in place, or returns false to have the page rebuilt. Equal group
// lists mean that the chips still match in number, order and name, so only their figures can be
// out of date. The room is asked last, because it is the first step that changes something.
bool GroupsPage::follow(Anim motion) {
    if (!room_ || !social_ || builtKey() != built_ || social_->groups() != builtGroups_)
        return false;
    const cloud::StudyGroup* group = nullptr;
    for (const auto& g : social_->groups())
        if (g.id == roomGroup_) group = &g;
    if (!group || !room_->follow(*group, motion)) return false;
    for (const auto& [id, chip] : chips_) {
        if (!chip) continue;
        for (const auto& g : social_->groups())
            if (g.id == id && chip->text() != chipText(g)) chip->setText(chipText(g));
    }
    // Taken again from what the room now shows; left as they were, the next build() would animate
    // changes that have already been drawn.
    roomStates_.clear();
    if (social_->members().count(roomGroup_))
        for (const Member& m : social_->members().at(roomGroup_))
            roomStates_[m.id] = GroupRoom::seatState(m);
    return true;
}

// Opens the given sheet in place of the one that is open, or just closes it when given none. The
// content of the page is not touched; callers that changed the selection rebuild afterwards.
void GroupsPage::setSheet(std::optional<Sheet> sheet) {
    if (dialog_) {
        QDialog* old = dialog_;
        // Cleared before close(), so that a call coming back in while the dialog closes does not
        // find it again. sheet_ is set only after that, since the old dialog's finished handler
        // resets it.
        dialog_ = nullptr;
        old->close();
    }
    sheet_ = sheet;
    if (!sheet || !social_ || !auth_) return;
    QPointer<GroupsPage> self(this);
    cloud::Social& social = *social_;
    cloud::CloudAuth& auth = *auth_;
    auto closeAll = [self] {
        if (self) self->setSheet(std::nullopt);
    };
    switch (sheet->kind) {
        case Sheet::Kind::create:
            dialog_ = sheet::open(this, [&social, self](std::function<void()>, QWidget* parent) {
                return createSheet(
                    social,
                    [self](std::optional<cloud::StudyGroup> g) {
                        if (!self) return;
                        if (!g) return self->setSheet(std::nullopt);
                        // The new group is selected before the rebuild so that its room is the one
                        // shown, and its invite sheet takes the place of this one. Giving up calls
                        // back without a group and only closes the sheet.
                        self->selected = g->id;
                        self->setSheet(Sheet{Sheet::Kind::invite, *g});
                        self->rebuildWith(Anim::spring(0.21, 1.0));
                    },
                    parent);
            });
            break;
        case Sheet::Kind::join:
            dialog_ = sheet::open(this, [&social, self](std::function<void()>, QWidget* parent) {
                return joinSheet(
                    social,
                    [self](std::optional<cloud::StudyGroup> g) {
                        if (!self) return;
                        // Without a group the old selection stays. The sheet is closed and the
                        // page rebuilt in both cases.
                        if (g) self->selected = g->id;
                        self->setSheet(std::nullopt);
                        self->rebuildWith(Anim::spring(0.21, 1.0));
                    },
                    parent);
            });
            break;
        case Sheet::Kind::invite: {
            // `sheet` is this call's own parameter and ends with it, while the dialog lives on, so
            // the group is copied into the handler.
            const cloud::StudyGroup g = sheet->group;
            dialog_ = sheet::open(this, [g, closeAll](std::function<void()>, QWidget* parent) {
                return inviteSheet(g, closeAll, parent);
            });
            break;
        }
        case Sheet::Kind::me:
            dialog_ =
                sheet::open(this, [&auth, &social, closeAll](std::function<void()>, QWidget* parent) {
                    return meSheet(auth, social, closeAll, parent);
                });
            break;
        case Sheet::Kind::schedule: {
            const cloud::StudyGroup g = sheet->group;
            dialog_ = sheet::open(this, [&social, g, closeAll](std::function<void()>, QWidget* parent) {
                return scheduleSheet(social, g, closeAll, parent);
            });
            break;
        }
    }
    // A sheet the user closes directly does not pass through setSheet(), so sheet_ is also reset
    // when the dialog reports that it has finished.
    if (dialog_)
        connect(dialog_, &QDialog::finished, this, [self] {
            if (self) self->sheet_.reset();
        });
}

}  // namespace sv::rooms
