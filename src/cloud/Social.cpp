/*
 * Keeps the signed-in user's study groups and their members in step with the cloud store, and
 * writes the user's own status, name and group changes back. Reads flow one way: refresh lists the
 * groups, lists each group's members in turn, gathers everything in a Read, and settle compares
 * that with what is held and announces differences. Writes go out as commits, and creating,
 * joining and saveMine end in a fresh read. Answers arrive later, so callbacks check that the
 * object still lives, and reset raises epoch_ so that a read begun for an earlier account is not
 * taken over.
 */
#include "cloud/Social.h"

#include "system/Power.h"
#include "system/Store.h"

#include <QPointer>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace sv::cloud {
namespace {

const QString kGroups = QStringLiteral("groups");

QString memberPath(const QString& gid, const QString& uid) {
    return kGroups + QLatin1Char('/') + gid + QStringLiteral("/members/") + uid;
}

// The document a listed path names, as a log may carry it.
QString idOf(const QString& path) {
    const QString id = outsideKey(Doc{path, {}, {}}.id(), kIdLength);
    return id.isEmpty() ? QStringLiteral("(an id that does not read)") : id;
}

// The group's members (ids) a listing did not meet, among its documents or those left out;
// only those whose ids may stand in a path.
QStringList unmet(const Listing& listed, const QStringList& ids) {
    std::set<QString> met;
    for (const Doc& d : listed.docs) met.insert(d.id());
    // A document left out for its cost counts as met: it exists, and asking for it by name would
    // only meet the same limit again.
    for (const QString& path : listed.leftOut) met.insert(Doc{path, {}, {}}.id());
    QStringList out;
    for (const QString& id : ids)
        if (!met.count(id) && Firestore::isDocumentId(id)) out << id;
    return out;
}

// Runs done unless the context given with the request has gone.
template <class T>
Done<T> guarded(const QObject* context, Done<T> done) {
    QPointer<const QObject> alive(context);
    // A QPointer reads null both when no context was given and when the context was destroyed.
    // This flag tells the two apart: without a context the answer is always delivered, with a
    // destroyed one it is dropped.
    const bool had = context != nullptr;
    return [alive, had, done = std::move(done)](Outcome<T> o) {
        if (had && !alive) return;
        if (done) done(std::move(o));
    };
}

// What the members read as: their live state and whether their figures are current, which
// time alone changes (a state ages, a day ends) with no document rewritten.
QStringList readings(const std::map<QString, std::vector<Member>>& members) {
    // Each member becomes one line of text, so that two moments can be compared with a plain list
    // comparison in settle. The clock difference is rounded to whole minutes: 400 and 430 seconds
    // ahead both give 7, so a drift of seconds does not count as a change.
    QStringList out;
    for (const auto& [gid, list] : members)
        for (const Member& m : list) {
            const auto apart = m.clockApart();
            out << gid + u'/' + m.id + u' ' + QString::number(int(m.live())) + u' ' +
                       QString::number(m.today()) + QString::number(m.thisWeek()) + u' ' +
                       (apart ? QString::number(std::llround(*apart / 60)) : QString());
        }
    return out;
}

}  // namespace

// Wires the collaborators but starts no reading; that waits for signedIn or watch. screenAway is a
// replaceable function that refresh asks before each read, and the store's heard hook passes the
// times of its answers on to the clock kept in social.
Social::Social(CloudAuth& auth, platform::HttpClient& http, QObject* parent)
    : QObject(parent), auth_(auth), store_(auth, http) {
    screenAway = [] { return Power::screenLocked() || Power::displaysAsleep(); };
    // The server's time is learnt afresh in every run: from the service's answers and this
    // account's own writes read back.
    social::noteOwnWrite(std::nullopt);
    store_.heard = [](double server, double sent, double received) {
        social::noteServiceTime(server, sent, received);
    };
}

Social::~Social() { timer_.cancel(); }

std::optional<QString> Social::me() const {
    if (!auth_.user()) return std::nullopt;
    return auth_.user()->uid;
}

QString Social::myName() const {
    return auth_.user() ? auth_.user()->name : QStringLiteral("친구");
}

// Replaces the running timer, so it may be called whenever the sign-in or the number of watchers
// changes. Signed out, it only cancels. The interval is chosen here once, which is why watch has
// to call it again after changing the count.
void Social::startTimer() {
    timer_.cancel();
    if (!auth_.signedIn()) return;
    interval_ = watchers_ > 0 ? kWatchedInterval : kIdleInterval;
    QPointer<Social> self(this);
    timer_ = scheduler().every(interval_, this, [self] {
        if (self) self->kick();
    });
}

void Social::signedIn() {
    startTimer();
    refresh();
}

// The motion is stored before the signal goes out, so that a slot connected to changed() already
// finds the one that belongs to this change.
void Social::announce(Anim motion) {
    motion_ = motion;
    Q_EMIT changed();
}

// Counts the pages looking on, so each watch(true) needs its own watch(false). The count never
// falls below zero, so a surplus watch(false) cannot cancel out a later watch(true). A new watcher
// also gets a read at once instead of waiting for the next tick.
void Social::watch(bool on) {
    watchers_ = std::max(0, watchers_ + (on ? 1 : -1));
    startTimer();
    if (on) refresh();
}

