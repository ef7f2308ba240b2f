/*
 * Supplies the dark window's neutral colours and a QPalette built partly from them. Each colour
 * function returns a reference to a static that lives until the program ends, so callers may hold
 * on to it. The palette is put together anew on every call.
 */
#include "ui/Ink.h"

#include "ui/Theme.h"

#include <QPalette>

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
// Translucent, so the shade seen depends on what is painted beneath: over background() the red
// channel goes from 14 to about 14 + 0.06 × 241 ≈ 28.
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

QPalette palette() {
    const QColor text = Qt::white, dim = faint();
    // A step lighter than the cards, so what opens over them stands out.
    const QColor popup = colorHex(0x262A31), raised = colorHex(0x30343C), line = colorHex(0x454A55);
    QPalette p;
    // All three groups are filled because a role left unset would keep the default palette's
    // colour in that state.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, popup);
        p.setColor(group, QPalette::Base, popup);
        p.setColor(group, QPalette::AlternateBase, raised);
        p.setColor(group, QPalette::Button, raised);
        p.setColor(group, QPalette::Light, line);
        p.setColor(group, QPalette::Midlight, line);
        p.setColor(group, QPalette::Mid, raised);
        p.setColor(group, QPalette::Dark, background());
        p.setColor(group, QPalette::Shadow, Qt::black);
        p.setColor(group, QPalette::Highlight, Theme::blue());
        p.setColor(group, QPalette::HighlightedText, text);
        p.setColor(group, QPalette::Link, Theme::blue());
        p.setColor(group, QPalette::PlaceholderText, dim);
        // Disabled text takes the faint white in the four roles below; HighlightedText, set above,
        // stays full white even there.
        const QColor ink = group == QPalette::Disabled ? dim : text;
        p.setColor(group, QPalette::WindowText, ink);
        p.setColor(group, QPalette::Text, ink);
        p.setColor(group, QPalette::ButtonText, ink);
        p.setColor(group, QPalette::BrightText, ink);
    }
    return p;
}

}  // namespace sv::Ink
