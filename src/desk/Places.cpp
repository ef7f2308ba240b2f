/*
 * Keeps the user's list of places and the current one in the settings, and moves the current place
 * as the user picks another or a location lookup lands near one. The list loads once in the
 * constructor; later edits go through store(), and writes by others come back through follow().
 * Lookups run from locate() through the provider to found(), lookupFailed() or
 * authorizationChanged(). The list is never left empty, which current() relies on. changed() tells
 * views to redraw, while onChange is for the current place being switched or edited.
 */
#include "desk/Places.h"

#include "system/Power.h"
#include "system/RecordArray.h"
#include "system/RecordFields.h"
#include "system/Store.h"
#include "ui/Theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <cmath>

namespace sv {

namespace place {

const std::vector<PlaceKind>& allKinds() {
    static const std::vector<PlaceKind> all = {PlaceKind::home,   PlaceKind::study,
                                               PlaceKind::cafe,   PlaceKind::office,
                                               PlaceKind::school, PlaceKind::other};
    return all;
}

QString title(PlaceKind k) {
    switch (k) {
        case PlaceKind::home:
            return QStringLiteral("집");
        case PlaceKind::study:
            return QStringLiteral("독서실");
        case PlaceKind::cafe:
            return QStringLiteral("카페");
        case PlaceKind::office:
            return QStringLiteral("사무실");
        case PlaceKind::school:
            return QStringLiteral("학교");
        case PlaceKind::other:
            return QStringLiteral("기타");
    }
    return {};
}

QString symbol(PlaceKind k) {
    switch (k) {
        case PlaceKind::home:
            return QStringLiteral("house.fill");
        case PlaceKind::study:
            return QStringLiteral("books.vertical.fill");
        case PlaceKind::cafe:
            return QStringLiteral("cup.and.saucer.fill");
        case PlaceKind::office:
            return QStringLiteral("building.2.fill");
        case PlaceKind::school:
            return QStringLiteral("graduationcap.fill");
        case PlaceKind::other:
            return QStringLiteral("mappin.and.ellipse");
    }
    return {};
}

// The pair after the switch repeats the one for `other`, so a value outside the enum still gets
// usable colours.
std::pair<QColor, QColor> glow(PlaceKind k) {
    switch (k) {
        case PlaceKind::home:
            return {colorHex(0xFFB86B), colorHex(0xFF8A5B)};
        case PlaceKind::study:
            return {colorHex(0x6BCB8B), colorHex(0x3FA7A0)};
        case PlaceKind::cafe:
            return {colorHex(0xC8875A), colorHex(0xE0B07A)};
        case PlaceKind::office:
            return {colorHex(0x6B9BFF), colorHex(0x8C7BFF)};
        case PlaceKind::school:
            return {colorHex(0x9B8CFF), colorHex(0x6BB8FF)};
        case PlaceKind::other:
            return {colorHex(0x5FC3C9), colorHex(0x4F86F7)};
    }
    return {colorHex(0x5FC3C9), colorHex(0x4F86F7)};
}

// Takes the number toJson() wrote. 0 to 5 are kinds; 6 or -1 gives none, and fromJson() then
// refuses the whole record instead of casting to a kind that does not exist.
std::optional<PlaceKind> kindOf(qint64 raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<PlaceKind>(raw);
}

// The one spelling of an id in the settings: upper case, no braces. follow() compares the stored
// current id as text, so writers of that key should go through here.
QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Counts UTF-16 units, not characters. A cut that would split a surrogate pair drops its first
// half too: with `units` 5 and an emoji in units 5 and 6, the result is 4 units long.
QString cut(const QString& name, int units) {
    if (name.size() <= units) return name;
    int n = units;
    if (n > 0 && name.at(n - 1).isHighSurrogate()) --n;
    return name.left(n);
}

// The ellipsis comes on top of the limit, so a shortened name can be one unit longer than
// `characters`.
QString shortName(const QString& name, int characters) {
    if (name.size() <= characters) return name;
    return cut(name, characters) + QStringLiteral("…");
}

}  // namespace place

// Place -----------------------------------------------------------------------------------------

QJsonObject Place::toJson() const {
    QJsonObject o;
    o.insert("id", place::idText(id));
    o.insert("name", name);
    o.insert("kind", static_cast<int>(kind));
    // A place without a location leaves the keys out; fromJson() reads a missing key as no
    // coordinate.
    if (latitude) o.insert("latitude", *latitude);
    if (longitude) o.insert("longitude", *longitude);
    o.insert("radius", radius);
    return o;
}

// All or nothing: one field of the wrong type, a null id, an unknown kind or a number that is not
// finite refuses the record. An overlong name is the exception and is cut to kNameField.
std::optional<Place> Place::fromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    Place p;
    const QJsonValue id = o.value("id"), name = o.value("name"), kind = o.value("kind"),
                     radius = o.value("radius");
    if (!id.isString() || !name.isString() || !kind.isDouble() || !radius.isDouble())
        return std::nullopt;
    p.id = QUuid::fromString(id.toString());
    if (p.id.isNull()) return std::nullopt;
    p.name = place::cut(name.toString(), kNameField);
    const auto k = records::count(kind);
    if (!k) return std::nullopt;
    const auto pk = place::kindOf(*k);
    if (!pk) return std::nullopt;
    p.kind = *pk;
    p.radius = radius.toDouble();
    if (!std::isfinite(p.radius)) return std::nullopt;
    // Each pair ties a key to the member it fills. Absent or null leaves the member empty, while
    // any other value that is not a finite number refuses the record.
    for (auto [key, field] :
         {std::pair<const char*, std::optional<double>*>{"latitude", &p.latitude},
          {"longitude", &p.longitude}}) {
        const QJsonValue c = o.value(QLatin1String(key));
        if (c.isUndefined() || c.isNull()) continue;
        if (!c.isDouble() || !std::isfinite(c.toDouble())) return std::nullopt;
        *field = c.toDouble();
    }
    return p;
}

