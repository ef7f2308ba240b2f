#pragma once
// The soft light of the current place's kind behind the main window: two radial glows, one
// from the top right, one from the bottom left, cross-fading when the kind changes.
#include "desk/Places.h"
#include "ui/Motion.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace sv {

class PlaceGlow : public QObject {
    Q_OBJECT
public:
    explicit PlaceGlow(Places& places, QObject* parent = nullptr);

    // Paints the glow into rect; while a cross-fade runs, the widget it last painted redraws
    // at each frame.
    void paint(QPainter& p, const QRectF& rect);
    // Paints one kind's glow at an opacity (0…1).
    static void paintKind(QPainter& p, const QRectF& rect, PlaceKind kind, double opacity);

    PlaceKind kind() const { return glow_.current(); }
    // 0 at a kind change, 1 when the new glow is fully in.
    double fade() const;

private:
    QPointer<Places> places_;
    CrossFade<PlaceKind> glow_;
    QPointer<QWidget> painted_;
};

}  // namespace sv
