/*
 * Typed access to the user's settings, kept in the shared Defaults under the names in StoredKeys.
 * Getters turn whatever is stored into a usable value, substituting a fallback or none when it is
 * missing or does not read, and setters write straight through. Nothing is cached here, so each
 * call reads the store again and a change made elsewhere shows at the next read. Enumerations are
 * stored as their integer values and dates as DateValue in Unix seconds. The end of the work day
 * is the one value computed rather than read: it joins the stored minutes with the clock's current
 * date.
 */
#include "system/Store.h"

#include "system/Clock.h"
#include "system/StoredKeys.h"

#include <QDateTime>

namespace sv::Store {

Defaults& defaults() { return Defaults::shared(); }

namespace {

// The fallback applies only when typedBool yields nothing, so a stored false stays false even
// where the fallback is true.
bool objBool(const char* key, bool fallback) {
    return defaults().typedBool(key).value_or(fallback);
}
void putBool(const char* key, bool v) { defaults().set(key, v); }
// Widened to qint64 so that every integer setting is stored as one type, whatever enum or int the
// caller began with.
void putInt(const char* key, qint64 v) { defaults().set(key, QVariant::fromValue<qint64>(v)); }

// Enumerations read through the platform integer reader: unknown raw values → first case.
template <typename E, size_t N>
E intEnum(const char* key, const std::array<E, N>& order) {
    return fromRaw(order, defaults().integerForKey(key)).value_or(order[0]);
}

}  // namespace

AlertStyle alertStyle() {
    // Only 1 selects blur; any other number reads as border.
    return defaults().integerForKey(keys::alertStyle) == 1 ? AlertStyle::blur : AlertStyle::border;
}
void setAlertStyle(AlertStyle v) { putInt(keys::alertStyle, static_cast<int>(v)); }

bool shareStatus() { return objBool(keys::shareStatus, true); }
void setShareStatus(bool v) { putBool(keys::shareStatus, v); }
bool sharePlace() { return objBool(keys::sharePlace, true); }
void setSharePlace(bool v) { putBool(keys::sharePlace, v); }
bool sittingNudge() { return objBool(keys::sittingNudge, true); }
void setSittingNudge(bool v) { putBool(keys::sittingNudge, v); }

CheckMode checkMode() {
    return defaults().integerForKey(keys::checkMode) == 1 ? CheckMode::live : CheckMode::interval;
}
void setCheckMode(CheckMode v) { putInt(keys::checkMode, static_cast<int>(v)); }

// No fallback is passed here, unlike the settings read through objBool: a missing value is
// whatever boolForKey makes of it.
bool pauseOnBattery() { return defaults().boolForKey(keys::pauseOnBattery); }
void setPauseOnBattery(bool v) { putBool(keys::pauseOnBattery, v); }
bool peekEyes() { return objBool(keys::peekEyes, true); }
void setPeekEyes(bool v) { putBool(keys::peekEyes, v); }

PillEars pillEars() {
    // Read as a typed object: anything but an integer counts as raw value 0.
    const qint64 raw = defaults().typedInteger(keys::pillEars).value_or(0);
    // Two separate defaults: a missing value becomes raw 0 above, while a raw value the order does
    // not know becomes its first entry.
    return fromRaw(kPillEarsOrder, raw).value_or(kPillEarsOrder[0]);
}
void setPillEars(PillEars v) { putInt(keys::pillEars, static_cast<int>(v)); }
PillTrim pillTrim() { return intEnum(keys::pillTrim, kPillTrimOrder); }
void setPillTrim(PillTrim v) { putInt(keys::pillTrim, static_cast<int>(v)); }
PillEyeColor pillEyes() { return intEnum(keys::pillEyes, kPillEyeColorOrder); }
void setPillEyes(PillEyeColor v) { putInt(keys::pillEyes, static_cast<int>(v)); }
PillBody pillBody() { return intEnum(keys::pillBody, kPillBodyOrder); }
void setPillBody(PillBody v) { putInt(keys::pillBody, static_cast<int>(v)); }
PillFace pillFace() { return intEnum(keys::pillFace, kPillFaceOrder); }
void setPillFace(PillFace v) { putInt(keys::pillFace, static_cast<int>(v)); }
PillPattern pillPattern() { return intEnum(keys::pillPattern, kPillPatternOrder); }
void setPillPattern(PillPattern v) { putInt(keys::pillPattern, static_cast<int>(v)); }

bool buddyOften() { return defaults().boolForKey(keys::buddyOften); }
void setBuddyOften(bool v) { putBool(keys::buddyOften, v); }
bool followFace() { return objBool(keys::followFace, true); }
void setFollowFace(bool v) { putBool(keys::followFace, v); }
bool hideCameraFromCapture() { return objBool(keys::hideCameraFromCapture, true); }
void setHideCameraFromCapture(bool v) { putBool(keys::hideCameraFromCapture, v); }
bool deskHintSeen() { return defaults().boolForKey(keys::deskHintSeen); }
void setDeskHintSeen(bool v) { putBool(keys::deskHintSeen, v); }
qint64 pomiroSeenLevel() { return defaults().integerForKey(keys::pomiroSeenLevel); }
void setPomiroSeenLevel(qint64 v) { putInt(keys::pomiroSeenLevel, v); }
qint64 pomiroCelebrated() { return defaults().integerForKey(keys::pomiroCelebrated); }
void setPomiroCelebrated(qint64 v) { putInt(keys::pomiroCelebrated, v); }
bool wrapUp() { return objBool(keys::wrapUp, true); }
void setWrapUp(bool v) { putBool(keys::wrapUp, v); }
// Minutes after midnight: 1110 is 18 * 60 + 30, so 18:30 when nothing is stored.
qint64 workEndMinutes() { return defaults().typedInteger(keys::workEndMinutes).value_or(1110); }
void setWorkEndMinutes(qint64 v) { putInt(keys::workEndMinutes, v); }
bool guideDone() { return defaults().boolForKey(keys::guideDone); }
void setGuideDone(bool v) { putBool(keys::guideDone, v); }
bool enabled() { return objBool(keys::enabled, true); }
void setEnabled(bool v) { putBool(keys::enabled, v); }

Sensitivity sensitivity() {
    const auto raw = defaults().typedInteger(keys::sensitivity);
    // The range is checked before the cast, so a stored 3 or -1 gives normal instead of an enum
    // value with no case.
    if (raw && *raw >= 0 && *raw <= 2) return static_cast<Sensitivity>(*raw);
    return Sensitivity::normal;
}
void setSensitivity(Sensitivity v) { putInt(keys::sensitivity, static_cast<int>(v)); }

bool notifyCamera() { return objBool(keys::notifyCamera, true); }
void setNotifyCamera(bool v) { putBool(keys::notifyCamera, v); }

QStringList seenKeys() {
    return defaults().typedStringArray(keys::watchSeenKeys).value_or(QStringList());
}
void setSeenKeys(const QStringList& v) {
    QVariantList l;
    // Stored as a list of variants, each holding one string, not as a QStringList variant.
    for (const QString& s : v) l << s;
    defaults().set(keys::watchSeenKeys, l);
}

std::optional<double> lastSweep() {
    if (auto d = defaults().typedDate(keys::watchLastSweep)) return d->unixSeconds;
    return std::nullopt;
}
// None removes the key, so that lastSweep reads none again afterwards.
void setLastSweep(std::optional<double> t) {
    if (t)
        defaults().set(keys::watchLastSweep, QVariant::fromValue(DateValue{*t}));
    else
        defaults().remove(keys::watchLastSweep);
}

double watchSeenAt() {
    if (auto d = defaults().typedDate(keys::watchSeenAt)) return d->unixSeconds;
    // With no date stored the caller still gets a number to compare with, one far in the past,
    // where lastSweep would give none.
    return kDistantPast;
}
void setWatchSeenAt(double t) { defaults().set(keys::watchSeenAt, QVariant::fromValue(DateValue{t})); }

// The bytes pass through unparsed. The record merge reads this same key as a JSON array held in a
// QByteArray, so the stored type matters.
std::optional<QByteArray> watchEvents() { return defaults().typedData(keys::watchEvents); }
void setWatchEvents(const std::optional<QByteArray>& json) {
    if (json)
        defaults().set(keys::watchEvents, *json);
    else
        defaults().remove(keys::watchEvents);
}

// Works on the store it is handed, not on the shared one.
std::optional<double> workWrapped(const Defaults& d) {
    if (auto v = d.typedDate(keys::workWrapped)) return v->unixSeconds;
    return std::nullopt;
}
void setWorkWrapped(double t, Defaults& d) {
    d.set(keys::workWrapped, QVariant::fromValue(DateValue{t}));
}

// Today's end of work in Unix seconds, whether or not that moment has passed; none when the stored
// minutes do not name a time of day.
std::optional<double> workEnd() {
    const qint64 m = workEndMinutes();
    const qint64 hour = m / 60;  // truncates toward zero
    // Truncation leaves the remainder with the sign of m: -30 gives hour 0 and minute -30, which
    // only the minute check catches. 1439 gives 23:59 and passes; 1440 gives hour 24 and is
    // refused.
    const qint64 minute = m - hour * 60;
    const Clock& c = clock();
    const QDate today = c.local(c.now()).date();
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    // Date and time are both taken in the clock's zone, so the result is the local wall time. The
    // narrowing to int loses nothing after the range check.
    QDateTime at(today, QTime(int(hour), int(minute), 0), c.timeZone());
    if (!at.isValid()) return std::nullopt;
    return at.toMSecsSinceEpoch() / 1000.0;
}

}  // namespace sv::Store
