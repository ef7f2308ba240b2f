// The fourteen exercises, in catalogue order (also the tie order of the routine choice).
#include "coach/Stretch.h"

namespace sv::coach {

namespace {

// Neutral poses for the two views. Many exercises begin and end with one, so that a repeated cycle
// joins up at rest.
const Pose kFront = Pose::front;
const Pose kSide = Pose::side;

// Builds one step of a motion. The cue is read as UTF-8 because the texts are Korean.
Key key(const Pose& pose, double move, double hold, const char* cue) {
    return Key{pose, move, hold, QString::fromUtf8(cue)};
}

using F = std::vector<Focus>;
// Wraps a fixed focus list for exercises that stress the same places on both sides. The list is
// captured by value, so it outlives the call.
std::function<F(Side)> same(F f) {
    return [f](Side) { return f; };
}

std::vector<Stretch> build() {
    using IK = IssueKind;
    std::vector<Stretch> all;
    // Takes one table row and appends it, so the order of the calls below is the catalogue order.
    // Ids are plain ASCII, while the shown texts need UTF-8.
    auto add = [&](const char* id, const char* name, BodyArea area, const char* summary,
                   const char* benefit, Stage stage, std::function<F(Side)> focus, bool sides,
                   int seconds, std::vector<Key> keys, std::set<IssueKind> helps) {
        Stretch s;
        s.id = QString::fromLatin1(id);
        s.name = QString::fromUtf8(name);
        s.area = area;
        s.summary = QString::fromUtf8(summary);
        s.benefit = QString::fromUtf8(benefit);
        s.stage = stage;
        s.focus = std::move(focus);
        s.sides = sides;
        s.seconds = seconds;
        s.motion = Motion{std::move(keys)};
        s.helps = std::move(helps);
        // Derived from the stage and not given per row, so an exercise drawn from the side is also
        // done sideways to the camera.
        s.turn = stage == Stage::side;
        all.push_back(std::move(s));
    };

    // The id is used as a key elsewhere: routine() gives chinTuck its highest starting score by
    // this name, and Consult's answers list it. Pose fields that a row doesn't name keep their
    // defaults, so the middle step changes nothing but headForward.
    add("chinTuck", "턱 당기기", BodyArea::neck, "앞으로 나온 머리를 제자리로",
        "거북목의 핵심 운동이에요. 목 깊은 근육을 깨워 머리를 어깨 위로 되돌려요.", Stage::front,
        same({Focus::neckBack}), false, 30,
        {key(kFront, 0.8, 0.8, "화면을 보고 편하게 앉아요"),
         key(Pose{.headForward = -1}, 1.3, 3, "턱을 수평으로 뒤로 밀어 두 겹 턱을 만들어요"),
         key(kFront, 1.1, 0.6, "천천히 풀어요")},
        {IK::forwardHead, IK::leaning, IK::lookingDown});

    // The right side pulls the head to the right and stretches the left of the neck, hence -1 for
    // Side::right. The focus function has to flip this itself, because mirroring applies to the
    // motion and not to the focus. The 25 seconds are for one side.
    add("neckSide", "목 옆 늘리기", BodyArea::neck, "뭉친 목 옆과 승모근을 길게",
        "한쪽으로 기울던 고개와 올라간 어깨를 풀어 줘요.", Stage::front,
        [](Side s) { return F{Focus::neckSide(s == Side::right ? -1 : 1)}; }, true, 25,
        {key(kFront, 0.8, 0.4, "어깨 힘을 빼고 바르게 앉아요"),
         key(Pose{.shrugL = -0.4, .armR = {150, -105}}, 1.2, 0.4,
             "오른손을 머리 위로 넘겨 왼쪽 귀 위에 얹어요"),
         key(Pose{.neckSide = 32, .shrugL = -0.5, .armR = {142, -112}}, 1.8, 6,
             "고개를 오른쪽으로 천천히 당기고 왼쪽 어깨는 아래로"),
         key(kFront, 1.6, 0.6, "천천히 제자리로 돌아와요")},
        {IK::headTilt, IK::shoulderTilt, IK::forwardHead});

    // Each step is a complete pose and takes nothing over from the step before. That is why
    // headTurn is repeated in the third step; without it the head would turn back to the front
    // while bending.
    add("levator", "목 대각선 늘리기", BodyArea::neck, "목 뒤에서 어깨뼈로 이어지는 근육",
        "모니터를 오래 볼 때 가장 먼저 굳는 견갑거근을 풀어요.", Stage::front,
        [](Side s) {
            return F{Focus::neckSide(s == Side::right ? -1 : 1), Focus::shoulders};
        },
        true, 25,
        {key(kFront, 0.8, 0.4, "바르게 앉아요"),
         key(Pose{.headTurn = 38}, 1.2, 0.5, "고개를 오른쪽으로 45도 돌려요"),
         key(Pose{.neckSide = 10,
                  .neckFlex = 30,
                  .headTurn = 38,
                  .shrugL = -0.4,
                  .armR = {150, -120}},
             1.6, 6, "오른손으로 머리 뒤를 잡고 겨드랑이 쪽으로 지그시 숙여요"),
         key(kFront, 1.6, 0.6, "천천히 풀어요")},
        {IK::forwardHead, IK::lookingDown, IK::shoulderTilt});

    // Both arms get the same values, so one pass covers both sides. The 0 in the arm lists has to
    // be written out because the values are positional and a fourth one follows.
    add("neckFlex", "목 뒤 늘리기", BodyArea::neck, "뒷목과 등 윗부분까지 길게",
        "화면을 내려다보느라 짧아진 뒷목을 늘려요.", Stage::front,
        same({Focus::neckBack, Focus::shoulders}), false, 30,
        {key(kFront, 0.8, 0.4, "바르게 앉아요"),
         key(Pose{.armL = {116, -96, 0, true}, .armR = {116, -96, 0, true}}, 1.3, 0.4,
             "두 손을 깍지 껴 뒤통수에 얹어요"),
         key(Pose{.neckFlex = 45, .armL = {120, -100, 0, true}, .armR = {120, -100, 0, true}}, 2, 6,
             "팔 무게로 턱을 가슴 쪽으로 지그시 내려요"),
         key(kFront, 1.8, 0.6, "고개를 천천히 들어요")},
        {IK::forwardHead, IK::slouch});

    // A negative neckFlex tips the head back to look up, the opposite of the positive 45 that
    // brings the chin to the chest in neckFlex.
    add("neckExt", "하늘 보기", BodyArea::neck, "숙이던 고개를 반대로",
        "고개를 오래 숙였을 때 굳은 목 앞쪽을 풀어요.", Stage::front,
        same({Focus::neckFront, Focus::chest}), false, 25,
        {key(kFront, 0.8, 0.6, "허리를 세워요"),
         key(Pose{.neckFlex = -38}, 2, 4, "천천히 천장을 올려다봐요. 입은 다물어요"),
         key(kFront, 2, 0.6, "정면으로 돌아와요")},
        {IK::lookingDown, IK::forwardHead});

    // The sole exercise of its area, so the limit of two per area never holds it back. It starts
    // and ends in the side pose to match its stage, and the negative spineFlex opens the chest
    // where catCow's positive one rounds the back.
    add("chest", "가슴 열기", BodyArea::chest, "말린 어깨를 활짝",
        "구부정한 자세로 짧아진 가슴 근육을 늘리고 어깨를 뒤로 보내요.", Stage::side,
        same({Focus::chest, Focus::shoulders}), false, 30,
        {key(kSide, 0.8, 0.4, "의자 앞쪽에 앉아요"),
         key(Pose{.armL = {-30, -18, 0, true}, .armR = {-30, -18}}, 1.3, 0.4,
             "두 손을 등 뒤로 깍지 껴요"),
         key(Pose{.spineFlex = -12,
                  .neckFlex = -8,
                  .retract = 1,
                  .armL = {-48, -40, 0, true},
                  .armR = {-48, -40}},
             1.8, 5, "가슴을 앞으로 내밀고 팔을 뒤로 뻗어요"),
         key(kSide, 1.6, 0.6, "천천히 풀어요")},
        {IK::slouch, IK::forwardHead, IK::leaning});

    // Has no neutral step: the two poses alternate, and the next cycle leads from the squeeze back
    // to the bent arms.
    add("squeeze", "날개뼈 모으기", BodyArea::back, "등 가운데를 깨우는 반복 운동",
        "처진 어깨를 받쳐 주는 등 근육을 단련해 바른 자세를 오래 유지해요.", Stage::side,
        same({Focus::upperBack}), false, 30,
        {key(Pose{.armL = {8, 95}, .armR = {8, 95}}, 0.9, 0.5,
             "팔꿈치를 90도로 굽혀 옆구리에 붙여요"),
         key(Pose{.spineFlex = -5, .retract = 1, .armL = {-32, 62}, .armR = {-32, 62}}, 1, 2,
             "팔꿈치를 뒤로 당기며 날개뼈를 꽉 모아요")},
        {IK::slouch, IK::shoulderTilt, IK::forwardHead});

    // Also swings between two poses without a rest, with the signs of spineFlex and neckFlex
    // changing together. It shares the back area with squeeze and twist, so a routine holds at
    // most two of the three.
    add("catCow", "앉아서 고양이 자세", BodyArea::back, "굳은 척추를 한 마디씩",
        "오래 앉아 뻣뻣해진 척추 전체를 부드럽게 움직여요.", Stage::side,
        same({Focus::upperBack, Focus::lowerBack}), false, 36,
        {key(Pose{.spineFlex = 20, .neckFlex = 26, .armL = {38, 30}, .armR = {38, 30}}, 2.2, 1.6,
             "숨을 내쉬며 등을 둥글게 말고 배꼽을 봐요"),
         key(Pose{.spineFlex = -14,
                  .neckFlex = -22,
                  .retract = 0.7,
                  .armL = {30, 40},
                  .armR = {30, 40}},
             2.2, 1.6, "숨을 마시며 가슴을 열고 위를 봐요")},
        {IK::slouch, IK::leaning, IK::lookingDown});

    // Leans to the right and marks the left flank, so the focus uses the same sign rule as
    // neckSide. This row and twist are the two that answer IssueKind::lean.
    add("sideBend", "옆구리 늘리기", BodyArea::waist, "한쪽으로 쏠린 몸의 균형",
        "한쪽으로 기대 앉는 습관으로 짧아진 옆구리를 늘려요.", Stage::front,
        [](Side s) { return F{Focus::side(s == Side::right ? -1 : 1)}; }, true, 25,
        {key(kFront, 0.8, 0.4, "엉덩이를 의자에 고르게 붙여요"),
         key(Pose{.armL = {172, 185}}, 1.3, 0.4, "왼팔을 머리 위로 쭉 뻗어요"),
         key(Pose{.spineSide = 24, .neckSide = 6, .armL = {160, 210}, .armR = {22, 8}}, 2, 5,
             "오른쪽으로 천천히 기울여 왼쪽 옆구리를 늘려요"),
         key(kFront, 1.8, 0.6, "천천히 가운데로 돌아와요")},
        {IK::lean, IK::shoulderTilt});

    // Done on both sides, yet the focus stays fixed because the lower back is worked whichever way
    // the body turns.
    add("twist", "상체 비틀기", BodyArea::back, "허리와 등을 비틀어 풀기",
        "오래 앉아 굳은 허리 주변을 부드럽게 풀어요.", Stage::front, same({Focus::lowerBack}), true,
        25,
        {key(kFront, 0.8, 0.4, "허리를 곧게 세워요"),
         key(Pose{.twist = 42, .headTurn = 50, .armL = {22, -62}, .armR = {30, 20, 0, true}}, 2, 5,
             "왼손은 오른 무릎에, 오른쪽으로 몸을 돌려 뒤를 봐요"),
         key(kFront, 1.8, 0.6, "천천히 정면으로 돌아와요")},
        {IK::slouch, IK::lean});

    // Positive shrug values lift the shoulders and negative ones let them sink below neutral,
    // which makes the drop visible.
    add("shrug", "어깨 으쓱 풀기", BodyArea::shoulder, "긴장한 어깨를 툭",
        "나도 모르게 올라간 어깨의 긴장을 털어 내요.", Stage::front, same({Focus::shoulders}),
        false, 25,
        {key(Pose{.shrugL = 1, .shrugR = 1}, 0.8, 1.2, "어깨를 귀 쪽으로 힘껏 올려요"),
         key(Pose{.shrugL = -0.3, .shrugR = -0.3}, 0.7, 0.9, "숨을 내쉬며 툭 떨어뜨려요")},
        {IK::shoulderTilt, IK::headTilt, IK::slouch});

    // Marks both flanks at once, so it needs no second side even though it uses the same focus as
    // sideBend.
    add("reach", "기지개 켜기", BodyArea::waist, "온몸을 위로 길게",
        "눌려 있던 척추 사이를 늘리고 몸을 깨워요.", Stage::front,
        same({Focus::side(-1), Focus::side(1)}), false, 25,
        {key(kFront, 0.8, 0.4, "깍지를 껴요"),
         key(Pose{.neckFlex = -10, .armL = {172, 188}, .armR = {172, 188}}, 1.8, 3.5,
             "손바닥을 천장으로 밀며 쭉 뻗어요"),
         key(kFront, 1.6, 0.8, "숨을 내쉬며 내려요")},
        {IK::slouch, IK::lookingDown, IK::leaning});

    // The one row that answers tooClose. Its starting score of 0.5 puts it fifth without any
    // weights, just outside the default four; a tooClose weight of 0.5 lifts it to 1.0, ahead of
    // chinTuck's 0.9.
    add("eyes", "20초 먼 곳 보기", BodyArea::eyes, "20분마다 6미터 너머를 20초",
        "화면 가까이 초점을 맞추던 눈 근육을 쉬게 해요.", Stage::front, same({Focus::eyes}), false,
        20,
        {key(kFront, 0.8, 0.6, "화면에서 눈을 떼요"),
         key(Pose{.neckFlex = -6, .headTurn = 55}, 1.6, 15, "창밖이나 먼 곳을 편하게 바라봐요"),
         key(kFront, 1.4, 0.6, "천천히 눈을 깜빡여요")},
        {IK::tooClose, IK::lookingDown});

    // With no issues listed its score stays at 0.3, and as the last row it loses ties. A default
    // routine with no negative weights therefore never includes it; it is reached through the
    // catalogue or Consult's wrist answer. The third arm value changes sign between fingers down
    // and fingers up.
    add("wrist", "손목 늘리기", BodyArea::wrist, "키보드에 지친 손목과 팔뚝",
        "타자와 마우스로 굳은 팔뚝 근육을 풀어요.", Stage::side, same({Focus::wrists}), false, 30,
        {key(Pose{.armL = {60, 88}, .armR = {86, 90}}, 1, 0.4, "팔을 앞으로 쭉 뻗어요"),
         key(Pose{.armL = {62, 95, 30}, .armR = {86, 90, 72}}, 1.2, 4,
             "손끝을 아래로, 다른 손으로 지그시 당겨요"),
         key(Pose{.armL = {62, 100, -20}, .armR = {86, 90, -72}}, 1.4, 4,
             "이번엔 손끝을 위로 젖혀요")},
        {});
    return all;
}

}  // namespace

namespace StretchLibrary {
const std::vector<Stretch>& all() {
    // Built on the first call and kept until the program ends, so pointers from find() and
    // references to entries stay valid.
    static const std::vector<Stretch> table = build();
    return table;
}
}  // namespace StretchLibrary

}  // namespace sv::coach
