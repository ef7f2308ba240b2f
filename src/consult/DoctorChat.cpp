/*
 * Walks the user through the choices of a consult and relays free questions to a language model. A
 * choose() stores its pick and moves on through go(), which signals the views; the last one also
 * works out the rule answer from the earlier picks and the habit report. Separately, ask() turns
 * the draft into a message and sends it with instructions built from that report and the picks so
 * far, and a callback adds the reply as another message.
 */
#include "consult/DoctorChat.h"

#include "consult/LanguageModel.h"
#include "system/Fmt.h"

#include <algorithm>
#include <cmath>

namespace sv {

const QString& DoctorChat::prompt() {
    static const QString text = QStringLiteral(
        "너는 솔벨리막 앱의 자세 상담 도우미다. 사용자의 자세 기록을 바탕으로 한국어 해요체로 짧고 "
        "따뜻하게 답한다.\n진단하지 말고 자세와 근육의 일반적인 관계, 스트레칭, 생활 습관만 "
        "안내한다. "
        "저림, 힘 빠짐, 밤에 심해지는 통증,\n갑작스러운 극심한 두통 같은 신호가 나오면 진료를 "
        "권한다. "
        "답은 네 문장 안팎으로 한다. 마크다운 기호는 쓰지 않는다.\n사용자 기록: ");
    return text;
}

const QString& DoctorChat::apology() {
    static const QString text =
        QStringLiteral("지금은 답을 만들지 못했어요. 잠시 뒤 다시 물어봐 주세요.");
    return text;
}

// Seconds stop at 59.5 because of the rounding: 59.4 reads as 59 seconds, while 59.5 would round
// up to 60 and is said through hm() instead. A limit of 0.2 is raised to 1.
QString DoctorChat::overTime(double seconds) {
    // A limit under a minute is said in seconds, not as "0분".
    const QString limit = seconds < 59.5 ? QString::number(std::max(1LL, std::llround(seconds))) +
                                               QStringLiteral("초")
                                         : hm(seconds / 60);
    return limit + QStringLiteral(" 안에 답을 만들지 못했어요. 잠시 뒤 다시 물어봐 주세요.");
}

DoctorChat::DoctorChat(HabitReport report, LanguageModel* model, QObject* parent)
    : QObject(parent), report_(std::move(report)), model_(model) {}

void DoctorChat::setDraft(const QString& text) {
    if (draft_ == text) return;
    draft_ = text;
    Q_EMIT changed();
}

void DoctorChat::update(HabitReport report) { report_ = std::move(report); }

// Until an area is picked, the list includes the side step. `result` is not in it.
std::vector<DoctorChat::Step> DoctorChat::steps() const {
    if (area_ && !Consult::asksSide(*area_)) return {Step::area, Step::feeling, Step::when};
    return {Step::area, Step::side, Step::feeling, Step::when};
}

QStringList DoctorChat::trail() const {
    QStringList out;
    if (area_) out << Consult::rawValue(*area_);
    if (side_) out << Consult::rawValue(*side_);
    if (feeling_) out << Consult::rawValue(*feeling_);
    if (when_) out << Consult::rawValue(*when_);
    return out;
}

QString DoctorChat::greeting() const {
    if (report_.habits.empty()) return QStringLiteral("어디가 불편하세요?");
    return "기록을 보니 " + report_.habits.front().title + "이 있어요.\n오늘은 어디가 불편하세요?";
}

QString DoctorChat::instructions() const {
    return prompt() + report_.summaryForModel() + "\n방금 상담한 내용: " + trail().join(", ");
}

void DoctorChat::restart() {
    area_.reset();
    side_.reset();
    feeling_.reset();
    when_.reset();
    answer_.reset();
    messages_.clear();
    Q_EMIT changed();
    go(Step::area);
}

void DoctorChat::choose(Consult::Area area) {
    area_ = area;
    // A side picked for the previous area must not reach trail() or the answer of an area that
    // asks for none.
    side_.reset();
    go(Consult::asksSide(area) ? Step::side : Step::feeling);
}

void DoctorChat::choose(Consult::Side side) {
    side_ = side;
    go(Step::feeling);
}

void DoctorChat::choose(Consult::Feeling feeling) {
    feeling_ = feeling;
    go(Step::when);
}

void DoctorChat::choose(Consult::When when) {
    // The side may be missing here, since some areas skip it.
    if (!area_ || !feeling_) return;
    when_ = when;
    answer_ = Consult::answer(*area_, side_, *feeling_, when, report_);
    go(Step::result);
}

void DoctorChat::back() {
    const std::vector<Step> list = steps();
    // Starting at 1 makes the first step stay put; on `result` nothing matches, so back() does
    // nothing there.
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i] == step_) return go(list[i - 1]);
}

void DoctorChat::go(Step step) {
    const bool moved = step != step_;
    step_ = step;
    Q_EMIT changed();
    if (moved) Q_EMIT stepChanged();
}

void DoctorChat::say(Message::Role role, const QString& text) {
    messages_.emplace_back(role, text);
    Q_EMIT changed();
}

bool DoctorChat::canTalk() const { return model_ && model_->configured() && model_->available(); }

void DoctorChat::ask() {
    const QString q = draft_.trimmed();
    // While a reply is pending the draft is kept, so it can still be sent afterwards.
    if (q.isEmpty() || thinking_) return;
    draft_.clear();
    say(Message::Role::me, q);
    // Leaves before thinking_ is set, as no reply would come to clear it.
    if (!model_ || !model_->configured()) return;
    thinking_ = true;
    Q_EMIT changed();
    // The reply may come after this object is destroyed; the guarded pointer is then null and the
    // reply is dropped.
    QPointer<DoctorChat> self(this);
    model_->respond(instructions(), q, [self](ModelReply reply) {
        if (!self) return;
        self->say(Message::Role::doctor, reply.text       ? *reply.text
                                         : reply.overTime ? overTime(*reply.overTime)
                                                          : apology());
        self->thinking_ = false;
        Q_EMIT self->changed();
    });
}

}  // namespace sv
