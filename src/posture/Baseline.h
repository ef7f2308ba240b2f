#pragma once
// The user's good posture as the camera saw it while learning; every frame is judged as a
// difference from it. Stored as JSON under "baseline" with a format version.
#include "vision/Records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <optional>
#include <vector>

namespace sv {

struct Baseline {
    static constexpr int currentVersion = 3;
    static constexpr double farthest = 100;  // cm, the farthest plausible eye distance

    // Eye aperture, pupil position and head turn at rest.
    struct Gaze {
        double aperture = 0;
        std::optional<double> pupilX;
        std::optional<double> pupilY;
        double turn = 0;
        static std::optional<Gaze> learn(const std::vector<Measurement>& frames);
        bool operator==(const Gaze&) const = default;
    };

    // How the user filled the camera picture.
    struct Frame {
        double eyeRay = 0;            // degrees
        double distance = 0;          // cm at camera pitch 0
        std::optional<double> neck;   // median neck shape
        std::optional<double> torso;  // median torso shape
        static std::optional<Frame> learn(const std::vector<Measurement>& frames);
        bool operator==(const Frame&) const = default;
    };

    int version = currentVersion;
    double eyeDistance = 0;
    double eyeHeight = 0;
    double eyeAngle = 0;
    std::optional<double> faceRatio;
    double faceElevation = 0;
    std::optional<double> shoulderWidthCm;
    std::optional<double> depthGap;       // shoulder z − eye z
    std::optional<double> shoulderDepth;  // shoulder z
    std::optional<double> neck;           // eye y − shoulder y
    std::optional<double> lateral;        // eye x − shoulder x
    std::optional<double> shoulderAngle;
    std::optional<double> shoulderRay;
    double pitch = 0;  // lid angle − 90, or 0 without a lid angle
    std::optional<double> lid;
    double learnedAt = 0;  // Unix seconds
    std::optional<Gaze> gaze;
    std::optional<Frame> frame;

    bool operator==(const Baseline&) const = default;

    bool hasShoulders() const { return neck.has_value(); }
    bool plausible() const { return eyeDistance >= 25 && eyeDistance <= farthest; }
    // Every number is finite: only such a baseline is adopted or stored.
    bool finite() const;

    // Needs at least 8 frames; none when a learned value is not finite.
    static std::optional<Baseline> learn(const std::vector<Measurement>& frames,
                                         std::optional<double> lid);
    // What was wrong with the posture shown while learning, in Korean; empty when fine.
    static QStringList concerns(const std::vector<Measurement>& frames, const Baseline& base);
    // The baseline re-derived after the camera setup moved, keeping what belongs to the user.
    static std::optional<Baseline> moved(const Baseline& old,
                                         const std::vector<Measurement>& frames,
                                         std::optional<double> lid);

    // JSON with the field names as keys; dates as seconds since 2001-01-01 UTC. Encoding gives
    // none when a number is not finite; decoding none when a required key is missing, a value
    // has the wrong type or a number is not finite. The version is not checked here.
    std::optional<QJsonObject> toJson() const;
    std::optional<QByteArray> encode() const;
    static std::optional<Baseline> fromJson(const QJsonObject& o);
    static std::optional<Baseline> decode(const QByteArray& data);
};

namespace Store {
// The stored baseline; none when missing, unreadable or of another version than 3.
std::optional<Baseline> baseline();
// None removes the key. A baseline that cannot be encoded leaves the stored one in place and
// gives false. Data that did not read as a baseline is kept under "baseline.unreadable" first.
bool setBaseline(const std::optional<Baseline>& base);
}  // namespace Store

}  // namespace sv