// Five places with `most` 3 give three short names and then "외 2곳"; with three places or fewer
// there is no last entry.
QStringList place::named(const std::vector<Place>& list, size_t most) {
    QStringList names;
    for (size_t i = 0; i < list.size() && i < most; ++i) names << shortName(list[i].name);
    if (list.size() > most) names << QStringLiteral("외 %1곳").arg(list.size() - most);
    return names;
}

// Places ----------------------------------------------------------------------------------------

namespace {
Places* sharedPlaces = nullptr;
// True while shared() made the object itself, which is what lets setShared() delete it. One handed
// in through setShared() stays its caller's to delete.
bool sharedOwned = false;
}  // namespace

Places& Places::shared() {
    if (!sharedPlaces) {
        sharedPlaces = new Places(LocationProvider::system());
        sharedOwned = true;
    }
    return *sharedPlaces;
}

Places* Places::existing() { return sharedPlaces; }

void Places::setShared(Places* places) {
    // Deleting comes before the assignment, because the destructor clears sharedPlaces when it is
    // the shared object that goes.
    if (sharedOwned) delete sharedPlaces;
    sharedPlaces = places;
    sharedOwned = false;
}

Places::Places(std::unique_ptr<LocationProvider> provider, QObject* parent)
    : QObject(parent), provider_(std::move(provider)) {
    Defaults& d = Store::defaults();
    // Every place that reads is kept, whatever the list's length and wherever the current
    // place stands: the desk page shows them all.
    list_ = records::load<Place>(d, placesKey(), damaged_);
    // The size feeds full(), and the bytes let follow() tell a foreign write from what is already
    // loaded.
    if (const auto data = d.typedData(placesKey())) listBytes_ = data->size(), stored_ = *data;
    // The first place, made for a file that holds none, and the current place where the file
    // names none, are no choice of the user's (Defaults::fillIn).
    if (list_.empty()) {
        Place first;
        first.name = QStringLiteral("기본 자리");
        first.kind = PlaceKind::other;
        list_.push_back(first);
        // The desk setup saved under the older single key becomes the first place's own record, so
        // it carries over.
        if (const auto legacy = d.typedData(QString::fromLatin1(keys::deskSetup)))
            d.set(first.setupKey(), *legacy);
        // Fills in when the file has no list at all. When the key exists but gave no places, this
        // is a real write, and store() first puts damaged data aside.
        store(!d.contains(placesKey()));
    }
    const auto stored = d.typedString(currentKey());
    const QUuid wanted = stored ? QUuid::fromString(*stored) : QUuid();
    // Something that names no place at all is kept aside before the current place replaces it
    // (a place since removed is simply replaced).
    if (wanted.isNull() && d.contains(currentKey())) d.keepUnreadable(currentKey());
    // An id that is missing, unreadable or no longer listed falls back to the first place; the
    // list has at least one by now.
    currentID_ = (!wanted.isNull() && find(wanted)) ? wanted : list_.front().id;
    if (d.contains(currentKey()))
        d.set(currentKey(), place::idText(currentID_));
    else
        d.fillIn(currentKey(), place::idText(currentID_));

    // The places follow their keys, whoever writes them.
    connect(&d, &Defaults::changed, this, &Places::follow);

    if (provider_) {
        connect(provider_.get(), &LocationProvider::authorizationChanged, this,
                &Places::authorizationChanged);
        connect(provider_.get(), &LocationProvider::located, this, &Places::found);
        connect(provider_.get(), &LocationProvider::failed, this, &Places::lookupFailed);
    }
}

