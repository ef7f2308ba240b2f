/*
 * Builds the page anew from the posture log each time the log changes or a habit card is tapped.
 * rebuild() makes report_ first, because the tiles, figures, verdict and cards are filled from it,
 * and then swaps content_ for a new widget tree. What outlives a swap is which card is open and
 * which was open before the last tap; toggle() sets both before rebuilding, so the two cards
 * concerned can fold from their old heights. The report is handed to the chat when the page is
 * shown, and stretches are started through the kit.
 */
#include "consult/DoctorPage.h"

#include "consult/DoctorChat.h"
#include "consult/PageParts.h"
#include "panel/PageTitle.h"
#include "panel/PanelModel.h"
#include "posture/PostureLog.h"
#include "system/Clock.h"
#include "system/Fmt.h"
#include "ui/Controls.h"
#include "ui/Fade.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <map>
#include <set>

namespace sv::consult {

namespace {

// One line of text, elided at the end; with `shrink` the font first gets smaller, down to
// 70 %, until the line fits.
class LineLabel : public QWidget {
public:
    // The ignored width lets a layout make the label narrower than its text, which is then shrunk
    // or elided instead of widening the tile. The height is fixed from the full-size font, so a
    // shrunk line takes the same room as a full one.
    LineLabel(QString text, QFont font, QColor color, bool shrink, QWidget* parent)
        : QWidget(parent),
          text_(std::move(text)),
          font_(std::move(font)),
          color_(std::move(color)),
          shrink_(shrink) {
        setFixedHeight(int(std::ceil(QFontMetricsF(font_).height())));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont f = font_;
        const double full = QFontMetricsF(font_).horizontalAdvance(text_);
        if (shrink_ && full > width() && full > 0) {
            // A 22-pixel text 200 wide in a label of 150 gets the factor 0.75 and is drawn at 16
            // pixels. In a label of 100 the factor stops at 0.7, giving 15 pixels, and the rest is
            // elided below.
            const double factor = std::max(0.7, width() / full);
            f.setPixelSize(std::max(1, int(std::floor(font_.pixelSize() * factor))));
        }
        p.setFont(f);
        p.setPen(color_);
        // Elided with the metrics of the font actually drawn; those of the full-size font would
        // cut text that fits once shrunk.
        p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(f).elidedText(text_, Qt::ElideRight, width()));
    }

private:
    QString text_;
    QFont font_;
    QColor color_;
    bool shrink_;
};

QWidget* tile(const DoctorPage::Tile& t, QWidget* parent) {
    auto* s = new Surface(Ink::card(), 20, parent);
    auto* v = new QVBoxLayout(s);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(4);
    v->addWidget(plainLabel(t.title, Theme::system(12, QFont::DemiBold), Ink::sub(), s));
    // The value may shrink to stay whole in a narrow tile; the note below keeps its size and is
    // elided.
    v->addWidget(new LineLabel(t.value, Theme::rounded(22), t.color, true, s));
    v->addWidget(new LineLabel(t.note, Theme::system(11.5), Ink::faint(), false, s));
    return s;
}

// The plain card: padding 22, spacing 10, radius 24.
Surface* card(QWidget* parent, QVBoxLayout** layout) {
    auto* s = new Surface(Ink::card(), 24, parent);
    auto* v = new QVBoxLayout(s);
    v->setContentsMargins(22, 22, 22, 22);
    v->setSpacing(10);
    *layout = v;
    return s;
}

}  // namespace

DoctorPage::DoctorPage(PanelModel& model, PostureLog& log, DoctorChat& chat, const Kit& kit,
                       QWidget* parent)
    : QWidget(parent), model_(model), log_(log), chat_(chat), kit_(kit) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    // The first build needs the layout created above, because rebuild() adds the content to it.
    build();
    connect(&log_, &PostureLog::changed, this, [this] { build(); });
}

std::vector<HabitCard*> DoctorPage::cards() const {
    if (!content_) return {};
    // Works because rebuild() makes the cards direct children of content_, in the order of the
    // report's habits; a wrapper widget around them would leave this list empty.
    const auto list = content_->findChildren<HabitCard*>(Qt::FindDirectChildrenOnly);
    return std::vector<HabitCard*>(list.begin(), list.end());
}

void DoctorPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The consult works from the habits the page shows when it appears.
    chat_.update(report_);
}

