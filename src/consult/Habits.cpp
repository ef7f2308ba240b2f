/*
 * Turns posture snapshots from a recent window into a list of habits, two figure poses and a
 * summary line. The report maker filters the entries into snapshots, runs each row of a test table
 * over them, and hands a passing result to the text builder, which picks its branch by the row's
 * id. Each test averages one measure, then checks the size of that mean and how many values
 * support it. All branches write into the same front and side pose, each to angles of its own, so
 * several habits show together in one figure. Sorting comes last, strongest level first.
 */
#include "consult/Habits.h"

#include "posture/PostureLog.h"
#include "system/Clock.h"
#include "system/Math.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sv {

namespace {

// Applied twice: to the snapshots of the whole report and again to the values of each test, since
// a snapshot may lack a measure.
constexpr int kGate = 10;

// One decimal as C's printf writes it (an exact half goes to even: 2.25 → 2.2).
QString one(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return QString::fromLatin1(buf);
}
// Whole number, halves away from zero; the value is finite here.
QString whole(double v) { return QString::number(std::llround(v)); }

// Takes the mean divided by the test's scale. A tilt of 5 gives 5 / 8 = 0.625, which is watch; 7
// gives 0.875, which is clear.
Habit::Level levelOf(double x) {
    if (x >= 0.8) return Habit::Level::clear;
    if (x >= 0.5) return Habit::Level::watch;
    return Habit::Level::mild;
}

// What one test reads and how it judges.
struct Test {
    const char* id;
    // None means the snapshot lacks this measure, and it is then left out of both the mean and the
    // share.
    std::optional<float> (*field)(const Snapshot&);
    bool sided;      // qualifying values lie on the mean's side, compared by magnitude
    double qualify;  // a value qualifies from here
    double mean;     // the mean (its magnitude when sided) passes from here
    double share;    // the share of qualifying values needed; 0 for none
    double scale;    // level = mean / scale
};

// The ids must match the branches of describe(), where an unmatched id ends in the last one. Row
// order also decides the order of habits of equal level. The pass mark and the scale together set
// the weakest level a habit can get: tilt starts at 2 / 8 = 0.25, mild, but nod at 8 / 15 = 0.53,
// so a nod that passes is at least watch. The explicit optional gives a lambda the exact return
// type the function pointer needs.
const Test kTests[] = {
    {"tilt", [](const Snapshot& s) { return std::optional<float>(s.tilt); }, true, 1.5, 2.0, 0.6,
     8},
    {"forward", [](const Snapshot& s) { return s.forward; }, false, 1.5, 1.5, 0.5, 4},
    {"slouch", [](const Snapshot& s) { return s.drop; }, false, 2.0, 2.0, 0.5, 4},
    {"nod", [](const Snapshot& s) { return s.nod; }, false, 8.0, 8.0, 0.5, 15},
    {"shoulder", [](const Snapshot& s) { return s.shoulder; }, true, 1.5, 2.0, 0.6, 5},
    {"lean", [](const Snapshot& s) { return s.lean; }, true, 1.5, 2.0, 0.6, 5},
    {"close", [](const Snapshot& s) { return std::optional<float>(s.close); }, false, 0, 6.0, 0,
     12},
};

struct Found {
    // Keeps its sign, from which describe() reads the side.
    double m = 0;
    int percent = 0;
    Habit::Level level = Habit::Level::mild;
};

// Runs one test over the snapshots; none when it does not pass.
std::optional<Found> run(const Test& t, const std::vector<Snapshot>& snaps) {
    std::vector<float> values;
    for (const Snapshot& s : snaps)
        if (auto v = t.field(s)) values.push_back(*v);
    // Twelve snapshots of which only nine carry this measure give no habit.
    if (int(values.size()) < kGate) return std::nullopt;
    float sum = 0;
    for (float v : values) sum += v;
    const double m = double(sum) / double(values.size());
    // One NaN or infinite value spoils the whole mean, so the test is dropped here, before any
    // rounding to an integer.
    if (!std::isfinite(m)) return std::nullopt;
    // A sided mean of -3 counts as 3; for the other tests a negative mean fails the next check.
    const double size = t.sided ? std::abs(m) : m;
    if (!(size >= t.mean)) return std::nullopt;
    // Worked case for tilt: ten values of 4 and two of -1 give a mean of 3.17, which passes 2.0.
    // The ten qualify, the two are on the other side, so the share is 10 / 12 = 0.83 against 0.6.
    // The result is 83 percent and 3.17 / 8 = 0.40, mild.
    int qualifying = 0;
    for (float v : values) {
        const bool onSide = m > 0 ? v > 0 : v <= 0;
        if (t.sided ? (std::abs(v) >= t.qualify && onSide) : v >= t.qualify) ++qualifying;
    }
    const double share = double(qualifying) / double(values.size());
    // Compares the unrounded share: 31 of 52 is 0.596 and fails a limit of 0.6, though it would
    // print as 60.
    if (t.share > 0 && !(share >= t.share)) return std::nullopt;
    return Found{m, int(std::llround(100 * share)), levelOf(size / t.scale)};
}

// Both words end in the same syllable, so the particles joined to them below fit either side.
const QString kLeft = QStringLiteral("왼쪽");
const QString kRight = QStringLiteral("오른쪽");

// Fills the texts of a passing habit and sets its pose angles.
Habit describe(const QString& id, const Found& f, Pose& front, Pose& side) {
    const double m = f.m;
    const QString P = QString::number(f.percent);
    Habit h;
    h.id = id;
    h.level = f.level;
    if (id == "tilt") {
        // A positive tilt means right, while a positive shoulder or lean value means left. Keep
        // the two conventions apart when copying a branch.
        const QString S = m > 0 ? kRight : kLeft, O = m > 0 ? kLeft : kRight;
        h.title = "고개가 " + S + "으로 기우는 습관";
        h.measure = "평균 " + one(std::abs(m)) + "도 · 확인의 " + P + "%가 같은 쪽";
        h.tight = {S + " 목 옆(사각근·목빗근)", S + " 어깨 위(위 등세모근)"};
        h.strained = {O + " 목 옆"};
        h.why = "고개가 " + S + "으로 기울면 " + S +
                " 목 옆 근육은 짧아진 채 굳고, 반대쪽은 늘어난 채 버텨요. 그래서 오히려 " + O +
                " 목이 뻐근하다고 느끼는 경우가 많아요.";
        h.release = "목 옆 늘리기에서 고개를 " + O + "으로 기울이는 쪽(" + S +
                    " 근육이 늘어나는 쪽)을 조금 더 길게 해 주세요.";
        h.stretches = {"neckSide", "levator"};
        h.focus = {Focus::neckSide(m > 0 ? 1 : -1)};
        h.stage = Stage::front;
        // Only the drawn angle is limited; a mean of 35 is drawn as 30 but still reads 35 in the
        // text.
        front.neckSide = clamp(m, -30, 30);
    } else if (id == "forward") {
        h.title =
            m >= 4.0 ? QStringLiteral("거북목 습관") : QStringLiteral("머리가 앞으로 나오는 습관");
        h.measure = "평균 " + one(m) + "센티 · 확인의 " + P + "%";
        h.tight = {"뒤통수 아래(후두밑근)", "목 앞 옆(목빗근)", "가슴 앞(작은가슴근)"};
        h.strained = {"목 앞 깊은 근육", "날개뼈 사이(중간·아래 등세모근)"};
        h.why =
            "머리가 어깨보다 앞으로 나올수록 목 뒤 근육이 머리 무게를 더 오래 붙잡아야 해요. "
            "뒤통수 아래가 뻐근하거나 조이는 두통이 오기 쉽고, 오래되면 가슴은 짧아지고 등은 "
            "약해져 어깨가 앞으로 말려요.";
        h.release = "턱 당기기로 목 앞 깊은 근육을 깨우고, 가슴 열기로 짧아진 가슴을 늘려 주세요.";
        h.stretches = {"chinTuck", "chest", "neckFlex"};
        h.focus = {Focus::neckBack, Focus::chest};
        h.stage = Stage::side;
        // A mean of 4 gives 0.8, and the limit is reached at 7.
        side.headForward = clamp(m / 5, 0, 1.4);
    } else if (id == "slouch") {
        h.title = "등이 굽는 습관";
        h.measure = "머리가 평균 " + one(m) + "센티 내려와요 · 확인의 " + P + "%";
        h.tight = {"가슴 앞", "배 앞쪽"};
        h.strained = {"등 위쪽을 펴는 근육", "날개뼈 사이"};
        h.why =
            "등이 둥글게 말리면 등 위쪽과 날개뼈 사이 근육이 늘어난 채 버텨서 뻐근해지고, 오래 "
            "앉을수록 허리 아래 부담도 커져요.";
        h.release =
            "앉아서 고양이 자세로 척추를 한 마디씩 움직이고, 날개뼈 모으기로 등을 깨워 주세요.";
        h.stretches = {"catCow", "squeeze", "chest", "reach"};
        h.focus = {Focus::upperBack, Focus::lowerBack};
        h.stage = Stage::side;
        side.spineFlex = clamp(2.5 * m, 0, 22);
    } else if (id == "nod") {
        h.title = "고개를 숙여 보는 습관";
        h.measure = "평균 " + whole(m) + "도 숙여요 · 확인의 " + P + "%";
        h.tight = {"목 앞"};
        h.strained = {"목 뒤"};
        h.why =
            "고개를 숙이면 목 뒤 근육이 머리 무게를 계속 붙잡아야 해요. 화면이 눈보다 많이 낮을 때 "
            "흔해요. 자리 맞추기에서 화면 높이와 각도를 확인해 보세요.";
        h.release = "하늘 보기로 반대 방향으로 풀고, 턱 당기기로 머리를 제자리로 돌려 주세요.";
        h.stretches = {"neckExt", "chinTuck"};
        h.focus = {Focus::neckBack};
        h.stage = Stage::side;
        side.neckFlex = clamp(m, 0, 35);
    } else if (id == "shoulder") {
        const QString S = m > 0 ? kLeft : kRight;
        h.title = S + " 어깨가 올라가는 습관";
        h.measure = "평균 " + one(std::abs(m)) + "도 · 확인의 " + P + "%가 같은 쪽";
        // The strained list stays empty here, and the habit card then leaves that block out.
        h.tight = {S + " 어깨 위(위 등세모근·어깨올림근)"};
        h.why =
            "한쪽 어깨가 올라가 있으면 그쪽 어깨 위 근육이 계속 수축해 뭉쳐요. 마우스를 쥐는 "
            "손이나 "
            "가방을 메는 쪽인 경우가 많아요.";
        h.release = "어깨 으쓱 풀기로 힘을 털고, 목 대각선 늘리기를 " + S +
                    " 어깨가 늘어나는 쪽으로 해 주세요.";
        h.stretches = {"shrug", "levator", "neckSide"};
        h.focus = {Focus::neckSide(m > 0 ? -1 : 1)};
        h.stage = Stage::front;
        // Built from the magnitude, so it is positive, and the next two lines give it a direction.
        // Half goes up on one side and half down on the other. A mean of 5 degrees gives about
        // 0.26.
        const double lift = std::tan(rad(std::abs(m))) * 0.236 / 0.04 * 0.5;
        front.shrugL = m > 0 ? lift : -lift;
        front.shrugR = m > 0 ? -lift : lift;
    } else if (id == "lean") {
        const QString S = m > 0 ? kLeft : kRight;
        h.title = "몸이 " + S + "으로 기우는 습관";
        h.measure = "평균 " + one(std::abs(m)) + "센티 · 확인의 " + P + "%가 같은 쪽";
        h.tight = {S + " 옆구리(허리네모근)"};
        h.strained = {"반대쪽 허리"};
        h.why =
            "한쪽으로 기대 앉으면 그쪽 옆구리가 짧아지고 허리 한쪽에 부담이 몰려요. 팔걸이에 한쪽 "
            "팔만 올리거나 다리를 꼬는 습관이 있는지 확인해 보세요.";
        h.release = "옆구리 늘리기를 " + S + " 옆구리가 늘어나는 쪽으로 조금 더 해 주세요.";
        h.stretches = {"sideBend", "twist"};
        h.focus = {Focus::side(m > 0 ? -1 : 1)};
        h.stage = Stage::front;
        // The sign flips because a positive lean is to the left, while the pose takes left as
        // negative: 4 becomes -8.
        front.spineSide = clamp(-2 * m, -18, 18);
    } else {  // close
        // This test asks for no share, so the text shows no percentage, and neither pose is
        // changed.
        h.title = "화면에 다가가는 습관";
        h.measure = "평균 " + whole(m) + "센티 가까워져요";
        h.tight = {"눈 초점 근육"};
        h.why =
            "화면이 가까우면 눈이 초점을 맞추느라 계속 긴장하고, 머리도 따라 앞으로 나오기 쉬워요.";
        h.release =
            "20분마다 20초 먼 곳 보기를 하고, 글자를 키워 화면에서 조금 떨어져 앉아 보세요.";
        h.stretches = {"eyes"};
        h.focus = {Focus::eyes};
        h.stage = Stage::front;
    }
    return h;
}

}  // namespace

