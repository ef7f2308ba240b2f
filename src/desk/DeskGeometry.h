#pragma once
// The side view of one desk record in centimetres: the chair, the body's joints, the desk,
// the keyboard, the screens, the eye and the camera. x = 0 is the desk's front edge, y = 0 the
// floor. A fixed-proportion body sits (or stands) at the desk; filled in one pass.
#include "desk/DeskSetup.h"

#include <optional>

namespace sv {

struct DeskGeometry {
    explicit DeskGeometry(const DeskSetup& s, std::optional<double> reach = std::nullopt);

    struct Trunk {
        V2 shoulder, eye, head;
    };
    // The seated trunk from the hip, height, recline, fit and slouch p.
    static Trunk torso(V2 hip, double h, double recline, double fit, double p);

    DeskSetup setup;
    BodySize body;
    double seatTop = 0;
    double seatBack = 0;
    double seatFront = 0;
    V2 hip, knee, ankle, toe, shoulder, neck, head, eye, elbow, elbowRest, hand;
    double surface = 0;
    V2 keyboard;
    std::optional<V2> laptopHinge, laptopBottom, laptopTop, monitorBottom, monitorTop;
    V2 screenTop, screenBottom, camera;
    double feetDangle = 0;
    double footY = 0;
    double legReach = 0;
    double hunch = 0;

    V2 screenCenter() const { return screenTop.mid(screenBottom); }
    double gazeDown() const;
    double reach() const { return (eye - screenCenter()).length(); }
    double topBelowEye() const { return eye.y - screenTop.y; }
    double elbowGap() const { return keyboard.y - elbowRest.y; }
    double faceTilt() const;
    double currentTilt() const;
    static double mainCenterX(const DeskSetup& s);
    double turn() const;
    double idealReach() const;
};

}  // namespace sv
