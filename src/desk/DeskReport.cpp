/*
 * Judges one desk setup and works out how to improve it. The constructor measures the setup
 * through DeskGeometry, turns the measurements into checks with a status, a value text and a hint,
 * then walks a working copy of the setup through corrections that fill the tips and end as the
 * target. Corrections build on one another: later ones measure the copy as earlier ones left it,
 * so their order matters. The small accessors only read the finished checks, for a mean score, an
 * overall verdict or a lookup by id.
 */
#include "desk/DeskReport.h"

#include "desk/DeskGeometry.h"
#include "system/Math.h"
#include "ui/Theme.h"

#include <cmath>

namespace sv {

using desk::num;

// Maps the status to the weight that DeskReport::score averages. The return after the switch
// covers a value outside the three cases, which counts as bad.
double DeskCheck::score() const {
    switch (status) {
        case Status::good:
            return 1.0;
        case Status::warn:
            return 0.5;
        case Status::bad:
            return 0.0;
    }
    return 0.0;
}

QColor DeskCheck::tint(Status s) {
    switch (s) {
        case Status::good:
            return Theme::green();
        case Status::warn:
            return Theme::orange();
        case Status::bad:
            return Theme::red();
    }
    return Theme::green();
}

QColor DeskCheck::tint() const { return tint(status); }

// The mean of the check scores, from 0 to 1. Kinds differ in how many checks they get, so the sum
// is divided by the actual count: good, good, warn and bad give 2.5 / 4 = 0.625. The early return
// avoids dividing by zero.
double DeskReport::score() const {
    if (checks.empty()) return 0;
    double sum = 0;
    for (const auto& c : checks) sum += c.score();
    return sum / double(checks.size());
}

// An empty list passes and returns true, although score() gives 0 for the same report.
bool DeskReport::allGood() const {
    for (const auto& c : checks)
        if (c.status != DeskCheck::Status::good) return false;
    return true;
}

// Returns nullopt when this setup got no such check: feet, back and turn are added only for some
// kinds, so callers must not expect those ids to be present.
std::optional<DeskCheck::Status> DeskReport::status(const QString& id) const {
    for (const auto& c : checks)
        if (c.id == id) return c.status;
    return std::nullopt;
}

namespace {

using Status = DeskCheck::Status;

// good inside [goodLo, goodHi], bad outside [badLo, badHi], warn between. A value that is not
// finite is judged bad rather than good.
Status band(double v, double goodLo, double goodHi, double badLo, double badHi) {
    // Must come first: NaN fails all the comparisons below and would otherwise fall through to
    // warn.
    if (!std::isfinite(v)) return Status::bad;
    if (v >= goodLo && v <= goodHi) return Status::good;
    if (v < badLo || v > badHi) return Status::bad;
    return Status::warn;
}

// Rounds to whole units, with halves going away from zero, and hands a non-finite value back
// unchanged.
double whole(double v) { return std::isfinite(v) ? std::round(v) : v; }

}  // namespace

// Checks and tips both measure from the upright() copy u, not from s itself. It stays constant
// throughout, so it is also the baseline that the tips' differences are counted from.
DeskReport::DeskReport(const DeskSetup& s) {
    const DeskSetup u = s.upright();
    const DeskGeometry g(u);
    const DeskKind k = u.kind;
    const bool vertical = !desk::usesLaptop(k) && u.shape == ScreenShape::vertical;
    const bool laptopScreen = desk::usesLaptop(k);

    // 1. Screen height.
    {
        // Positive when the screen's top edge is below the eye, since y grows upwards. A vertical
        // screen may rise further above the eye: d = -8 is good there but bad otherwise, being
        // under -6.
        const double d = g.eye.y - g.screenTop.y;
        const double lo = vertical ? -10 : -2;
        DeskCheck c{"height",
                    "arrow.up.and.down",
                    QStringLiteral("화면 높이"),
                    {},
                    {},
                    band(d, lo, 8, vertical ? -15 : -6, 15)};
        c.value = d >= 0 ? QStringLiteral("위끝이 눈보다 ") + num(d) + QStringLiteral("센티 아래")
                         : QStringLiteral("위끝이 눈보다 ") + num(-d) + QStringLiteral("센티 위");
        // The status has already ruled out the good range, so d <= 8 here can only mean the screen
        // is too high. The hints of the other checks use the same shortcut with their own good
        // limit.
        c.hint = c.status == Status::good ? QStringLiteral("고개를 숙이지 않고 볼 수 있어요")
                 : d <= 8 ? QStringLiteral("화면이 높아 고개를 젖히게 돼요")
                          : QStringLiteral("화면이 낮아 고개를 숙이게 돼요");
        checks.push_back(c);
    }
    // 2. Gaze angle.
    {
        const double a = g.gazeDown();
        DeskCheck c{"gaze", "eye", QStringLiteral("보는 각도"),
                    {},     {},    band(a, vertical ? 3 : 8, 22, -2, 30)};
        c.value = QStringLiteral("아래로 ") + num(a) + QStringLiteral("도");
        c.hint = c.status == Status::good ? QStringLiteral("눈만 살짝 내리면 돼요")
                 : a <= 22                ? QStringLiteral("너무 올려다봐요")
                                          : QStringLiteral("너무 내려다봐요");
        checks.push_back(c);
    }
    // 3. Screen distance.
    {
        const double r = g.reach(), i = g.idealReach();
        // Judges the difference from the ideal reach, not the distance itself, with more room on
        // the far side. For an ideal of 60, a reach of 50 gives -10 and is good, 40 gives -20 and
        // warns, and 35 gives -25 and is bad.
        DeskCheck c{"distance", "arrow.left.and.right",       QStringLiteral("화면 거리"), {},
                    {},         band(r - i, -14, 16, -22, 26)};
        c.value = num(r) + QStringLiteral("센티");
        c.hint = c.status == Status::good ? QStringLiteral("팔을 뻗으면 닿을 만해요")
                 : r >= i ? QStringLiteral("화면이 멀어 몸을 내밀게 돼요")
                          : QStringLiteral("화면이 너무 가까워요");
        checks.push_back(c);
    }
    // 4. Screen tilt.
    {
        const double c0 = g.currentTilt(), f = g.faceTilt();
        // The band gets the size of the error only, so the hint has to compare c0 with f again to
        // tell too upright from too far back. A tilt of 10 against 18 is off by 8: a warning, with
        // the too-upright hint.
        const double off = std::abs(c0 - f);
        DeskCheck c{"tilt",
                    laptopScreen ? "laptopcomputer" : "display",
                    QStringLiteral("화면 기울기"),
                    {},
                    {},
                    band(off, 0, 5, 0, 12)};
        c.value = (laptopScreen ? QStringLiteral("덮개 ") : QStringLiteral("뒤로 ")) + num(c0) +
                  QStringLiteral("도 · 추천 ") + num(f) + QStringLiteral("도");
        c.hint = c.status == Status::good ? QStringLiteral("화면이 시선과 마주 봐요")
                 : c0 <= f ? QStringLiteral("너무 세워 빛이 반사되고 글자가 찌그러져 보여요")
                           : QStringLiteral("너무 젖혀 화면 위끝이 내려가요");
        checks.push_back(c);
    }
    // 5. Arm height.
    {
        // Positive when the keyboard is above the elbow. The limits -6 and 3 return in the arm
        // correction below and need to change together with it.
        const double e = g.elbowGap();
        DeskCheck c{"arm", "hand.raised.fill",    QStringLiteral("팔 높이"), {},
                    {},    band(e, -6, 3, -12, 7)};
        c.value =
            e >= 0 ? QStringLiteral("키보드가 팔꿈치보다 ") + num(e) + QStringLiteral("센티 위")
                   : QStringLiteral("키보드가 팔꿈치보다 ") + num(-e) + QStringLiteral("센티 아래");
        c.hint = c.status == Status::good ? QStringLiteral("어깨 힘을 빼고 칠 수 있어요")
                 : e <= 3 ? QStringLiteral("손목이 꺾이고 몸이 숙여져요")
                          : QStringLiteral("어깨가 올라가요");
        checks.push_back(c);
    }
    // 6. Feet.
    if (desk::chair(k)) {
        const double v = g.feetDangle;
        DeskCheck c{"feet", "shoeprints.fill", QStringLiteral("발"), {}, {}, band(v, -4, 2, -8, 6)};
        // Uses the band's good limits, 2 and -4, so the text says the feet rest well exactly when
        // the check is good. A positive value means hanging feet, a negative one raised knees.
        if (v > 2)
            c.value = QStringLiteral("발이 ") + num(v) + QStringLiteral("센티 떠요");
        else if (v < -4)
            c.value = QStringLiteral("무릎이 ") + num(-v) + QStringLiteral("센티 올라와요");
        else
            c.value = u.feetMode() == Feet::footrest ? QStringLiteral("발받침에 편히 닿아요")
                                                     : QStringLiteral("발이 바닥에 닿아요");
        c.hint = c.status == Status::good ? QStringLiteral("허벅지가 의자에 고르게 닿아요")
                 : v > 2 ? QStringLiteral("허벅지 뒤가 눌려 다리가 저려요")
                         : QStringLiteral("엉덩이에 무게가 몰려요");
        checks.push_back(c);
    }
    // 7. Back.
    if (k != DeskKind::standing) {
        const double b = u.recline;
        DeskCheck c{"back", "figure.seated.side", QStringLiteral("등 기울기"), {},
                    {},     band(b, 0, 12, 0, 22)};
        c.value = b >= 1 ? QStringLiteral("뒤로 ") + num(b) + QStringLiteral("도")
                         : QStringLiteral("곧게 앉음");
        c.hint = c.status == Status::good ? QStringLiteral("등받이에 살짝 기대면 허리가 편해요")
                                          : QStringLiteral("너무 기대면 고개만 앞으로 빠져요");
        checks.push_back(c);
    }
    // 8. Turn.
    if (desk::lateral(k)) {
        // Values under 1 read as straight ahead in the text, while the band still judges the exact
        // number.
        const double t = g.turn();
        DeskCheck c{"turn", "arrow.left.arrow.right", QStringLiteral("정면 맞추기"), {},
                    {},     band(t, 0, 10, 0, 20)};
        c.value = t >= 1 ? QStringLiteral("옆으로 ") + num(t) + QStringLiteral("도")
                         : QStringLiteral("정면");
        c.hint = c.status == Status::good ? QStringLiteral("고개를 돌리지 않아도 돼요")
                                          : QStringLiteral("고개를 오래 돌리고 있게 돼요");
        checks.push_back(c);
    }

    // Tips and the recommended setup.
    DeskSetup t = u;
    // How far the elbow must rise to sit 1 above the keyboard; negative means it must come down.
    // It captures t by reference and builds a new geometry, so a call after an edit measures the
    // edited setup.
    const auto delta = [&] {
        const DeskGeometry gt(t);
        return (gt.keyboard.y + 1) - gt.elbowRest.y;
    };
    // 1. Back.
    if (k != DeskKind::standing && u.recline > 12) {
        // Done before the arm step, which measures the elbow with the corrected back. Any recline
        // over 12, the good limit of the back check, becomes 8.
        t.recline = 8;
        tips.push_back(QStringLiteral("등을 너무 기대지 말고 허리 뒤에 쿠션을 받쳐요"));
    }
    // 2. Arm.
    {
        const double e = DeskGeometry(t).elbowGap();
        if (e < -6 || e > 3) {
            if (desk::adjustableSeat(k)) {
                // Two passes: the first moves the seat by the measured gap, the second measures
                // again from there, corrects what is left and only then rounds. Both clamp to 38
                // to 65, so the seat may stop short of the elbow height.
                t.seat = clamp(t.seat + delta(), 38, 65);
                t.seat = whole(clamp(t.seat + delta(), 38, 65));
                const double change = std::abs(t.seat - u.seat);
                if (change >= 2)
                    tips.push_back(QStringLiteral("의자를 ") + num(change) +
                                   (t.seat > u.seat ? QStringLiteral("센티 올려요")
                                                    : QStringLiteral("센티 내려요")));
                // The seat has reached its upper limit and the keyboard is still too high, so
                // raising the chair can't solve it and the advice turns to the desk.
                if (t.seat >= 65 && delta() > 3)
                    tips.push_back(
                        QStringLiteral("책상이 높아요. 키보드 받침을 달거나 낮은 책상을 권해요"));
            } else if (k == DeskKind::standing) {
                // The sign is reversed from the seat's: here the keyboard moves instead of the
                // body. With the desk at 110 and a delta of 6 it goes to 104, and the tip says to
                // lower it by 6.
                t.desk = whole(clamp(t.desk - delta(), 70, 130));
                const double change = std::abs(t.desk - u.desk);
                if (change >= 2)
                    tips.push_back(QStringLiteral("책상을 ") + num(change) +
                                   (t.desk > u.desk ? QStringLiteral("센티 올려요")
                                                    : QStringLiteral("센티 내려요")));
            } else if (k == DeskKind::cafe) {
                t.cushion = whole(clamp(t.cushion + delta(), 0, 10));
                if (std::abs(t.cushion - u.cushion) >= 2)
                    tips.push_back(t.cushion < u.cushion
                                       ? QStringLiteral("방석을 빼요")
                                       : QStringLiteral("방석이나 접은 겉옷을 ") + num(t.cushion) +
                                             QStringLiteral("센티 깔아요"));
            } else if (k == DeskKind::sofa) {
                // On the sofa the stand is lowered or raised to bring the keyboard to the elbow,
                // so delta is subtracted as for the standing desk.
                t.stand = whole(clamp(t.stand - delta(), 0, 25));
                if (std::abs(t.stand - u.stand) >= 2)
                    tips.push_back(
                        t.stand < u.stand
                            ? QStringLiteral("무릎 위 받침을 낮춰요")
                            : QStringLiteral("무릎 위에 쿠션을 ") + num(t.stand) +
                                  QStringLiteral("센티 올려 키보드를 팔꿈치 높이에 맞춰요"));
            }
        }
    }
    // 3. Feet, with the leg length of the judged setup.
    if (desk::chair(k)) {
        const DeskGeometry f(t, g.legReach);
        if (f.feetDangle < -4 || f.feetDangle > 2) {
            // The height left between the feet and the floor once the seat and cushion have been
            // corrected. A seat of 52 with no cushion and a leg reach of 45 needs a footrest of 7;
            // a seat lower than the leg reach needs none.
            const double need = whole(std::max(0.0, t.seat + t.cushion - g.legReach));
            // Compares with where the feet rest in the judged setup, so a footrest that is already
            // within 2 of the need brings no tip.
            if (std::abs(need - g.footY) >= 2)
                tips.push_back(need == 0 ? QStringLiteral("발받침을 치워요")
                                         : QStringLiteral("발 아래에 ") + num(need) +
                                               QStringLiteral("센티 발받침을 놓아요"));
            t.footrest = need;
            t.feet = need > 0.5 ? Feet::footrest : Feet::floor;
        }
    }
    // 4. Screen height.
    {
        const DeskGeometry gt(t);
        const double d = gt.eye.y - gt.screenTop.y;
        const double lo = vertical ? -10 : -2;
        if (d < lo || d > 8) {
            const double aim = vertical ? -4 : 3;
            // The lift that puts the top edge 3 below the eye, or 4 above it for a vertical
            // screen. A top 20 below the eye needs 20 - 3 = 17; one 7 above it gives -7 - 3 = -10,
            // so the screen goes down.
            const double rise = (gt.eye.y - aim) - gt.screenTop.y;
            // These kinds leave t unchanged, as the advice is a different kind of setup, passed on
            // in suggest. With an aim of 3, a rise over 8 means the top is more than 11 below the
            // eye; anything less gets no tip.
            if (k == DeskKind::laptop || k == DeskKind::cafe || k == DeskKind::sofa) {
                if (rise > 8) {
                    suggest = DeskKind::laptopStand;
                    tips.push_back(
                        k == DeskKind::sofa
                            ? QStringLiteral("소파에서는 화면을 눈높이로 올릴 수 없어요. 오래 쓸 "
                                             "때는 책상에서 거치대를 써요")
                            : QStringLiteral(
                                  "노트북만으로는 팔과 눈높이를 같이 맞출 수 없어요. 거치대로 ") +
                                  num(rise) + QStringLiteral("센티 올리고 키보드를 따로 써요"));
                }
            } else {
                t.stand = whole(clamp(t.stand + rise, 0, 45));
                const double change = std::abs(t.stand - u.stand);
                if (change >= 2)
                    tips.push_back((k == DeskKind::laptopStand ? QStringLiteral("거치대를 ")
                                                               : QStringLiteral("모니터를 ")) +
                                   num(change) +
                                   (t.stand > u.stand ? QStringLiteral("센티 높여요")
                                                      : QStringLiteral("센티 낮춰요")));
            }
        }
    }
    // 5. Distance.
    {
        const DeskGeometry gt(t);
        // Runs opposite to the distance check, as ideal minus actual, so the good limits -14 and
        // 16 appear here as 14 and -16. Positive means the screen is too close.
        const double m = gt.idealReach() - gt.reach();
        if (m > 14 || m < -16) {
            if (k == DeskKind::laptop || k == DeskKind::cafe) {
                // Here the person moves rather than the screen: a gap of 10 with m = 18 becomes
                // 28, and the tip says to move the chair back by 18.
                t.gap = whole(clamp(t.gap + m, 4, 35));
                const double change = std::abs(t.gap - u.gap);
                if (change >= 3)
                    tips.push_back(QStringLiteral("의자를 ") + num(change) +
                                   (t.gap < u.gap ? QStringLiteral("센티 당겨 앉아요")
                                                  : QStringLiteral("센티 뒤로 빼요")));
            } else if (k != DeskKind::sofa) {
                t.depth = k == DeskKind::laptopStand ? whole(clamp(t.depth + m, 28, 70))
                                                     : whole(clamp(t.depth + m, 35, 95));
                const double change = std::abs(t.depth - u.depth);
                if (change >= 3)
                    tips.push_back(QStringLiteral("화면을 ") + num(change) +
                                   (t.depth < u.depth ? QStringLiteral("센티 앞으로 당겨요")
                                                      : QStringLiteral("센티 더 뒤로 놓아요")));
            }
        }
    }
    // 6. Screen angle.
    {
        // Comes after the height and distance steps because the fitting tilt is measured on the
        // setup they leave. The face tilt is rounded first, so the number compared is the one
        // stored in the target.
        const DeskGeometry gt(t);
        const double f = whole(gt.faceTilt());
        const double c = gt.currentTilt();
        if (std::abs(c - f) > 5) {
            if (laptopScreen) {
                tips.push_back(
                    QStringLiteral("화면을 ") + num(std::abs(u.lid - f)) +
                    (f <= u.lid ? QStringLiteral("도 세워요") : QStringLiteral("도 더 젖혀요")));
                t.lid = f;
            } else {
                tips.push_back(
                    QStringLiteral("모니터를 ") + num(std::abs(u.tilt - f)) +
                    (f <= u.tilt ? QStringLiteral("도 세워요") : QStringLiteral("도 더 젖혀요")));
                t.tilt = f;
            }
        }
    }
    // 7. Turn.
    if (desk::lateral(k) && DeskGeometry(t).turn() > 10) {
        if (k == DeskKind::dualMonitor) {
            // Shifts the pair so that the main panel's middle faces the body, counting half a
            // panel plus 0.5. A primary of 1 with panels 60 wide gives -30.5, rounded to -31; a
            // primary of 0 gives no shift and leaves the seam in front.
            t.offset = whole(-(u.primary * (u.panelWidth() / 2 + 0.5)));
            tips.push_back(u.primary == 0
                               ? QStringLiteral("두 모니터 사이 이음새를 몸 정면에 두어요")
                               : QStringLiteral("주로 보는 모니터를 몸 정면으로 옮겨요"));
        } else {
            t.offset = 0;
            tips.push_back(QStringLiteral("모니터를 몸 정면으로 옮기고 노트북은 옆에 두어요"));
        }
    }
    // The result is not judged again here. Limits may have stopped a correction early, so a report
    // built from the target can still hold checks that are not good.
    target = t;
}

}  // namespace sv
