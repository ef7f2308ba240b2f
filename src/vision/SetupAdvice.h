#pragma once
// Chair, screen and distance advice from one live reading and the lid angle, shown before the
// posture is learned. Two setups: the laptop alone, or on a stand with an outside keyboard.
#include "vision/Records.h"

#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace sv {

struct SetupAdvice {
    enum class Mode { laptop = 0, stand = 1 };
    static constexpr std::array<Mode, 2> allModes{Mode::laptop, Mode::stand};
    static QString title(Mode mode);
    static std::optional<Mode> modeFromRaw(long long raw);

    enum class Status { good, adjust, info, unknown };

    struct Item {
        QString id;  // "chair", "height", "angle" or "distance"
        std::optional<int> step;
        QString symbol;
        QString title;
        QString value;
        QString instruction;
        Status status = Status::info;
        bool operator==(const Item&) const = default;
    };

    std::vector<Item> items;

    // No item asks for a change.
    bool allGood() const;

    // The advice for a frame, or none when the frame cannot be measured (see
    // Measurement::readable). A lid angle that is not finite counts as no sensor.
    static std::optional<SetupAdvice> make(const Measurement& m, std::optional<double> lid,
                                           Mode mode);
    // The same with the display height given, so tests do not depend on the screens.
    static std::optional<SetupAdvice> make(const Measurement& m, std::optional<double> lid,
                                           Mode mode, double displayHeightCm);

    // What the advice is made from: centimetres and degrees of one frame.
    struct Quantities {
        double distance = 0;                 // eyes to the screen's centre
        double sightAngle = 0;               // line of sight against the camera axis (A)
        std::optional<double> lid;           // lid angle, degrees
        std::optional<double> eyeAboveTop;   // eyes above the screen's top edge (E)
        std::optional<double> eyeAboveDesk;  // eyes above the desk (D)
        std::optional<double> elbowGap;      // elbows below the desk's surface (gap)
    };
    static std::optional<Quantities> measure(const Measurement& m, std::optional<double> lid,
                                             double displayHeightCm);
    static SetupAdvice build(const Quantities& q, Mode mode);

    // The built-in display's physical height in cm, read anew on each call.
    static double displayHeightCm();
};

}  // namespace sv