// Runs at most one read at a time. A caller's done is held in waiting_ until a read that began
// after the call has ended, and it runs whether that read succeeded or not, so it must look at the
// held groups itself. Signed out or with the screen away nothing is read and done runs
// immediately.
void Social::refresh(std::function<void()> done) {
    // Nothing is read: this caller and those who waited for a read that ends here are done.
    auto finishNow = [&] {
        auto waiting = std::exchange(waiting_, {});
        if (done) done();
        for (auto& w : waiting) w();
    };
    if (!auth_.user()) return finishNow();
    if (refreshing_) {
        // The read in flight may have begun before a write the caller waits to see.
        if (done) {
            waiting_.push_back(std::move(done));
            rerun_ = true;
        }
        // Without a done nobody waits for a particular write, so the read in flight is enough and
        // no second one is asked for.
        return;
    }
    if (screenAway && screenAway()) return finishNow();
    if (done) waiting_.push_back(std::move(done));
    refreshing_ = true;
    const QString uid = auth_.user()->uid;
    const quint64 epoch = epoch_;
    QPointer<Social> self(this);
    // The single exit of a read, reached after success and failure alike. It must run exactly once
    // per read: a path that skipped it would leave refreshing_ set, and every later refresh would
    // only queue behind it.
    auto end = [self, epoch] {
        if (!self) return;
        // loaded_ says that a first read has ended, even a failed one, while groupsKnown_ is set
        // by settle only when a listing of the groups succeeded. Together they tell "no groups"
        // from "could not be read".
        if (self->epoch_ == epoch && !self->loaded_) {
            self->loaded_ = true;
            self->announce(kMotion);
        }
        // Cleared before the rerun below, since refresh would otherwise take its early return. The
        // waiting callers are not called yet in that case; they stay queued and are answered when
        // the second read ends.
        self->refreshing_ = false;
        if (self->rerun_ && self->epoch_ == epoch) {
            self->rerun_ = false;
            self->refresh();
            return;
        }
        self->rerun_ = false;
        // The queue is emptied before anyone is called, because a waiter may call refresh again
        // and add to waiting_ while this loop runs.
        auto waiting = std::move(self->waiting_);
        self->waiting_.clear();
        for (auto& w : waiting) w();
    };
    store_.whereContains(
        kGroups, QStringLiteral("members"), uid, this, [self, epoch, end](Outcome<Listing> found) {
            if (!self) return;
            if (!found.succeeded()) {
                // The groups and members known stay, aging as time passes; the page says why.
                if (self->epoch_ == epoch) self->settle(std::nullopt, found.failure->withReason());
                return end();
            }
            // Results gather in this shared object and not in the members, so pages see the old
            // rooms until the last listing is in and then change once.
            auto read = std::make_shared<Read>();
            // A group whose id cannot stand in a path is of no use (and not to be used).
            for (const Doc& d : found.value->docs)
                if (StudyGroup g = StudyGroup::fromDoc(d); Firestore::isDocumentId(g.id))
                    read->groups.push_back(std::move(g));
            // A group document too large to read stays as last read (a group never read stays
            // unknown).
            for (const QString& path : found.value->leftOut) {
                const QString gid = Doc{path, {}, {}}.id();
                for (const StudyGroup& g : self->groups_)
                    if (g.id == gid) read->groups.push_back(g);
                qWarning("cloud: group %s left out, its document passes the answer limit",
                         qPrintable(idOf(path)));
            }
            // Names are compared by code point after composing them, so a name typed as separate
            // marks or jamo sorts together with the same name in composed form. The stable sort
            // keeps groups of equal name in the order they were read.
            std::stable_sort(read->groups.begin(), read->groups.end(),
                             [](const StudyGroup& a, const StudyGroup& b) {
                                 return a.name.normalized(QString::NormalizationForm_C).toUcs4() <
                                        b.name.normalized(QString::NormalizationForm_C).toUcs4();
                             });
            // The member listings run one after another. Each pending listing keeps the step
            // alive; the step holds itself weakly, so the chain frees itself at the end.
            auto next = std::make_shared<std::function<void(size_t)>>();
            std::weak_ptr<std::function<void(size_t)>> weakNext = next;
            *next = [self, epoch, end, read, weakNext](size_t i) {
                if (!self) return;
                if (i >= read->groups.size()) {
                    // After a reset the gathered rooms belong to an earlier sign-in and are
                    // dropped, but end still has to run to free refreshing_.
                    if (self->epoch_ == epoch) {
                        // Copied out first: the next line moves the whole Read away, and the order
                        // in which two arguments are prepared is not fixed.
                        std::optional<QString> problem = read->problem;
                        self->settle(std::move(*read), std::move(problem));
                    }
                    return end();
                }
                auto step = weakNext.lock();
                const QString gid = read->groups[i].id;
                // A room seats at most as many members as a group lists, each at its cost.
                ListLimits limits;
                limits.most = StudyGroup::kMaxMembers;
                limits.docBytes = Member::kMostBytes;
                // Starts with the page size the last listing of this group ended with, so that
                // what was learnt there need not be found out again at every refresh.
                if (const auto size = self->pageSizes_.find(gid); size != self->pageSizes_.end())
                    limits.pageSize = size->second;
                self->store_.list(
                    kGroups + QLatin1Char('/') + gid + QStringLiteral("/members"), self,
                    [self, gid, read, step, i](Outcome<Listing> listed) {
                        if (!self || !step) return;
                        if (!listed.succeeded()) {
                            // One group's failure does not stop the chain: its known members are
                            // carried over and the next group is listed.
                            self->keepAsKnown(*read, gid, *listed.failure);
                            return (*step)(i + 1);
                        }
                        self->pageSizes_[gid] = listed.value->pageSize;
                        const QStringList& ids = read->groups[i].members;
                        // Worked out before the listing is moved into the callback below. A member
                        // may be missing simply for having no document: with 40 documents met and
                        // one listed member absent, the listing was complete and that seat stays
                        // empty. Only when documents and left-out ones reach 100 together may the
                        // listing have been cut before that member.
                        auto missing = std::make_shared<QStringList>(unmet(*listed.value, ids));
                        // The members a listing cut at its bound did not reach (documents of
                        // others before them) are read by their names.
                        if (!missing->isEmpty() && listed.value->docs.size() +
                                                           size_t(listed.value->leftOut.size()) >=
                                                       size_t(StudyGroup::kMaxMembers)) {
                            // The ids are turned into full paths in place, as readEach is given
                            // paths.
                            for (QString& id : *missing) id = memberPath(gid, id);
                            self->store_.readEach(
                                *missing, self,
                                [self, gid, read, step, i, first = std::move(*listed.value)](
                                    Outcome<Listing> got) mutable {
                                    if (!self || !step) return;
                                    if (!got.succeeded()) {
                                        self->keepAsKnown(*read, gid, *got.failure);
                                        return (*step)(i + 1);
                                    }
                                    // The documents read by name join the first listing, and seat
                                    // then judges both as one. Seating them separately could take
                                    // a first part full of other people's documents for a listing
                                    // of another group.
                                    for (Doc& d : got.value->docs) first.docs.push_back(std::move(d));
                                    first.leftOut << got.value->leftOut;
                                    self->seat(*read, i, first);
                                    (*step)(i + 1);
                                },
                                Member::kMostBytes);
                            return;
                        }
                        self->seat(*read, i, *listed.value);
                        (*step)(i + 1);
                    },
                    limits);
            };
            (*next)(0);
        });
}

