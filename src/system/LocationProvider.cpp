/*
 * Measures great-circle distance and wraps the desktop's position reader as a LocationProvider.
 * Whichever state query or fix request comes first builds the one reader, which is then kept as
 * long as the provider. Its signals are joined directly to the provider's own, so answers reach
 * listeners with no slot between.
 */
#include "system/LocationProvider.h"

#include "platform/location/PositionReader.h"
#include "system/Math.h"

#include <cmath>

namespace sv {

double LocationProvider::distance(double lat1, double lon1, double lat2, double lon2) {
    constexpr double earth = 6371008.8;
    const double p1 = rad(lat1), p2 = rad(lat2);
    const double dp = rad(lat2 - lat1), dl = rad(lon2 - lon1);
    const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                     std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    // Rounding can lift a just above 1 for opposite points; the floor at 0 keeps the root from
    // being NaN. With a = 1 this gives half the circumference, about 20,015 km.
    return 2 * earth * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1 - a)));
}

namespace {

// The service is looked up on first use: most users never locate a place.
class SystemLocation final : public LocationProvider {
public:
    explicit SystemLocation(QObject* parent) : LocationProvider(parent) {}
    bool servicesEnabled() const override { return reader().available(); }
    Authorization authorization() const override {
        // No service also reads as denied here, so servicesEnabled tells the two cases apart.
        if (!reader().available() || reader().accessDenied()) return Authorization::denied;
        return Authorization::authorized;
    }
    void requestAuthorization() override {}
    void requestLocation() override { reader().request(); }

private:
    platform::PositionReader& reader() const {
        if (!reader_) {
            // The const queries may build the reader, but connect needs a non-const receiver to
            // emit from.
            auto* self = const_cast<SystemLocation*>(this);
            reader_ = std::make_unique<platform::PositionReader>();
            connect(reader_.get(), &platform::PositionReader::updated, self,
                    &LocationProvider::located);
            connect(reader_.get(), &platform::PositionReader::failed, self,
                    &LocationProvider::failed);
            connect(reader_.get(), &platform::PositionReader::accessChanged, self,
                    &LocationProvider::authorizationChanged);
        }
        return *reader_;
    }
    mutable std::unique_ptr<platform::PositionReader> reader_;
};

}  // namespace

std::unique_ptr<LocationProvider> LocationProvider::system(QObject* parent) {
    return std::make_unique<SystemLocation>(parent);
}

}  // namespace sv
