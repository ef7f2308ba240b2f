/*
 * Asks Qt's default position source for one position per request and passes the outcome on as
 * signals. The handlers connected in the constructor share denied_, so accessChanged is emitted
 * only when that flag flips.
 */
#include "platform/location/PositionReader.h"

#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <cmath>

namespace sv::platform {

namespace {
constexpr int kTimeoutMs = 30000;
}

PositionReader::PositionReader(QObject* parent) : QObject(parent) {
    source_ = QGeoPositionInfoSource::createDefaultSource(this);
    // Without a source nothing is connected, and request() emits failed() before it returns.
    if (!source_) return;
    source_->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    connect(source_, &QGeoPositionInfoSource::positionUpdated, this,
            [this](const QGeoPositionInfo& info) {
                const QGeoCoordinate c = info.coordinate();
                if (!c.isValid() || !std::isfinite(c.latitude()) || !std::isfinite(c.longitude())) {
                    Q_EMIT failed();
                    return;
                }
                double accuracy = 0;
                if (info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy))
                    accuracy = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
                // An accuracy of 0 also stands for unknown: missing, not finite or negative.
                if (!std::isfinite(accuracy) || accuracy < 0) accuracy = 0;
                // A valid position shows that access is back; an invalid one has returned above
                // and leaves denied_ as it was.
                if (denied_) {
                    denied_ = false;
                    Q_EMIT accessChanged();
                }
                Q_EMIT updated(c.latitude(), c.longitude(), accuracy);
            });
    connect(source_, &QGeoPositionInfoSource::errorOccurred, this,
            [this](QGeoPositionInfoSource::Error e) {
                if (e == QGeoPositionInfoSource::AccessError && !denied_) {
                    denied_ = true;
                    Q_EMIT accessChanged();
                }
                Q_EMIT failed();
            });
}

PositionReader::~PositionReader() = default;

void PositionReader::request() {
    if (!source_) {
        Q_EMIT failed();
        return;
    }
    // When no position comes within 30 seconds, Qt reports an error, which ends in failed().
    source_->requestUpdate(kTimeoutMs);
}

}  // namespace sv::platform