void Social::keepAsKnown(Read& read, const QString& gid, const Failure& failure) const {
    // A listing that failed says nothing of who is in the room: it keeps the members it had
    // (a group new to the reader has none yet).
    if (const auto kept = members_.find(gid); kept != members_.end())
        read.members[gid] = kept->second;
    if (const auto kept = leftOut_.find(gid); kept != leftOut_.end())
        read.leftOut[gid] = kept->second;
    // Only the first failure of a refresh is kept to be shown; later groups' failures do not
    // replace it.
    if (!read.problem) read.problem = failure.withReason();
}

// Turns one group's listing into the members shown for it. Documents of people the group does not
// list are passed over, but their write stamps still count towards the server's time. An entirely
// empty listing is accepted and gives an empty room, whereas one holding only strangers is treated
// as a failure.
void Social::seat(Read& read, size_t group, const Listing& listed) const {
    const QString& gid = read.groups[group].id;
    const QStringList& ids = read.groups[group].members;
    // Documents, yet none of the group's members: no listing of this group (another's, handed
    // back by something on the way), which says nothing of who is in the room.
    const bool any = !listed.docs.empty() || !listed.leftOut.isEmpty();
    const bool theirs =
        std::any_of(listed.docs.begin(), listed.docs.end(),
                    [&](const Doc& d) { return ids.contains(d.id()); }) ||
        std::any_of(listed.leftOut.begin(), listed.leftOut.end(),
                    [&](const QString& path) { return ids.contains(Doc{path, {}, {}}.id()); });
    if (any && !theirs && !ids.isEmpty())
        return keepAsKnown(read, gid, Failure(CloudError::http(200, {})));
    // The collection holds whatever anyone wrote under it: only the group's members, as its
    // own document lists them, take seats.
    for (const QString& path : listed.leftOut)
        if (ids.contains(Doc{path, {}, {}}.id())) read.leftOut[gid] << path;
    // Taking the reference creates the entry even when nobody gets a seat, so a room read as empty
    // is recorded as such.
    auto& list = read.members[gid];
    const QString own = auth_.user() ? auth_.user()->uid : QString();
    std::optional<double> newest;
    for (const Doc& d : listed.docs) {
        // Every stamp is the service's own time of a write, whoever made it.
        if (const auto stamped = social::stampOf(d.updateTime); stamped && (!newest || *stamped > *newest))
            newest = stamped;
        if (!ids.contains(d.id())) continue;
        if (Member m = Member::read(d.id(), d.fields, d.updateTime); !m.id.isEmpty()) {
            // Its own write tells how far its clock is from the server's.
            if (m.id == own && m.stamped) social::noteOwnWrite(m.at, *m.stamped);
            // Member::read gives an empty id for a uid that is not clean, and such a document gets
            // no seat.
            list.push_back(std::move(m));
        }
    }
    if (newest) social::noteStamps(*newest);
}