// With card A open, a tap on B leaves was_ = A and open_ = B, so A closes while B opens. A second
// tap on B leaves was_ = B and nothing open.
void DoctorPage::toggle(const QString& id) {
    was_ = open_;
    if (open_ == id)
        open_.reset();
    else
        open_ = id;
    rebuild(true);
}

std::optional<int> DoctorPage::ratio(const std::vector<PostureEntry>& entries) {
    if (entries.empty()) return std::nullopt;
    int good = 0;
    // Adds 1 for each entry that is not an alert: 7 of 9 give 77.8, shown as 78. Entries without a
    // verdict would count as good too, so checkup() filters them out beforehand.
    for (const PostureEntry& e : entries) good += e.k != PostureEntry::Kind::alert;
    return int(std::llround(100.0 * good / double(entries.size())));
}

std::array<DoctorPage::Tile, 4> DoctorPage::checkup(
    const std::vector<PostureEntry>& entries, const std::vector<std::pair<IssueKind, int>>& issues,
    const std::vector<double>& seated, const HabitReport& report) {
    const double now = clock().now();
    std::vector<PostureEntry> thisWeek, lastWeek;
    for (const PostureEntry& e : entries) {
        // A check dated ahead (a clock that was ahead) is in neither week until its day.
        if (!e.judged() || !(e.t <= now)) continue;
        // The weeks are spans of 604800 seconds back from now, not calendar weeks. A check exactly
        // 604800 seconds old belongs to last week, and one exactly 1209600 seconds old to neither.
        if (e.t > now - 604800)
            thisWeek.push_back(e);
        else if (e.t > now - 1209600)
            lastWeek.push_back(e);
    }
    const auto week = ratio(thisWeek), last = ratio(lastWeek);
    std::optional<double> average;
    if (!seated.empty()) {
        // Takes the last seven values and divides by how many there are: of 10 values, those from
        // index 3 on are averaged, while 3 values are divided by 3, so missing days do not pull
        // the average down.
        const size_t from = seated.size() > 7 ? seated.size() - 7 : 0;
        double sum = 0;
        for (size_t i = from; i < seated.size(); ++i) sum += seated[i];
        average = sum / double(seated.size() - from);
    }
    const QString none = QStringLiteral("—");
    std::array<Tile, 4> t;
    t[0] = {"이번 주 바른 자세", week ? QString::number(*week) + "%" : none,
            last ? "지난주 " + QString::number(*last) + "%" : QStringLiteral("지난주 기록 없음"),
            Theme::green()};
    t[1] = {
        "찾은 습관", QString::number(report.habits.size()) + "가지",
        report.habits.empty() ? QStringLiteral("뚜렷한 습관 없음") : report.habits.front().title,
        Theme::coral()};
    // The first pair is shown as the most frequent alert, so the list must come with the highest
    // count first.
    t[2] = {"가장 잦은 알림", issues.empty() ? QStringLiteral("없음") : title(issues.front().first),
            issues.empty() ? QStringLiteral("최근 7일")
                           : "7일 동안 " + QString::number(issues.front().second) + "번",
            Theme::red()};
    t[3] = {"하루 평균 앉은 시간", average ? hm(*average) : none, "최근 7일", Theme::blue()};
    return t;
}

QStringList DoctorPage::summaryStretches(const HabitReport& report) {
    QStringList out;
    // Habits are taken in report order, so the first ones fill the list: stretches a, b then b, c,
    // d then e give a, b, c, d.
    for (const Habit& h : report.habits)
        for (const QString& id : h.stretches)
            if (!out.contains(id)) out << id;
    return out.mid(0, 4);
}

void DoctorPage::build() { rebuild(false); }

