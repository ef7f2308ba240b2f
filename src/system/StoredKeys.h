#pragma once
// Every key the program keeps in the settings file, and the prefixes of the keys it makes from
// an id, with the kind of value each holds. The code names its keys through these constants
// only, so this table is the whole list: the stored-values test runs the program with each key
// holding values of other kinds, and a value no reader takes must outlive the run.
#include <QString>

#include <array>

namespace sv::keys {

// What a key's value is, as its reader takes it.
enum class Kind {
    yesNo,       // a Boolean
    integer,     // a whole number (an enumeration's raw value, a level, minutes)
    text,        // a string
    date,        // a date
    textList,    // an array of strings
    dictionary,  // a dictionary
    data,        // bytes: a record or a list of records as JSON, a window's frame
};

struct StoredKey {
    const char* name;
    Kind kind;
};

// Settings (Store).
inline constexpr char alertStyle[] = "alertStyle";
inline constexpr char shareStatus[] = "shareStatus";
inline constexpr char sharePlace[] = "sharePlace";
inline constexpr char sittingNudge[] = "sittingNudge";
inline constexpr char checkMode[] = "checkMode";
inline constexpr char pauseOnBattery[] = "pauseOnBattery";
inline constexpr char peekEyes[] = "peekEyes";
inline constexpr char pillEars[] = "pillEars";
inline constexpr char pillTrim[] = "pillTrim";
inline constexpr char pillEyes[] = "pillEyes";
inline constexpr char pillBody[] = "pillBody";
inline constexpr char pillFace[] = "pillFace";
inline constexpr char pillPattern[] = "pillPattern";
inline constexpr char buddyOften[] = "buddyOften";
inline constexpr char followFace[] = "followFace";
inline constexpr char hideCameraFromCapture[] = "hideCameraFromCapture";
inline constexpr char deskHintSeen[] = "deskHintSeen";
inline constexpr char pomiroSeenLevel[] = "pomiroSeenLevel";
inline constexpr char pomiroCelebrated[] = "pomiroCelebrated";
inline constexpr char wrapUp[] = "wrapUp";
inline constexpr char workEndMinutes[] = "workEndMinutes";
inline constexpr char guideDone[] = "guideDone";
inline constexpr char enabled[] = "enabled";
inline constexpr char sensitivity[] = "sensitivity";
inline constexpr char notifyCamera[] = "notifyCamera";
inline constexpr char watchSeenKeys[] = "watchSeenKeys";
inline constexpr char watchLastSweep[] = "watchLastSweep";
inline constexpr char watchSeenAt[] = "watchSeenAt";
// Records and state kept by their owners.
inline constexpr char baseline[] = "baseline";
inline constexpr char watchEvents[] = "watchEvents";
inline constexpr char workDays[] = "workDays";
inline constexpr char workWrapped[] = "workWrapped";
inline constexpr char pomiroDays[] = "pomiroDays";
inline constexpr char postureLog[] = "postureLog";
inline constexpr char stretchLog[] = "stretchLog";
inline constexpr char focusPresets[] = "focusPresets";
inline constexpr char focusActive[] = "focusActive";
inline constexpr char focusRecords[] = "focusRecords";
inline constexpr char focusSession[] = "focusSession";
inline constexpr char places[] = "places";
inline constexpr char placeCurrent[] = "placeCurrent";
// The desk setup from before places: read while no place is current, and copied to the first.
inline constexpr char deskSetup[] = "deskSetup";
inline constexpr char setupMode[] = "setupMode";
inline constexpr char mateLook[] = "mateLook";
inline constexpr char panelFrame[] = "SorvelimakPanel";

// Keys made from a prefix and an id: each place's desk setup.
inline constexpr char deskSetupOfPlace[] = "deskSetup.";

inline constexpr std::array kStored{
    StoredKey{alertStyle, Kind::integer},
    StoredKey{shareStatus, Kind::yesNo},
    StoredKey{sharePlace, Kind::yesNo},
    StoredKey{sittingNudge, Kind::yesNo},
    StoredKey{checkMode, Kind::integer},
    StoredKey{pauseOnBattery, Kind::yesNo},
    StoredKey{peekEyes, Kind::yesNo},
    StoredKey{pillEars, Kind::integer},
    StoredKey{pillTrim, Kind::integer},
    StoredKey{pillEyes, Kind::integer},
    StoredKey{pillBody, Kind::integer},
    StoredKey{pillFace, Kind::integer},
    StoredKey{pillPattern, Kind::integer},
    StoredKey{buddyOften, Kind::yesNo},
    StoredKey{followFace, Kind::yesNo},
    StoredKey{hideCameraFromCapture, Kind::yesNo},
    StoredKey{deskHintSeen, Kind::yesNo},
    StoredKey{pomiroSeenLevel, Kind::integer},
    StoredKey{pomiroCelebrated, Kind::integer},
    StoredKey{wrapUp, Kind::yesNo},
    StoredKey{workEndMinutes, Kind::integer},
    StoredKey{guideDone, Kind::yesNo},
    StoredKey{enabled, Kind::yesNo},
    StoredKey{sensitivity, Kind::integer},
    StoredKey{notifyCamera, Kind::yesNo},
    StoredKey{watchSeenKeys, Kind::textList},
    StoredKey{watchLastSweep, Kind::date},
    StoredKey{watchSeenAt, Kind::date},
    StoredKey{baseline, Kind::data},
    StoredKey{watchEvents, Kind::data},
    StoredKey{workDays, Kind::data},
    StoredKey{workWrapped, Kind::date},
    StoredKey{pomiroDays, Kind::dictionary},
    StoredKey{postureLog, Kind::data},
    StoredKey{stretchLog, Kind::data},
    StoredKey{focusPresets, Kind::data},
    StoredKey{focusActive, Kind::text},
    StoredKey{focusRecords, Kind::data},
    StoredKey{focusSession, Kind::data},
    StoredKey{places, Kind::data},
    StoredKey{placeCurrent, Kind::text},
    StoredKey{deskSetup, Kind::data},
    StoredKey{setupMode, Kind::integer},
    StoredKey{mateLook, Kind::data},
    StoredKey{panelFrame, Kind::data},
};

inline constexpr std::array kStoredPrefixes{
    StoredKey{deskSetupOfPlace, Kind::data},
};

// Whether the program stores a value under key (a key of the table, or one made from a prefix).
inline bool isStored(const QString& key) {
    for (const StoredKey& k : kStored)
        if (key == QLatin1String(k.name)) return true;
    for (const StoredKey& k : kStoredPrefixes)
        if (key.startsWith(QLatin1String(k.name)) && key.size() > qsizetype(qstrlen(k.name)) &&
            !key.endsWith(QLatin1String(".unreadable")))
            return true;
    return false;
}

}  // namespace sv::keys
