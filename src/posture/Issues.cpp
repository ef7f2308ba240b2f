/*
 * Gives the problems and sensitivities their names, texts and numbers. The text functions read one
 * static table indexed by enum value, while the way back from a stored name is a search over
 * kIssueKinds.
 */
#include "posture/Issues.h"

namespace sv {

namespace {

struct KindText {
    const char* raw;
    const char* title;
    const char* fix;
    const char* symbol;
};

const KindText& texts(IssueKind kind) {
    // Rows must stand in the order of the IssueKind enumerators, since the value is the index:
    // lean is 6 and picks the seventh row. A kind without a row would read past the end.
    static const KindText table[] = {
        {"forwardHead", "거북목", "턱을 당겨 머리를 뒤로", "tortoise.fill"},
        {"leaning", "상체 숙임", "등을 등받이에 붙여요", "arrow.down.forward"},
        {"slouch", "구부정", "허리를 세우고 가슴을 펴요", "arrow.down.to.line"},
        {"lookingDown", "고개 숙임", "고개를 들어 화면을 봐요", "arrow.down.circle.fill"},
        {"shoulderTilt", "어깨 기울어짐", "두 어깨 높이를 맞춰요", "line.diagonal"},
        {"headTilt", "고개 기울어짐", "고개를 곧게 세워요", "face.smiling"},
        {"lean", "몸 쏠림", "몸을 가운데로 옮겨요", "arrow.left.arrow.right"},
        {"tooClose", "화면과 너무 가까움", "화면에서 조금 물러나요", "eye.fill"},
    };
    return table[static_cast<int>(kind)];
}

}  // namespace

QString rawValue(IssueKind kind) { return QString::fromLatin1(texts(kind).raw); }

std::optional<IssueKind> issueKindFromRaw(const QString& raw) {
    for (IssueKind k : kIssueKinds)
        if (raw == QLatin1String(texts(k).raw)) return k;
    return std::nullopt;
}

QString title(IssueKind kind) { return QString::fromUtf8(texts(kind).title); }
QString fix(IssueKind kind) { return QString::fromUtf8(texts(kind).fix); }
QString symbol(IssueKind kind) { return QString::fromLatin1(texts(kind).symbol); }

double factor(Sensitivity s) {
    // Multiplies the limits in Metrics: a 4 cm limit becomes 3 cm when strict and 5.4 cm when
    // relaxed.
    switch (s) {
        case Sensitivity::strict:
            return 0.75;
        case Sensitivity::relaxed:
            return 1.35;
        case Sensitivity::normal:
            break;
    }
    return 1.0;
}

QString title(Sensitivity s) {
    switch (s) {
        case Sensitivity::strict:
            return QStringLiteral("예민하게");
        case Sensitivity::relaxed:
            return QStringLiteral("여유 있게");
        case Sensitivity::normal:
            break;
    }
    return QStringLiteral("보통");
}

}  // namespace sv
