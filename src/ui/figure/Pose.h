#pragma once
// The demonstrator figure's pose model: joint angles and amounts, key poses with timing and
// cues, looping motions that can be sampled at any time and mirrored left for right.
// Plain values, made and read on the main thread.
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace sv {

// Front: the figure faces the viewer. Side: in profile, facing the right of the picture.
enum class Stage { front, side };

// One arm. Angles in degrees from hanging straight down: `upper` swings the upper arm away from
// the midline (front) or forward (side); `fore` is the forearm's absolute direction, measured
// the same way; `hand` bends the hand against the forearm (side stage only); `behind` paints the
// arm behind the body (front stage only).
struct Limb {
    double upper = 0;
    double fore = 0;
    double hand = 0;
    bool behind = false;

    // Angles blend linearly and extrapolate outside [0, 1]; `behind` is a's below 0.5, else b's.
    static Limb lerp(const Limb& a, const Limb& b, double t);
    bool operator==(const Limb&) const = default;
};

// A dozen joint angles (degrees) and amounts (figure scale). In the front stage left and right
// are the picture's: `armL` and `shrugL` belong to the side shown on the left of the view; in the
// side stage `armL` is the far arm and `armR` the near one. A default pose is the front rest pose.
struct Pose {
    double spineSide = 0;    // sideways bend, + toward the right of the picture
    double spineFlex = 0;    // forward bend, + toward where the profile faces
    double twist = 0;        // trunk rotation about the vertical
    double neckSide = 0;     // sideways tilt of neck and head, + toward the right of the picture
    double neckFlex = 0;     // nod, + brings the chin to the chest
    double headForward = 0;  // head pushed forward of the shoulders, − pulls it back
    double headTurn = 0;     // head turn, + moves the face toward the right of the picture
    double shrugL = 0;
    double shrugR = 0;
    double retract = 0;  // shoulders pulled back
    Limb armL{14, -32};
    Limb armR{14, -32};

    // The two rest poses: arms resting toward the lap (front) or reaching to a desk (side).
    static const Pose front;
    static const Pose side;

    // Every number blends as a + (b − a)·t, unlimited; arm flags as in Limb::lerp.
    static Pose lerp(const Pose& a, const Pose& b, double t);
    // The mirror image: side angles change sign, left and right shrugs and arms trade places.
    Pose mirrored() const;
    bool operator==(const Pose&) const = default;
};

inline constexpr Pose Pose::front{};
inline constexpr Pose Pose::side{.armL = {28, 56}, .armR = {28, 56}};

// One key pose: `move` seconds to reach it from the previous key, `hold` seconds held still,
// and the instruction shown while moving to and holding it (absent keeps the previous cue).
struct Key {
    Pose pose;
    double move = 0;
    double hold = 0;
    std::optional<QString> cue = std::nullopt;
};

// A looping list of keys: after the last key the figure moves back to the first.
struct Motion {
    std::vector<Key> keys;

    struct Sample {
        Pose pose;
        std::optional<QString> cue;
    };

    // Sum of every key's move and hold; 0 without keys.
    double duration() const;
    // The pose and cue at `time` seconds from the start; negative times run the loop backwards.
    // Moves are eased in and out. Without keys: the front rest pose, no cue.
    Sample pose(double time) const;
    // Every pose mirrored and the side words of every cue swapped.
    Motion mirrored() const;
};

// A highlighted body part. `neckSide` and `side` carry a side: −1 lights the half on the left of
// the picture, +1 the right (the profile shows one side and draws both alike).
struct Focus {
    enum class Kind {
        neckSide,
        neckBack,
        neckFront,
        chest,
        upperBack,
        lowerBack,
        shoulders,
        side,
        wrists,
        eyes,
        head,
        jaw,
    };
    Kind kind = Kind::neckBack;
    double amount = 0;  // the side, for neckSide and side only

    static constexpr Focus neckSide(double side) { return {Kind::neckSide, side}; }
    static constexpr Focus side(double side) { return {Kind::side, side}; }
    static const Focus neckBack;
    static const Focus neckFront;
    static const Focus chest;
    static const Focus upperBack;
    static const Focus lowerBack;
    static const Focus shoulders;
    static const Focus wrists;
    static const Focus eyes;
    static const Focus head;
    static const Focus jaw;

    bool hasSide() const { return kind == Kind::neckSide || kind == Kind::side; }
    // Same kind, and for the two sided kinds an equal side (0 and −0 are equal).
    bool operator==(const Focus& o) const {
        return kind == o.kind && (!hasSide() || amount == o.amount);
    }
    size_t hash() const;
};

inline constexpr Focus Focus::neckBack{Focus::Kind::neckBack, 0};
inline constexpr Focus Focus::neckFront{Focus::Kind::neckFront, 0};
inline constexpr Focus Focus::chest{Focus::Kind::chest, 0};
inline constexpr Focus Focus::upperBack{Focus::Kind::upperBack, 0};
inline constexpr Focus Focus::lowerBack{Focus::Kind::lowerBack, 0};
inline constexpr Focus Focus::shoulders{Focus::Kind::shoulders, 0};
inline constexpr Focus Focus::wrists{Focus::Kind::wrists, 0};
inline constexpr Focus Focus::eyes{Focus::Kind::eyes, 0};
inline constexpr Focus Focus::head{Focus::Kind::head, 0};
inline constexpr Focus Focus::jaw{Focus::Kind::jaw, 0};

inline size_t qHash(const Focus& f, size_t seed = 0) { return f.hash() ^ seed; }

// Korean side words: "오른" (right) and "왼" (left) trade places in a text.
namespace Sidedness {
QString swap(const QString& text);
}

}  // namespace sv

template <>
struct std::hash<sv::Focus> {
    size_t operator()(const sv::Focus& f) const { return f.hash(); }
};