// The one place where a read replaces what is held. Without a Read, after a failed group listing,
// groups and members stay and only their aging and the problem text are looked at. Each part is
// assigned only when it differs, so a refresh that finds nothing new sends no signal.
void Social::settle(std::optional<Read> read, std::optional<QString> problem) {
    bool moved = false;
    if (read) {
        // The first successful read counts as a change even when it finds no groups, since pages
        // must pass from "not known" to "none".
        moved = !groupsKnown_;
        groupsKnown_ = true;
        if (read->groups != groups_) {
            groups_ = std::move(read->groups);
            moved = true;
        }
        // Has to come before the comparison: while a save of the name or look is under way, the
        // documents may still hold the old ones, and the page would flip back to them and forth
        // again.
        patchMine(read->members);
        if (read->members != members_) {
            members_ = std::move(read->members);
            moved = true;
        }
        if (read->leftOut != leftOut_) {
            // Compared with the previous leftOut_, so a member is logged when first left out and
            // not again at every refresh.
            for (const auto& [gid, paths] : read->leftOut)
                for (const QString& path : paths)
                    if (!leftOut_.count(gid) || !leftOut_.at(gid).contains(path))
                        qWarning(
                            "cloud: group %s: member %s left out, its document costs more "
                            "than the %lld KB a member's document may",
                            qPrintable(gid), qPrintable(idOf(path)), Member::kMostBytes / 1024);
            leftOut_ = std::move(read->leftOut);
            moved = true;
        }
    }
    // Read at every refresh, whatever it found: pages show a member gone quiet, or its day
    // ended, though nothing it wrote changed (also while the service cannot be reached).
    if (QStringList seen = readings(members_); seen != seen_) {
        seen_ = std::move(seen);
        moved = true;
    }
    // A problem that appears, changes or goes away is announced without motion when the rooms
    // themselves stayed the same.
    const bool said = problem != problem_;
    problem_ = std::move(problem);
    if (moved || said) announce(moved ? kMotion : Anim::none());
}

// Forgets the account's rooms and its clock knowledge. Raising epoch_ is what keeps answers still
// on their way from settling into the emptied object or marking a status as published for the next
// account.
void Social::reset() {
    timer_.cancel();
    ++epoch_;
    social::noteOwnWrite(std::nullopt);
    // Taken before the clearing below, so that a reset of an already empty object announces
    // nothing.
    const bool any =
        !groups_.empty() || !members_.empty() || !leftOut_.empty() || loaded_ || groupsKnown_;
    groups_.clear();
    members_.clear();
    leftOut_.clear();
    pageSizes_.clear();
    seen_.clear();
    loaded_ = false;
    groupsKnown_ = false;
    lastPublished_.reset();
    mine_.reset();
    if (any) announce(Anim::none());
}

// Someone who shares several groups with the user has a document in each; the one with the latest
// date wins, and on equal dates the first met stays. A member whose date does not lie after the
// distant past is not listed. The result is ordered by id.
std::vector<Member> Social::friends() const {
    std::map<QString, Member> kept;
    for (const auto& [gid, list] : members_)
        for (const Member& m : list) {
            auto it = kept.find(m.id);
            const double best = it == kept.end() ? Store::kDistantPast : it->second.at;
            if (m.at > best) kept[m.id] = m;
        }
    std::vector<Member> out;
    for (auto& [uid, m] : kept) out.push_back(m);
    return out;
}

// Occurrences that have not ended yet, over the given number of days counted from today, earliest
// first. One session that repeats appears once for each day it falls on.
std::vector<Social::Occurrence> Social::upcoming(int days) const {
    const double now = clock().now();
    const QDate today = clock().local(now).date();
    std::vector<Occurrence> out;
    // Begins with yesterday, because a session may run past midnight: one started at 23:30 for 60
    // minutes is still running at 00:10. Yesterday's sessions that are over fall out by the end
    // test below. With days = 1 the offsets are -1 and 0.
    for (int offset = -1; offset <= days - 1; ++offset) {
        const QDate day = today.addDays(offset);
        if (!day.isValid()) continue;
        for (const StudyGroup& g : groups_)
            for (const GroupSession& s : g.sessions)
                if (auto at = s.startOnDate(day); at && *at + double(s.minutes) * 60 > now)
                    out.push_back({g, s, *at});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Occurrence& a, const Occurrence& b) { return a.at < b.at; });
    return out;
}

// Covers the whole local calendar day that holds the given moment, including occurrences already
// over, unlike upcoming.
std::vector<Social::Occurrence> Social::sessions(double day) const {
    const QDate date = clock().local(day).date();
    std::vector<Occurrence> out;
    for (const StudyGroup& g : groups_)
        for (const GroupSession& s : g.sessions)
            if (auto at = s.startOnDate(date)) out.push_back({g, s, *at});
    std::stable_sort(out.begin(), out.end(),
                     [](const Occurrence& a, const Occurrence& b) { return a.at < b.at; });
    return out;
}

