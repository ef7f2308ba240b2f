#pragma once
// Owns the one main window: made once, hidden rather than destroyed on close, its frame kept
// in the settings under "SorvelimakPanel". The tray shows it; closing it stops what the
// window had running on the camera.
#include "panel/PanelModel.h"

#include <QObject>
#include <QWidget>
#include <optional>

namespace sv {

class PanelView;

class PanelController : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 1140;
    static constexpr int kHeight = 780;
    static constexpr int kMinWidth = 1040;
    static constexpr int kMinHeight = 700;

    explicit PanelController(PanelModel& model, QObject* parent = nullptr);
    ~PanelController() override;

    QWidget* window() const { return window_; }
    PanelView* view() const { return view_; }

    // Shows the window on a page (none keeps the model's page) and brings it to the front.
    void present(std::optional<panel::Page> page = std::nullopt);
    // Minimises the window as the window manager's own button does.
    void minimise();
    // Shows the stretching page and starts the recommended routine.
    void startRoutine();
    // The window is closing: face-follow and the coach session end.
    void windowWillClose();
    // Stores the window's frame now.
    void saveFrame();

    // Called when the window opens or closes (the tray may follow it). Optional.
    std::function<void(bool shown)> onShown;

private:
    PanelModel& model_;
    QWidget* window_ = nullptr;
    PanelView* view_ = nullptr;
    bool restored_ = false;
};

}  // namespace sv
