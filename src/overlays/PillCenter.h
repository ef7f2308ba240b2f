#pragma once
// The pill presenter: one pill at a time at the top centre of the built-in display, grown out
// of a dot in steps, replaced in place by the next one, hidden after a few seconds. Every
// deferred step carries the generation it was scheduled in and does nothing once a later show
// or hide has moved the counter on.
#include "ui/Motion.h"
#include "overlays/OverlayWindow.h"
#include "overlays/Pill.h"

#include <QObject>
#include <QPointer>
#include <functional>

namespace sv {

class PillStage;

// What the stage draws. Phase: 0 closed (a hidden dot at the camera), 1 dot below the top bar,
// 2 open capsule without content, 3 open with content.
class PillModel : public QObject {
    Q_OBJECT
public:
    int phase = 0;
    std::optional<Pill> pill;
    QSizeF size{240, 52};
    PillLook look = PillLook::current();
    QSizeF bubble{0, 0};
    double cameraY = -8;  // centre of the closed dot, down from the screen's top
    double topY = 40;     // top of the open capsule

    // The animation of the latest change; the stage moves to the new state with it.
    Anim anim;

    // Applies a change with an animation and tells the views once.
    void change(Anim a, const std::function<void()>& fn);

Q_SIGNALS:
    void changed();
};

// The invisible tap catcher's content: a click runs the action; the hand cursor shows it is
// clickable.
class ClickView : public QWidget {
    Q_OBJECT
public:
    explicit ClickView(QWidget* parent = nullptr);
    std::function<void()> action;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent*) override;
};

class PillCenter : public QObject {
    Q_OBJECT
public:
    // The one presenter, made on first use and never released.
    static PillCenter& shared();
    explicit PillCenter(QObject* parent = nullptr);
    ~PillCenter() override;

    static constexpr double kDefaultSeconds = 3;
    static constexpr double kStageHeight = 170;

    // The tray icon under which pills appear (held weakly; placement does not use it).
    QPointer<QObject> anchor;

    // Shows the pill at once, replacing any pill on screen. With seconds, hides it that long
    // after; with none it stays until hidden. With an action, a click hides the pill and then
    // runs the action. While the screen is locked the pill is dropped: raised past the window
    // manager, it would stand over the screen locker.
    void show(const Pill& pill, std::optional<double> seconds = kDefaultSeconds,
              std::function<void()> action = {});
    // Closes the current pill in short steps.
    void hide();
    // Takes the current pill off the screen at once, without the closing steps (the screen is
    // being locked).
    void withdraw();

    const std::optional<Pill>& current() const { return current_; }
    quint64 generation() const { return generation_; }
    PillModel& model() { return model_; }
    PillStage* panel() const { return panel_; }
    OverlayWindow* catcher() const { return catcher_; }
    bool catcherShown() const;
    QRect catcherFrame() const { return catcherFrame_; }
    bool hidePending() const { return hideWork_.isActive(); }

    // The height of the top bar on a screen (at least 24).
    static double menuBarHeight(const ScreenInfo& s);

private:
    void open(const Pill& pill, QSizeF size, quint64 gen);
    bool isCurrent(quint64 gen) const { return generation_ == gen; }
    void setPhase(int phase, Anim anim);
    // Forgets the pill, its pending hide and deferred steps, and the catcher's click.
    void drop();
    // The pill cleared and the stage put away, at the end of a closing.
    void putAway();

    PillModel model_;
    PillStage* panel_ = nullptr;
    OverlayWindow* catcher_ = nullptr;
    ClickView* clickView_ = nullptr;
    Timer hideWork_;
    quint64 generation_ = 0;
    std::optional<Pill> current_;
    QRect catcherFrame_;
};

}  // namespace sv
