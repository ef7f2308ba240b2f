#include "ui/Ink.h"

#include "ui/Theme.h"

namespace sv::Ink {

// Function-local statics: built once, thread-safe on first use.
const QColor& background() {
    static const QColor c = colorHex(0x0E1116);
    return c;
}
const QColor& sidebar() {
    static const QColor c = colorHex(0x14171E);
    return c;
}
const QColor& surface() {
    static const QColor c = colorHex(0x1B1E24);
    return c;
}
const QColor& card() {
    static const QColor c = colorHex(0xFFFFFF, 0.06);
    return c;
}
const QColor& sub() {
    static const QColor c = colorHex(0xFFFFFF, 0.58);
    return c;
}
const QColor& faint() {
    static const QColor c = colorHex(0xFFFFFF, 0.38);
    return c;
}

}  // namespace sv::Ink
