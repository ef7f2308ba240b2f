/*
 * Steps a shared model through its phases while the stage window draws it. A show places the
 * stage, sets the layout numbers and lets open() schedule the growing steps; a hide walks the
 * phases back and ends in putAway(). Both move the generation on first, which turns the steps
 * still waiting from earlier calls into no-ops. A clickable pill is served by a separate catcher
 * window or by the stage itself, depending on whether the stage blends.
 */
#include "overlays/PillCenter.h"

#include "overlays/PillContent.h"
#include "overlays/PillStage.h"
#include "system/Power.h"
#include "system/Timing.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace sv {

// The animation is stored before the change and the signal comes last, so a listener finds the
// finished state together with the motion that leads to it.
void PillModel::change(Anim a, const std::function<void()>& fn) {
    anim = a;
    fn();
    Q_EMIT changed();
}

ClickView::ClickView(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ClickView::mousePressEvent(QMouseEvent* e) {
    e->accept();
    if (action) {
        auto run = action;  // the action may replace this view's action
        run();
    }
}

void ClickView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Nearly invisible, yet it takes clicks.
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.004f));
}

PillCenter& PillCenter::shared() {
    static PillCenter* instance = new PillCenter;
    return *instance;
}

PillCenter::PillCenter(QObject* parent) : QObject(parent) {}

// Runs before the members are destroyed, so the stage goes while the model it was built on still
// exists. The click view goes with the catcher, its parent.
PillCenter::~PillCenter() {
    delete panel_;
    delete catcher_;
}

bool PillCenter::catcherShown() const { return catcher_ && catcher_->isVisible(); }

// Takes the larger of notch inset and panel gap. A 32-high top panel without a notch gives 32;
// with no panel at the top the gap is 0 and the floor of 24 applies.
double PillCenter::menuBarHeight(const ScreenInfo& s) {
    const double bar = std::max<double>(s.topInset, s.available.top() - s.frame.top());
    return std::max(bar, 24.0);
}

void PillCenter::setPhase(int phase, Anim anim) {
    model_.change(anim, [&] { model_.phase = phase; });
}

void PillCenter::show(const Pill& pill, std::optional<double> seconds,
                      std::function<void()> action) {
    // Returns before anything is touched, so a pill already up keeps its pending hide.
    if (Power::screenLocked()) return;
    // The timer calls hide() without a generation check; left running, the previous pill's timer
    // would close this one early.
    hideWork_.cancel();
    const quint64 gen = ++generation_;

    const std::optional<ScreenInfo> screen = Screens::preferred(Screens::list());
    const double bar = screen ? menuBarHeight(*screen) : 24;
    if (screen) {
        if (!panel_) panel_ = new PillStage(model_);
        panel_->setStrip(QRect(screen->frame.left(), screen->frame.top(), screen->frame.width(),
                               int(kStageHeight)),
                         screen->screen);
        // Comes before the click route is chosen below, which relies on composited() being settled
        // for this showing.
        panel_->orderFront();
    }

    const QSizeF size = PillContent::size(pill);
    const QSizeF bubble =
        pill.isSay() ? SayBubble::size(pill.title.value_or(QString()), pill.detail) : QSizeF(0, 0);
    model_.change(Anim::none(), [&] {
        model_.bubble = bubble;
        model_.look = PillLook::current();
        // An inset of 32 puts the closed dot's centre at 14.4; without one it sits 8 above the
        // screen's edge.
        model_.cameraY = screen && screen->topInset > 0 ? 0.45 * screen->topInset : -8;
        // A bar of 32 puts the capsule at 40, or at 52 for a character whose look has something on
        // top.
        model_.topY = bar + 8 + (pill.isBuddy() && model_.look.hasTop() ? 12 : 0);
    });
    current_ = pill;
    open(pill, size, gen);

    // The previous pill's click is removed first, so a pill without an action does not inherit it.
    if (catcher_) catcher_->orderOut();
    if (panel_) panel_->setClickAction({});
    if (action && screen) {
        QPointer<PillCenter> self(this);
        // The presenter is held weakly: if it is gone, the action still runs. Hiding comes first,
        // so a pill that the action shows is not closed again by this click.
        auto click = [self, action] {
            if (self) self->hide();
            action();
        };
        // The stage was just made for the desktop as it is: blending, clicks pass through it
        // and an invisible catcher takes them; shaped, the stage takes them itself.
        if (panel_ && panel_->composited()) {
            // Made once; later pills replace just its action and frame.
            if (!catcher_) {
                catcher_ =
                    new OverlayWindow(OverlayWindow::Level::tapCatcher, OverlayWindow::Input::take);
                clickView_ = new ClickView(catcher_);
                auto* layout = new QVBoxLayout(catcher_);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(clickView_);
            }
            clickView_->action = click;
            // The open pill, and a speaking one's bubble beside it (an empty one without a
            // title keeps its room).
            const QRect& f = screen->frame;
            // Centred like this, a pill 200 wide on a screen 1920 wide starts 860 from the
            // screen's left edge.
            const QRectF capsule(f.left() + f.width() / 2.0 - size.width() / 2,
                                 f.top() + model_.topY, size.width(), size.height());
            QRectF area = capsule;
            if (pill.isSay()) area |= SayBubble::beside(capsule, bubble);
            // Rounds outward, so fractional edges of the pill stay clickable.
            catcherFrame_ = area.toAlignedRect();
            catcher_->place(catcherFrame_, screen->screen);
        }
        // Clicks are enabled after the last opening step at 0.26. The pill is compared again
        // because a hide or a newer show may have come in between.
        later(
            0.29,
            [this, pill, click] {
                if (!current_ || !(*current_ == pill)) return;
                if (panel_ && panel_->composited()) {
                    if (catcher_) catcher_->orderFront();
                } else if (panel_) {
                    panel_->setClickAction(click);
                }
            },
            this);
    }

    // A duration that is not a number cannot be timed: such a pill stays until hidden.
    if (seconds && std::isfinite(*seconds))
        hideWork_ = scheduler().after(std::max(*seconds, 0.0), this, [this] { hide(); });
}