// Blanks are trimmed before the cut, so leading spaces do not use up the 20 characters: "  a b "
// becomes "a b". Only spaces and tabs count as blank. A name with nothing left gets the default
// one, so a new group is never nameless.
QString Social::trimmedName(const QString& name) {
    qsizetype b = 0, e = name.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (b < e && blank(name[b])) ++b;
    while (e > b && blank(name[e - 1])) --e;
    const QString cut = firstCharacters(name.mid(b, e - b), StudyGroup::kNameLength);
    return cut.isEmpty() ? QStringLiteral("우리 모임") : cut;
}

void Social::create(const QString& name, const QObject* context, Done<StudyGroup> done) {
    done = guarded(context, std::move(done));
    if (!auth_.user()) return done(Outcome<StudyGroup>::fail(CloudError::signedOut()));
    drawCode(kCodeDraws, trimmedName(name), context, std::move(done));
}

// Draws a code, looks whether it is free, and commits the new group. It calls itself with one draw
// less when the code is taken, either at the look or at the commit, and reports a 409 conflict
// when the draws run out.
void Social::drawCode(int left, const QString& name, const QObject* context,
                      Done<StudyGroup> done) {
    if (left <= 0) return done(Outcome<StudyGroup>::fail(CloudError::http(409, "ALREADY_EXISTS")));
    // The bound is exclusive, so draws run from 0 to 99999999, and padding makes a draw of 4217
    // into "00004217". Without the zeros a small number would not pass StudyGroup::isCode when
    // someone types it.
    const QString code = QString::asprintf("%08u", QRandomGenerator::system()->bounded(100000000u));
    QPointer<Social> self(this);
    store_.get(
        QStringLiteral("codes/") + code, this,
        [self, left, name, code, context, done](Outcome<std::optional<Doc>> read) {
            if (!self) return;
            if (!read.succeeded()) return done(Outcome<StudyGroup>::fail(*read.failure));
            if (*read.value) return self->drawCode(left - 1, name, context, done);
            // The user may have signed out while the code was being looked up, so the account is
            // read again instead of being carried over from create.
            if (!self->auth_.user())
                return done(Outcome<StudyGroup>::fail(CloudError::signedOut()));
            const QString uid = self->auth_.user()->uid;
            const QString gid = social::randomID();
            // This one reading dates the member document and is handed to noteSending. The two
            // must be the same value, as the write is recognised by its date when it is read back.
            const double now = clock().now();
            Fields group{{QStringLiteral("name"), name},
                         {QStringLiteral("owner"), uid},
                         {QStringLiteral("code"), code},
                         {QStringLiteral("members"), QVariantList{uid}},
                         {QStringLiteral("sessions"), QVariantList{}},
                         {QStringLiteral("createdAt"), dateValue(now)}};
            Fields member =
                social::statusFields(self->status(), self->myName(), MateLook::mine(), now);
            social::noteSending(now);
            member.insert(QStringLiteral("code"), code);
            // Group, code and member document go in one commit, which stands or falls as a whole:
            // no code is left pointing at a group that was not made.
            const std::vector<Write> writes{
                Write::set(kGroups + QLatin1Char('/') + gid, group),
                // Never over another group's code: a code taken meanwhile is refused.
                Write::create(QStringLiteral("codes/") + code, {{QStringLiteral("gid"), gid}}),
                Write::set(memberPath(gid, uid), member)};
            self->store_.commit(
                writes, self,
                [self, left, name, code, gid, uid, context, done](Outcome<Nothing> committed) {
                    if (!self) return;
                    if (!committed.succeeded()) {
                        // Someone took the code between the look and the commit. Nothing was
                        // written, so the next draw starts over with a fresh group id too.
                        if (preconditionFailed(*committed.failure))
                            return self->drawCode(left - 1, name, context, done);
                        return done(Outcome<StudyGroup>::fail(*committed.failure));
                    }
                    self->refresh([self, name, code, gid, uid, done] {
                        if (!self) return;
                        for (const StudyGroup& g : self->groups_)
                            if (g.id == gid) return done(Outcome<StudyGroup>::ok(g));
                        // The refresh may have failed or been skipped with the screen away. The
                        // commit did succeed, so the caller gets the group put together from what
                        // was written.
                        StudyGroup made{gid, name, uid, code, {uid}, {}};
                        done(Outcome<StudyGroup>::ok(made));
                    });
                });
        });
}