void DoctorPage::rebuild(bool changing) {
    // Must come before any section is built, since they read report_ rather than the log.
    report_ = HabitReport::make(log_.entries());
    // A card opening or closing: a closed card's content moves up as it fades out on the
    // cards' spring while the opened content comes in, and each card's height follows from
    // where it stood.
    std::map<QString, double> folds;
    // The old cards have to be measured while content_ still points to them; after the swap below,
    // cards() would return the new ones.
    if (changing && content_)
        for (HabitCard* card : cards()) {
            folds[card->habit().id] = card->foldHeight();
            if (card->body() && card->habit().id == was_ && open_ != was_)
                Ghost::over(card->body(), HabitCard::kSpring, this, 12);
        }
    if (content_) {
        layout()->removeWidget(content_);
        // Hidden at once so that old and new content never show together, but deleted only when
        // control is back in the event loop, as the call may have come from code that still uses
        // these widgets.
        content_->hide();
        content_->deleteLater();
    }
    auto* c = new QWidget(this);
    content_ = c;
    auto* v = new QVBoxLayout(c);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    v->addWidget(new PageTitle(
        "나의 건강코치",
        "최근 7일 자세 확인 " + QString::number(report_.samples) + "회를 바탕으로 살펴봤어요", c));
    v->addWidget(checkupRow(c));
    auto* row = new QHBoxLayout();
    row->setSpacing(14);
    row->addWidget(bodyMap(c), 1, Qt::AlignTop);
    row->addWidget(summary(c), 0, Qt::AlignTop);
    v->addLayout(row);
    // Each rebuild makes a new launcher, so a pointer taken from launcher() must not be kept
    // across a log change or a tap.
    launcher_ = new Launcher(model_, c);
    v->addWidget(launcher_);
    if (report_.habits.empty()) v->addWidget(noHabits(c));
    // The open habit may have dropped out of the new report. Then no card is expanded, but open_
    // keeps the id, so the card is open again if the habit returns.
    const bool openFound = open_ && std::any_of(report_.habits.begin(), report_.habits.end(),
                                                [&](const Habit& h) { return h.id == *open_; });
    for (const Habit& h : report_.habits) {
        const QString id = h.id;
        QPointer<DoctorPage> self(this);
        const bool expanded = openFound && *open_ == id;
        // Only the card being opened and the one being closed move. A rebuild caused by the log
        // animates neither, even though was_ still holds the id from the last tap.
        const bool animate = changing && (expanded || was_ == id);
        // A card that was not on the old page starts from a height of 0.
        const double from = folds.count(id) ? folds[id] : 0.0;
        auto* card = new HabitCard(
            h, expanded, animate, from, log_.entries(), kit_,
            // The tap rebuilds the page, so it runs once the header's click has returned.
            [self, id] {
                // Running toggle() directly would replace the very card whose click is still being
                // handled. The pointer is tested again inside because the page may be gone by the
                // time the queued call runs.
                QMetaObject::invokeMethod(
                    self,
                    [self, id] {
                        if (self) self->toggle(id);
                    },
                    Qt::QueuedConnection);
            },
            [self, id](const QString& stretch) {
                if (self) self->kit_.start({stretch});
            },
            c);
        // A closing card is built closed, so it has to be given the height it had while open to
        // shrink from.
        if (animate && !expanded && from > 0) card->foldFrom(from);
        v->addWidget(card);
    }
    v->addStretch(1);
    // The cast relies on the constructor having installed a QVBoxLayout on the page.
    static_cast<QVBoxLayout*>(layout())->addWidget(c);
}

QWidget* DoctorPage::checkupRow(QWidget* parent) {
    // The kit may come without this callback; the empty list then makes the seated tile show a
    // dash.
    const std::vector<double> seated =
        kit_.seatedMinutes ? kit_.seatedMinutes() : std::vector<double>();
    const auto tiles = checkup(log_.entries(), log_.issueCounts(7), seated, report_);
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    for (const Tile& t : tiles) h->addWidget(tile(t, w), 1);
    return w;
}

QWidget* DoctorPage::bodyMap(QWidget* parent) {
    std::vector<Focus> front, side;
    // Sorts the highlighted spots by the view their habit is seen in: those of front habits go to
    // the left figure, all others to the right one.
    for (const Habit& h : report_.habits)
        for (const Focus& f : h.focus) (h.stage == Stage::front ? front : side).push_back(f);
    auto* s = new Surface(Ink::card(), 24, parent);
    auto* v = new QVBoxLayout(s);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(12);
    v->addWidget(plainLabel("내 평소 자세", Theme::system(16, QFont::Bold), Qt::white, s));
    auto* figures = new QHBoxLayout();
    figures->setSpacing(10);
    auto* a = new FigurePanel(Stage::front, report_.front, front, "앞에서", 18, s);
    auto* b = new FigurePanel(Stage::side, report_.side, side, "옆에서", 18, s);
    a->setObjectName("front");
    b->setObjectName("side");
    a->setFixedHeight(230);
    b->setFixedHeight(230);
    figures->addWidget(a, 1);
    figures->addWidget(b, 1);
    v->addLayout(figures);
    v->addWidget(plainLabel(
        "최근 7일 평균 자세를 과장 없이 그대로 옮겼어요. 붉게 빛나는 곳이 짧아져 뭉치기 쉬운 "
        "곳이에요.",
        Theme::system(12), Ink::faint(), s, Qt::AlignLeft | Qt::AlignTop, true));
    v->addStretch(1);
    return s;
}

