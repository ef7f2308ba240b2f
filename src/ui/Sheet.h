#pragma once
// A sheet: one view shown in a window-modal dialog over a window, the way every sheet of the
// app is made. From its first frame it is painted in the window's colour (the view draws over
// that), it stays above its window when the window is raised, it goes when its window closes,
// and it says that it has gone, however that happened: its own close action, Escape, the window
// manager's close or its window closing.
#include <QDialog>
#include <functional>

namespace sv::sheet {

// The view `make` returns (given the sheet's close action and the dialog as parent) in a
// dialog over `over`'s window, shown at once and titled by the view's window title (each
// sheet's view sets its heading there); none (and no dialog) when make returns none.
// `gone` runs when the sheet has gone, only while `over` lives. The dialog deletes
// itself when closed.
QDialog* open(QWidget* over,
              const std::function<QWidget*(std::function<void()> close, QWidget* parent)>& make,
              std::function<void()> gone = {});

}  // namespace sv::sheet
