#pragma once
// Where the machine is, for choosing the current place: one fix at a time, with the access
// state the desktop reports. The desktop has no separate permission prompt: no location
// service reads as services off, a refused request as denied, anything else as authorised.
#include <QObject>
#include <memory>

namespace sv {

class LocationProvider : public QObject {
    Q_OBJECT
public:
    enum class Authorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    using QObject::QObject;

    virtual bool servicesEnabled() const = 0;
    virtual Authorization authorization() const = 0;
    // Asks the user for access where the desktop can; answered by authorizationChanged.
    virtual void requestAuthorization() = 0;
    // One fix, answered by located or failed (on the main thread).
    virtual void requestLocation() = 0;

    // Metres between two coordinates in degrees on the mean Earth sphere.
    static double distance(double lat1, double lon1, double lat2, double lon2);

    // The desktop's location service.
    static std::unique_ptr<LocationProvider> system(QObject* parent = nullptr);

Q_SIGNALS:
    void authorizationChanged();
    void located(double latitude, double longitude, double accuracyMetres);
    void failed();
};

}  // namespace sv
