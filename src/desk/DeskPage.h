#pragma once
// The desk page: the title, the places, the kinds, the drawing, the checks, and the setup form
// beside the tips. One page model per place: when the current place changes the page makes a
// new model for it (the old one saves under its own place's key as it goes) and a new body of
// views on it; the title and the place bar above the body stay.
#include "desk/DeskModel.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace sv {

class Capture;
class Places;
class DeskStage;

class DeskPage : public QWidget {
    Q_OBJECT
public:
    // host: what the page model reaches through the main window; capture: the live picture of
    // the analysis cover (may be null).
    DeskPage(std::function<DeskHost()> host, Capture* capture, Places* places,
             QWidget* parent = nullptr);
    ~DeskPage() override;

    DeskModel& model() const { return *desk_; }
    DeskStage* stage() const { return stage_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void build();
    void appear();
    void disappear();

    std::function<DeskHost()> host_;
    Capture* capture_;
    QPointer<Places> places_;
    QUuid placeID_;
    std::unique_ptr<DeskModel> desk_;
    QWidget* body_ = nullptr;
    DeskStage* stage_ = nullptr;
    bool onScreen_ = false;
};

}  // namespace sv
