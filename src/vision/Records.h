#pragma once
// What one camera frame measured. Points are pixels of the frame as delivered (not mirrored),
// origin at the lower-left corner, y upward; the L and R fields are the person's own sides,
// which lie at larger and smaller x. Records hold no pictures and are plain values.
#include <QPointF>
#include <QSizeF>
#include <optional>

namespace sv {

// A plane point or vector of the desk model.
struct V2 {
    double x = 0;
    double y = 0;
    static V2 zero() { return {}; }
    V2 operator+(const V2& o) const { return {x + o.x, y + o.y}; }
    V2 operator-(const V2& o) const { return {x - o.x, y - o.y}; }
    V2 operator*(double k) const { return {x * k, y * k}; }
    double length() const;
    V2 mid(const V2& other) const { return {(x + other.x) / 2, (y + other.y) / 2}; }
    bool operator==(const V2&) const = default;
};

QPointF mid(const QPointF& a, const QPointF& b);

// Shoulder, elbow and wrist points while arms are tracked.
struct Arms {
    std::optional<QPointF> shoulderL;
    std::optional<QPointF> shoulderR;
    std::optional<QPointF> elbowL;
    std::optional<QPointF> elbowR;
    std::optional<QPointF> wristL;
    std::optional<QPointF> wristR;
};

// One frame's front-view reading.
struct Measurement {
    QSizeF size;
    QPointF eyeL;                     // eye at the larger image x
    QPointF eyeR;                     // eye at the smaller image x
    double yaw = 0;                   // radians, as the face detector gives it
    std::optional<double> faceRatio;  // (eyeMid.y − nose.y) ÷ (eyeMid.y − chin.y)
    std::optional<QPointF> nose;
    std::optional<QPointF> chin;
    std::optional<QPointF> shoulderL;
    std::optional<QPointF> shoulderR;
    std::optional<double> torsoWidth;  // pixels along one image row
    std::optional<double> torsoY;      // the row of torsoWidth
    std::optional<Arms> arms;
    bool fromBody = false;           // eyes from body joints only, no face landmarks
    std::optional<double> aperture;  // eye height over width
    std::optional<QPointF> pupil;    // 0…1 inside the eye outline's box
    std::optional<double> pitch;     // degrees
    std::optional<float> phone;      // 0…1, only while the phone check is on

    // Eyes this close together give no usable depth: the reader drops such faces.
    static constexpr double kMinEyeSpan = 4.0;

    // A frame the geometry can work with: a real image size, finite numbers everywhere and
    // eyes more than kMinEyeSpan pixels apart. Consumers skip anything else.
    bool readable() const;

    QPointF eyeMid() const;
    double eyeSpan() const;  // |eyeL − eyeR| in pixels
    // Sideways head turn in degrees from the nose offset; 0 without a nose.
    double turn() const;
    struct ShoulderPair {
        QPointF left;
        QPointF right;
    };
    std::optional<ShoulderPair> shoulders() const;
    // Vertical angle of the eye midpoint from the optical axis, degrees, positive above.
    double eyeRay() const;
    std::optional<double> shoulderRay() const;
    // Angular gap from shoulders to eyes, and the torso's angular width, in eye spans.
    std::optional<double> neckShape() const;
    std::optional<double> torsoShape() const;

private:
    double ipdAngle() const;
};

// One frame's side-view reading from body joints and the person mask.
struct SideBody {
    struct Torso {
        double lo = 0;
        double hi = 0;
        double y = 0;
        bool clipped = false;
    };
    struct Band {
        double lo = 0;
        double loY = 0;
        double hi = 0;
        double hiY = 0;
    };

    SideBody(QPointF head, double headWidth) : head(head), headWidth(headWidth) {}

    QPointF head;
    double headWidth = 0;
    std::optional<Torso> torso;
    std::optional<Band> band;
    std::optional<QPointF> shoulderL;
    std::optional<QPointF> shoulderR;
    float confL = 0;
    float confR = 0;
    std::optional<QPointF> elbowL, elbowR, wristL, wristR, hipL, hipR, ear, nose;
    std::optional<double> faceRatio;
    std::optional<bool> sideways;

    // Decides `sideways` from the torso's width, then from the shoulders.
    void judge();
};

}  // namespace sv
