/*
 * Gives use modes and watch habits their wording and symbols, and turns presets and session
 * records into JSON and back. Both fromJson functions check the fields they depend on before
 * filling a value, and give back nullopt for the whole item when one of those is refused, so a
 * caller gets no half-read preset or record. Presets read from storage can then go through two(),
 * which settles them into one per use mode and fills gaps from defaults(). Habit names and mode
 * numbers are part of the stored format, so changing them affects data already written.
 */
#include "focus/FocusTypes.h"

#include "system/Clock.h"
#include "system/LocalDays.h"
#include "system/Math.h"
#include "system/RecordFields.h"
#include "ui/Theme.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <cmath>

using namespace Qt::StringLiterals;

namespace sv::focus {

namespace {

// Refuses rather than rounds: 3.0 gives 3, while 3.5, a string or a missing key gives nullopt. The
// bound keeps a later cast to int lossless.
std::optional<qint64> integer(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || std::abs(d) > 2147483647.0) return std::nullopt;
    return qint64(d);
}

// An empty optional compares unequal to 0 and to 1, so a value that integer() refused falls
// through to nullopt just like an unknown number.
std::optional<UseMode> modeOf(const QJsonValue& v) {
    const auto raw = integer(v);
    if (raw == 0) return UseMode::laptop;
    if (raw == 1) return UseMode::watch;
    return std::nullopt;
}

}  // namespace

// two() writes this title over a preset's stored name, so new wording here also reaches presets
// saved earlier.
QString mode::title(UseMode m) {
    return m == UseMode::watch ? u"나의 집중코치"_s : u"자세만 확인"_s;
}

QString mode::detail(UseMode m) {
    return m == UseMode::watch ? u"공부하는 모습을 카메라가 지켜보며 휴대폰·졸음·자세를 짚어 줘요"_s
                               : u"노트북을 쓰는 동안 자세만 살피고, 흐트러지면 알려 줘요"_s;
}

QString mode::symbol(UseMode m) {
    return m == UseMode::watch ? QStringLiteral("eye.fill") : QStringLiteral("figure.stand");
}

namespace {
// The raw text goes into saved presets and is matched again by fromRaw(); the title and say texts
// can change without touching stored data.
struct HabitRow {
    const char* raw;
    const char* title;
    const char* symbol;
    const char* say;
};
// The habit's numeric value is the row index, so rows must stay in the order of the enum's values,
// and a new habit needs its row at the matching place.
const HabitRow& habitRow(WatchHabit h) {
    static const HabitRow rows[] = {
        {"phone", "휴대폰 보기", "iphone", "휴대폰은 잠깐 내려놓을까요?"},
        {"drowsy", "꾸벅꾸벅 졸기", "moon.zzz.fill", "졸리면 일어나서 기지개 한 번 켜요"},
        {"chinRest", "턱 괴기", "hand.raised.fill", "턱을 괴고 있어요. 손을 내려놓아요"},
        {"mouth", "손톱 물기·입에 손", "mouth.fill", "손이 입에 가 있어요"},
        {"away", "자리 자주 비우기", "figure.walk", "다시 왔네요. 이어서 해요"},
        {"posture", "고개 숙이기·거북목", "tortoise.fill", "고개가 많이 숙여졌어요. 등을 쭉 펴요"},
    };
    return rows[static_cast<int>(h)];
}
}  // namespace

QString habit::rawValue(WatchHabit h) { return QString::fromLatin1(habitRow(h).raw); }
QString habit::title(WatchHabit h) { return QString::fromUtf8(habitRow(h).title); }
QString habit::symbol(WatchHabit h) { return QString::fromLatin1(habitRow(h).symbol); }
QString habit::say(WatchHabit h) { return QString::fromUtf8(habitRow(h).say); }

