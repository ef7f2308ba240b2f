/*
 * Hands captured measurements on through a callback that owns its handler.
 */
#include "posture/CaptureLink.h"

namespace sv {

void CaptureLink::setOnMeasurement(MeasurementHandler handler) {
    // Wrapped, an empty handler would still look like a set callback.
    if (!handler) {
        capture_.onMeasurement = nullptr;
        return;
    }
    capture_.onMeasurement = [handler = std::move(handler)](std::optional<Measurement> m) {
        handler(m);
    };
}

}  // namespace sv
