#pragma once
// The 10-second study-room tick: what the user is doing right now (the activity state), the
// focus clock's step, the status published to the rooms, and reminders of sessions about to
// start. What it reads of the other subsystems comes in through small functions, each with a
// harmless default, so the tick runs whatever is installed.
#include "cloud/Records.h"
#include "cloud/Social.h"
#include "posture/Issues.h"

#include <QObject>
#include <functional>
#include <optional>
#include <set>

namespace sv {
class PillCenter;
class PostureLog;
}  // namespace sv

namespace sv::cloud {

struct TogetherInputs {
    // A stretching coach session is open.
    std::function<bool()> coachOpen = [] { return false; };
    // The study watch runs and is not paused; its judged state.
    std::function<bool()> watchRunning = [] { return false; };
    std::function<MateState()> watchState = [] { return MateState::desk; };
    // The study watch's camera is on but gives no pictures (none yet, or none any more), in
    // any of its phases: none of the time is focus.
    std::function<bool()> watchBlind = [] { return false; };
    // The screen is locked or the displays sleep (the two flags the shell keeps).
    std::function<bool()> screenAway;
    // The login session reports a locked screen.
    std::function<bool()> sessionLocked;
    // While the monitor alerts: the current reading's first issue.
    std::function<std::optional<IssueKind>()> alertIssue = [] { return std::nullopt; };
    // The monitor's last report.
    struct LastCheck {
        double time = 0;
        enum class Kind { alerted, absent, other } kind = Kind::other;
        std::optional<IssueKind> issue;  // alerted: the reading's first issue
    };
    std::function<std::optional<LastCheck>()> lastCheck = [] { return std::nullopt; };
    std::function<double()> idleSeconds;
    // The work-life tracker counts the user present.
    std::function<bool()> present;
    // The focus coach.
    std::function<bool()> focusRunning = [] { return false; };
    std::function<void(MateState, bool present)> focusTick = [](MateState, bool) {};
    std::function<UseMode()> mode = [] { return UseMode::laptop; };
    std::function<double()> todayMinutes = [] { return 0.0; };
    std::function<double()> weekMinutes = [] { return 0.0; };
    // Today's catches of the study watch: posture and phone.
    std::function<int()> postureCatches = [] { return 0; };
    std::function<int()> phoneCatches = [] { return 0; };
    // The active focus preset shares the status.
    std::function<bool()> presetShares = [] { return true; };
    // The current place's name.
    std::function<std::optional<QString>()> placeName = [] { return std::optional<QString>(); };
};

class Together : public QObject {
    Q_OBJECT
public:
    static constexpr double kTick = 10;

    Together(Social& social, PostureLog& log, PillCenter& pills, QObject* parent = nullptr);

    TogetherInputs in;
    // Shell-raised pills may show now.
    std::function<bool()> mayInterrupt = [] { return true; };
    // Opens the main window on the groups page.
    std::function<void()> openGroups = [] {};

    // Starts the repeating tick; the first comes one interval from now.
    void start();
    void tick();
    MateState currentState() const;
    MyStatus myStatus() const;
    const std::set<QString>& reminded() const { return reminded_; }

private:
    Social& social_;
    PostureLog& log_;
    PillCenter& pills_;
    std::set<QString> reminded_;
    Timer timer_;
};

// Rounds halves away from zero; non-finite gives 0.
qint64 wholeMinutes(double minutes);

}  // namespace sv::cloud