QString Habit::levelTitle(Level level) {
    switch (level) {
        case Level::mild:
            return QStringLiteral("가벼움");
        case Level::watch:
            return QStringLiteral("주의");
        case Level::clear:
            return QStringLiteral("뚜렷함");
    }
    return {};
}

QColor Habit::levelTint(Level level) {
    switch (level) {
        case Level::mild:
            return Theme::blue();
        case Level::watch:
            return Theme::orange();
        case Level::clear:
            return Theme::red();
    }
    return Theme::blue();
}

std::optional<Habit::Level> Habit::levelFromRaw(int raw) {
    // The range check must come before the cast and must grow with the enum.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Level>(raw);
}

HabitReport HabitReport::make(const std::vector<PostureEntry>& entries, double days) {
    const double now = clock().now();
    const double cutoff = now - days * 86400;
    std::vector<Snapshot> snaps;
    // The days up to now: checks dated ahead count from their day on.
    for (const PostureEntry& e : entries)
        if (e.t > cutoff && e.t <= now && e.judged() && e.m) snaps.push_back(*e.m);
    HabitReport report;
    // Set before the early return, so the summary can state the count even when there are too few
    // checks for a habit.
    report.samples = int(snaps.size());
    if (report.samples < kGate) return report;
    for (const Test& t : kTests)
        if (auto found = run(t, snaps))
            report.habits.push_back(
                describe(QString::fromLatin1(t.id), *found, report.front, report.side));
    // Stability matters: habits of equal level keep the order of the test table. Tilt mild, nod
    // watch and shoulder watch become nod, shoulder, tilt.
    std::stable_sort(report.habits.begin(), report.habits.end(),
                     [](const Habit& a, const Habit& b) { return int(a.level) > int(b.level); });
    return report;
}

QString HabitReport::summaryForModel() const {
    const QString count = QString::number(samples);
    // Also the answer when there were too few checks to run the tests.
    if (habits.empty()) return "최근 7일 확인 " + count + "회, 뚜렷한 자세 습관은 아직 없음.";
    QStringList parts;
    for (const Habit& h : habits)
        parts << h.title + "(" + h.measure + ", " + Habit::levelTitle(h.level) + ")";
    return "최근 7일 확인 " + count + "회에서 찾은 습관: " + parts.join("; ");
}

}  // namespace sv