Places::~Places() {
    timer_.cancel();
    // Without this, existing() would return a dangling pointer and shared() would never make a new
    // object.
    if (sharedPlaces == this) {
        sharedPlaces = nullptr;
        sharedOwned = false;
    }
}

// The pointer leads into list_ and lasts until the list is changed or replaced. Callers that go on
// to edit copy the place first, as clearLocation() and found() do.
const Place* Places::find(const QUuid& id) const {
    for (const Place& p : list_)
        if (p.id == id) return &p;
    return nullptr;
}

// The fallback needs a list that is not empty: the constructor fills it, follow() ignores an empty
// one and remove() refuses the last place.
const Place& Places::current() const {
    if (const Place* p = find(currentID_)) return *p;
    return list_.front();
}

void Places::store(bool fill) {
    QJsonArray a;
    for (const Place& p : list_) {
        // Only coordinates that are not finite could fail to encode; they are never kept.
        if (!std::isfinite(p.radius) || (p.latitude && !std::isfinite(*p.latitude)) ||
            (p.longitude && !std::isfinite(*p.longitude))) {
            qWarning("places: not saving the list: a place has an invalid number");
            return;
        }
        a.append(p.toJson());
    }
    Defaults& d = Store::defaults();
    // Must come before the write below, which replaces the unreadable data.
    if (damaged_) d.keepUnreadable(placesKey());
    const QByteArray data = QJsonDocument(a).toJson(QJsonDocument::Compact);
    // Size and bytes are noted before writing, so that when Defaults::changed reports this very
    // write, follow() sees equal bytes and stops.
    listBytes_ = data.size();
    stored_ = data;
    // The damaged mark stays if the write does not go through, so the next attempt keeps the old
    // data aside again.
    if (fill ? d.fillIn(placesKey(), data) : d.set(placesKey(), data)) damaged_ = false;
}

void Places::follow(const QString& key) {
    Defaults& d = Store::defaults();
    bool moved = false;
    if (key == placesKey()) {
        const std::optional<QByteArray> data = d.typedData(placesKey());
        if (!data || *data == stored_) return;
        bool damaged = false;
        std::vector<Place> taken = records::load<Place>(d, placesKey(), damaged);
        // A list that yields no place is ignored and the one in memory stays.
        if (taken.empty()) return;
        stored_ = *data;
        listBytes_ = data->size();
        damaged_ = damaged;
        list_ = std::move(taken);
        // The current place stays where it is still listed.
        if (!find(currentID_)) {
            currentID_ = list_.front().id;
            moved = true;
        }
    } else if (key == currentKey()) {
        const auto text = d.typedString(currentKey());
        const QUuid wanted = text ? QUuid::fromString(*text) : QUuid();
        // Ignores an id that is unreadable, already current or not listed. The middle case also
        // ends the round trip of our own writes.
        if (wanted.isNull() || wanted == currentID_ || !find(wanted)) return;
        currentID_ = wanted;
        moved = true;
    } else {
        return;
    }
    // Writes back when the key names another place, as after the current one vanished from the
    // list, or spells the id differently. The follow() call this sets off finds nothing to move,
    // so it does not loop.
    if (moved && d.typedString(currentKey()) != place::idText(currentID_))
        d.set(currentKey(), place::idText(currentID_));
    Q_EMIT changed();
    if (moved && onChange) onChange();
}

