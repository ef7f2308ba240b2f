#pragma once
// Scans of the person mask: the shoulder tops and torso width below the chin, hands raised
// beside the face, and the head, torso and band of the side view. The mask is read in place,
// one byte per pixel, row 0 at the top; results are in frame pixels, origin lower-left, y up.
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <cstddef>
#include <cstdint>
#include <optional>
#include "vision/Records.h"

namespace sv {

// A borrowed one-byte-per-pixel mask. A null data pointer is a mask that cannot be read.
struct MaskView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;  // bytes from one row to the next

    bool readable() const { return data && width > 0 && height > 0 && stride >= width; }
    // 128 and above is person.
    bool person(int column, int row) const { return data[row * stride + column] >= 128; }
};

// Face boxes are normalised with the origin at the lower-left: x() is the left edge, y() the
// lower edge (QRectF's "top" in its own naming), center() the middle.

struct ShoulderScan {
    struct Tops {
        QPointF left;   // the person's left, at larger x
        QPointF right;  // the person's right, at smaller x
    };
    std::optional<Tops> top;
    std::optional<double> width;   // torso width in pixels along one row
    std::optional<double> widthY;  // that row's image y
};

struct RaisedHands {
    std::optional<QPointF> left;   // found at larger x than the face
    std::optional<QPointF> right;  // found at smaller x than the face
};

ShoulderScan scanShoulders(const MaskView& mask, const QRectF& face, const QSizeF& size);
RaisedHands scanRaisedHands(const MaskView& mask, const QRectF& face, const QSizeF& size);

// What the mask adds to a side-view head estimate.
struct SideScan {
    using Torso = SideBody::Torso;
    using Band = SideBody::Band;
    std::optional<double> headWidth;  // silhouette width at the head row, when wider than 4 px
    std::optional<Torso> torso;
    std::optional<Band> band;
};

// Refines a head point (frame pixels) with the silhouette. Masks narrower than 5 columns
// give nothing.
SideScan scanSide(const MaskView& mask, const QPointF& head, const QSizeF& size);

}  // namespace sv