// Looks the typed code up, then writes the member document and the entry in the group's list in
// one commit. Typing is forgiving: "1234 5678" becomes "12345678". Anything that does not leave
// eight digits is answered as not found without asking the service.
void Social::join(const QString& typed, const QObject* context, Done<StudyGroup> done) {
    done = guarded(context, std::move(done));
    if (!auth_.user()) return done(Outcome<StudyGroup>::fail(CloudError::signedOut()));
    const QString code = social::asciiDigits(typed);
    if (!StudyGroup::isCode(code)) return done(Outcome<StudyGroup>::fail(JoinError::notFound));
    QPointer<Social> self(this);
    store_.get(QStringLiteral("codes/") + code, this,
               [self, code, done](Outcome<std::optional<Doc>> read) {
                   if (!self) return;
                   if (!read.succeeded()) return done(Outcome<StudyGroup>::fail(*read.failure));
                   if (!*read.value) return done(Outcome<StudyGroup>::fail(JoinError::notFound));
                   // A field of another type is refused here, because toString would turn a
                   // number, for one, into text that might pass as an id.
                   const QVariant gidValue = (*read.value)->fields.value(QStringLiteral("gid"));
                   if (gidValue.typeId() != QMetaType::QString)
                       return done(Outcome<StudyGroup>::fail(JoinError::notFound));
                   const QString gid = outsideKey(gidValue.toString(), kIdLength);
                   // Anyone may write a code document: its id goes into paths only when sound.
                   if (!Firestore::isDocumentId(gid))
                       return done(Outcome<StudyGroup>::fail(JoinError::notFound));
                   // Already in this group: the known group is the answer and nothing is written,
                   // so the user's member document is not overwritten.
                   for (const StudyGroup& g : self->groups_)
                       if (g.id == gid) return done(Outcome<StudyGroup>::ok(g));
                   if (!self->auth_.user())
                       return done(Outcome<StudyGroup>::fail(CloudError::signedOut()));
                   const QString uid = self->auth_.user()->uid;
                   const double now = clock().now();
                   Fields member = social::statusFields(self->status(), self->myName(),
                                                        MateLook::mine(), now);
                   social::noteSending(now);
                   member.insert(QStringLiteral("code"), code);
                   const std::vector<Write> writes{
                       Write::set(memberPath(gid, uid), member),
                       Write::arrayUnion(kGroups + QLatin1Char('/') + gid,
                                         QStringLiteral("members"), {uid})};
                   self->store_.commit(writes, self, [self, gid, done](Outcome<Nothing> committed) {
                       if (!self) return;
                       if (!committed.succeeded()) {
                           // A refusal with status 403 is told to the user as a full room; other
                           // failures pass through with their own reason.
                           const CloudError* e = committed.failure->cloud();
                           if (e && e->kind == CloudError::Case::http && e->status == 403)
                               return done(Outcome<StudyGroup>::fail(JoinError::full));
                           return done(Outcome<StudyGroup>::fail(*committed.failure));
                       }
                       self->refresh([self, gid, done] {
                           if (!self) return;
                           for (const StudyGroup& g : self->groups_)
                               if (g.id == gid) return done(Outcome<StudyGroup>::ok(g));
                           done(Outcome<StudyGroup>::fail(JoinError::notFound));
                       });
                   });
               });
}

// For the owner this ends the group for everyone: member documents, code and group are deleted.
// Another member only takes the own entry and document away. Both ways share the commit step
// below, which drops the group locally once the service has accepted the writes.
void Social::leave(const StudyGroup& group, const QObject* context, Done<Nothing> done) {
    done = guarded(context, std::move(done));
    if (!auth_.user()) return done(Outcome<Nothing>::fail(CloudError::signedOut()));
    const QString uid = auth_.user()->uid;
    const QString gid = group.id;
    QPointer<Social> self(this);
    auto commit = [self, gid, done](std::vector<Write> writes) {
        if (!self) return;
        self->store_.commit(writes, self, [self, gid, done](Outcome<Nothing> committed) {
            if (!self) return;
            if (!committed.succeeded()) return done(committed);
            auto& gs = self->groups_;
            gs.erase(std::remove_if(gs.begin(), gs.end(),
                                    [&](const StudyGroup& g) { return g.id == gid; }),
                     gs.end());
            self->members_.erase(gid);
            self->announce(kMotion);
            done(committed);
        });
    };
    if (group.owner == uid) {
        const QString code = group.code;
        // Only their names: a document too large to read is deleted all the same.
        store_.listNames(kGroups + QLatin1Char('/') + gid + QStringLiteral("/members"), this,
                         [gid, code, commit, done](Outcome<std::vector<Doc>> listed) {
                             // Deleting the group without its member list would strand those
                             // documents.
                             if (!listed.succeeded())
                                 return done(Outcome<Nothing>::fail(*listed.failure));
                             std::vector<Write> writes;
                             for (const Doc& d : *listed.value)
                                 writes.push_back(Write::remove(d.path));
                             // A group may have no code, and a path is built only from text that
                             // can stand in one.
                             if (Firestore::isDocumentId(code))
                                 writes.push_back(Write::remove(QStringLiteral("codes/") + code));
                             writes.push_back(Write::remove(kGroups + QLatin1Char('/') + gid));
                             commit(std::move(writes));
                         });
        return;
    }
    // List entry and document go together, so neither a listed member without a document nor a
    // document without a listing is left behind.
    commit({Write::arrayRemove(kGroups + QLatin1Char('/') + gid, QStringLiteral("members"), {uid}),
            Write::remove(memberPath(gid, uid))});
}