// The match is exact and case-sensitive: "phone" is found, "Phone" gives nullopt.
std::optional<WatchHabit> habit::fromRaw(const QString& raw) {
    for (WatchHabit h : kWatchHabits)
        if (rawValue(h) == raw) return h;
    return std::nullopt;
}

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> parseUuid(const QString& text) {
    // QUuid::fromString also takes other spellings, such as one in braces; the pattern admits just
    // the hyphenated form that uuidText() writes, in either letter case.
    static const QRegularExpression shape(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!shape.match(text).hasMatch()) return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // fromString reports failure with a null id, so a null result counts as real only if the text
    // itself spells that id.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

// Presets --------------------------------------------------------------------------------------

const std::array<QColor, 8>& FocusPreset::tints() {
    static const std::array<QColor, 8> t{Theme::blue(),      Theme::green(),     Theme::coral(),
                                         Theme::pink(),      colorHex(0x7C5CF5), Theme::orange(),
                                         colorHex(0x14A3A8), Theme::gray()};
    return t;
}

// fromJson() lets tint be any int, so the clamp is what keeps the index inside the array: -1 gives
// the first colour and 12 the last.
QColor FocusPreset::tintColor(int tint) { return tints()[size_t(std::clamp(tint, 0, 7))]; }
QColor FocusPreset::color() const { return tintColor(tint); }

const std::array<FocusPreset, 2>& FocusPreset::defaults() {
    // Built once per run, so repeated calls return the same two ids; another run creates different
    // ones until a preset has been stored.
    static const std::array<FocusPreset, 2> d = [] {
        FocusPreset laptop{QUuid::createUuid(),
                           mode::title(UseMode::laptop),
                           mode::symbol(UseMode::laptop),
                           0,
                           UseMode::laptop,
                           true,
                           {},
                           true,
                           true,
                           0};
        FocusPreset watch{QUuid::createUuid(),
                          mode::title(UseMode::watch),
                          mode::symbol(UseMode::watch),
                          1,
                          UseMode::watch,
                          true,
                          {WatchHabit::phone, WatchHabit::drowsy, WatchHabit::chinRest},
                          true,
                          true,
                          50};
        // two() indexes this array by the mode's numeric value, so the order must follow UseMode.
        return std::array<FocusPreset, 2>{laptop, watch};
    }();
    return d;
}

// Yields one preset for each entry of kUseModes, in that order. Given two watch presets A and B
// and no laptop one, the result holds the default laptop preset and A; B is dropped.
std::vector<FocusPreset> FocusPreset::two(const std::vector<FocusPreset>& list) {
    std::vector<FocusPreset> out;
    for (UseMode m : kUseModes) {
        FocusPreset p = defaults()[size_t(m)];
        for (const FocusPreset& q : list) {
            if (q.mode == m) {
                p = q;
                // Stopping here makes the first preset of a mode win over later ones.
                break;
            }
        }
        // Name, symbol and tint are reset from the mode even for a stored preset, while its id,
        // habits, switches and goal are kept.
        p.name = mode::title(m);
        p.symbol = mode::symbol(m);
        p.tint = int(m);
        out.push_back(p);
    }
    return out;
}

QJsonObject FocusPreset::toJson() const {
    QJsonArray h;
    for (WatchHabit x : habits) h.append(habit::rawValue(x));
    return QJsonObject{{"id", uuidText(id)}, {"name", name},       {"symbol", symbol},
                       {"tint", tint},       {"mode", int(mode)},  {"posture", posture},
                       {"habits", h},        {"stretch", stretch}, {"share", share},
                       {"goal", goal}};
}

// A missing key reads as an undefined value, which fails these type checks, so every field
// toJson() writes is required.
std::optional<FocusPreset> FocusPreset::fromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue id = o.value("id"), name = o.value("name"), symbol = o.value("symbol"),
                     habits = o.value("habits"), posture = o.value("posture"),
                     stretch = o.value("stretch"), share = o.value("share");
    if (!id.isString() || !name.isString() || !symbol.isString() || !habits.isArray() ||
        !posture.isBool() || !stretch.isBool() || !share.isBool())
        return std::nullopt;
    const auto uuid = parseUuid(id.toString());
    const auto tint = integer(o.value("tint"));
    const auto goal = integer(o.value("goal"));
    const auto m = modeOf(o.value("mode"));
    if (!uuid || !tint || !goal || !m) return std::nullopt;
    FocusPreset p;
    for (const QJsonValue& h : habits.toArray()) {
        const auto known = h.isString() ? habit::fromRaw(h.toString()) : std::nullopt;
        // One unknown habit name refuses the whole preset instead of being skipped; an empty list
        // is accepted.
        if (!known) return std::nullopt;
        p.habits.push_back(*known);
    }
    p.id = *uuid;
    p.name = name.toString();
    p.symbol = symbol.toString();
    p.tint = int(*tint);
    p.mode = *m;
    p.posture = posture.toBool();
    p.stretch = stretch.toBool();
    p.share = share.toBool();
    p.goal = int(*goal);
    return p;
}

// Records --------------------------------------------------------------------------------------

std::optional<QJsonObject> FocusRecord::toJson() const {
    // JSON has no way to write NaN or infinity, so such a record is refused before anything is
    // built.
    if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(focused))
        return std::nullopt;
    QJsonObject h;
    // Counts are keyed by plain strings, and fromJson() does not compare those keys with the known
    // habits, so a record keeps names that a preset would refuse.
    for (const auto& [key, n] : habits) h.insert(key, n);
    QJsonObject o{{"id", uuidText(id)},
                  {"start", toReferenceDate(start)},
                  {"end", toReferenceDate(end)},
                  {"focused", focused},
                  {"preset", preset},
                  {"mode", int(mode)},
                  {"habits", h}};
    records::putVouched(o, vouched);
    days::putZone(o, zone);
    return o;
}

std::optional<FocusRecord> FocusRecord::fromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue id = o.value("id"), preset = o.value("preset"), habits = o.value("habits");
    if (!id.isString() || !preset.isString() || !habits.isObject()) return std::nullopt;
    const auto uuid = parseUuid(id.toString());
    const auto start = records::date(o.value("start")), end = records::date(o.value("end"));
    const auto focused = records::duration(o.value("focused"));
    const auto m = modeOf(o.value("mode"));
    if (!uuid || !start || !end || !focused || !m) return std::nullopt;
    FocusRecord r;
    const QJsonObject h = habits.toObject();
    for (auto it = h.begin(); it != h.end(); ++it) {
        const auto n = records::count(it.value());
        // A single bad count refuses the record, not just that habit.
        if (!n) return std::nullopt;
        r.habits[it.key()] = int(*n);
    }
    r.id = *uuid;
    r.start = *start;
    r.end = *end;
    r.focused = *focused;
    r.preset = preset.toString();
    r.mode = *m;
    // Neither of these two results is checked here, so unlike the fields above they cannot cause
    // the record to be refused.
    r.vouched = records::vouched(o);
    r.zone = days::zone(o);
    return r;
}

}  // namespace sv::focus
