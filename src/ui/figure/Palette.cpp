#include "ui/figure/Palette.h"

#include "ui/Theme.h"

namespace sv {

#define SV_COLOR(name, hex, alpha)                  \
    const QColor& name() {                          \
        static const QColor c = colorHex(hex, alpha); \
        return c;                                   \
    }

namespace Palette {
SV_COLOR(skinShade, 0xE0A885, 1)
SV_COLOR(hair, 0x2F241D, 1)
SV_COLOR(shirtShade, 0x3A6DDB, 1)
SV_COLOR(sole, 0xC9CFD8, 1)
SV_COLOR(lip, 0xC97B6C, 1)
SV_COLOR(chair, 0x3A404C, 1)
SV_COLOR(chairShade, 0x2B3039, 1)
SV_COLOR(chairLight, 0x4A5261, 1)
SV_COLOR(glow, 0xFF3B30, 1)
SV_COLOR(blush, 0xF29C8F, 0.35)
}  // namespace Palette

#undef SV_COLOR

#define SV_TONE(name, l, b, s)                                      \
    const Tone& Tone::name() {                                      \
        static const Tone t{colorHex(l), colorHex(b), colorHex(s)}; \
        return t;                                                   \
    }

SV_TONE(skin, 0xFADFC9, 0xF3C9A6, 0xD99F7C)
SV_TONE(skinFar, 0xEAC2A2, 0xDDA682, 0xC48865)
SV_TONE(neck, 0xEDC09E, 0xE0AB88, 0xC78D6A)
SV_TONE(shirt, 0x76A3FB, 0x4F86F7, 0x3363CF)
SV_TONE(shirtFar, 0x5484EA, 0x3A6DDB, 0x2854B5)
SV_TONE(pants, 0x445173, 0x2E3852, 0x1D243A)
SV_TONE(pantsFar, 0x323D5A, 0x252E46, 0x171D2F)
SV_TONE(shoe, 0xFFFFFF, 0xF3F5F8, 0xD3D9E2)

#undef SV_TONE

}  // namespace sv