std::vector<GroupSession> Social::mergeSessions(const std::vector<GroupSession>& base,
                                                const std::vector<GroupSession>& mine,
                                                const std::vector<GroupSession>& theirs) {
    auto find = [](const std::vector<GroupSession>& list,
                   const QString& id) -> const GroupSession* {
        for (const GroupSession& s : list)
            if (s.id == id) return &s;
        return nullptr;
    };
    std::vector<GroupSession> out;
    for (const GroupSession& t : theirs) {
        const GroupSession* b = find(base, t.id);
        const GroupSession* m = find(mine, t.id);
        if (b && !m) continue;  // I deleted it
        if (b && m && !(*m == *b))
            out.push_back(*m);  // I edited it
        else
            out.push_back(t);  // untouched by me, or added by others
    }
    for (const GroupSession& m : mine)
        if (!find(base, m.id) && !find(theirs, m.id)) out.push_back(m);  // I added it
    return out;
}

void Social::save(const StudyGroup& group, std::optional<QString> name,
                  std::optional<std::vector<GroupSession>> sessions, const QObject* context,
                  Done<Nothing> done) {
    saveAttempt(group, std::move(name), std::move(sessions), 3, context,
                guarded(context, std::move(done)));
}

// One round of read, merge and conditional write. The group passed in stays the version the editor
// began from through every round, as the merge needs it as its base; only the stored version is
// read anew. A name is not merged: the one given replaces the stored one.
void Social::saveAttempt(const StudyGroup& group, std::optional<QString> name,
                         std::optional<std::vector<GroupSession>> sessions, int tries,
                         const QObject* context, Done<Nothing> done) {
    QPointer<Social> self(this);
    const QString path = kGroups + QLatin1Char('/') + group.id;
    store_.get(path, this,
               [self, group, name, sessions, tries, context, done,
                path](Outcome<std::optional<Doc>> read) {
                   if (!self) return;
                   if (!read.succeeded()) return done(Outcome<Nothing>::fail(*read.failure));
                   if (!*read.value)
                       return done(Outcome<Nothing>::fail(CloudError::http(404, "NOT_FOUND")));
                   const StudyGroup stored = StudyGroup::fromDoc(**read.value);
                   StudyGroup edited = stored;
                   edited.id = group.id;
                   Fields fields{{QStringLiteral("updatedAt"), dateValue(clock().now())}};
                   // The mask names the fields this write may touch. Fields left out of it, such
                   // as the member list, keep what others wrote meanwhile.
                   QStringList mask{QStringLiteral("updatedAt")};
                   if (name) {
                       edited.name = firstCharacters(*name, StudyGroup::kNameLength);
                       fields.insert(QStringLiteral("name"), edited.name);
                       mask << QStringLiteral("name");
                   }
                   if (sessions) {
                       std::vector<GroupSession> mine = *sessions;
                       if (mine.size() > size_t(kMaxSessions)) mine.resize(kMaxSessions);
                       edited.sessions = mergeSessions(group.sessions, mine, stored.sessions);
                       if (edited.sessions.size() > size_t(kMaxSessions))
                           edited.sessions.resize(kMaxSessions);
                       QVariantList list;
                       for (const GroupSession& s : edited.sessions) list.append(s.dictionary());
                       fields.insert(QStringLiteral("sessions"), list);
                       mask << QStringLiteral("sessions");
                   }
                   // The update holds only if the document still carries this update time. That
                   // makes the read and the write act as one step without a lock.
                   const QString stamp = (*read.value)->updateTime;
                   self->store_.commit(
                       {Write::update(path, fields, mask, stamp)}, self,
                       [self, group, name, sessions, tries, context, done,
                        edited](Outcome<Nothing> committed) {
                           if (!self) return;
                           if (!committed.succeeded()) {
                               // Someone saved in between: read their version and merge again.
                               if (tries > 1 && preconditionFailed(*committed.failure))
                                   return self->saveAttempt(group, name, sessions, tries - 1,
                                                            context, done);
                               return done(committed);
                           }
                           // The saved version is shown at once, without waiting for the next
                           // refresh.
                           for (StudyGroup& g : self->groups_)
                               if (g.id == edited.id) g = edited;
                           self->announce(kMotion);
                           done(committed);
                       });
               });
}

// The state the service last accepted in this sign-in. It is none before the first publish and
// again after saveMine or reset.
std::optional<MateState> Social::sentState() const {
    if (!lastPublished_) return std::nullopt;
    return lastPublished_->status.state;
}

