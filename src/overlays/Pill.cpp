/*
 * Builds pills and defines equality and hashing for them and for their art. Both constructors end
 * in the one that stamps the start time and takes a serial from a process-wide counter, so a copy
 * carries its source's serial.
 */
#include "overlays/Pill.h"

#include "system/Clock.h"

#include <QHash>
#include <atomic>

namespace sv {

namespace {
// Atomic, so pills made on different threads still get distinct serials.
quint64 nextSerial() {
    static std::atomic<quint64> counter{0};
    return ++counter;
}
}  // namespace

bool PillArt::operator==(const PillArt& o) const {
    if (kind != o.kind) return false;
    // Fields the kind does not use are ignored: two countdowns of 5 seconds are equal whatever
    // their moods.
    switch (kind) {
        case Kind::symbol:
            return symbolName == o.symbolName;
        case Kind::fix:
            return issue == o.issue;
        case Kind::buddy:
        case Kind::say:
            return mood == o.mood;
        case Kind::countdown:
        case Kind::breathe:
            return seconds == o.seconds;
    }
    return false;
}

Pill::Pill(QString symbol, QColor tint, QString title, std::optional<QString> detail)
    : Pill(Art::symbol(std::move(symbol)), std::move(tint), std::move(title), std::move(detail)) {}

Pill::Pill(Art art, QColor tint, std::optional<QString> title, std::optional<QString> detail)
    : art(std::move(art)),
      tint(std::move(tint)),
      title(std::move(title)),
      detail(std::move(detail)),
      started(clock().awake()),
      serial_(nextSerial()) {}

bool Pill::operator==(const Pill& o) const {
    return serial_ == o.serial_ && art == o.art && tint == o.tint && title == o.title &&
           detail == o.detail && started == o.started;
}

size_t qHash(const PillArt& a, size_t seed) {
    size_t payload = 0;
    switch (a.kind) {
        case PillArt::Kind::symbol:
            payload = qHash(a.symbolName);
            break;
        case PillArt::Kind::fix:
            payload = size_t(a.issue);
            break;
        case PillArt::Kind::buddy:
        case PillArt::Kind::say:
            payload = size_t(a.mood);
            break;
        case PillArt::Kind::countdown:
        case PillArt::Kind::breathe:
            payload = size_t(a.seconds);
            break;
    }
    return qHashMulti(seed, int(a.kind), payload);
}

// The serial stays out of the hash. Equal pills still hash alike, since equality covers each field
// mixed in here; pills that merely collide, such as one with no title and one with an empty title,
// are told apart by operator==.
size_t qHash(const Pill& p, size_t seed) {
    return qHashMulti(seed, p.art, p.tint.rgba(), p.title.value_or(QString()),
                      p.detail.value_or(QString()), p.started);
}

}  // namespace sv