// Continues from the phase on screen, so a pill shown during a closing grows from where that
// closing had got to. From closed it takes three steps, from the dot two, and an open capsule
// changes in place.
void PillCenter::open(const Pill& pill, QSizeF size, quint64 gen) {
    switch (model_.phase) {
        case 0:
            // Set without animation while closed, so the dot grows towards the new size and not
            // from the old one.
            model_.change(Anim::none(), [&] {
                model_.pill = pill;
                model_.size = size;
            });
            later(
                0,
                [this, gen] {
                    if (isCurrent(gen)) setPhase(1, Anim::spring(0.22, 0.82));
                },
                this);
            later(
                0.13,
                [this, gen] {
                    if (isCurrent(gen)) setPhase(2, Anim::spring(0.33, 0.66));
                },
                this);
            later(
                0.26,
                [this, gen] {
                    if (isCurrent(gen)) setPhase(3, Anim::easeOut(0.17));
                },
                this);
            break;
        case 1:
            model_.change(Anim::none(), [&] {
                model_.pill = pill;
                model_.size = size;
            });
            setPhase(2, Anim::spring(0.33, 0.66));
            later(
                0.13,
                [this, gen] {
                    if (isCurrent(gen)) setPhase(3, Anim::easeOut(0.17));
                },
                this);
            break;
        default:
            // Pill, size and phase change together, so one spring carries the whole replacement.
            model_.change(Anim::spring(0.27, 0.8), [&] {
                model_.pill = pill;
                model_.size = size;
                model_.phase = 3;
            });
            break;
    }
}

void PillCenter::drop() {
    hideWork_.cancel();
    current_.reset();
    if (catcher_) catcher_->orderOut();
    if (panel_) panel_->setClickAction({});
    ++generation_;
}

// Leaves the phase alone, because hide() gets here with it already at 0.
void PillCenter::putAway() {
    model_.change(Anim::none(), [&] { model_.pill.reset(); });
    if (panel_) panel_->orderOut();
}

void PillCenter::withdraw() {
    drop();
    // Resetting the phase as well makes the next show start from the closed dot.
    model_.change(Anim::none(), [&] {
        model_.phase = 0;
        model_.pill.reset();
    });
    if (panel_) panel_->orderOut();
}

void PillCenter::hide() {
    drop();
    // Read after drop(), which moved the counter on; a number taken earlier would make the closing
    // steps below stale at once.
    const quint64 gen = generation_;
    if (model_.phase == 0) {
        putAway();
        return;
    }
    // The model keeps its pill through these steps so the stage still has it to draw, though
    // current() is already empty. The last motion starts at 0.22 and takes 0.15, so it is over at
    // 0.37, before the stage is put away at 0.41.
    setPhase(2, Anim::easeIn(0.08));
    later(
        0.07,
        [this, gen] {
            if (isCurrent(gen)) setPhase(1, Anim::spring(0.23, 0.9));
        },
        this);
    later(
        0.22,
        [this, gen] {
            if (isCurrent(gen)) setPhase(0, Anim::easeIn(0.15));
        },
        this);
    later(
        0.41,
        [this, gen] {
            if (isCurrent(gen)) putAway();
        },
        this);
}

}  // namespace sv