// Writes the status to the user's member document in each group, or an offline mark when sharing
// is off. A call made while another publish is under way is dropped, not queued, so the caller has
// to call again with the newer status.
void Social::publish(const MyStatus& status, bool share) {
    if (!auth_.user()) return;
    if (groups_.empty() || publishing_) return;
    const double now = clock().now();
    Fields fields;
    MyStatus remember = status;
    if (share) {
        // A new state, mode or place goes out at once. Changed figures alone wait until
        // kPublishEvery has passed since the last accepted write, measured on the elapsed clock so
        // that setting the wall clock neither blocks nor hurries it.
        if (lastPublished_) {
            const MyStatus& s = lastPublished_->status;
            if (s.state == status.state && s.mode == status.mode && s.place == status.place &&
                clock().elapsed() - lastPublished_->at < kPublishEvery)
                return;
        }
        fields = social::statusFields(status, myName(), MateLook::mine(), now);
    } else {
        // Once offline has been accepted there is nothing more to say, so repeated calls with
        // sharing off write nothing.
        if (lastPublished_ && lastPublished_->status.state == MateState::offline) return;
        // Only these three fields are sent, and the mask below is made from their keys, so the
        // figures already in the document stay as they were.
        fields = {{QStringLiteral("name"), myName()},
                  {QStringLiteral("state"), Mate::rawValue(MateState::offline)},
                  {QStringLiteral("at"), dateValue(now)}};
        // Remembered as offline whatever state was passed in. The check above and sentState both
        // rely on it.
        remember.state = MateState::offline;
    }
    const QString uid = auth_.user()->uid;
    std::vector<Write> writes;
    for (const StudyGroup& g : groups_)
        writes.push_back(Write::update(memberPath(g.id, uid), fields, fields.keys()));
    social::noteSending(now);
    publishing_ = true;
    const quint64 epoch = epoch_;
    QPointer<Social> self(this);
    store_.commit(writes, this, [self, writes, remember, epoch](Outcome<Nothing> committed) {
        if (!self) return;
        if (committed.succeeded()) {
            // An answer that comes after a reset must not count as the next account's last
            // publish, which would hold back its first status.
            if (self->epoch_ == epoch)
                self->lastPublished_ = Published{remember, clock().elapsed()};
            self->publishing_ = false;
            return;
        }
        // One group without the user's member document fails the whole batch: write the
        // groups one by one so the others still see the status.
        if (writes.size() > 1) return self->publishEach(writes, remember, epoch);
        self->publishing_ = false;
    });
}

// Sends the writes side by side, each as its own commit. One success is enough to remember the
// status as published; if none succeeds, lastPublished_ stays as it was and the next publish may
// try again.
void Social::publishEach(std::vector<Write> writes, MyStatus remember, quint64 epoch) {
    // Shared by the callbacks, whose answers may come in any order. Whichever brings the count to
    // zero closes the publish.
    auto left = std::make_shared<size_t>(writes.size());
    auto anyDone = std::make_shared<bool>(false);
    QPointer<Social> self(this);
    for (const Write& w : writes) {
        store_.commit({w}, this,
                      [self, left, anyDone, remember, epoch](Outcome<Nothing> committed) {
                          if (!self) return;
                          if (committed.succeeded()) *anyDone = true;
                          if (--*left > 0) return;
                          if (*anyDone && self->epoch_ == epoch)
                              self->lastPublished_ = Published{remember, clock().elapsed()};
                          self->publishing_ = false;
                      });
    }
}

// Lays the name and look being saved over the user's own entries, and tells whether that changed
// anything. It does nothing unless mine_ is set, which is the case only from saveMine until its
// writes are answered.
bool Social::patchMine(std::map<QString, std::vector<Member>>& members) const {
    if (!mine_ || !auth_.user()) return false;
    const QString uid = auth_.user()->uid;
    bool any = false;
    for (auto& [gid, list] : members)
        for (Member& m : list)
            if (m.id == uid && (m.name != mine_->name || m.look != mine_->look)) {
                m.name = mine_->name;
                m.look = mine_->look;
                any = true;
            }
    return any;
}

// Shows the new name and look immediately, then writes them to each group. mine_ holds them over
// older documents read in the meantime, and the last answer lifts it and reads back, so a write
// that failed shows as the old value again.
void Social::saveMine() {
    if (!auth_.user()) return;
    // Forgotten so that the next publish is not held back as a repeat; it carries the name and
    // look as well.
    lastPublished_.reset();
    mine_ = Mine{myName(), MateLook::mine()};
    if (patchMine(members_)) announce(Anim::none());
    const QString uid = auth_.user()->uid;
    // Dated like every write of the document, so its date and the service's stamp of it
    // stay one moment (the reader's clock is told from the two).
    const double now = clock().now();
    const Fields fields{{QStringLiteral("name"), mine_->name},
                        {QStringLiteral("look"), mine_->look.dictionary()},
                        {QStringLiteral("at"), dateValue(now)}};
    social::noteSending(now);
    // Numbers this save. If a second save starts before the first is fully answered, the first
    // one's last answer finds 2 where it expects 1 and leaves mine_ alone, since it now holds the
    // newer values.
    const quint64 save = ++mineSaves_, epoch = epoch_;
    auto left = std::make_shared<size_t>(groups_.size());
    QPointer<Social> self(this);
    const auto done = [self, left, save, epoch] {
        if (!self || --*left > 0 || self->mineSaves_ != save) return;
        self->mine_.reset();
        // Read back what the service now holds.
        if (self->epoch_ == epoch) self->refresh();
    };
    // With no groups no answer would ever come to lift mine_, so it is lifted here.
    if (groups_.empty()) {
        mine_.reset();
        return;
    }
    // One write per group: a group without the user's record must not hold back the others.
    for (const StudyGroup& g : groups_)
        store_.commit({Write::update(memberPath(g.id, uid), fields, fields.keys())}, this,
                      [done](const Outcome<Nothing>&) { done(); });
}

}  // namespace sv::cloud
