#pragma once
// Owns the guide's window: a floating 520 × 680 card over a new guide model. The application
// keeps one controller while the guide is open, sends it to other steps with go(), and drops it
// when the close handler runs (the window is hidden before that).
#include "guide/GuideModel.h"
#include "system/LoginItem.h"

#include <QObject>
#include <functional>
#include <memory>

namespace sv {

class CardWindow;
class GuideView;
class LiveFeed;
class Monitor;

class GuideController : public QObject {
    Q_OBJECT
public:
    // `login` is the launch-at-login entry the privacy page switches; `dark` picks the card.
    // The application's form: the learned baseline goes to `monitor`.
    GuideController(GuideModel::Step start, LiveFeed& feed, Monitor& monitor,
                    std::function<void()> onClose, LoginItem login = LoginItem(),
                    QObject* parent = nullptr);
    GuideController(GuideModel::Step start, LiveFeed& feed, GuidePosture posture,
                    std::function<void()> onClose, LoginItem login = LoginItem(),
                    QObject* parent = nullptr);
    ~GuideController() override;

    // Centres the window on its screen, shows it in front and gives it the keyboard.
    void present();
    // Moves the guide to a step (camera rule included), then presents it again.
    void go(GuideModel::Step step);

    CardWindow& window() const { return *window_; }
    GuideModel& model() const { return *model_; }
    GuideView& view() const { return *view_; }

private:
    std::unique_ptr<GuideModel> model_;
    std::unique_ptr<CardWindow> window_;
    GuideView* view_;
};

}  // namespace sv
