/*
 * Boils a batch of measured frames down to one reference posture, words what looks off in it, and
 * carries it to and from the settings store as JSON. Learning runs in two passes: the face values
 * and the shoulder width come first, then that width goes into the Body3D that yields the other
 * shoulder values. Relearning for a moved camera uses the same learning on face frames alone and
 * takes the result only when it raises no concern. A record that does not decode, or has another
 * version, reads as no baseline at all.
 */
#include "posture/Baseline.h"

#include "system/Clock.h"
#include "system/RecordFields.h"
#include "system/Store.h"
#include "system/StoredKeys.h"
#include "vision/Geometry.h"

#include <QJsonDocument>
#include <cmath>

namespace sv {

namespace {

// Only frames the geometry can work with take part.
std::vector<Measurement> readable(const std::vector<Measurement>& frames) {
    std::vector<Measurement> out;
    for (const Measurement& m : frames)
        if (m.readable()) out.push_back(m);
    return out;
}

// Stricter than readable(): frames marked fromBody are dropped too. Baseline::learn() accepts both
// kinds, while the frame values, the concerns and moved() rest on face frames only.
std::vector<Measurement> faceFrames(const std::vector<Measurement>& frames) {
    std::vector<Measurement> out;
    for (const Measurement& m : frames)
        if (!m.fromBody && m.readable()) out.push_back(m);
    return out;
}

}  // namespace

// An absent gaze or frame passes; a present one must be finite throughout. Learning, writing and
// reading all go through this test, because JSON has no number for NaN or infinity.
bool Baseline::finite() const {
    for (double v : {eyeDistance, eyeHeight, eyeAngle, faceElevation, pitch, learnedAt})
        if (!std::isfinite(v)) return false;
    for (const auto& v : {faceRatio, shoulderWidthCm, depthGap, shoulderDepth, neck, lateral,
                          shoulderAngle, shoulderRay, lid})
        if (!sv::finite(v)) return false;
    if (gaze && !(std::isfinite(gaze->aperture) && std::isfinite(gaze->turn) &&
                  sv::finite(gaze->pupilX) && sv::finite(gaze->pupilY)))
        return false;
    if (frame && !(std::isfinite(frame->eyeRay) && std::isfinite(frame->distance) &&
                   sv::finite(frame->neck) && sv::finite(frame->torso)))
        return false;
    return true;
}

std::optional<Baseline::Gaze> Baseline::Gaze::learn(const std::vector<Measurement>& all) {
    const std::vector<Measurement> frames = readable(all);
    std::vector<double> apertures, xs, ys, turns;
    for (const Measurement& m : frames) {
        if (m.aperture) apertures.push_back(*m.aperture);
        // x and y are collected together but their medians are taken separately, so the learned
        // pupil point need not be one that occurred in a frame.
        if (m.pupil) xs.push_back(m.pupil->x()), ys.push_back(m.pupil->y());
        turns.push_back(m.turn());
    }
    // At least six frames must carry an aperture, however many frames came in. Pupils have no
    // minimum of their own.
    if (apertures.size() <= 5) return std::nullopt;
    const auto a = median(apertures);
    // Written as a negated comparison so that a NaN median is turned down as well.
    if (!a || !(*a > 0.08)) return std::nullopt;  // eyes not seen open
    const auto turn = median(turns);
    if (!turn) return std::nullopt;
    return Gaze{*a, median(xs), median(ys), *turn};
}

std::optional<Baseline::Frame> Baseline::Frame::learn(const std::vector<Measurement>& all) {
    const std::vector<Measurement> face = faceFrames(all);
    if (face.size() < 4) return std::nullopt;
    std::vector<double> rays, dists, necks, torsos;
    for (const Measurement& m : face) {
        rays.push_back(m.eyeRay());
        // No shoulder width and a pitch of 0 go in, so this distance takes no account of the lid,
        // and moved() can compare two of them learned at different lid angles.
        dists.push_back(Body3D(m, std::nullopt, 0).eyeDistance);
        if (auto n = m.neckShape()) necks.push_back(*n);
        if (auto t = m.torsoShape()) torsos.push_back(*t);
    }
    const auto ray = median(rays);
    const auto dist = median(dists);
    if (!ray || !dist) return std::nullopt;
    Frame f{*ray, *dist, std::nullopt, std::nullopt};
    // Shapes only when at least half of the frames show them.
    if (face.size() <= 2 * necks.size()) f.neck = median(necks);
    // With 9 face frames, 5 shapes are enough (9 <= 10) and 4 are not (9 > 8). Doubling the count
    // avoids the rounding of an integer division.
    if (face.size() <= 2 * torsos.size()) f.torso = median(torsos);
    return f;
}

// The face values are all or nothing, but the shoulder values, gaze and frame may each stay absent
// in a baseline that is still returned.
std::optional<Baseline> Baseline::learn(const std::vector<Measurement>& all,
                                        std::optional<double> lid) {
    const std::vector<Measurement> ms = readable(all);
    if (ms.size() < 8) return std::nullopt;
    // A lid angle that is not finite counts as not given; kept, it would make the pitch non-finite
    // and fail the whole baseline at the end.
    if (lid && !std::isfinite(*lid)) lid.reset();
    // The pitch is the lid's lean from upright: a lid at 110 degrees gives 20, one at 90 gives 0,
    // the same as no lid angle.
    const double p = lid ? *lid - 90 : 0;

    std::vector<double> dists, heights, angles, elevations, ratios;
    for (const Measurement& m : ms) {
        // First pass: no shoulder width is known yet, so only the eye and face values are read
        // from this body.
        const Body3D b(m, std::nullopt, p);
        dists.push_back(b.eyeDistance);
        heights.push_back(b.eye.y);
        angles.push_back(b.eyeAngle);
        elevations.push_back(b.faceElevation);
        if (m.faceRatio) ratios.push_back(*m.faceRatio);
    }
    const auto eyeDistance = quantile(dists, 0.3);  // nearer than the median
    const auto eyeHeight = median(heights);
    const auto eyeAngle = median(angles);
    const auto faceElevation = median(elevations);
    if (!eyeDistance || !eyeHeight || !eyeAngle || !faceElevation) return std::nullopt;

    Baseline b;
    b.version = currentVersion;
    b.eyeDistance = *eyeDistance;
    b.eyeHeight = *eyeHeight;
    b.eyeAngle = *eyeAngle;
    b.faceRatio = median(ratios);
    b.faceElevation = *faceElevation;
    b.pitch = p;
    b.lid = lid;
    b.learnedAt = clock().now();
    b.gaze = Gaze::learn(ms);
    b.frame = Frame::learn(ms);

    std::vector<Measurement> sh;
    for (const Measurement& m : ms)
        if (m.shoulders()) sh.push_back(m);
    // Of 8 readable frames 5 must show shoulders (4.8 <= 5). With fewer, every shoulder field
    // stays absent.
    if (0.6 * ms.size() <= sh.size()) {
        std::vector<double> widths;
        for (const Measurement& m : sh)
            if (auto w = Body3D(m, std::nullopt, p).shoulderWidthCm) widths.push_back(*w);
        // This share is counted against the shoulder frames, not all readable ones: of 6, at least
        // 4 must give a width (3.6 <= 4).
        if (0.6 * sh.size() <= widths.size()) b.shoulderWidthCm = median(widths);

        std::vector<double> gaps, depths, necks, laterals, shoulderAngles, rays;
        for (const Measurement& m : sh) {
            // Second pass: every frame gets the same learned width, so this must come after the
            // median above. Without one the body is built with no width, as before.
            const Body3D body(m, b.shoulderWidthCm, p);
            if (body.shoulder) {
                // The depth values come only from bodies whose torso was measured; the neck and
                // lateral offsets below accept any body that has a shoulder.
                if (body.torsoMeasured) {
                    gaps.push_back(body.shoulder->z - body.eye.z);
                    depths.push_back(body.shoulder->z);
                }
                necks.push_back(body.eye.y - body.shoulder->y);
                laterals.push_back(body.eye.x - body.shoulder->x);
            }
            if (body.shoulderAngle) shoulderAngles.push_back(*body.shoulderAngle);
            if (auto r = m.shoulderRay()) rays.push_back(*r);
        }
        // Depths are kept only beside a learned width, since otherwise the bodies above were built
        // without one.
        if (b.shoulderWidthCm) {
            b.depthGap = median(gaps);
            b.shoulderDepth = median(depths);
        }
        b.neck = median(necks);
        b.lateral = median(laterals);
        b.shoulderAngle = median(shoulderAngles);
        b.shoulderRay = median(rays);
    }
    if (!b.finite()) return std::nullopt;
    return b;
}

// Tilt and distance are judged from the learned baseline, while position, turn and pitch are
// judged from the face frames. moved() treats an empty list as approval, so a new entry here also
// makes it stricter.
QStringList Baseline::concerns(const std::vector<Measurement>& frames, const Baseline& base) {
    QStringList out;
    if (std::abs(base.eyeAngle) > 7)
        out << "고개가 한쪽으로 " + wholeText(std::abs(base.eyeAngle)) + "도 기울어 있어요";
    if (base.shoulderAngle && std::abs(*base.shoulderAngle) > 6)
        out << "어깨가 한쪽으로 " + wholeText(std::abs(*base.shoulderAngle)) + "도 기울어 있어요";
    if (base.eyeDistance < 38)
        out << "화면에 너무 가까이(약 " + wholeText(base.eyeDistance) + "센티) 앉아 있어요";
    if (base.eyeDistance > 100) out << QStringLiteral("화면에서 너무 멀리 떨어져 있어요");

    std::vector<double> offsets, turns, pitches;
    for (const Measurement& m : faceFrames(frames)) {
        // 0 is the middle of the picture and ±0.5 its edges. Eyes centred at x = 960 in a width of
        // 1280 give 0.25, which is over the limit of 0.2.
        offsets.push_back(m.eyeMid().x() / m.size.width() - 0.5);
        turns.push_back(m.turn());
        if (m.pitch) pitches.push_back(*m.pitch);
    }
    if (auto o = median(offsets); o && std::abs(*o) > 0.2)
        out << QStringLiteral("몸이 화면 한쪽으로 치우쳐 있어요");
    // The median is taken before the sign is dropped, so glances to both sides cancel out: -20, 0
    // and 20 give 0.
    if (auto t = median(turns); t && std::abs(*t) > 15)
        out << QStringLiteral("고개가 옆으로 돌아가 있어요");
    if (auto p = median(pitches); p && std::abs(*p) > 20)
        out << QStringLiteral("고개를 많이 숙이거나 젖히고 있어요");
    return out;
}

// Relearns the baseline for a camera that has moved while the user sits as before. nullopt means
// these frames cannot replace the old baseline, which is itself left unchanged.
std::optional<Baseline> Baseline::moved(const Baseline& old, const std::vector<Measurement>& frames,
                                        std::optional<double> lid) {
    const std::vector<Measurement> face = faceFrames(frames);
    if (face.size() < 8) return std::nullopt;
    std::optional<Baseline> fresh = learn(face, lid);
    if (!fresh || !fresh->plausible() || !concerns(face, *fresh).isEmpty()) return std::nullopt;
    // From an old distance of 60, a new one of 80 passes (0.33) and 82 does not (0.37). The
    // negated form also refuses a NaN ratio. The test is skipped when either side has no frame
    // values.
    if (old.frame && fresh->frame &&
        !(std::abs(fresh->frame->distance / old.frame->distance - 1) < 0.35))
        return std::nullopt;  // the user moved, not the camera
    if (!fresh->gaze) fresh->gaze = old.gaze;
    if (old.frame && fresh->frame) {
        // The eye ray and distance stay fresh, but the body shapes keep their old values where
        // there are any, so a slouch during relearning does not become the new reference.
        if (old.frame->neck) fresh->frame->neck = old.frame->neck;
        if (old.frame->torso) fresh->frame->torso = old.frame->torso;
    }
    // Keeps the original learning time, so relearning does not make the baseline look newer.
    fresh->learnedAt = old.learnedAt;
    // Checked again because values from the old baseline have been copied in since learn() made
    // its own check.
    if (!fresh->finite()) return std::nullopt;
    return fresh;
}

// JSON ----------------------------------------------------------------------------------------

namespace {

// An absent value writes no key, which takeOptional() reads back as absent.
void put(QJsonObject& o, const char* key, const std::optional<double>& v) {
    if (v) o.insert(key, *v);
}

// A required number; fails on a missing key, another type or a number out of range.
bool take(const QJsonObject& o, const char* key, double& out) {
    const QJsonValue v = o.value(key);
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return false;
    out = v.toDouble();
    return true;
}

// An optional number: missing or null is absent, anything else but a number fails.
bool takeOptional(const QJsonObject& o, const char* key, std::optional<double>& out) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) {
        out.reset();
        return true;
    }
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return false;
    out = v.toDouble();
    return true;
}

}  // namespace

