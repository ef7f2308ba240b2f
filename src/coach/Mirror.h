#pragma once
// Following the user's body: which pose channels a motion moves, the body mirror that turns a
// camera reading into a figure pose with the channels it really measured, the per-session
// smoothing of that pose, and what counts as one repetition of a motion. Pure values and
// functions on the main thread, apart from the filter's own state.
#include "posture/Metrics.h"
#include "ui/figure/Pose.h"
#include "vision/Records.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace sv::coach {

// The angle wrapped into (−180, 180].
double wrapAngle(double degrees);

namespace FollowScore {

enum class Joint {
    neckSide,
    headTurn,
    neckFlex,
    headForward,
    shrugL,
    shrugR,
    spineSide,
    spineFlex,
    armL,
    armR
};
using Joints = std::set<Joint>;

const std::array<Joint, 10>& allJoints();
// The pose field behind a joint (an arm is its upper arm).
double& field(Pose& pose, Joint joint);
double value(const Pose& pose, Joint joint);
// The least range over a motion's keys for the joint to count as moving.
double minRange(Joint joint);
bool isArm(Joint joint);
// Joints the camera can follow from the front or from the side.
bool inView(Joint joint, bool side);

// The joints the motion moves, in joint order, each with its range over the keys.
std::vector<std::pair<Joint, double>> joints(const Motion& motion);
bool tracksAnything(const Motion& motion, bool side);

}  // namespace FollowScore

namespace BodyMirror {

enum class ArmSide { left, right };

// The side view learned while the user sat sideways at rest.
struct SideNeutral {
    double facing = -1;  // +1: the user faces larger image x
    double scale = 10;   // image units per centimetre
    std::optional<double> lean;
    std::optional<double> forward;
    std::optional<double> front;
    std::optional<double> faceRatio;
    std::optional<double> pitch;
    bool operator==(const SideNeutral&) const = default;
};

struct Mirrored {
    Pose pose;
    FollowScore::Joints measured;
};

Mirrored pose(const Metrics& metrics, const Measurement& measurement, bool shoulders, Stage stage);
std::optional<double> facingVote(const SideBody& body);
SideNeutral sideRaw(const SideBody& body, double facing);
SideNeutral calibrate(const std::vector<SideBody>& samples);
Mirrored sidePose(const SideBody& body, const SideNeutral& neutral);

}  // namespace BodyMirror

// Smooths the mirrored pose per channel (One Euro), holds single-frame jumps until confirmed,
// lets channels out of view relax to rest and copies the demonstrator where nothing is
// followed.
class MirrorFilter {
public:
    enum class Part {
        spineSide,
        spineFlex,
        neckSide,
        neckFlex,
        headForward,
        headTurn,
        shrugL,
        shrugR,
        armLUpper,
        armLFore,
        armRUpper,
        armRFore
    };

    void reset();
    // `now` in seconds.
    Pose filter(const Pose& pose, const FollowScore::Joints& measured, const Pose& demo,
                const Pose& rest, const FollowScore::Joints& tracked, double now);
    bool hasChannel(Part part) const { return channels_.count(part) > 0; }

private:
    struct Channel {
        double value = 0;
        double speed = 0;
        std::optional<double> seen;  // none: never accepted a value
        std::optional<std::pair<double, int>> pending;
    };
    std::map<Part, Channel> channels_;
    std::optional<double> last_;
};

// The one joint whose movement counts as a repetition of a motion.
struct RepGoal {
    FollowScore::Joint joint = FollowScore::Joint::neckSide;
    double amplitude = 0;  // signed largest displacement from the first key
    int perCycle = 1;

    static std::optional<RepGoal> of(const Motion& motion, bool side);
    bool operator==(const RepGoal&) const = default;
};

}  // namespace sv::coach
