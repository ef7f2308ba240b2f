#pragma once
// Small building blocks of the study-room views: the sheets' frame and title (ui/Sheet presents
// them).
#include "ui/Controls.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QWidget>
#include <functional>


namespace sv::rooms {

// The sheets' frame: a fixed width, 26 points of padding on the panel's background; its layout
// is a vertical stack with the given spacing and alignment.
QWidget* sheetFrame(double width, int spacing, QVBoxLayout** layout, QWidget* parent = nullptr);
// A sheet's heading on `sheet`, which it also names (the window manager shows that name).
QLabel* sheetTitle(const QString& s, QWidget* sheet);
// The line that says the service could not be read (its text the service's own), or another
// problem with its own symbol.
QWidget* problemLine(const QString& problem, QWidget* parent,
                     const QString& symbol = QStringLiteral("wifi.exclamationmark"));
// A busy indicator: an indeterminate bar, small.
QWidget* spinner(QWidget* parent);
// What a page shows while the user's groups are not known yet (loading, or never read: the
// service not reached since the start): the busy indicator in a block at least 200 high.
QWidget* waitingBlock(QWidget* parent);

}  // namespace sv::rooms
