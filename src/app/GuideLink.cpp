// The first-run guide window behind the root's guide interface.
#include "app/AppDelegate.h"

#include "guide/GuideController.h"

namespace sv {

namespace {

class GuideHost final : public GuideWindow {
public:
    // The step crosses over by its number, here and in go(), so GuideStep and GuideModel::Step
    // must keep matching values.
    GuideHost(GuideStep start, LiveFeed& feed, Monitor& monitor, std::function<void()> onClose)
        : controller_(GuideModel::Step(int(start)), feed, monitor, std::move(onClose)) {}
    void present() override { controller_.present(); }
    void go(GuideStep step) override { controller_.go(GuideModel::Step(int(step))); }

private:
    GuideController controller_;
};

}  // namespace

GuideMaker AppDelegate::guideMaker() {
    // The maker keeps bare pointers: call this once feed_ and monitor_ are made, and use the maker
    // and its guides only while both live.
    LiveFeed* feed = feed_.get();
    Monitor* monitor = monitor_.get();
    return [feed, monitor](GuideStep start, std::function<void()> onClose) {
        return std::unique_ptr<GuideWindow>(
            std::make_unique<GuideHost>(start, *feed, *monitor, std::move(onClose)));
    };
}

}  // namespace sv
