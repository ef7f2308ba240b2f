#pragma once
// Every setting with its key and default. Nothing is cached: each read goes to the defaults
// backend and follows that key's read rule, so a missing or damaged value reads as a
// well-defined setting. Subsystems that own a record type add their accessor to this
// namespace in their own folder (the baseline, the camera events).
#include "system/Defaults.h"
#include "system/StoreTypes.h"
#include "system/StoredKeys.h"

#include <QStringList>
#include <optional>

namespace sv::Store {

Defaults& defaults();

AlertStyle alertStyle();
void setAlertStyle(AlertStyle v);
bool shareStatus();
void setShareStatus(bool v);
bool sharePlace();
void setSharePlace(bool v);
bool sittingNudge();
void setSittingNudge(bool v);
CheckMode checkMode();
void setCheckMode(CheckMode v);
bool pauseOnBattery();
void setPauseOnBattery(bool v);
bool peekEyes();
void setPeekEyes(bool v);
PillEars pillEars();
void setPillEars(PillEars v);
PillTrim pillTrim();
void setPillTrim(PillTrim v);
PillEyeColor pillEyes();
void setPillEyes(PillEyeColor v);
PillBody pillBody();
void setPillBody(PillBody v);
PillFace pillFace();
void setPillFace(PillFace v);
PillPattern pillPattern();
void setPillPattern(PillPattern v);
bool buddyOften();
void setBuddyOften(bool v);
bool followFace();
void setFollowFace(bool v);
bool hideCameraFromCapture();
void setHideCameraFromCapture(bool v);
bool deskHintSeen();
void setDeskHintSeen(bool v);
qint64 pomiroSeenLevel();
void setPomiroSeenLevel(qint64 v);
qint64 pomiroCelebrated();
void setPomiroCelebrated(qint64 v);
bool wrapUp();
void setWrapUp(bool v);
qint64 workEndMinutes();
void setWorkEndMinutes(qint64 v);
bool guideDone();
void setGuideDone(bool v);
bool enabled();
void setEnabled(bool v);
Sensitivity sensitivity();
void setSensitivity(Sensitivity v);
bool notifyCamera();
void setNotifyCamera(bool v);
QStringList seenKeys();
void setSeenKeys(const QStringList& v);
std::optional<double> lastSweep();
void setLastSweep(std::optional<double> unixSeconds);
double watchSeenAt();
void setWatchSeenAt(double unixSeconds);
// The camera events as their JSON data under keys::watchEvents (the camera watch decodes
// them); none removes the key.
std::optional<QByteArray> watchEvents();
void setWatchEvents(const std::optional<QByteArray>& json);

// Today at the work-end time (Unix seconds), or none when the calendar cannot form it.
std::optional<double> workEnd();

// Work-life records: the day list is one JSON array under keys::workDays, read and written by
// the tracker; the last end-of-day wrap-up is a date under keys::workWrapped (any other kind
// of value reads as none).
std::optional<double> workWrapped(const Defaults& d = defaults());
void setWorkWrapped(double unixSeconds, Defaults& d = defaults());

// The mascot's per-day points (keys::pomiroDays): a dictionary of "yyyy-MM-dd" day keys to
// whole points, read and written whole by the mascot model.

// "The distant past" for dates that were never set.
inline constexpr double kDistantPast = -62135596800.0;

}  // namespace sv::Store
