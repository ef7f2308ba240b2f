#pragma once
// Small building blocks of the study-room views: the sheets' frame and presenting a sheet over a
// window.
#include "ui/Controls.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QWidget>
#include <functional>

class QDialog;

namespace sv::rooms {

// The sheets' frame: a fixed width, 26 points of padding on the panel's background; its layout
// is a vertical stack with the given spacing and alignment.
QWidget* sheetFrame(double width, int spacing, QVBoxLayout** layout, QWidget* parent = nullptr);
QLabel* sheetTitle(const QString& s, QWidget* parent = nullptr);

// Presents a sheet in a window-modal dialog over `over`'s window. make gets the close action
// and the dialog as parent. Returns the dialog (deleted when closed).
QDialog* present(QWidget* over,
                 const std::function<QWidget*(std::function<void()> close, QWidget* parent)>& make);

}  // namespace sv::rooms