// Works on a worst case, not on present use: with two places it adds three desk records and one
// entry to the stored list's size, then compares that with kRoomBytes.
bool Places::full() const {
    // Each place may come to hold a desk record; the new one an entry as long as any.
    const qsizetype records = qsizetype(list_.size() + 1) * kDeskRecordBytes;
    return listBytes_ + records + kEntryBytes > kRoomBytes;
}

// Looks once now and then at every interval, but not while no place has a location, since there
// would be nothing to match. Calling it again replaces the running timer.
void Places::start() {
    bool anyLocated = false;
    for (const Place& p : list_) anyLocated = anyLocated || p.located();
    if (!anyLocated) return;
    locate();
    timer_.cancel();
    QPointer<Places> self(this);
    timer_ = scheduler().every(kLookupInterval, this, [self] {
        if (self) self->locate();
    });
}

void Places::locate() {
    // Routine lookups rest while the screen is locked or the displays sleep; a pending set-here
    // request goes ahead regardless.
    if (!pendingHere_ && (Power::screenLocked() || Power::displaysAsleep())) return;
    if (!provider_ || !provider_->servicesEnabled()) {
        if (!denied_) {
            denied_ = true;
            Q_EMIT changed();
        }
        return;
    }
    const auto status = provider_->authorization();
    if (status == LocationProvider::Authorization::restricted ||
        status == LocationProvider::Authorization::denied) {
        denied_ = true;
        pendingHere_.reset();
        Q_EMIT changed();
        return;
    }
    // Does not wait for the answer. locating_ is set below, so authorizationChanged() knows to
    // request again once permission is given.
    if (status == LocationProvider::Authorization::notDetermined) provider_->requestAuthorization();
    locating_ = true;
    Q_EMIT changed();
    provider_->requestLocation();
}

// `automatic` records whether a lookup or the user chose. If the place is already current and just
// that differs, views are told but onChange stays quiet.
void Places::select(const QUuid& id, bool automatic) {
    if (!find(id)) return;
    const bool autoChanged = auto_ != automatic;
    auto_ = automatic;
    if (id == currentID_) {
        if (autoChanged) Q_EMIT changed();
        return;
    }
    // Set before the key is written, so follow() finds the id already current and does not
    // announce the move a second time.
    currentID_ = id;
    Store::defaults().set(currentKey(), place::idText(id));
    Q_EMIT changed();
    if (onChange) onChange();
}

// An empty name, or one of tabs and spaces alone, becomes the kind's title. Otherwise the first 12
// visible characters are kept, counted as grapheme clusters, so an emoji made of several code
// points counts as one and is not split.
QString Places::addedName(const QString& typed, PlaceKind kind) {
    const auto blank = [](QChar c) {
        return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
    };
    bool onlyBlanks = true;
    for (QChar c : typed)
        if (!blank(c)) {
            onlyBlanks = false;
            break;
        }
    if (onlyBlanks) return place::title(kind);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, typed);
    int count = 0;
    qsizetype end = typed.size();
    while (finder.toNextBoundary() != -1) {
        if (++count == 12) {
            end = finder.position();
            break;
        }
    }
    return typed.left(end);
}

Place Places::add(const QString& name, PlaceKind kind, bool here) {
    // With no room left nothing is added and the current place comes back, so a caller can tell by
    // the id.
    if (full()) return current();
    Place p;
    p.name = addedName(name, kind);
    p.kind = kind;
    Defaults& d = Store::defaults();
    // The new place starts with a copy of the current place's desk record. It must be written
    // before select(), which changes current() and runs onChange.
    if (const auto record = d.typedData(current().setupKey())) d.set(p.setupKey(), *record);
    list_.push_back(p);
    store();
    Q_EMIT changed();
    select(p.id, false);
    if (here) {
        // Set before locate(), which checks it, and read by found() when the position arrives. The
        // place returned below is a copy without that position.
        pendingHere_ = p.id;
        locate();
    }
    return p;
}

