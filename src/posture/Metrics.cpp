/*
 * Turns a camera frame into differences from the learned baseline, those into scored issues, and
 * the frames of a check into one verdict. measure fills one Metrics per frame without regard to
 * sensitivity. Reading then sets aside the frames that looked away, takes medians of the rest with
 * combine, and lets ambiguous decide whether issues is asked at all. issues and severity each
 * spell out the same limits, so a changed limit has to be changed in both.
 */
#include "posture/Metrics.h"

#include "vision/Geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace sv {

namespace {

std::optional<double> finiteOnly(std::optional<double> v) {
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<Metrics> Metrics::measure(const Measurement& m, const Baseline& base,
                                        std::optional<double> lidIn) {
    if (!m.readable()) return std::nullopt;
    // Both angles are needed, because the camera's shift is the difference between them; with
    // either one absent the learned pitch is the starting point.
    const bool lids = lidIn && std::isfinite(*lidIn) && base.lid && std::isfinite(*base.lid);
    const double lid = lids ? *lidIn : 0;

    // Camera pitch: from the lid, else the learned pitch nudged by how far the shoulders moved
    // in the picture beyond 3 degrees.
    double p = base.pitch;
    if (lids) {
        p = lid - 90;
    } else if (const auto ray = m.shoulderRay(); ray && base.shoulderRay) {
        const double d = *base.shoulderRay - *ray;
        // Subtracting the 3 degrees keeps the pitch from jumping at the edge of the dead zone: a
        // learned ray of 10 and a measured 5 raise it by 2, a measured 15 lowers it by 2.
        if (std::abs(d) > 3) p += d > 0 ? std::abs(d) - 3 : -(std::abs(d) - 3);
    }
    const Body3D body(m, base.shoulderWidthCm, p);

    // The camera rides on the lid: a changed angle moves it along a circle.
    double dz = 0, dy = 0;
    if (lids) {
        const double L = LidGeometry::length();
        // Opening the lid from 90 to 120 degrees gives dz = -0.5 L and dy about -0.13 L.
        dz = (std::cos(rad(lid)) - std::cos(rad(*base.lid))) * L;
        dy = (std::sin(rad(lid)) - std::sin(rad(*base.lid))) * L;
    }

    Metrics r;
    r.viewDistance = body.eyeDistance;
    r.headX = body.eye.x;
    r.yaw = deg(m.yaw);
    r.headTilt = body.eyeAngle - base.eyeAngle;
    // dz takes the camera's own shift out of the distance, so moving the lid does not count as the
    // head moving.
    r.closer = base.eyeDistance - (body.eyeDistance + dz);
    r.turn = m.turn();
    if (m.faceRatio && base.faceRatio)
        r.flexion = FacePitch::degrees(*m.faceRatio, *base.faceRatio) +
                    (body.faceElevation - base.faceElevation);

    bool depthTaken = false;
    if (body.shoulder && body.shoulderAngle && base.neck && base.lateral && base.shoulderAngle) {
        r.neckDrop = *base.neck - (body.eye.y - body.shoulder->y);
        r.lean = (body.eye.x - body.shoulder->x) - *base.lateral;
        r.shoulderTilt = *body.shoulderAngle - *base.shoulderAngle;
        if (body.torsoMeasured && base.depthGap && base.shoulderDepth) {
            // The gap is relative to the shoulders: if head and shoulders come forward equally it
            // stays unchanged, and only torsoForward grows.
            r.headForward = (body.shoulder->z - body.eye.z) - *base.depthGap;
            r.torsoForward = *base.shoulderDepth - body.shoulder->z;
            depthTaken = true;
        }
    } else {
        // Without usable shoulders the height is measured from the camera, so the camera's rise or
        // fall must be added. The branch above needs no dy, as the shoulder lies in the same
        // picture.
        r.neckDrop = base.eyeHeight - (body.eye.y + dy);
    }
    // With no shoulder depth, coming closer stands in for a forward head, but only when the eyes
    // have also dropped 1.5 cm; coming closer at the same height shows in closer alone.
    if (!depthTaken && r.neckDrop && *r.neckDrop >= 1.5 && r.closer > 0) r.headForward = r.closer;

    if (!m.fromBody && base.gaze) {
        const Baseline::Gaze& g = *base.gaze;
        double side = r.turn - g.turn;
        if (!m.aperture) {
            r.gazeSide = side;
            r.lookingAway = std::abs(side) > 28;
        } else if (*m.aperture <= 0.3 * g.aperture) {
            // Eyes nearly shut: neither looking down nor away.
        } else {
            // Half the learned aperture gives 40 degrees of downward gaze. The clamp keeps one odd
            // eye reading from outweighing the head angle added below.
            double e = clamp((1 - *m.aperture / g.aperture) * 80, -25, 45);
            if (m.pupil && g.pupilY)
                e = 0.75 * e + 0.25 * clamp((*g.pupilY - m.pupil->y()) * 90, -25, 45);
            r.gazeDown = r.flexion.value_or(0) + e;
            // The pupil shift is taken off the head turn: a turn of 30 with the pupil 0.1 further
            // along x comes to 15 and stays within the limit of 28.
            if (m.pupil && g.pupilX) side -= clamp((m.pupil->x() - *g.pupilX) * 150, -40, 40);
            r.gazeSide = side;
            r.lookingAway = *r.gazeDown > 24 || *r.gazeDown < -20 || std::abs(side) > 28;
        }
    }

    // These fields cannot be marked absent, so one bad value rejects the whole frame, while the
    // optional ones below are just emptied.
    for (double v : {r.headTilt, r.closer, r.viewDistance, r.headX, r.yaw, r.turn})
        if (!std::isfinite(v)) return std::nullopt;
    r.headForward = finiteOnly(r.headForward);
    r.torsoForward = finiteOnly(r.torsoForward);
    r.neckDrop = finiteOnly(r.neckDrop);
    r.flexion = finiteOnly(r.flexion);
    r.shoulderTilt = finiteOnly(r.shoulderTilt);
    r.lean = finiteOnly(r.lean);
    r.gazeDown = finiteOnly(r.gazeDown);
    r.gazeSide = finiteOnly(r.gazeSide);
    return r;
}

std::vector<Issue> Metrics::issues(Sensitivity s) const {
    const double f = factor(s);
    std::vector<Issue> out;
    const auto add = [&](IssueKind kind, double score, const QString& detail) {
        out.push_back({kind, score, detail});
    };
    // Drops the sign, so sentences for signed measures must name the side in words.
    const auto N = [](double v) { return wholeText(std::abs(v)); };
    // A value that is not finite names no amount and crosses nothing.
    const auto has = [](const std::optional<double>& v) { return v && std::isfinite(*v); };

    // torsoForward only chooses between the two kinds. Its 6 cm is not scaled by the sensitivity,
    // and the score comes from headForward either way: 5 cm at factor 1 scores 1.25.
    if (has(headForward) && *headForward >= 4 * f) {
        if (torsoForward && *torsoForward >= 6)
            add(IssueKind::leaning, *headForward / (4 * f),
                "상체가 화면 쪽으로 숙여져 머리가 " + N(*headForward) + "센티 앞으로 나왔어요");
        else
            add(IssueKind::forwardHead, *headForward / (4 * f),
                "머리가 어깨보다 " + N(*headForward) + "센티 앞으로 나왔어요");
    }
    if (has(neckDrop) && *neckDrop >= 4 * f)
        add(IssueKind::slouch, *neckDrop / (4 * f),
            "등이 굽어 머리가 " + N(*neckDrop) + "센티 내려왔어요");
    if (has(flexion) && *flexion >= 15 * f)
        add(IssueKind::lookingDown, *flexion / (15 * f),
            "고개를 " + N(*flexion) + "도 숙이고 있어요");
    if (has(shoulderTilt) && std::abs(*shoulderTilt) >= 5 * f)
        add(IssueKind::shoulderTilt, std::abs(*shoulderTilt) / (5 * f),
            QString(*shoulderTilt > 0 ? "오른쪽" : "왼쪽") + " 어깨가 " + N(*shoulderTilt) +
                "도 처졌어요");
    if (std::isfinite(headTilt) && std::abs(headTilt) >= 8 * f)
        add(IssueKind::headTilt, std::abs(headTilt) / (8 * f),
            "고개가 " + QString(headTilt > 0 ? "오른쪽" : "왼쪽") + "으로 " + N(headTilt) +
                "도 기울었어요");
    if (has(lean) && std::abs(*lean) >= 5 * f)
        add(IssueKind::lean, std::abs(*lean) / (5 * f),
            "몸이 " + QString(*lean > 0 ? "왼쪽" : "오른쪽") + "으로 " + N(*lean) +
                "센티 쏠렸어요");
    if (std::isfinite(closer) && closer >= 12 * f)
        add(IssueKind::tooClose, closer / (12 * f), "화면에 " + N(closer) + "센티 다가갔어요");

    // Stability keeps equal scores in the order of the tests above. The first entry matters to
    // ambiguous, which takes it as the frame's main problem.
    std::stable_sort(out.begin(), out.end(),
                     [](const Issue& a, const Issue& b) { return a.score > b.score; });
    return out;
}

double Metrics::severity(Sensitivity s) const {
    const double f = factor(s);
    // One-sided measures count only in the direction that can raise an issue, so sitting 5 cm
    // further back adds 0; tilts and lean count by size through mag.
    const auto pos = [](const std::optional<double>& v) {
        return v && std::isfinite(*v) && *v > 0 ? *v : 0.0;
    };
    const auto mag = [](const std::optional<double>& v) {
        return v && std::isfinite(*v) ? std::abs(*v) : 0.0;
    };
    return std::max({0.0, pos(headForward) / (4 * f), pos(neckDrop) / (4 * f),
                     pos(flexion) / (15 * f), mag(shoulderTilt) / (5 * f), mag(lean) / (5 * f),
                     mag(headTilt) / (8 * f), pos(closer) / (12 * f)});
}

QString Metrics::summary() const {
    QStringList parts;
    // One decimal with a point whatever the locale, optionally always signed ("%+.1f").
    const auto fmt = [](const char* format, double v) {
        // The largest double has 309 digits before the point, so the buffer holds any finite value
        // with sign and decimal.
        char buf[400];
        const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
        QString text = QString::fromLatin1(buf, res.ptr - buf);
        if (format[1] == '+' && !text.startsWith('-')) text.prepend('+');
        return text;
    };
    if (headForward) parts << "거북목 " + fmt("%+.1f", *headForward) + "센티";
    if (neckDrop) parts << "머리 내려옴 " + fmt("%+.1f", *neckDrop) + "센티";
    if (flexion) parts << "숙임 " + fmt("%+.1f", *flexion) + "도";
    if (shoulderTilt) parts << "어깨 " + fmt("%.1f", std::abs(*shoulderTilt)) + "도";
    parts << "고개 " + fmt("%.1f", std::abs(headTilt)) + "도";
    if (lean) parts << "쏠림 " + fmt("%.1f", std::abs(*lean)) + "센티";
    return parts.join(" · ");
}

Metrics Metrics::combine(const std::vector<Metrics>& frames) {
    Metrics out;
    if (frames.empty()) return out;
    // Frames lacking the value are left out instead of counted as 0, so two fields of the result
    // may rest on different frames.
    const auto opt = [&](std::optional<double> Metrics::*field) {
        std::vector<double> v;
        for (const Metrics& m : frames)
            if (m.*field) v.push_back(*(m.*field));
        return median(v);
    };
    const auto all = [&](double Metrics::*field) {
        std::vector<double> v;
        for (const Metrics& m : frames) v.push_back(m.*field);
        return median(v).value_or(0);
    };
    out.headForward = opt(&Metrics::headForward);
    out.torsoForward = opt(&Metrics::torsoForward);
    out.neckDrop = opt(&Metrics::neckDrop);
    out.flexion = opt(&Metrics::flexion);
    out.shoulderTilt = opt(&Metrics::shoulderTilt);
    out.headTilt = all(&Metrics::headTilt);
    out.lean = opt(&Metrics::lean);
    out.closer = all(&Metrics::closer);
    out.viewDistance = all(&Metrics::viewDistance);
    out.headX = frames.front().headX;
    out.yaw = all(&Metrics::yaw);
    out.turn = all(&Metrics::turn);
    out.gazeDown = opt(&Metrics::gazeDown);
    out.gazeSide = opt(&Metrics::gazeSide);
    const auto away =
        std::count_if(frames.begin(), frames.end(), [](const Metrics& m) { return m.lookingAway; });
    // Needs a strict majority: 2 of 4 frames is not away, 3 of 4 is.
    out.lookingAway = 2 * static_cast<size_t>(away) > frames.size();
    return out;
}

Reading::Reading(const std::vector<Metrics>& frames, Sensitivity s) {
    std::vector<Metrics> attentive;
    for (const Metrics& m : frames)
        if (!m.lookingAway) attentive.push_back(m);
    // Of 10 frames, 4 attentive ones are enough and 3 are not. An empty list gives 0 > 0, hence
    // the separate test for no attentive frames below.
    away = 0.4 * static_cast<double>(frames.size()) > static_cast<double>(attentive.size());
    if (away || attentive.empty()) {
        // Here issues stays empty, so bad() is false although the metrics are filled.
        metrics = Metrics::combine(frames);
        return;
    }
    metrics = Metrics::combine(attentive);
    tooFar = ambiguous(attentive, s);
    if (!tooFar) issues = metrics.issues(s);
}

bool Reading::ambiguous(const std::vector<Metrics>& frames, Sensitivity s) {
    std::vector<double> back;
    // closer is negative when the user sits further back, so the sign is turned.
    for (const Metrics& m : frames) back.push_back(-m.closer);
    const auto d = median(back);
    if (!d) return false;
    if (*d >= 30) return true;
    if (*d < 12) return false;
    // Between 12 and 30 cm back the frames vote with their highest-scoring issue, and frames
    // without one abstain. Of 5 votes, 3 for one kind settle it; 2 leave it ambiguous.
    std::map<IssueKind, int> counts;
    int taken = 0;
    for (const Metrics& m : frames) {
        const auto list = m.issues(s);
        if (list.empty()) continue;
        ++counts[list.front().kind];
        ++taken;
    }
    if (taken < 3) return false;
    int commonest = 0;
    for (const auto& [kind, n] : counts) commonest = std::max(commonest, n);
    return commonest < 0.6 * taken;
}

}  // namespace sv
