#pragma once
// The desk drawings: the palette, the centimetre-to-point frames of the side and top views,
// the draggable knobs and what a drag on each does to the record, the knobs' value labels,
// and the painting of both views. No state: everything is a function of a record.
#include "desk/DeskGeometry.h"
#include "desk/DeskReport.h"
#include "desk/DeskSetup.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace sv::DeskArt {

const QColor& wood();
const QColor& woodEdge();
const QColor& woodLeg();
const QColor& metal();
const QColor& metalDark();
const QColor& panel();
const QColor& glow();
const QColor& cushion();
const QColor& sofa();
const QColor& sofaDark();
const QColor& ink();
const QColor& sub();
const QColor& keys();

struct Frame {
    double k = 1, ox = 0, oy = 0;
    QPointF p(const V2& v) const { return {ox + v.x * k, oy - v.y * k}; }
    QPointF p(double x, double y) const { return {ox + x * k, oy - y * k}; }
    V2 world(const QPointF& q) const { return {(q.x() - ox) / k, (oy - q.y()) / k}; }
};

struct TopFrame {
    double k = 1, ox = 0, oy = 0;
    QPointF p(double x, double y) const { return {ox + x * k, oy - y * k}; }
};

enum class Handle { screen, tilt, seat, back, desk, foot, body, top };
QString rawValue(Handle h);
std::optional<Handle> handleFrom(const QString& raw);

using Knob = std::pair<Handle, V2>;

Frame frame(const QSizeF& size, const DeskSetup& setup, bool compact);
TopFrame topFrame(const QSizeF& size);
std::optional<V2> backTop(const DeskSetup& setup, const DeskGeometry& g);
std::vector<Knob> handles(const DeskSetup& setup, bool lidLive);
V2 topHandle(const DeskSetup& setup);
std::optional<Handle> grab(const DeskSetup& setup, const V2& at);
DeskSetup drag(Handle h, const DeskSetup& from, const V2& by, const V2& at);
QString label(Handle h, const DeskSetup& setup);

// The value bubble above a canvas point, kept inside the canvas; returns its box.
QRectF bubbleRect(const QString& text, const QPointF& at, const QSizeF& canvas);
QRectF bubble(QPainter& p, const QString& text, const QPointF& at, const QSizeF& canvas);
void knob(QPainter& p, const QPointF& at, bool on);

struct SideInputs {
    DeskSetup setup;
    std::optional<DeskSetup> ghost;
    std::optional<DeskReport> report;
    std::optional<Handle> active;
    std::optional<Handle> hover;
    bool compact = false;
    bool lidLive = false;
};
void drawSide(QPainter& p, const QSizeF& size, const SideInputs& in);
void drawPerson(QPainter& p, const DeskGeometry& g, const Frame& f);
void drawSideOverlay(QPainter& p, const QSizeF& size, const SideInputs& in, const DeskGeometry& g,
                     const Frame& f);
void drawTop(QPainter& p, const QSizeF& size, const DeskSetup& setup,
             const std::optional<DeskSetup>& ghost, const std::optional<DeskReport>& report,
             bool active, bool hover);

}  // namespace sv::DeskArt