QWidget* DoctorPage::summary(QWidget* parent) {
    QLinearGradient g(0, 0, 1, 1);
    g.setColorAt(0, withAlpha(Theme::coral(), 0.25));
    g.setColorAt(1, withAlpha(Qt::white, 0.05));
    auto* s = new Surface(QBrush(g), 24, parent);
    s->setObjectName("summary");
    // 300 × 322 inside the padding; a long explanation may make it taller, never cut.
    s->setFixedWidth(300 + 40);
    s->setMinimumHeight(322 + 40);
    auto* v = new QVBoxLayout(s);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(12);
    v->addWidget(plainLabel("오늘의 소견", Theme::system(16, QFont::Bold), Qt::white, s));
    // Without a habit there is no first place to name and no stretch to offer, so the card ends
    // here without a button.
    if (report_.habits.empty()) {
        v->addWidget(plainLabel("지금은 크게 치우친 곳이 없어요", Theme::rounded(22), Qt::white, s,
                                Qt::AlignLeft | Qt::AlignTop, true));
        v->addWidget(plainLabel("그래도 오래 앉아 있으면 몸은 굳어요. 50분마다 가볍게 풀어 주세요.",
                                Theme::system(13), Ink::sub(), s, Qt::AlignLeft | Qt::AlignTop,
                                true));
        v->addStretch(1);
        return s;
    }
    const Habit& top = report_.habits.front();
    // A habit that lists no tight muscles still needs a place in the headline, so a fixed one
    // stands in.
    const QString place = top.tight.isEmpty() ? QStringLiteral("목") : top.tight.front();
    // Both texts take every line they need at the card's fixed width.
    QLabel* head = plainLabel("가장 먼저 챙길 곳은\n" + place + "이에요", Theme::rounded(22),
                              Qt::white, s, Qt::AlignLeft | Qt::AlignTop, true);
    head->setMinimumHeight(head->heightForWidth(300));
    v->addWidget(head);
    auto* why = new Para(top.why, Theme::system(13), Ink::sub(), 2, s);
    why->setMinimumHeight(why->heightForWidth(300));
    v->addWidget(why);
    v->addStretch(1);
    auto* button =
        new PillButton("맞춤 스트레칭 시작", PillButtonStyle{Theme::coral(), Qt::white, 42}, s);
    // The ids are copied into the click handler, so the button starts the stretches of the report
    // it was built from; the next rebuild replaces button and list together.
    const QStringList ids = summaryStretches(report_);
    QPointer<DoctorPage> self(this);
    connect(button, &QAbstractButton::clicked, this, [self, ids] {
        if (self) self->kit_.start(ids);
    });
    v->addWidget(button);
    // Has to follow the last addWidget, because the layout's height for the full 340 covers the
    // text, the button and the padding. If that comes to 400, the card grows to 400; if to 330, it
    // stays at 362.
    s->setMinimumHeight(std::max(322 + 40, v->heightForWidth(300 + 40)));
    return s;
}

QWidget* DoctorPage::noHabits(QWidget* parent) {
    QVBoxLayout* v = nullptr;
    Surface* s = card(parent, &v);
    s->setObjectName("noHabits");
    // With fewer than 10 checks an empty habit list means too little data rather than even
    // posture, so the card gives the count so far instead of a verdict.
    const bool enough = report_.samples >= 10;
    v->addWidget(plainLabel(enough ? "뚜렷한 습관이 없어요" : "기록이 조금 더 필요해요",
                            Theme::system(16, QFont::Bold), Qt::white, s));
    v->addWidget(plainLabel(
        enough ? QStringLiteral("알림 기준에 못 미치는 작은 기울어짐까지 살펴봤는데, 한쪽으로 "
                                "치우친 습관이 보이지 않아요.")
               : "자세 확인이 10번 넘게 쌓이면 알림까지 가지 않는 작은 습관도 찾아 드려요. 지금 " +
                     QString::number(report_.samples) + "번 쌓였어요.",
        Theme::system(13), Ink::sub(), s, Qt::AlignLeft | Qt::AlignTop, true));
    return s;
}

}  // namespace sv::consult