std::optional<QJsonObject> Baseline::toJson() const {
    if (!finite()) return std::nullopt;
    QJsonObject o;
    o.insert("version", version);
    o.insert("eyeDistance", eyeDistance);
    o.insert("eyeHeight", eyeHeight);
    o.insert("eyeAngle", eyeAngle);
    put(o, "faceRatio", faceRatio);
    o.insert("faceElevation", faceElevation);
    put(o, "shoulderWidthCm", shoulderWidthCm);
    put(o, "depthGap", depthGap);
    put(o, "shoulderDepth", shoulderDepth);
    put(o, "neck", neck);
    put(o, "lateral", lateral);
    put(o, "shoulderAngle", shoulderAngle);
    put(o, "shoulderRay", shoulderRay);
    o.insert("pitch", pitch);
    put(o, "lid", lid);
    // The time is converted here and goes through records::date() in fromJson(), so the two
    // conversions must stay a pair.
    o.insert("learnedAt", toReferenceDate(learnedAt));
    if (gaze) {
        QJsonObject g{{"aperture", gaze->aperture}, {"turn", gaze->turn}};
        put(g, "pupilX", gaze->pupilX);
        put(g, "pupilY", gaze->pupilY);
        o.insert("gaze", g);
    }
    if (frame) {
        QJsonObject f{{"eyeRay", frame->eyeRay}, {"distance", frame->distance}};
        put(f, "neck", frame->neck);
        put(f, "torso", frame->torso);
        o.insert("frame", f);
    }
    return o;
}

