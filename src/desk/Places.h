#pragma once
// The named spots where the user works, each with its own desk record, and the current one:
// picked by hand or by location (a lookup at launch and every 20 minutes chooses the nearest
// place whose circle holds the user). Coordinates stay on this machine.
#include "system/Clock.h"
#include "system/LocationProvider.h"
#include "system/StoredKeys.h"

#include <QColor>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sv {

enum class PlaceKind { home, study, cafe, office, school, other };

namespace place {
const std::vector<PlaceKind>& allKinds();
QString title(PlaceKind k);
QString symbol(PlaceKind k);
// The main and the accent glow colour.
std::pair<QColor, QColor> glow(PlaceKind k);
std::optional<PlaceKind> kindOf(qint64 raw);
// The canonical upper-case text of an id.
QString idText(const QUuid& id);
// A name cut to at most `units` UTF-16 units, never inside a surrogate pair.
QString cut(const QString& name, int units);
// A name for a line of text: at most `characters` of it, then "…".
QString shortName(const QString& name, int characters = 16);
}  // namespace place

struct Place;
namespace place {
// The places a line of text names: the first `most` (short names), then "외 N곳" for the rest.
QStringList named(const std::vector<Place>& list, size_t most = 8);
}  // namespace place

struct Place {
    // What the name field takes; a stored name is read cut to it.
    static constexpr int kNameField = 64;

    QUuid id = QUuid::createUuid();
    QString name;
    PlaceKind kind = PlaceKind::other;
    std::optional<double> latitude;
    std::optional<double> longitude;
    double radius = 150;

    bool located() const { return latitude && longitude; }
    QString setupKey() const {
        return QString::fromLatin1(keys::deskSetupOfPlace) + place::idText(id);
    }
    bool operator==(const Place&) const = default;

    QJsonObject toJson() const;
    static std::optional<Place> fromJson(const QJsonValue& v);
};

class Places : public QObject {
    Q_OBJECT
public:
    // What the settings file has room for: the stored list and a desk record per place, as
    // stored data (a third more in the file). Beside the record lists' bounds (about 5.7 MB of
    // the file's 8 MiB with the copies kept aside) this leaves room for every other setting.
    // Some 1,200 places added here; a list read from a file is kept whole whatever its size.
    static constexpr qsizetype kRoomBytes = qsizetype(1) << 20;
    // The most one place takes besides its entry: its desk record (every field, long numbers).
    static constexpr qsizetype kDeskRecordBytes = 768;
    // The most one entry of the list takes (a name of Place::kNameField units, coordinates).
    static constexpr qsizetype kEntryBytes = 400;

    // Reads the stored list and current place (making the default place on first run).
    explicit Places(std::unique_ptr<LocationProvider> provider, QObject* parent = nullptr);
    ~Places() override;

    // The process-wide instance, made on first use over the desktop's location service.
    static Places& shared();
    // The shared instance if one was made (or installed), else null.
    static Places* existing();
    // Tests install their own; null forgets it (the caller owns what it installed).
    static void setShared(Places* places);

    const std::vector<Place>& list() const { return list_; }
    QUuid currentID() const { return currentID_; }
    const Place& current() const;
    bool chosenByLocation() const { return auto_; }
    bool locating() const { return locating_; }
    bool denied() const { return denied_; }
    std::optional<QUuid> pendingHere() const { return pendingHere_; }
    bool lookupScheduled() const { return timer_.isActive(); }
    const Place* find(const QUuid& id) const;

    // Run after the current place changes or is edited.
    std::function<void()> onChange;

    void start();
    void select(const QUuid& id, bool automatic);
    // Adds a place and makes it current; when the file has no room for one more (full())
    // nothing is added and the current place is returned.
    Place add(const QString& name, PlaceKind kind, bool here);
    // One more place would pass kRoomBytes.
    bool full() const;
    // The bytes the list is stored in (as last read or written).
    qsizetype listBytes() const { return listBytes_; }
    void update(const Place& p);
    void remove(const Place& p);
    void setHere(const QUuid& id);
    void clearLocation(const QUuid& id);

    // The first 12 user-perceived characters of a name as typed, or the kind's title when it
    // holds only blanks.
    static QString addedName(const QString& typed, PlaceKind kind);

    static constexpr double kLookupInterval = 1200;

Q_SIGNALS:
    // Any published field changed (list, current, the lookup flags).
    void changed();

private:
    // `fill`: the first place, made for a file that holds none (Defaults::fillIn).
    void store(bool fill = false);
    // Takes the list and the current place as the store holds them, when another writer changed
    // them (an earlier run's places taken on the settings page).
    void follow(const QString& key);
    void locate();
    void found(double latitude, double longitude, double accuracy);
    void authorizationChanged();
    void lookupFailed();
    static QString placesKey() { return QString::fromLatin1(keys::places); }
    static QString currentKey() { return QString::fromLatin1(keys::placeCurrent); }

    std::unique_ptr<LocationProvider> provider_;
    std::vector<Place> list_;
    QUuid currentID_;
    bool auto_ = false;
    bool locating_ = false;
    bool denied_ = false;
    std::optional<QUuid> pendingHere_;
    Timer timer_;
    bool damaged_ = false;  // some stored entries could not be read
    qsizetype listBytes_ = 0;
    // The list as this model last read or wrote it.
    QByteArray stored_;
};

}  // namespace sv
