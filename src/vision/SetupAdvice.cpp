/*
 * Turns one camera frame and an optional lid angle into a short list of sitting and screen tips in
 * Korean. make() runs measure(), which converts pixels into centimetres and degrees, and hands the
 * result to build(), which compares the quantities with fixed comfort ranges and words the tips.
 * The two halves share nothing but Quantities, whose optional fields say how much could be
 * measured; without a lid angle the affected tips fall back to general wording.
 */
#include "vision/SetupAdvice.h"

#include "vision/Geometry.h"

#include <cmath>

namespace sv {

QString SetupAdvice::title(Mode mode) {
    return mode == Mode::laptop ? QStringLiteral("노트북만") : QStringLiteral("거치대·외장 키보드");
}

std::optional<SetupAdvice::Mode> SetupAdvice::modeFromRaw(long long raw) {
    if (raw == 0) return Mode::laptop;
    if (raw == 1) return Mode::stand;
    return std::nullopt;
}

// Items marked info or unknown do not count against the result, and an empty list passes.
bool SetupAdvice::allGood() const {
    for (const Item& i : items)
        if (i.status == Status::adjust) return false;
    return true;
}

double SetupAdvice::displayHeightCm() { return Display::builtInHeightCm(Display::screens()); }

std::optional<SetupAdvice> SetupAdvice::make(const Measurement& m, std::optional<double> lid,
                                             Mode mode) {
    return make(m, lid, mode, displayHeightCm());
}

namespace {

using Status = SetupAdvice::Status;
using Item = SetupAdvice::Item;

QString heightValue(double E) {
    if (E >= 0) return "눈이 화면 위끝보다 " + wholeText(E) + "센티 위";
    return "화면 위끝이 눈보다 " + wholeText(-E) + "센티 위";
}

// Good runs from 48 to 78 cm, both ends included. The advised move aims inside that range, not at
// its edge: at 40 cm it says 15 back, to 55; at 90 cm it says 25 closer, to 65.
Item distanceItem(double dist, std::optional<int> step) {
    Item it{
        "distance", step,        "arrow.left.and.right", "화면과의 거리", wholeText(dist) + "센티",
        {},         Status::good};
    if (dist < 48) {
        it.instruction = "약 " + wholeText(55 - dist) + "센티 뒤로 앉아요";
        it.status = Status::adjust;
    } else if (dist > 78) {
        it.instruction = "약 " + wholeText(dist - 65) + "센티 가까이 앉아요";
        it.status = Status::adjust;
    } else {
        it.instruction = "팔을 뻗으면 닿을 만한 거리예요";
    }
    return it;
}

bool allFinite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

std::optional<SetupAdvice> SetupAdvice::make(const Measurement& m, std::optional<double> lid,
                                             Mode mode, double dh) {
    const auto q = measure(m, lid, dh);
    if (!q) return std::nullopt;
    return build(*q, mode);
}

std::optional<SetupAdvice::Quantities> SetupAdvice::measure(const Measurement& m,
                                                            std::optional<double> lid, double dh) {
    if (!m.readable() || !std::isfinite(dh)) return std::nullopt;
    const double W = m.size.width();
    const double H = m.size.height();
    const double f = Optics::focal(m.size);
    const QPointF em = m.eyeMid();
    // Depth by similar triangles: an eye distance of Optics::ipdCm spans fewer pixels the farther
    // away it is. A turned head narrows the span too, and dividing by the cosine of yaw undoes
    // that; the cap at 0.6 limits this correction to about 1.2 times.
    const double Z = f * Optics::ipdCm / (m.eyeSpan() / std::cos(std::min(std::abs(m.yaw), 0.6)));
    // The camera sits 0.4 cm above the display's top edge, the centre dh/2 below that edge.
    const double C = dh * 0.5 + (em.y() - H * 0.5) * Z / f + 0.4;
    const double X = (em.x() - W * 0.5) * Z / f;
    Quantities q;
    // With dh = 20, the eyes at the picture's centre and Z = 60, C is 10.4, the angle about 9.8
    // degrees and the distance about 60.9 cm.
    q.sightAngle = deg(std::atan2(C, Z));
    q.distance = std::sqrt(X * X + C * C + Z * Z);
    if (!allFinite({q.sightAngle, q.distance})) return std::nullopt;
    if (!lid || !std::isfinite(*lid)) return q;

    const double L = *lid;
    const Body3D body(m, std::nullopt, L - 90);
    const double E = body.eye.y;
    // The camera sits (dh + 2)·sin L above the hinge, the hinge 1.2 cm above the desk.
    const double D = E + 1.2 + (dh + 2) * std::sin(rad(L));
    // A height that is not finite rejects the whole frame, while a bad elbow gap further down only
    // leaves that one field empty.
    if (!allFinite({E, D})) return std::nullopt;
    q.lid = L;
    q.eyeAboveTop = E;
    q.eyeAboveDesk = D;
    if (body.shoulder) {
        // Eye-to-shoulder height plus 31 cm of hanging upper arm.
        const double K = E - body.shoulder->y + 31;
        // Both terms are measured down from the eyes: elbows at 56 cm and a desk at 50 cm give 6,
        // so the elbows are 6 cm too low.
        if (std::isfinite(K - D)) q.elbowGap = K - D;
    }
    return q;
}

SetupAdvice SetupAdvice::build(const Quantities& q, Mode mode) {
    // Lid, E and D are used as one set; if one is missing, the zeros filled in below are never
    // shown as measurements.
    const bool hasLid = q.lid.has_value() && q.eyeAboveTop && q.eyeAboveDesk;
    const double L = q.lid.value_or(0);
    const double A = q.sightAngle;
    const double dist = q.distance;
    const double E = q.eyeAboveTop.value_or(0);
    const double D = q.eyeAboveDesk.value_or(0);
    const bool hasGap = hasLid && q.elbowGap.has_value();
    const double gap = q.elbowGap.value_or(0);

    SetupAdvice out;
    if (mode == Mode::laptop) {
        Item chair{"chair", 1, "chair.fill", "의자 높이", "—", {}, Status::unknown};
        if (!hasLid) {
            chair.instruction = "덮개 각도 센서가 없어 잴 수 없어요 · 팔꿈치를 책상 높이에 맞춰요";
        } else if (!hasGap) {
            chair.instruction = "어깨가 화면에 보이면 계산돼요";
        } else {
            chair.value = "책상 위 눈높이 " + wholeText(D) + "센티";
            if (std::abs(gap) <= 4) {
                chair.instruction = "팔꿈치가 책상·키보드 높이와 맞아요";
                chair.status = Status::good;
            } else if (gap > 4) {
                chair.instruction =
                    "의자를 약 " + wholeText(gap) + "센티 올려 팔꿈치를 책상 높이에 맞춰요";
                chair.status = Status::adjust;
            } else {
                chair.instruction =
                    "의자를 약 " + wholeText(-gap) + "센티 내려 팔꿈치를 책상 높이에 맞춰요";
                chair.status = Status::adjust;
            }
        }
        out.items.push_back(chair);

        Item angle{"angle", 2, "laptopcomputer", "화면 각도", {}, {}, Status::info};
        if (!hasLid) {
            angle.value = "100~110도";
            angle.instruction = "덮개를 수직에서 살짝만 젖혀요 · 너무 젖히면 고개를 숙이게 돼요";
        } else {
            // The screen is squared to the line of sight but held between 102 and 110 degrees. L =
            // 100 with A = 10 asks for 110, so open by 10; L = 120 with A = -5 asks for 115, is
            // held at 110, so close by 10.
            const double R = 90 + clamp(L - 90 + A, 12, 20);
            const double delta = R - L;
            angle.value = "지금 " + wholeText(L) + "도 · 추천 " + wholeText(R) + "도";
            if (std::abs(delta) <= 4) {
                angle.instruction = "고개를 숙이지 않고 보기 좋은 각도예요";
                angle.status = Status::good;
            } else if (delta > 4) {
                angle.instruction = "화면을 " + wholeText(delta) + "도 더 젖혀요";
                angle.status = Status::adjust;
            } else {
                angle.instruction = "화면을 " + wholeText(-delta) +
                                    "도 세워요 · 더 젖히면 화면 위끝이 내려가 고개를 숙이게 돼요";
                angle.status = Status::adjust;
            }
        }
        out.items.push_back(angle);
        out.items.push_back(distanceItem(dist, 3));

        if (hasLid) {
            Item note{"height",       std::nullopt, "info.circle", "화면 높이",
                      heightValue(E), {},           Status::info};
            note.instruction = E <= 6 ? QStringLiteral("화면 위끝이 눈높이 근처예요")
                                      : QStringLiteral(
                                            "노트북만 쓰면 팔 높이와 눈높이를 함께 맞출 수 없어요. "
                                            "팔을 먼저 지키고, 목이 불편하면 거치대와 외장 "
                                            "키보드를 써 보세요");
            out.items.push_back(note);
        }
        return out;
    }

    out.items.push_back({"chair", 1, "chair.fill", "의자 높이", "키보드 기준",
                         "팔꿈치가 외장 키보드 높이에 오게 의자를 맞춰요", Status::info});

    Item height{"height",       2,   "arrow.up.and.down",
                "화면 높이",    "—", "화면 위끝을 눈높이에 맞춰요",
                Status::unknown};
    if (hasLid) {
        height.value = heightValue(E);
        // Raising the stand lowers E by the same amount. E = 8 asks for 6 up and leaves 2; E = -4
        // asks for 5 down and leaves 1. Both land inside the good range.
        if (E >= -1 && E <= 5) {
            height.instruction = "화면 위끝이 눈높이와 맞아요";
            height.status = Status::good;
        } else if (E > 5) {
            height.instruction = "거치대를 약 " + wholeText(E - 2) + "센티 높여요";
            height.status = Status::adjust;
        } else {
            height.instruction = "거치대를 약 " + wholeText(1 - E) + "센티 낮춰요";
            height.status = Status::adjust;
        }
    }
    out.items.push_back(height);

    Item angle{"angle", 3, "laptopcomputer", "화면 각도", {}, {}, Status::good};
    double delta = A;
    if (hasLid) {
        // The advised opening stops at 120 degrees: L = 110 with A = 14 would need 124, so delta
        // becomes 10. The floor of 0 keeps this cap from turning into advice to close the lid.
        if (L + A > 120) delta = std::max(120 - L, 0.0);
        angle.value = "지금 " + wholeText(L) + "도 · 추천 " + wholeText(L + delta) + "도";
    } else {
        angle.value = wholeText(std::abs(A)) + "도 차이";
    }
    if (std::abs(delta) <= 5) {
        angle.instruction = "화면이 시선과 직각이에요";
    } else if (delta > 5) {
        angle.instruction = "화면을 " + wholeText(delta) + "도 더 젖혀요";
        angle.status = Status::adjust;
    } else {
        angle.instruction = "화면을 " + wholeText(-delta) + "도 세워요";
        angle.status = Status::adjust;
    }
    out.items.push_back(angle);
    out.items.push_back(distanceItem(dist, 4));
    return out;
}

}  // namespace sv
