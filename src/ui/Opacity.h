#pragma once
// A widget drawn at an opacity. See-through, it draws through a QGraphicsOpacityEffect; whole,
// it has no effect at all. An opacity effect left at full opacity draws its widget straight
// onto the window's backing store, and a widget inside it with an effect of its own (the mode
// bar's shadow, a fading part) then asks for a second painter on that store: Qt refuses, prints
// painter warnings and that part is not drawn.
class QWidget;

namespace sv {

// Draws `w` at `opacity` (0…1); from 0.999 on it draws directly. The opacity effect is the
// widget's only effect.
void setOpacity(QWidget* w, double opacity);
// How opaque `w` draws: 1 without an opacity effect.
double opacityOf(const QWidget* w);

}  // namespace sv
