#pragma once
// The tray image: a tiny one-colour character, a rounded bar with the chosen ears and two eye
// holes. On Linux nothing tints a tray image, so it is drawn in the colour asked for (the
// palette's text colour by default) at the tray's size.
#include "system/StoreTypes.h"

#include <QColor>
#include <QIcon>
#include <QImage>

namespace sv {

class StatusIcon {
public:
    enum class Eyes { open, looking, closed };

    // The design canvas, in points.
    static constexpr double kWidth = 20, kHeight = 18;

    // A new image of `size` device pixels (default the design size) holding the 20 × 18
    // drawing scaled to fit and centred; the eye holes are transparent.
    static QImage image(Eyes eyes, PillEars ears, const QColor& color = defaultColor(),
                        QSize size = QSize(20, 18));
    // The same as an icon with sizes for the common tray heights.
    static QIcon icon(Eyes eyes, PillEars ears, const QColor& color = defaultColor());
    // The application palette's window-text colour.
    static QColor defaultColor();
};

}  // namespace sv
