/*
 * Puts together an answer about a sore spot from the area, side, feeling and time of day, along
 * with the habits found in the posture record. answer() works in three passes: the area sets the
 * basic causes, stretches and warnings, then the feeling and the time add to them. Habits from the
 * report add causes and leave the choice of stretches alone. The label functions work in both
 * directions, since fromRaw() finds a value by comparing its label, so a reworded label also
 * changes what is accepted.
 */
#include "consult/Consult.h"

#include "consult/Habits.h"

namespace sv::Consult {

// The text is both what is shown and the key that fromRaw() matches. The empty string at the end
// is for a value outside the enum.
QString rawValue(Area a) {
    switch (a) {
        case Area::neckBack:
            return QStringLiteral("목 뒤·뒤통수");
        case Area::neckSide:
            return QStringLiteral("목 옆·어깨 위");
        case Area::blades:
            return QStringLiteral("날개뼈 사이");
        case Area::lowBack:
            return QStringLiteral("허리");
        case Area::head:
            return QStringLiteral("두통");
        case Area::eyes:
            return QStringLiteral("눈 피로");
        case Area::wrist:
            return QStringLiteral("손목·팔");
        case Area::jaw:
            return QStringLiteral("턱");
    }
    return {};
}

QString rawValue(Feeling f) {
    switch (f) {
        case Feeling::stiff:
            return QStringLiteral("뻐근하고 뭉쳐요");
        case Feeling::tingle:
            return QStringLiteral("찌릿하거나 저려요");
        case Feeling::ache:
            return QStringLiteral("쑤시고 욱신거려요");
    }
    return {};
}

QString rawValue(When w) {
    switch (w) {
        case When::sitting:
            return QStringLiteral("오래 앉아 있을 때");
        case When::morning:
            return QStringLiteral("아침에 일어날 때");
        case When::moving:
            return QStringLiteral("움직이거나 돌릴 때");
        case When::always:
            return QStringLiteral("가만히 있어도 계속");
    }
    return {};
}

// This Side has a third value for both sides or the middle, unlike the one in the coach namespace.
// answer() also compares the left and right labels with words taken from habit titles.
QString rawValue(Side s) {
    switch (s) {
        case Side::left:
            return QStringLiteral("왼쪽");
        case Side::right:
            return QStringLiteral("오른쪽");
        case Side::both:
            return QStringLiteral("양쪽·가운데");
    }
    return {};
}

// Areas where asking left or right makes sense. Of these, answer() uses the side for neckSide
// alone.
bool asksSide(Area a) {
    return a == Area::neckSide || a == Area::blades || a == Area::lowBack || a == Area::wrist;
}

// These lists must hold every value of their enum, because find() searches nothing else and a
// value left out could not be read back from its label.
template <>
const std::vector<Area>& allCases<Area>() {
    static const std::vector<Area> all{Area::neckBack, Area::neckSide, Area::blades, Area::lowBack,
                                       Area::head,     Area::eyes,     Area::wrist,  Area::jaw};
    return all;
}
template <>
const std::vector<Feeling>& allCases<Feeling>() {
    static const std::vector<Feeling> all{Feeling::stiff, Feeling::tingle, Feeling::ache};
    return all;
}
template <>
const std::vector<When>& allCases<When>() {
    static const std::vector<When> all{When::sitting, When::morning, When::moving, When::always};
    return all;
}
template <>
const std::vector<Side>& allCases<Side>() {
    static const std::vector<Side> all{Side::left, Side::right, Side::both};
    return all;
}

namespace {
// One search serves all four enums: T selects the list, and the type of its items selects the
// matching rawValue(). Matching is exact, and an unknown label gives nullopt.
template <class T>
std::optional<T> find(const QString& label) {
    for (T c : allCases<T>())
        if (rawValue(c) == label) return c;
    return std::nullopt;
}

// Returns the first habit with this id, or null if the report has none. The pointer leads into the
// report, so it must not be kept longer than the report.
const Habit* first(const HabitReport& r, const char* id) {
    for (const Habit& h : r.habits)
        if (h.id == QLatin1String(id)) return &h;
    return nullptr;
}
}  // namespace

// Public way in to the search above, one specialisation per enum, which keeps the template itself
// private to this file.
template <>
std::optional<Area> fromRaw<Area>(const QString& l) {
    return find<Area>(l);
}
template <>
std::optional<Feeling> fromRaw<Feeling>(const QString& l) {
    return find<Feeling>(l);
}
template <>
std::optional<When> fromRaw<When>(const QString& l) {
    return find<When>(l);
}
template <>
std::optional<Side> fromRaw<Side>(const QString& l) {
    return find<Side>(l);
}

Answer answer(Area area, std::optional<Side> side, Feeling feeling, When when,
              const HabitReport& report) {
    // For cases where the presence of a habit is enough; those that quote its title call first()
    // directly.
    auto has = [&](const char* id) { return first(report, id) != nullptr; };
    Answer a;
    switch (area) {
        case Area::neckBack:
            a.causes << "목 뒤와 뒤통수 아래는 머리 무게를 붙잡는 근육이 모인 곳이라, 머리가 "
                        "앞으로 나오거나 "
                        "고개를 숙일수록 쉽게 뭉쳐요.";
            // The two habits are tested separately, so a person with both gets both sentences,
            // after the general cause.
            if (has("forward"))
                a.causes << "기록을 보면 머리가 앞으로 나오는 습관이 있어요. 가장 먼저 의심되는 "
                            "원인이에요.";
            if (has("nod"))
                a.causes << "고개를 숙여 보는 습관도 보여요. 화면이 낮으면 목 뒤가 계속 늘어난 채 "
                            "버텨요.";
            // These are ids from the stretch table and must match it exactly, including case, for
            // StretchLibrary::find() to work. The same goes for the lists below.
            a.stretches = {"chinTuck", "neckFlex", "neckExt"};
            a.warnings << "팔이나 손가락까지 저리거나 힘이 빠지면 목 신경이 눌렸을 수 있어요. "
                          "정형외과·재활의학과 진료를 받아 보세요.";
            break;
        // The braces are needed because this case declares initialised variables, and C++ doesn't
        // allow a jump to a later case label past them.
        case Area::neckSide: {
            a.causes << "목 옆과 어깨 위는 한쪽으로 기울거나 어깨가 올라간 자세가 오래되면 뭉치는 "
                        "곳이에요.";
            const Habit* tilt = first(report, "tilt");
            // Comparing sides needs a tilt habit and one definite sore side. With no side given,
            // or with both, this part is skipped.
            if (tilt && side && *side != Side::both) {
                const QString W = rawValue(*side);
                // The direction is read from the wording of the habit's title: the word for right
                // means right, and any other title counts as left. A change to that wording would
                // change the result here.
                const QString T = tilt->title.contains(QStringLiteral("오른쪽"))
                                      ? QStringLiteral("오른쪽")
                                      : QStringLiteral("왼쪽");
                // Sore on the side the head tilts to means a shortened muscle; sore on the other
                // side means a stretched one. If the left hurts and the title says right, the two
                // words differ and the second sentence is used.
                if (W == T)
                    a.causes << "고개가 " + W + "으로 기우는 습관이 있어서, " + W +
                                    " 근육이 짧아진 채 굳어 뭉쳤을 가능성이 커요.";
                else
                    a.causes << "고개가 " + T + "으로 기우는 습관이 있어서, 반대편인 " + W +
                                    " 목이 늘어난 채 머리를 붙잡느라 지쳤을 가능성이 커요.";
            }
            // Doesn't depend on the side or the tilt. The habit's title opens the sentence, so it
            // has to read as a noun phrase.
            if (const Habit* shoulder = first(report, "shoulder"))
                a.causes << shoulder->title +
                                "도 보여요. 올라간 쪽 어깨 위 근육이 계속 일하고 있어요.";
            a.stretches = {"neckSide", "levator", "shrug"};
            a.tips << "마우스와 키보드를 몸 가까이 두고, 팔꿈치를 책상이나 팔걸이에 기대 어깨가 "
                      "들리지 않게 "
                      "해 보세요.";
            a.warnings << "팔로 저림이 내려가거나 손에 힘이 빠지면 진료가 필요해요.";
            break;
        }
        case Area::blades:
            a.causes
                << "날개뼈 사이는 어깨가 앞으로 말리면 늘어난 채 버티느라 뻐근해지는 곳이에요. "
                   "뭉쳤다기보다 지쳐 있는 경우가 많아요.";
            // One sentence covers both habits, so having the two of them doesn't repeat it.
            if (has("slouch") || has("forward"))
                a.causes << "기록상 등이 굽거나 머리가 앞으로 나오는 습관이 있어 잘 맞아떨어져요.";
            a.stretches = {"chest", "squeeze", "catCow"};
            a.tips << "늘어난 근육은 주무르기보다 가슴을 늘리고 등을 쓰는 운동이 더 효과적이에요.";
            a.warnings
                << "숨 쉴 때 찌르듯 아프거나 가슴 통증·식은땀이 함께 있으면 바로 진료를 받으세요.";
            break;
        case Area::lowBack:
            a.causes << "오래 앉아 있으면 허리 앞뒤 근육이 굳고, 등이 굽거나 한쪽으로 기대면 허리 "
                        "한쪽에 "
                        "부담이 몰려요.";
            if (has("slouch"))
                a.causes
                    << "등이 굽는 습관이 보여요. 골반이 뒤로 빠지면서 허리 아래가 버티고 있어요.";
            // Takes the direction from the habit's title and leaves the side the person named
            // unused.
            if (const Habit* lean = first(report, "lean"))
                a.causes << lean->title + "이 있어요. 기우는 쪽 옆구리가 짧아져 있을 수 있어요.";
            a.stretches = {"catCow", "twist", "sideBend", "reach"};
            a.tips << "엉덩이를 의자 끝까지 붙이고, 50분에 한 번은 일어나 걸어 주세요.";
            a.warnings
                << "다리로 저림이 내려가거나 힘이 빠지면, 대소변이 불편하면 바로 진료를 받으세요.";
            break;
        case Area::head:
            a.causes << "뒤통수나 관자놀이가 조이는 두통은 목 뒤·어깨 근육의 긴장과 관련이 많아요.";
            // Here forward and nod share a sentence, while close adds its own, so up to three
            // causes can appear.
            if (has("forward") || has("nod"))
                a.causes << "머리가 앞으로 나오거나 숙이는 습관이 있어 목 뒤가 긴장해 있을 "
                            "가능성이 커요.";
            if (has("close"))
                a.causes << "화면에 다가가는 습관도 있어 눈 피로가 함께 쌓였을 수 있어요.";
            a.stretches = {"chinTuck", "neckFlex", "eyes"};
            a.warnings
                << "갑자기 생긴 아주 심한 두통, 말이 어눌하거나 한쪽 힘이 빠지거나 시야가 이상하면 "
                   "바로 응급실로 가세요.";
            break;
        case Area::eyes:
            a.causes << "화면을 가까이 오래 보면 초점을 맞추는 눈 근육이 쉬지 못하고, 깜빡임도 "
                        "줄어 눈이 "
                        "말라요.";
            if (has("close")) a.causes << "기록상 화면에 다가가는 습관이 있어요.";
            a.stretches = {"eyes"};
            a.tips << "20분마다 6미터 너머를 20초 보고, 화면 밝기를 방 밝기에 맞춰 주세요.";
            a.warnings << "시야가 흐려지거나 눈 통증·충혈이 계속되면 안과 진료를 받으세요.";
            break;
        // No habit in the report is consulted for this area, so the cause is the same for
        // everyone.
        case Area::wrist:
            a.causes
                << "타자와 마우스를 오래 쓰면 팔뚝 근육과 힘줄이 계속 일해 손목과 팔꿈치 바깥쪽이 "
                   "아플 수 있어요.";
            a.stretches = {"wrist", "shrug"};
            a.tips << "손목이 꺾이지 않게 키보드를 팔꿈치 높이에 두고, 손목 받침에 손바닥 아래쪽을 "
                      "기대 "
                      "보세요.";
            a.warnings
                << "엄지부터 약지까지 저리고 밤에 저려서 깬다면 손목터널증후군일 수 있어요. 진료를 "
                   "받아 보세요.";
            break;
        case Area::jaw:
            a.causes
                << "머리가 앞으로 나오면 턱 주변 근육도 함께 긴장해 턱이 뻐근해질 수 있어요. 이를 "
                   "악무는 습관도 흔한 원인이에요.";
            if (has("forward")) a.causes << "머리가 앞으로 나오는 습관이 기록에 있어요.";
            a.stretches = {"chinTuck", "neckSide"};
            a.tips << "윗니와 아랫니를 살짝 떼고, 혀를 입천장에 가볍게 붙여 두는 연습을 해 보세요.";
            a.warnings << "입을 벌릴 때 걸리거나 소리와 통증이 함께 있으면 치과·구강내과 진료를 "
                          "받아 보세요.";
            break;
    }

    // Second pass, adding to what the area has set. Stiffness is the plain case and adds nothing.
    switch (feeling) {
        case Feeling::stiff:
            break;
        case Feeling::tingle:
            a.causes << "저림은 근육보다 신경이 눌리거나 당겨질 때 흔해요. 스트레칭은 아프지 않은 "
                        "범위에서만 "
                        "부드럽게 해 주세요.";
            // Put in front so that it is read before the area's own warning.
            a.warnings.prepend("저림이 며칠 넘게 이어지거나 점점 넓어지면 꼭 진료를 받으세요.");
            break;
        case Feeling::ache:
            // Goes to the tips and not the warnings, since it limits how hard to stretch and
            // doesn't call for a doctor.
            a.tips << "욱신거리는 통증이 있을 땐 강하게 늘리지 말고 가볍게 움직이는 정도로만 해 "
                      "주세요.";
            break;
    }

    // Last pass. The first three times add a tip; constant pain adds a warning instead. So a stiff
    // neckBack or head with constant pain ends with no tips at all, and whoever shows the answer
    // must accept an empty list.
    switch (when) {
        case When::sitting:
            a.tips << "오래 앉을수록 심해진다면 자세 문제일 가능성이 커요. 자세 확인과 50분 알림을 "
                      "켜 두세요.";
            break;
        case When::morning:
            a.tips << "아침에 심하다면 베개 높이를 확인해 보세요. 옆으로 누웠을 때 목이 몸과 "
                      "일자가 되는 "
                      "높이가 좋아요.";
            break;
        case When::moving:
            a.tips << "특정 동작에서 아프면 그 방향으로는 억지로 늘리지 말고, 아프지 않은 반대 "
                      "방향부터 풀어 "
                      "주세요.";
            break;
        case When::always:
            // Runs after the feeling pass, so this warning lands ahead of the one for tingling.
            // Tingling and constant pain together give this one first, then the tingling one, then
            // the area's.
            a.warnings.prepend(
                "쉬어도 계속 아프거나 밤에 더 심하면 2주를 넘기지 말고 진료를 받으세요.");
            break;
    }
    return a;
}

}  // namespace sv::Consult
