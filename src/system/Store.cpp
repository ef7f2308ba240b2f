#include "system/Store.h"

#include "system/Clock.h"

#include <QDateTime>

namespace sv::Store {

Defaults& defaults() { return Defaults::shared(); }

namespace {

bool objBool(const char* key, bool fallback) {
    return defaults().typedBool(key).value_or(fallback);
}
void putBool(const char* key, bool v) { defaults().set(key, v); }
void putInt(const char* key, qint64 v) { defaults().set(key, QVariant::fromValue<qint64>(v)); }

// Enumerations read through the platform integer reader: unknown raw values → first case.
template <typename E, size_t N>
E intEnum(const char* key, const std::array<E, N>& order) {
    return fromRaw(order, defaults().integerForKey(key)).value_or(order[0]);
}

}  // namespace

AlertStyle alertStyle() {
    return defaults().integerForKey("alertStyle") == 1 ? AlertStyle::blur : AlertStyle::border;
}
void setAlertStyle(AlertStyle v) { putInt("alertStyle", static_cast<int>(v)); }

bool shareStatus() { return objBool("shareStatus", true); }
void setShareStatus(bool v) { putBool("shareStatus", v); }
bool sharePlace() { return objBool("sharePlace", true); }
void setSharePlace(bool v) { putBool("sharePlace", v); }
bool sittingNudge() { return objBool("sittingNudge", true); }
void setSittingNudge(bool v) { putBool("sittingNudge", v); }

CheckMode checkMode() {
    return defaults().integerForKey("checkMode") == 1 ? CheckMode::live : CheckMode::interval;
}
void setCheckMode(CheckMode v) { putInt("checkMode", static_cast<int>(v)); }

bool pauseOnBattery() { return defaults().boolForKey("pauseOnBattery"); }
void setPauseOnBattery(bool v) { putBool("pauseOnBattery", v); }
bool peekEyes() { return objBool("peekEyes", true); }
void setPeekEyes(bool v) { putBool("peekEyes", v); }

PillEars pillEars() {
    // Read as a typed object: anything but an integer counts as raw value 0.
    const qint64 raw = defaults().typedInteger("pillEars").value_or(0);
    return fromRaw(kPillEarsOrder, raw).value_or(kPillEarsOrder[0]);
}
void setPillEars(PillEars v) { putInt("pillEars", static_cast<int>(v)); }
PillTrim pillTrim() { return intEnum("pillTrim", kPillTrimOrder); }
void setPillTrim(PillTrim v) { putInt("pillTrim", static_cast<int>(v)); }
PillEyeColor pillEyes() { return intEnum("pillEyes", kPillEyeColorOrder); }
void setPillEyes(PillEyeColor v) { putInt("pillEyes", static_cast<int>(v)); }
PillBody pillBody() { return intEnum("pillBody", kPillBodyOrder); }
void setPillBody(PillBody v) { putInt("pillBody", static_cast<int>(v)); }
PillFace pillFace() { return intEnum("pillFace", kPillFaceOrder); }
void setPillFace(PillFace v) { putInt("pillFace", static_cast<int>(v)); }
PillPattern pillPattern() { return intEnum("pillPattern", kPillPatternOrder); }
void setPillPattern(PillPattern v) { putInt("pillPattern", static_cast<int>(v)); }

bool buddyOften() { return defaults().boolForKey("buddyOften"); }
void setBuddyOften(bool v) { putBool("buddyOften", v); }
bool followFace() { return objBool("followFace", true); }
void setFollowFace(bool v) { putBool("followFace", v); }
bool hideCameraFromCapture() { return objBool("hideCameraFromCapture", true); }
void setHideCameraFromCapture(bool v) { putBool("hideCameraFromCapture", v); }
bool deskHintSeen() { return defaults().boolForKey("deskHintSeen"); }
void setDeskHintSeen(bool v) { putBool("deskHintSeen", v); }
qint64 pomiroSeenLevel() { return defaults().integerForKey("pomiroSeenLevel"); }
void setPomiroSeenLevel(qint64 v) { putInt("pomiroSeenLevel", v); }
qint64 pomiroCelebrated() { return defaults().integerForKey("pomiroCelebrated"); }
void setPomiroCelebrated(qint64 v) { putInt("pomiroCelebrated", v); }
bool wrapUp() { return objBool("wrapUp", true); }
void setWrapUp(bool v) { putBool("wrapUp", v); }
qint64 workEndMinutes() { return defaults().typedInteger("workEndMinutes").value_or(1110); }
void setWorkEndMinutes(qint64 v) { putInt("workEndMinutes", v); }
bool guideDone() { return defaults().boolForKey("guideDone"); }
void setGuideDone(bool v) { putBool("guideDone", v); }
bool enabled() { return objBool("enabled", true); }
void setEnabled(bool v) { putBool("enabled", v); }

Sensitivity sensitivity() {
    const auto raw = defaults().typedInteger("sensitivity");
    if (raw && *raw >= 0 && *raw <= 2) return static_cast<Sensitivity>(*raw);
    return Sensitivity::normal;
}
void setSensitivity(Sensitivity v) { putInt("sensitivity", static_cast<int>(v)); }

bool notifyCamera() { return objBool("notifyCamera", true); }
void setNotifyCamera(bool v) { putBool("notifyCamera", v); }

QStringList seenKeys() {
    return defaults().typedStringArray("watchSeenKeys").value_or(QStringList());
}
void setSeenKeys(const QStringList& v) {
    QVariantList l;
    for (const QString& s : v) l << s;
    defaults().set("watchSeenKeys", l);
}

std::optional<double> lastSweep() {
    if (auto d = defaults().typedDate("watchLastSweep")) return d->unixSeconds;
    return std::nullopt;
}
void setLastSweep(std::optional<double> t) {
    if (t)
        defaults().set("watchLastSweep", QVariant::fromValue(DateValue{*t}));
    else
        defaults().remove("watchLastSweep");
}

double watchSeenAt() {
    if (auto d = defaults().typedDate("watchSeenAt")) return d->unixSeconds;
    return kDistantPast;
}
void setWatchSeenAt(double t) { defaults().set("watchSeenAt", QVariant::fromValue(DateValue{t})); }

std::optional<QByteArray> watchEvents() { return defaults().typedData(kWatchEvents); }
void setWatchEvents(const std::optional<QByteArray>& json) {
    if (json)
        defaults().set(kWatchEvents, *json);
    else
        defaults().remove(kWatchEvents);
}

std::optional<double> workWrapped(const Defaults& d) {
    if (auto v = d.typedDate(kWorkWrapped)) return v->unixSeconds;
    return std::nullopt;
}
void setWorkWrapped(double t, Defaults& d) {
    d.set(kWorkWrapped, QVariant::fromValue(DateValue{t}));
}

std::optional<double> workEnd() {
    const qint64 m = workEndMinutes();
    const qint64 hour = m / 60;  // truncates toward zero
    const qint64 minute = m - hour * 60;
    const Clock& c = clock();
    const QDate today = c.local(c.now()).date();
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    QDateTime at(today, QTime(int(hour), int(minute), 0), c.timeZone());
    if (!at.isValid()) return std::nullopt;
    return at.toMSecsSinceEpoch() / 1000.0;
}

}  // namespace sv::Store