std::optional<QByteArray> Baseline::encode() const {
    const auto o = toJson();
    if (!o) return std::nullopt;
    return QJsonDocument(*o).toJson(QJsonDocument::Compact);
}

std::optional<Baseline> Baseline::fromJson(const QJsonObject& o) {
    Baseline b;
    double version = 0;
    // JSON numbers are doubles, so the version must be whole and small enough for the cast to int:
    // 2.5 fails. A version other than the current one still parses; Store::baseline() turns it
    // down.
    if (!take(o, "version", version) || version != std::trunc(version) || std::abs(version) > 1e9)
        return std::nullopt;
    b.version = static_cast<int>(version);
    double learned = 0;
    if (!take(o, "eyeDistance", b.eyeDistance) || !take(o, "eyeHeight", b.eyeHeight) ||
        !take(o, "eyeAngle", b.eyeAngle) || !takeOptional(o, "faceRatio", b.faceRatio) ||
        !take(o, "faceElevation", b.faceElevation) ||
        !takeOptional(o, "shoulderWidthCm", b.shoulderWidthCm) ||
        !takeOptional(o, "depthGap", b.depthGap) ||
        !takeOptional(o, "shoulderDepth", b.shoulderDepth) || !takeOptional(o, "neck", b.neck) ||
        !takeOptional(o, "lateral", b.lateral) ||
        !takeOptional(o, "shoulderAngle", b.shoulderAngle) ||
        !takeOptional(o, "shoulderRay", b.shoulderRay) || !take(o, "pitch", b.pitch) ||
        !takeOptional(o, "lid", b.lid) || !take(o, "learnedAt", learned))
        return std::nullopt;
    const auto learnedAt = records::date(QJsonValue(learned));
    if (!learnedAt) return std::nullopt;
    b.learnedAt = *learnedAt;

    // A missing or null gaze is fine, but one of another type or with a bad field rejects the
    // whole record instead of being dropped. The frame below follows the same rule.
    const QJsonValue g = o.value("gaze");
    if (g.isObject()) {
        const QJsonObject go = g.toObject();
        Gaze gz;
        if (!take(go, "aperture", gz.aperture) || !takeOptional(go, "pupilX", gz.pupilX) ||
            !takeOptional(go, "pupilY", gz.pupilY) || !take(go, "turn", gz.turn))
            return std::nullopt;
        b.gaze = gz;
    } else if (!g.isUndefined() && !g.isNull()) {
        return std::nullopt;
    }
    const QJsonValue f = o.value("frame");
    if (f.isObject()) {
        const QJsonObject fo = f.toObject();
        Frame fr;
        if (!take(fo, "eyeRay", fr.eyeRay) || !take(fo, "distance", fr.distance) ||
            !takeOptional(fo, "neck", fr.neck) || !takeOptional(fo, "torso", fr.torso))
            return std::nullopt;
        b.frame = fr;
    } else if (!f.isUndefined() && !f.isNull()) {
        return std::nullopt;
    }
    if (!b.finite()) return std::nullopt;
    return b;
}

std::optional<Baseline> Baseline::decode(const QByteArray& data) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return fromJson(doc.object());
}

namespace Store {

std::optional<Baseline> baseline() {
    const auto data = defaults().typedData(keys::baseline);
    if (!data) return std::nullopt;
    auto b = Baseline::decode(*data);
    if (!b || b->version != Baseline::currentVersion) return std::nullopt;
    return b;
}

// Passing nullopt deletes the stored baseline and counts as success.
bool setBaseline(const std::optional<Baseline>& base) {
    if (!base) {
        defaults().remove(keys::baseline);
        return true;
    }
    const auto data = base->encode();
    if (!data) return false;  // keep what is stored rather than lose it
    // A key that exists while baseline() gives nothing holds a record that is unreadable or of
    // another version. It has to be put aside before set() writes over it.
    if (defaults().contains(keys::baseline) && !baseline()) defaults().keepUnreadable(keys::baseline);
    return defaults().set(keys::baseline, *data);
}

}  // namespace Store

}  // namespace sv
