#pragma once
// The shared camera session seen through the interface the monitor uses.
#include "vision/Capture.h"
#include "vision/CaptureApi.h"

namespace sv {

class CaptureLink final : public CaptureApi {
public:
    // The session must outlive the link.
    explicit CaptureLink(Capture& capture) : capture_(capture) {}

    bool authorized() const override { return Capture::authorized(); }
    QString unavailableText() const override {
        const auto p = Capture::problem();
        return Capture::problemText(p.value_or(Capture::Problem::noAccess));
    }
    double frameInterval() const override { return capture_.frameInterval(); }
    void setFrameInterval(double seconds) override { capture_.setFrameInterval(seconds); }
    bool light() const override { return capture_.light(); }
    void setLight(bool on) override { capture_.setLight(on); }
    // An empty handler clears the session's callback, which stops delivery to the last owner.
    void setOnMeasurement(MeasurementHandler handler) override;
    void start() override { capture_.start(); }
    void stop() override { capture_.stop(); }
    bool running() const override { return capture_.running(); }
    QString endingText() const override { return capture_.sourceEndingText(); }
    bool reopening() const override { return capture_.reopening(); }

private:
    Capture& capture_;
};

}  // namespace sv
