#pragma once
// Symbol names as the design gives them, drawn from the open icon set that scripts/setup
// installs. One map for the whole app: a name that is not in it is a programming error
// (tests check every name a view uses).
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace sv::ui {

// Whether the symbol name is in the map.
bool hasIcon(const QString& symbol);
// Every mapped symbol name.
QStringList iconNames();
// The icon file behind a symbol name (empty when unmapped or not installed).
QString iconPath(const QString& symbol);
// The folder holding the icon files.
QString iconDir();

// The symbol rendered in `color` into a square of `size` device-independent pixels.
QPixmap icon(const QString& symbol, const QColor& color, int size, qreal dpr = 1.0);
// The same as a QIcon for buttons and menus.
QIcon qicon(const QString& symbol, const QColor& color = Qt::black, int size = 32);

}  // namespace sv::ui