void Places::update(const Place& p) {
    for (Place& q : list_) {
        if (q.id != p.id) continue;
        q = p;
        store();
        Q_EMIT changed();
        if (p.id == currentID_ && onChange) onChange();
        return;
    }
}

void Places::remove(const Place& p) {
    // The last place cannot be removed, which keeps the list from becoming empty.
    if (list_.size() < 2) return;
    // The current place moves on while the old one is still listed, so listeners never see a
    // current id without a place. Removing A from A, B, C selects B; removing C selects A.
    if (p.id == currentID_) {
        for (const Place& q : list_)
            if (q.id != p.id) {
                select(q.id, false);
                break;
            }
    }
    std::erase_if(list_, [&](const Place& q) { return q.id == p.id; });
    // A set-here request for a place that is gone has nothing left to set.
    if (pendingHere_ == p.id) pendingHere_.reset();
    Store::defaults().remove(p.setupKey());
    store();
    Q_EMIT changed();
}

// Holds one request at a time, a later one replacing the earlier. The result comes through found()
// or lookupFailed().
void Places::setHere(const QUuid& id) {
    pendingHere_ = id;
    locate();
}

void Places::clearLocation(const QUuid& id) {
    const Place* found = find(id);
    if (!found) return;
    Place p = *found;
    p.latitude.reset();
    p.longitude.reset();
    update(p);
}

void Places::authorizationChanged() {
    if (!provider_) return;
    const auto status = provider_->authorization();
    const bool refused = status == LocationProvider::Authorization::restricted ||
                         status == LocationProvider::Authorization::denied;
    if (denied_ != refused) {
        denied_ = refused;
        Q_EMIT changed();
    }
    // Repeats the request that was made before the user had answered, if a lookup or a set-here
    // request is still waiting.
    if (status == LocationProvider::Authorization::authorized && (locating_ || pendingHere_))
        provider_->requestLocation();
}

void Places::lookupFailed() {
    locating_ = false;
    // Dropped with the failure; otherwise a later routine lookup would pin the place to wherever
    // the device is by then.
    pendingHere_.reset();
    Q_EMIT changed();
}

void Places::found(double latitude, double longitude, double accuracy) {
    locating_ = false;
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) {
        Q_EMIT changed();
        return;
    }
    if (pendingHere_) {
        if (const Place* target = find(*pendingHere_)) {
            Place p = *target;
            // Cleared before update() and select(), whose signals may lead listeners back into
            // this object.
            pendingHere_.reset();
            p.latitude = latitude;
            p.longitude = longitude;
            update(p);
            select(p.id, true);
            // If this is the first place with a location, start() had found nothing to look up
            // before, so the routine lookups begin here.
            if (!timer_.isActive()) start();
            Q_EMIT changed();
            return;
        }
    }
    // A rough position widens the match: at 300 from a place with radius 150, an accuracy of 400
    // still counts as there, one of 100 does not. An accuracy that is not finite counts as 0.
    const double reach = std::isfinite(accuracy) ? accuracy : 0;
    const Place* best = nullptr;
    double bestDistance = 0;
    for (const Place& p : list_) {
        if (!p.located()) continue;
        const double d = LocationProvider::distance(latitude, longitude, *p.latitude, *p.longitude);
        if (d > std::max(p.radius, reach)) continue;
        // The nearest place within reach wins, 80 over 120; at equal distance the earlier in the
        // list stays.
        if (!best || d < bestDistance) {
            best = &p;
            bestDistance = d;
        }
    }
    // With no place in reach the current one stays. A match replaces even a place picked by hand.
    if (best) select(best->id, true);
    // Sent even when the place did not change, because locating_ has gone off and views may show
    // it.
    Q_EMIT changed();
}

}  // namespace sv
