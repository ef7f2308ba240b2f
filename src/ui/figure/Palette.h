#pragma once
// The demonstrator figure's fixed colours: single colours of the figure and its chair, and
// light/base/shade triples from which the drawing builds its shading gradients. The desk
// drawing uses the same ones so both seated figures look alike.
#include <QColor>

namespace sv {

namespace Palette {
const QColor& skinShade();
const QColor& hair();
const QColor& shirtShade();
const QColor& sole();
const QColor& lip();
const QColor& chair();
const QColor& chairShade();
const QColor& chairLight();
const QColor& glow();   // the focus highlights
const QColor& blush();  // the only translucent one
}  // namespace Palette

struct Tone {
    QColor light;
    QColor base;
    QColor shade;

    static const Tone& skin();
    static const Tone& skinFar();
    static const Tone& neck();
    static const Tone& shirt();
    static const Tone& shirtFar();
    static const Tone& pants();
    static const Tone& pantsFar();
    static const Tone& shoe();
};

}  // namespace sv
