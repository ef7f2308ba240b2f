#pragma once
// The study-room service: the signed-in user's groups and their members as last read, kept
// fresh on a timer (faster while a room page watches), and the operations that write: create,
// join, leave, save, and publishing the user's status to every group.
#include "cloud/CloudAuth.h"
#include "cloud/Firestore.h"
#include "cloud/Records.h"
#include "system/Clock.h"

#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace sv::cloud {

class Social : public QObject {
    Q_OBJECT
public:
    static constexpr double kWatchedInterval = 15;
    static constexpr double kIdleInterval = 60;
    static constexpr double kPublishEvery = 180;
    static constexpr int kMaxSessions = StudyGroup::kMaxSessions;
    static constexpr int kCodeDraws = 5;
    // How views show the groups and members changing.
    static constexpr Anim kMotion = Anim::spring(0.25, 1.0);

    Social(CloudAuth& auth, platform::HttpClient& http, QObject* parent = nullptr);
    ~Social() override;

    // The user's current status; the root replaces the neutral default.
    std::function<MyStatus()> status = [] { return MyStatus(); };
    // Nothing is read while the screen is locked or the displays sleep.
    std::function<bool()> screenAway;

    const std::vector<StudyGroup>& groups() const { return groups_; }
    const std::map<QString, std::vector<Member>>& members() const { return members_; }
    // How many of a group's member documents were left out for their cost.
    int leftOut(const QString& gid) const {
        const auto it = leftOut_.find(gid);
        return it == leftOut_.end() ? 0 : int(it->second.size());
    }
    bool loaded() const { return loaded_; }
    // Whether the user's groups have been read at all since the start or the last sign-out: a
    // service never reached yet says nothing of them, and "no groups" is not shown for it.
    bool groupsKnown() const { return groupsKnown_; }
    // How the change last announced by `changed` moves on screen (none: at once).
    const Anim& motion() const { return motion_; }
    const std::optional<QString>& problem() const { return problem_; }
    std::optional<QString> me() const;
    CloudAuth& auth() { return auth_; }

    void signedIn();
    void watch(bool on);
    // Re-reads the groups and their members; done (optional) runs when it has ended.
    void refresh(std::function<void()> done = nullptr);
    void reset();

    struct Occurrence {
        StudyGroup group;
        GroupSession session;
        double at = 0;
    };
    std::vector<Member> friends() const;
    std::vector<Occurrence> upcoming(int days = 7) const;
    std::vector<Occurrence> sessions(double day) const;

    void create(const QString& name, const QObject* context, Done<StudyGroup> done);
    void join(const QString& code, const QObject* context, Done<StudyGroup> done);
    void leave(const StudyGroup& group, const QObject* context, Done<Nothing> done);
    // Saves a name and/or sessions. `group` is the group as the editor saw it: the sessions
    // are merged with what others saved meanwhile (their additions and edits stay).
    void save(const StudyGroup& group, std::optional<QString> name,
              std::optional<std::vector<GroupSession>> sessions, const QObject* context,
              Done<Nothing> done);
    void publish(const MyStatus& status, bool share);
    std::optional<MateState> sentState() const;
    void republish() { lastPublished_.reset(); }
    // The user's name or look was edited: their own member record in every group takes the
    // current name and look at once, here and in the service, and the next status is
    // published in full.
    void saveMine();

    // The three-way merge of a session list: `base` as the editor started, `mine` as it ended,
    // `theirs` as stored now.
    static std::vector<GroupSession> mergeSessions(const std::vector<GroupSession>& base,
                                                   const std::vector<GroupSession>& mine,
                                                   const std::vector<GroupSession>& theirs);
    static QString trimmedName(const QString& name);
    // For tests: the interval of the running refresh timer, or 0.
    double timerInterval() const { return timer_ ? interval_ : 0; }
    int watchers() const { return watchers_; }

Q_SIGNALS:
    void changed();

private:
    // What one refresh read: the groups, and each group's members as listed (or as known
    // before, where its listing failed), and the first failure it met.
    struct Read {
        std::vector<StudyGroup> groups;
        std::map<QString, std::vector<Member>> members;
        std::map<QString, QStringList> leftOut;
        std::optional<QString> problem;
    };
    // Takes a refresh's end: what it read (none: the groups could not be read) and the problem
    // to show until a refresh reads everything.
    void settle(std::optional<Read> read, std::optional<QString> problem);
    // A group's listing failed: its members stay as last read, and the failure is said.
    void keepAsKnown(Read& read, const QString& gid, const Failure& failure) const;
    // Seats the listed documents of the group's members (read.groups[group]).
    void seat(Read& read, size_t group, const Listing& listed) const;
    void startTimer();
    void announce(Anim motion);
    void kick() { refresh(); }
    QString myName() const;
    void drawCode(int left, const QString& name, const QObject* context, Done<StudyGroup> done);
    void saveAttempt(const StudyGroup& group, std::optional<QString> name,
                     std::optional<std::vector<GroupSession>> sessions, int tries,
                     const QObject* context, Done<Nothing> done);
    void publishEach(std::vector<Write> writes, MyStatus remember, quint64 epoch);
    // Puts the saved name and look on the user's own records in `members`; true if one changed.
    bool patchMine(std::map<QString, std::vector<Member>>& members) const;

    CloudAuth& auth_;
    Firestore store_;
    std::vector<StudyGroup> groups_;
    std::map<QString, std::vector<Member>> members_;
    // Per group: the member documents left out for their cost (paths), and the listing's page
    // size that its answers allowed.
    std::map<QString, QStringList> leftOut_;
    std::map<QString, int> pageSizes_;
    // What the members read as when last announced (Member::live, today, thisWeek).
    QStringList seen_;
    bool loaded_ = false;
    bool groupsKnown_ = false;
    Anim motion_;
    std::optional<QString> problem_;
    int watchers_ = 0;
    Timer timer_;
    double interval_ = 0;
    struct Published {
        MyStatus status;
        double at = 0;  // elapsed clock: it only times the next publish
    };
    std::optional<Published> lastPublished_;
    // The name and look being written by saveMine: a listing read before the write ended
    // still shows them.
    struct Mine {
        QString name;
        MateLook look;
    };
    std::optional<Mine> mine_;
    quint64 mineSaves_ = 0;
    bool publishing_ = false;
    bool refreshing_ = false;
    std::vector<std::function<void()>> waiting_;
    bool rerun_ = false;
    // Bumped by reset(), so work begun for the signed-out account is dropped when it ends.
    quint64 epoch_ = 0;
};

}  // namespace sv::cloud
