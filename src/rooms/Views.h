#pragma once
// The study-room pages and sheets.
#include "cloud/CloudAuth.h"
#include "cloud/Social.h"
#include "rooms/Kit.h"
#include "rooms/MateArt.h"
#include "ui/Column.h"
#include "ui/Fade.h"
#include "ui/Motion.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace sv {
class PanelModel;
}

namespace sv::rooms {

// The heading of the three together pages with their switch.
class TogetherHeader : public QWidget {
    Q_OBJECT
public:
    TogetherHeader(PanelModel& model, QWidget* parent = nullptr);
    std::vector<Capsule*> entries;
};

// Stands in for a together page's content while nobody is signed in.
class LoginCard : public Surface {
    Q_OBJECT
public:
    LoginCard(cloud::CloudAuth& auth, bool compact = false, QWidget* parent = nullptr);
    // The rows under the texts, rebuilt with the sign-in phase.
    QWidget* actions() const { return actions_; }
    HeightHolder* holder() const { return holder_; }

private:
    void rebuild(Anim motion);
    cloud::CloudAuth& auth_;
    bool compact_;
    QLabel* title_ = nullptr;
    QLabel* body_ = nullptr;
    QWidget* actions_ = nullptr;
    // Holds the actions; its height follows a new face on the sign-in spring.
    HeightHolder* holder_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
};

// The one sheet the groups page may show.
struct Sheet {
    enum class Kind { create, join, me, invite, schedule };
    Kind kind = Kind::create;
    cloud::StudyGroup group;  // invite, schedule
};

// One group's room: seats, today's board and the sessions.
class GroupRoom : public QWidget {
    Q_OBJECT
public:
    GroupRoom(cloud::StudyGroup group, cloud::Social& social, QString me,
              std::function<void(Sheet)> setSheet, QWidget* parent = nullptr);
    // Asks for confirmation, then leaves or closes the group.
    void askLeave();
    QString leaveTitle() const;
    // The panel of seats (its change dissolves on its own spring).
    QWidget* seats() const { return seats_; }
    // The state a seat shows for a member.
    static MateState seatState(const cloud::Member& m);
    // Brings the seats and today's board up to the service's members in place: a seat is made
    // again only when its member shows differently (dissolving on `motion`, or on a slower
    // spring of its own when the member's state changed). False, with nothing changed, when
    // the room must be built anew: the group itself changed, members came or went, or a session
    // began or ended.
    bool follow(const cloud::StudyGroup& group, Anim motion);
    // How many seats were made since the room was built (tests count them).
    int seatsMade() const { return seatsMade_; }

private:
    QWidget* makeSeat(const cloud::Member& m, bool running);
    // What a seat shows of its member, to tell when it must be made again.
    QString seatKey(const cloud::Member& m, bool running) const;
    // Today's board: its rows, and what they show.
    void fillBoard(const std::vector<cloud::Member>& seated, Anim motion);
    QString boardKey(const std::vector<cloud::Member>& seated) const;
    std::vector<cloud::Member> members() const;
    // Puts the seats' controls back in their order in the Tab chain, after the ⋯ button.
    void chainSeats();
    // The controls of a seat that the keyboard stops at, in their order.
    static QList<QWidget*> seatControls(QWidget* seat);

    cloud::StudyGroup group_;
    QPointer<cloud::Social> social_;
    QString me_;
    std::function<void(Sheet)> setSheet_;
    QWidget* seats_ = nullptr;
    QPointer<QWidget> more_;
    QGridLayout* grid_ = nullptr;
    struct Seat {
        QString id;
        QString key;
        MateState state;
        QPointer<QWidget> widget;
    };
    std::vector<Seat> seatList_;  // in seat order
    int seatsMade_ = 0;
    bool running_ = false;
    QString line_;
    int leftOut_ = 0;  // members left out for their documents' cost, as the room says
    QWidget* boardCard_ = nullptr;
    QVBoxLayout* boardLayout_ = nullptr;
    QPointer<QWidget> boardRows_;
    QString boardShown_;
};

// Which widget of a built content had the keyboard, to find its counterpart in the content
// built after it: the same kind, name and text, the same one of its like (or the last there is).
struct FocusMark {
    QString key;
    int nth = 0;
    static FocusMark of(const QWidget* w, const QWidget* root);
    QWidget* find(const QWidget* root) const;
    static QString markKey(const QWidget* w);
};

// A page over the study-room service: the header on top and content that is built again
// whenever the account or the service changes. A watching page has the service refresh often
// while it shows.
class SocialPage : public QWidget {
    Q_OBJECT
public:
    SocialPage(PanelModel& model, cloud::CloudAuth& auth, cloud::Social& social, int spacing,
               bool watches, QWidget* parent);
    ~SocialPage() override;
    // Builds the content again from the account and the service. The page keeps its height
    // meanwhile (its scroller stays where the user left it), and the widget that had the
    // keyboard hands it to its counterpart in the new content.
    void rebuild();
    // The same, the old content dissolving into the new with `motion`.
    void rebuildWith(Anim motion);

