/*
 * Turns a stretch's target length into whole motion cycles and picks the routine that fits a
 * person's posture record. Issue weights go into routine(), which scores the whole table from
 * all(), sorts it and copies out the best entries; reasons() ranks the same weights and turns the
 * top ones into sentences. Both need the same map, or the sentences won't match the chosen
 * stretches. The timing methods all build on reps(), so the shown and total lengths follow the
 * real motion and not the target.
 */
#include "coach/Stretch.h"

#include <algorithm>
#include <cmath>

namespace sv::coach {

using namespace Qt::StringLiterals;

const std::vector<BodyArea>& allAreas() {
    // This order is also the order of the filter chips, and StretchPage::choose() indexes into it.
    // An area left out here gets no chip and can't be found by areaFromRaw().
    static const std::vector<BodyArea> areas{BodyArea::neck,  BodyArea::shoulder, BodyArea::back,
                                             BodyArea::chest, BodyArea::waist,    BodyArea::eyes,
                                             BodyArea::wrist};
    return areas;
}

QString rawValue(BodyArea area) {
    switch (area) {
        case BodyArea::neck:
            return u"목"_s;
        case BodyArea::shoulder:
            return u"어깨"_s;
        case BodyArea::back:
            return u"등"_s;
        case BodyArea::chest:
            return u"가슴"_s;
        case BodyArea::waist:
            return u"옆구리"_s;
        case BodyArea::eyes:
            return u"눈"_s;
        case BodyArea::wrist:
            return u"손목"_s;
    }
    return {};
}

std::optional<BodyArea> areaFromRaw(const QString& text) {
    // Reverses rawValue() by comparing labels, so the match is exact and an unknown text gives
    // nullopt.
    for (BodyArea a : allAreas())
        if (rawValue(a) == text) return a;
    return std::nullopt;
}

long long rounded(double x) { return std::llround(x); }

const Motion& Stretch::motionFor(Side side) const {
    if (side == Side::right) return motion;
    // Mirrors on the first request for the left side and keeps the result. The returned reference
    // lives inside this object, and a later change to motion would not reach the kept copy.
    if (!mirrored_) mirrored_ = motion.mirrored();
    return *mirrored_;
}

int Stretch::reps() const {
    const double d = motion.duration();
    // Written as a negation so that NaN is caught along with zero and negative lengths, before the
    // division.
    if (!(d > 0)) return 1;
    // A 30 s target with a 7.6 s cycle gives 3.95, so 4 cycles and a real length of 30.4 s.
    return int(std::max<long long>(1, rounded(seconds / d)));
}

double Stretch::duration() const { return motion.duration() * reps(); }

int Stretch::shownSeconds() const { return int(rounded(duration())); }

// For a 30.4 s side this gives 61, where doubling the shown 30 would give 60.
int Stretch::totalSeconds() const { return int(rounded(sides ? duration() * 2 : duration())); }

namespace StretchLibrary {

const Stretch* find(const QString& id) {
    for (const Stretch& s : all())
        if (s.id == id) return &s;
    return nullptr;
}

std::vector<Stretch> routine(const std::map<IssueKind, double>& weights, int count) {
    std::vector<Stretch> out;
    if (count <= 0) return out;
    // Starting scores decide the routine when there are no weights: the default four are then
    // chinTuck, chest, neckSide and catCow.
    auto base = [](const QString& id) {
        if (id == QLatin1String("chinTuck")) return 0.9;
        if (id == QLatin1String("chest")) return 0.8;
        if (id == QLatin1String("neckSide")) return 0.7;
        if (id == QLatin1String("catCow")) return 0.6;
        if (id == QLatin1String("eyes")) return 0.5;
        return 0.3;
    };
    std::vector<std::pair<const Stretch*, double>> scored;
    for (const Stretch& s : all()) {
        double score = base(s.id);
        for (IssueKind k : s.helps) {
            auto it = weights.find(k);
            if (it != weights.end()) score += it->second;
        }
        scored.push_back({&s, score});
    }
    // The stable sort leaves equal scores in catalogue order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::map<BodyArea, int> perArea;
    for (const auto& [s, score] : scored) {
        // A weight of 0.5 on forwardHead alone ranks chinTuck, chest and neckSide first. The other
        // neck stretches are then passed over because neck already has two, and squeeze takes the
        // fourth place. The cap also limits the table to ten picks, however large count is.
        if (int(out.size()) >= count || perArea[s->area] >= 2) continue;
        out.push_back(*s);
        ++perArea[s->area];
    }
    return out;
}

QStringList reasons(const std::map<IssueKind, double>& weights) {
    std::vector<std::pair<IssueKind, double>> pairs(weights.begin(), weights.end());
    // Equal weights keep the map's order, which is the order of IssueKind.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList out;
    for (size_t i = 0; i < pairs.size() && i < 2; ++i) {
        switch (pairs[i].first) {
            case IssueKind::forwardHead:
            case IssueKind::leaning:
                out << u"머리가 자주 앞으로 나와 목 앞뒤를 풀어요"_s;
                break;
            case IssueKind::slouch:
                out << u"등이 자주 굽어 가슴을 열고 등을 깨워요"_s;
                break;
            case IssueKind::lookingDown:
                out << u"고개를 자주 숙여 목 뒤를 늘려요"_s;
                break;
            case IssueKind::shoulderTilt:
                out << u"어깨가 자주 기울어 좌우 균형을 맞춰요"_s;
                break;
            case IssueKind::headTilt:
                out << u"고개가 자주 기울어 목 옆을 풀어요"_s;
                break;
            case IssueKind::lean:
                out << u"몸이 자주 한쪽으로 쏠려 옆구리를 늘려요"_s;
                break;
            case IssueKind::tooClose:
                out << u"화면에 자주 다가가 눈을 쉬게 해요"_s;
                break;
        }
    }
    return out;
}

QStringList ids(const std::vector<Stretch>& items) {
    QStringList out;
    for (const Stretch& s : items) out << s.id;
    return out;
}

}  // namespace StretchLibrary

}  // namespace sv::coach
