/*
 * Turns a desk record into the points of a side view: a stick figure, the desk, the keys and the
 * screens. The constructor's order matters: hip and legs come first, then the trunk that stands on
 * the hip, then the screens and keys, which on a sofa rest on the legs, and last the arm, which
 * needs both shoulder and keys. The angle and distance methods only read the finished points, so a
 * changed record needs a new geometry.
 */
#include "desk/DeskGeometry.h"

#include "system/Math.h"

#include <cmath>

namespace sv {

// Two straight segments, hip to shoulder and shoulder to eye, each with its own lean. Each unit of
// p turns the lower one 8 degrees forward and the upper one 20 in all, and takes 10 cm off the
// lower; a negative p counts as 0. With h 170 and the rest 0, the eye ends 48.8 + 19.04 = 67.84 cm
// above the hip.
DeskGeometry::Trunk DeskGeometry::torso(V2 hip, double h, double recline, double fit, double p) {
    const double q = std::max(p, 0.0);
    const double a1 = rad(recline) - q * rad(8);
    const double a2 = a1 - q * rad(12);
    const double l1 = 0.34 * h - 9 - 10 * q + fit / 2;
    const double l2 = 0.452 * h - 0.34 * h + fit / 2;
    Trunk t;
    t.shoulder = hip + V2{std::cos(a1) - l1 * std::sin(a1), std::sin(a1) + l1 * std::cos(a1)};
    t.eye =
        t.shoulder + V2{8 * std::cos(a2) - l2 * std::sin(a2), 8 * std::sin(a2) + l2 * std::cos(a2)};
    t.head = t.shoulder + V2{2 * std::cos(a2) - (l2 + 2.5) * std::sin(a2),
                             2 * std::sin(a2) + (l2 + 2.5) * std::cos(a2)};
    return t;
}

DeskGeometry::DeskGeometry(const DeskSetup& s, std::optional<double> reachGiven)
    : setup(s), body{s.height} {
    const double h = s.height;
    const double natural = 0.252 * h + 2.5;
    const DeskKind k = s.kind;

    if (k == DeskKind::standing) {
        const double x0 = -12 - s.gap;
        hip = {x0, 0.53 * h};
        knee = {x0 + 3, 0.285 * h};
        ankle = {x0 + 2, 8};
        toe = {x0 + 19, 2};
        shoulder = {x0 - 1, 0.82 * h};
        eye = {x0 + 8, 0.936 * h};
        head = {x0 + 2, 0.936 * h + 2.5};
        elbowRest = {x0 + 1, 0.63 * h};
    } else {
        seatTop = s.seat + s.cushion;
        const double x0 = k == DeskKind::sofa ? -48 : -12 - s.gap;
        hip = {x0, seatTop + 9};
        if (k == DeskKind::sofa) {
            footY = 0;
            legReach = reachGiven.value_or(natural);
        } else {
            footY = s.feetMode() == Feet::footrest ? s.footrest : 0;
            const double d = seatTop - footY;
            if (reachGiven) {
                legReach = *reachGiven;
            } else {
                // At height 170 natural is 45.34. Feet on the floor from a seat top at 40 get the
                // lower bound 42.34, so feetDangle is -2.34 and the knee is pushed up; dangling
                // from 60 gives 45.34 and leaves 14.66 under the feet.
                switch (s.feetMode()) {
                    case Feet::dangle:
                        legReach = clamp(d - 3, natural - 12, natural);
                        break;
                    case Feet::footrest:
                        legReach = clamp(d, natural - 10, natural + 16);
                        break;
                    case Feet::floor:
                        legReach = clamp(d, natural - 3, natural + 16);
                        break;
                }
            }
        }
        feetDangle = seatTop - footY - legReach;
        knee.y = std::max(seatTop + 3, footY + legReach + 3);
        const double femur = 0.245 * h;
        // The thigh keeps its length, so a knee far above or below the hip comes closer to it. The
        // max keeps the root real when the height difference exceeds the femur.
        knee.x = x0 + std::sqrt(std::max(0.0, femur * femur - (knee.y - hip.y) * (knee.y - hip.y)));
        ankle = {knee.x + 3, knee.y - legReach + 5.5};
        toe = {ankle.x + 17, ankle.y - 5};

        const double fit = s.sitFit.value_or(0);
        if (s.slump && *s.slump > 0.05) {
            const double e0 = torso(hip, h, s.recline, fit, 0).eye.y;
            double lo = 0, hi = 1.4;
            // Bisects for the p that lowers the eye by the slump, relying on the eye sinking as p
            // grows. A slump out of reach ends near 1.4.
            for (int i = 0; i < 18; ++i) {
                const double mid = (lo + hi) / 2;
                if (e0 - torso(hip, h, s.recline, fit, mid).eye.y < *s.slump)
                    lo = mid;
                else
                    hi = mid;
            }
            hunch = (lo + hi) / 2;
        }
        const Trunk t = torso(hip, h, s.recline, fit, hunch);
        shoulder = t.shoulder;
        eye = t.eye;
        head = t.head;
        elbowRest = {shoulder.x + 2, shoulder.y + 0.14 * h - 0.34 * h};
        seatBack = x0 - 14;
        seatFront = knee.x - 8;
    }
    neck = {(shoulder.x + head.x) / 2 + 1, shoulder.y + (head.y - shoulder.y) * 0.42};

    // Screens, keyboard and surface.
    const double lidLen = s.lidLength();
    // Unit vectors up along each screen: a lid at 90 and a tilt at 0 are both vertical, and larger
    // angles lean the top away from the sitter.
    const V2 u{std::sin(rad(s.lid - 90)), std::cos(rad(s.lid - 90))};
    const V2 w{std::sin(rad(s.tilt)), std::cos(rad(s.tilt))};
    const auto laptopAt = [&](V2 hinge) {
        laptopHinge = hinge;
        laptopBottom = hinge + u * 2.2;
        laptopTop = hinge + u * (lidLen - 1);
    };
    const auto monitor = [&] {
        monitorBottom = V2{s.depth, s.desk + s.stand};
        monitorTop = *monitorBottom + w * s.panelHeight();
    };
    switch (k) {
        case DeskKind::laptop:
        case DeskKind::cafe:
            surface = s.desk;
            laptopAt({s.depth, s.desk + 1.6});
            keyboard = {s.depth - 0.55 * lidLen, s.desk + 3.4};
            break;
        case DeskKind::laptopStand:
            surface = s.desk;
            laptopAt({s.depth, s.desk + s.stand + 1.6});
            keyboard = {16, s.desk + 1.8};
            break;
        case DeskKind::monitor:
        case DeskKind::dualMonitor:
        case DeskKind::standing:
            surface = s.desk;
            monitor();
            keyboard = {16, s.desk + 1.8};
            break;
        case DeskKind::laptopMonitor:
            surface = s.desk;
            // The laptop sits 24 cm nearer than the monitor but at least 30 from the front edge:
            // depth 50 gives 30, not 26.
            laptopAt({std::max(s.depth - 24, 30.0), s.desk + 1.6});
            monitor();
            keyboard = {16, s.desk + 1.8};
            break;
        case DeskKind::sofa:
            surface = std::max(hip.y, knee.y) + 7 + s.stand;
            laptopAt({knee.x + 4, surface + 1.6});
            // Measured back from the hinge, so laptopAt has to run first.
            keyboard = {laptopHinge->x - 0.55 * lidLen, surface + 3.4};
            break;
    }
    // The dereferences below need the switch to have filled the matching points, so a new kind
    // must call laptopAt or monitor in agreement with usesLaptop.
    if (desk::usesLaptop(k)) {
        screenTop = *laptopTop;
        screenBottom = *laptopBottom;
    } else {
        screenTop = *monitorTop;
        screenBottom = *monitorBottom;
    }
    camera = laptopTop ? *laptopTop : *monitorTop;

    // The arm reaches for the keys.
    const V2 target{keyboard.x, keyboard.y + 1.5};
    const double a = 0.186 * h, f = 0.19 * h;
    const double d = (target - shoulder).length();
    const double phi = std::atan2(target.y - shoulder.y, target.x - shoulder.x);
    // Keys at or beyond arm's length get a straight arm, and the hand may stop short of them. At
    // height 170 this starts at 63.42 cm.
    if (a + f - 0.5 <= d) {
        elbow = shoulder + V2{std::cos(phi), std::sin(phi)} * a;
        hand = shoulder + V2{std::cos(phi), std::sin(phi)} * (a + f);
    } else {
        // The law of cosines gives the angle at the shoulder; subtracting it bends the elbow
        // downwards. The clamp and the max cover keys so close that no triangle exists.
        const double c = clamp((a * a + d * d - f * f) / (2 * a * std::max(d, 1.0)), -1, 1);
        const double theta = phi - std::acos(c);
        elbow = shoulder + V2{std::cos(theta), std::sin(theta)} * a;
        hand = target;
    }
}

double DeskGeometry::gazeDown() const {
    const V2 c = screenCenter();
    return deg(std::atan2(eye.y - c.y, c.x - eye.x));
}

// The result is on the scale of the screen it is for: a gaze 30 degrees down gives 110 for a
// laptop lid but 20 for a monitor's tilt.
double DeskGeometry::faceTilt() const {
    switch (setup.kind) {
        case DeskKind::laptop:
        case DeskKind::cafe:
        case DeskKind::sofa:
            return 90 + clamp(gazeDown(), 12, 20);
        case DeskKind::laptopStand:
            return 90 + clamp(gazeDown(), 5, 22);
        default:
            return clamp(gazeDown(), 0, 20);
    }
}

double DeskGeometry::currentTilt() const {
    return desk::usesLaptop(setup.kind) ? setup.lid : setup.tilt;
}

double DeskGeometry::mainCenterX(const DeskSetup& s) {
    if (s.kind == DeskKind::dualMonitor) return s.offset + (s.panelWidth() / 2 + 0.5) * s.primary;
    return s.offset;
}

double DeskGeometry::turn() const {
    if (!desk::lateral(setup.kind)) return 0;
    // The sign is dropped, so left and right count alike. The floor of 20 cm stops an eye close to
    // the screen from inflating the angle.
    return deg(std::atan2(std::abs(mainCenterX(setup)), std::max(screenCenter().x - eye.x, 20.0)));
}

double DeskGeometry::idealReach() const {
    if (desk::usesLaptop(setup.kind)) return 56;
    // A panel 60 wide gives 69; one 40 wide gives 46, raised to 55.
    return clamp(setup.panelWidth() * 1.15, 55, 85);
}

}  // namespace sv