    // Whether the page can be seen now: shown, its window neither minimised nor wholly covered
    // by other windows.
    bool inSight() const;
    // Whether a change of the service waits for the page to be seen again.
    bool behind() const { return behind_; }

protected:
    // Makes the content (rebuild calls it).
    virtual void build() = 0;
    // Whether the service's last change reaches what the content shows; a page that shows part
    // of the service keeps its content through the other changes.
    virtual bool showsChange() const { return true; }
    // Brings the content up to the service's last change in place, moving with `motion`; false
    // when it must be built anew.
    virtual bool follow(Anim) { return false; }
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    // Drops the content shown so far and returns the column of a new one under the header.
    QVBoxLayout* freshContent(int spacing);
    // The same for a page that needs an account: null when the services are gone, or when the
    // content is the sign-in card.
    QVBoxLayout* signedInContent(int spacing);
    // Rebuilds with `motion` once the event under way has returned (a button of the old
    // content may be inside its own click).
    void rebuildSoon(Anim motion);

    QPointer<cloud::CloudAuth> auth_;
    QPointer<cloud::Social> social_;
    QWidget* content_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    // How the rebuild under way shows (none: at once).
    Anim motion_;

private:
    // The service changed: the content follows, or, while the page cannot be seen, only takes
    // note and follows once when it is seen again.
    void serviceChanged(Anim motion);
    void catchUp();
    bool watches_;
    bool behind_ = false;
    bool awaiting_ = false;  // asked to hear when the window can be seen
    // A rebuild waits for a menu of the content to close, then moves as the last one asked.
    bool waiting_ = false;
    Anim deferred_;
    // The account the content was built for: a change of the sign-in phase alone is the
    // sign-in card's own.
    std::optional<cloud::CloudUser> builtFor_;
    bool watching_ = false;
};

class GroupsPage : public SocialPage {
    Q_OBJECT
public:
    GroupsPage(PanelModel& model, cloud::CloudAuth& auth, cloud::Social& social,
               QWidget* parent = nullptr);
    void setSheet(std::optional<Sheet> sheet);
    const std::optional<Sheet>& sheet() const { return sheet_; }
    std::optional<QString> selected;
    // Whether the active focus mode shares the status (the focus coach answers).
    static std::function<bool()> presetShares;

protected:
    void build() override;
    // A friend's status: only the seats, chips and board it touches change.
    bool follow(Anim motion) override;

private:
    // What the content was built from, beyond the room's members: the groups, the problem
    // line, the user's own look and account line.
    QString builtKey() const;
    QString chipText(const cloud::StudyGroup& g) const;

    PanelModel& model_;
    std::optional<Sheet> sheet_;
    QPointer<QDialog> dialog_;
    // The room on show and its members' live states, to tell when a seat changed.
    QPointer<GroupRoom> room_;
    QString roomGroup_;
    std::map<QString, MateState> roomStates_;
    QString built_;
    std::vector<cloud::StudyGroup> builtGroups_;
    std::vector<std::pair<QString, QPointer<Capsule>>> chips_;  // by group id
};

// Friends ranked by good posture or focus time, today or this week.
class RankingPage : public SocialPage {
    Q_OBJECT
public:
    RankingPage(PanelModel& model, cloud::CloudAuth& auth, cloud::Social& social,
                QWidget* parent = nullptr);
    bool week = false;
    bool focusMetric = false;
    std::optional<QString> groupID;
    // The list's rows, one per ranked member (its id in the "member" property), in rank order.
    MovingColumn* rankRows() const { return rows_; }

protected:
    void build() override;

private:
    // The ranked member ids on show and the podium and list showing them.
    QStringList order_;
    QPointer<QWidget> podium_, list_;
    // The list lives across builds so that a member's row glides to its new place.
    QPointer<MovingColumn> rows_;
    std::map<QString, QPointer<QWidget>> rowOf_;
};

// A focus record as the calendar lists it.
struct FocusSpan {
    double start = 0, end = 0, minutes = 0;
};

// One month of sessions and focus days, and the agenda of one day.
class CalendarPage : public SocialPage {
    Q_OBJECT
public:
    CalendarPage(PanelModel& model, cloud::CloudAuth& auth, cloud::Social& social,
                 QWidget* parent = nullptr);
    QDate month;     // day 1 of the month on show
    QDate selected;  // the chosen day
    // What the focus coach answers: focused minutes and records of a day (start of day, Unix).
    static std::function<double(double day)> focusMinutes;
    static std::function<std::vector<FocusSpan>(double day)> focusRecords;

protected:
    void build() override;
    // The calendar shows the groups and their sessions, none of the members.
    bool showsChange() const override;

private:
    PanelModel& model_;
    std::vector<cloud::StudyGroup> shownGroups_;  // the groups the content was built from
    QString shownTitle_;   // the month title on show, which rolls to the next
    QDate shownSelected_;  // the day whose agenda is on show
    QPointer<QWidget> agenda_;
};

// The sheets. Each reports through its callback and never closes itself.
QWidget* createSheet(cloud::Social& social,
                     std::function<void(std::optional<cloud::StudyGroup>)> done, QWidget* parent);
QWidget* joinSheet(cloud::Social& social,
                   std::function<void(std::optional<cloud::StudyGroup>)> done, QWidget* parent);
QWidget* inviteSheet(const cloud::StudyGroup& group, std::function<void()> close, QWidget* parent);
// A group's sessions: add, delete, save (merged with others' edits).
QWidget* scheduleSheet(cloud::Social& social, const cloud::StudyGroup& group,
                       std::function<void()> close, QWidget* parent);
QWidget* meSheet(cloud::CloudAuth& auth, cloud::Social& social, std::function<void()> close,
                 QWidget* parent);

}  // namespace sv::rooms
