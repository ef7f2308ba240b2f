/*
 * Hands out the figure's fixed colours and tones by constant reference. Each one is a
 * function-local static, built on the first call and shared by later calls, so it exists whenever
 * it is asked for and callers cannot change it.
 */
#include "ui/figure/Palette.h"

#include "ui/Theme.h"

namespace sv {

namespace Palette {
const QColor& skinShade() {
    static const QColor c = colorHex(0xE0A885);
    return c;
}
const QColor& hair() {
    static const QColor c = colorHex(0x2F241D);
    return c;
}
const QColor& shirtShade() {
    static const QColor c = colorHex(0x3A6DDB);
    return c;
}
const QColor& sole() {
    static const QColor c = colorHex(0xC9CFD8);
    return c;
}
const QColor& lip() {
    static const QColor c = colorHex(0xC97B6C);
    return c;
}
const QColor& chair() {
    static const QColor c = colorHex(0x3A404C);
    return c;
}
const QColor& chairShade() {
    static const QColor c = colorHex(0x2B3039);
    return c;
}
const QColor& chairLight() {
    static const QColor c = colorHex(0x4A5261);
    return c;
}
const QColor& glow() {
    static const QColor c = colorHex(0xFF3B30);
    return c;
}
const QColor& blush() {
    // The second argument is the opacity: at 0.35 whatever is painted beneath still shows through.
    static const QColor c = colorHex(0xF29C8F, 0.35);
    return c;
}
}  // namespace Palette

namespace {
// The arguments follow the member order of Tone: light, base, shade. Changing that order would
// turn the shading gradients round.
Tone tone(uint32_t l, uint32_t b, uint32_t s) { return {colorHex(l), colorHex(b), colorHex(s)}; }
}  // namespace

const Tone& Tone::skin() {
    static const Tone t = tone(0xFADFC9, 0xF3C9A6, 0xD99F7C);
    return t;
}
const Tone& Tone::skinFar() {
    // All three steps are darker than their counterparts in skin(), which sets the far limb apart
    // from the near one.
    static const Tone t = tone(0xEAC2A2, 0xDDA682, 0xC48865);
    return t;
}
const Tone& Tone::neck() {
    static const Tone t = tone(0xEDC09E, 0xE0AB88, 0xC78D6A);
    return t;
}
const Tone& Tone::shirt() {
    static const Tone t = tone(0x76A3FB, 0x4F86F7, 0x3363CF);
    return t;
}
const Tone& Tone::shirtFar() {
    // The base is the same 0x3A6DDB as Palette::shirtShade, so changing one alone makes them
    // differ.
    static const Tone t = tone(0x5484EA, 0x3A6DDB, 0x2854B5);
    return t;
}
const Tone& Tone::pants() {
    static const Tone t = tone(0x445173, 0x2E3852, 0x1D243A);
    return t;
}
const Tone& Tone::pantsFar() {
    static const Tone t = tone(0x323D5A, 0x252E46, 0x171D2F);
    return t;
}
const Tone& Tone::shoe() {
    static const Tone t = tone(0xFFFFFF, 0xF3F5F8, 0xD3D9E2);
    return t;
}

}  // namespace sv
