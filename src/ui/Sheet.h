#pragma once
// A sheet: one view shown in a window-modal dialog over a window, the way every sheet of the
// app is made. From its first frame it is painted in the window's colour (the view draws over
// that), it stays above its window when the window is raised, it goes when its window closes,
// and it says that it has gone, however that happened: its own close action, Escape, the window
// manager's close or its window closing. It lives no longer than the part it was opened over:
// that part hidden by the program (its page left) or deleted, the sheet closes.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <vector>

namespace sv::sheet {

// The view `make` returns (given the sheet's close action and the dialog as parent) in a
// dialog over `over`'s window, shown at once and titled by the view's window title (each
// sheet's view sets its heading there); none (and no dialog) when make returns none.
// `gone` runs when the sheet has gone, only while `over` lives. The dialog deletes
// itself when closed. Tab and Shift+Tab go round the sheet's own controls.
QDialog* open(QWidget* over,
              const std::function<QWidget*(std::function<void()> close, QWidget* parent)>& make,
              std::function<void()> gone = {});

// An overlay drawn inside its window over a dimmed part of it (a home card, the consult) holds
// the keyboard as a sheet does while `holding` says it is open: Tab and Shift+Tab go round its
// own controls, Escape runs `escape`, and no key reaches a control of its window outside it.
// It lives with the overlay (its parent). The overlay calls enter() as it opens (the keyboard
// moves in) and leave() as it closes (the keyboard goes back where it was).
class KeyboardHold : public QObject {
public:
    KeyboardHold(QWidget* overlay, std::function<bool()> holding, std::function<void()> escape);
    void enter();
    void leave();
    // The overlay's controls Tab stops at, in the window's Tab order.
    std::vector<QWidget*> stops() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool holds() const;
    void step(QWidget* from, bool back);
    QPointer<QWidget> overlay_;
    std::function<bool()> holding_;
    std::function<void()> escape_;
    QPointer<QWidget> before_;
};

}  // namespace sv::sheet
