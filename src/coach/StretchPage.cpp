/*
 * Shows a recommended routine and a catalogue of stretches that can be filtered by body area.
 * RoutineCard reads the issue weights from the log, rebuilds its routine, reasons and figure
 * whenever the log changes, and hands the current routine to the start callback. Its height
 * calculation and its painting walk through the same text column, so their sizes must stay equal.
 * StretchPage keeps the chosen area; choose() stores it first and then updates the chips and the
 * grid, which read it back from the page. The grid must adopt the cards after they are built and
 * before the first choose().
 */
#include "coach/StretchPage.h"

#include "coach/Draw.h"
#include "coach/RepViews.h"
#include "panel/PageTitle.h"
#include "posture/PostureLog.h"
#include "ui/Controls.h"
#include "ui/figure/FigureView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

namespace sv::coach {

using namespace Qt::StringLiterals;

namespace {}  // namespace

// ---- RoutineCard ----

RoutineCard::RoutineCard(PostureLog& log, StartRoutine start, bool compact, QWidget* parent)
    : QWidget(parent), log_(log), start_(std::move(start)), compact_(compact) {
    PillButton::Style style{Qt::white, Qt::black, compact ? 38.0 : 46.0};
    button_ = new PillButton(u"시작하기"_s, style, this);
    button_->setFixedSize(compact ? 130 : 170, compact ? 38 : 46);
    connect(button_, &QAbstractButton::clicked, this, [this] {
        // The routine listed on the card, as it was last built.
        if (start_) start_(routine_);
    });
    // Passing this as the context object ends the connection when the card is destroyed, so the
    // lambda can't run on a dead card.
    connect(&log_, &PostureLog::changed, this, [this] { rebuild(); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Fills the routine and the figure for the first time; without it the card would stay empty
    // until the log next changes.
    rebuild();
}

// Rounds the summed seconds up to whole minutes: 150 s gives 3, exactly 120 s gives 2, and an
// empty routine gives 0.
int RoutineCard::minutes(const std::vector<Stretch>& routine) {
    double total = 0;
    for (const Stretch& s : routine) total += s.totalSeconds();
    return int(std::ceil(total / 60.0));
}

// An empty reasons_ means the log gave no weights, so the title and lines() both switch to their
// general wording. The newline in the text forces a second line in both measuring and drawing.
QString RoutineCard::title() const {
    if (reasons_.isEmpty()) return u"굳은 목과 등을 깨우는\n3분 루틴"_s;
    return u"내 자세 기록으로 고른\n"_s + QString::number(routine_.size()) + u"가지 동작"_s;
}

QStringList RoutineCard::lines() const {
    if (reasons_.isEmpty()) return {u"아직 기록이 적어 가장 효과 좋은 동작으로 골랐어요"_s};
    return reasons_;
}

QString RoutineCard::countLabel() const { return QString::number(routine_.size()) + u"동작"_s; }

QString RoutineCard::minutesLabel() const {
    return u"약 "_s + QString::number(minutes(routine_)) + u"분"_s;
}

void RoutineCard::rebuild() {
    // One reading of the weights feeds both calls, so the reasons belong to the routine beside
    // them.
    const auto weights = log_.issueWeights();
    routine_ = StretchLibrary::routine(weights);
    reasons_ = StretchLibrary::reasons(weights);
    if (figure_) {
        // Deletion waits for the event loop, so the old figure is hidden at once to keep it from
        // showing beside the new one. The QPointer clears itself if no new figure replaces it.
        figure_->hide();
        figure_->deleteLater();
    }
    if (!routine_.empty()) {
        const Stretch& first = routine_.front();
        // The card previews the first and therefore best-scored stretch, on its right side as
        // authored.
        figure_ = new FigureView(first.motion, first.stage, first.focus(Side::right), true,
                                 clock().awake(), 30, this);
        figure_->show();
    }
    // The new title and reasons can wrap to a different number of lines, so the layout has to ask
    // for the height again.
    updateGeometry();
    // A new figure has no place yet, and no resize event comes if the card keeps its size. The
    // handler ignores its argument, so null is fine here.
    resizeEvent(nullptr);
    update();
}

// Width left for text once both paddings, the figure and a gap of 10 are taken off. The full card
// at 760 leaves 760 - 52 - 260 = 448. The floor of 120 keeps wrapping possible on a very narrow
// card.
double RoutineCard::textWidth(int w) const {
    const double pad = compact_ ? 20 : 26;
    const double figW = routine_.empty() ? 0 : (compact_ ? 150 : 250) + 10;
    return std::max(120.0, w - 2 * pad - figW);
}

int RoutineCard::heightForWidth(int w) const {
    const double pad = compact_ ? 20 : 26;
    const double tw = textWidth(w);
    // From here the sum repeats the steps paintEvent() takes down the column: tag, title, reason
    // lines, label row and button, with their gaps. A size changed in one place must change in the
    // other, or the button leaves the card's padding.
    double h = 19 + 12;
    h += QFontMetricsF(Theme::rounded(compact_ ? 22 : 28))
             .boundingRect(QRectF(0, 0, tw, 1000), Qt::TextWordWrap, title())
             .height() +
         12;
    if (!compact_) {
        const QFont f = Theme::system(13.5, QFont::Medium);
        // Reason lines are measured 13 narrower than the column because the bullet takes that
        // space when they are painted.
        for (const QString& l : lines())
            h += QFontMetricsF(f)
                     .boundingRect(QRectF(0, 0, tw - 13, 1000), Qt::TextWordWrap, l)
                     .height() +
                 6;
        h += 6;
    }
    h += 18 + 12 + (compact_ ? 38 : 46);
    const double fig = routine_.empty() ? 0 : (compact_ ? 170 : 270);
    // The taller of text and figure sets the height, so a full card with a figure is never below
    // 270 + 52 = 322, and a compact one never below 170 + 40 = 210.
    return int(std::ceil(std::max(h, fig) + 2 * pad));
}

// Places the figure against the right padding and centres it vertically. The button is not placed
// here, because its position depends on the wrapped text that paintEvent() measures.
void RoutineCard::resizeEvent(QResizeEvent*) {
    const double pad = compact_ ? 20 : 26;
    if (figure_) {
        const QSizeF fs = compact_ ? QSizeF(150, 170) : QSizeF(250, 270);
        figure_->setGeometry(QRectF(width() - pad - fs.width(), (height() - fs.height()) / 2,
                                    fs.width(), fs.height())
                                 .toRect());
    }
}

void RoutineCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double pad = compact_ ? 20 : 26, radius = compact_ ? 22 : 30;
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, Theme::coral());
    g.setColorAt(0.5, Theme::pink());
    g.setColorAt(1, colorHex(0x8C4DF2));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    // The stage is painted by the card itself; the figure is a child widget and so draws on top of
    // it.
    if (figure_) StageBackground::paint(p, QRectF(figure_->geometry()), 22);

    const double tw = textWidth(width());
    const double colH = heightForWidth(width()) - 2 * pad;
    // Centres the column when the layout gives the card more height than it asked for, and never
    // starts above the padding. The column height includes the figure's minimum, so short text
    // beside a tall figure starts at the top and is not centred.
    double y = std::max(pad, (height() - colH) / 2);
    drawTag(p, QPointF(pad, y), u"오늘의 추천 루틴"_s, Qt::white);
    y += 19 + 12;
    const QFont titleF = Theme::rounded(compact_ ? 22 : 28);
    p.setFont(titleF);
    p.setPen(Qt::white);
    const double titleH = QFontMetricsF(titleF)
                              .boundingRect(QRectF(0, 0, tw, 1000), Qt::TextWordWrap, title())
                              .height();
    // The extra unit of height leaves room for rounding, so the last line is not cut off.
    p.drawText(QRectF(pad, y, tw, titleH + 1), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               title());
    y += titleH + 12;
    if (!compact_) {
        const QFont f = Theme::system(13.5, QFont::Medium);
        p.setFont(f);
        for (const QString& l : lines()) {
            const double lh = QFontMetricsF(f)
                                  .boundingRect(QRectF(0, 0, tw - 13, 1000), Qt::TextWordWrap, l)
                                  .height();
            p.setPen(Qt::NoPen);
            p.setBrush(white(0.8));
            p.drawEllipse(QRectF(pad, y + 6, 5, 5));
            p.setPen(white(0.9));
            p.drawText(QRectF(pad + 13, y, tw - 13, lh + 1),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, l);
            y += lh + 6;
        }
        y += 6;
    }
    const QFont lf = Theme::system(12.5, QFont::DemiBold);
    p.setFont(lf);
    double x = pad;
    // Two icon and text pairs on one row. Each text starts 18 after its icon's left edge, and x
    // then moves past the measured text plus a gap of 14, so longer numbers push the second pair
    // to the right.
    for (const auto& [sym, text] : {std::pair{QStringLiteral("figure.cooldown"), countLabel()},
                                    std::pair{QStringLiteral("clock"), minutesLabel()}}) {
        drawSymbol(p, sym, white(0.85), QPointF(x + 7, y + 9), 13);
        p.setPen(white(0.85));
        const double w = QFontMetricsF(lf).horizontalAdvance(text);
        p.drawText(QRectF(x + 18, y, w + 2, 18), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += 18 + w + 14;
    }
    y += 18 + 12;
    // The button follows the text just measured, which is why it moves during painting. Moving it
    // to the place it already has changes nothing, so repeated paints settle.
    button_->move(int(pad), int(y));
}

// ---- StretchPage ----

class StretchPage::Chip : public QAbstractButton {
public:
    Chip(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setCheckable(true);
        // Clicking a checkable button flips its own state before clicked is sent. choose() then
        // sets the state again, so clicking the chosen chip leaves it chosen.
        setAutoExclusive(false);
    }
    // Selection turns the capsule white (and the text black) with a spring.
    void select(bool on, bool animate) {
        // The checked state changes at once, and only the drawing takes time to follow.
        setChecked(on);
        lit.to(on ? 1 : 0, animate ? Anim::spring(0.32, 0.85) : Anim::none());
    }
    MotionValue<double> lit{0, [this] { update(); }};
    // Leaves 14 on both sides of the text and 7 above and below. The font must match the one in
    // paintEvent(), or the text won't fit the capsule.
    QSize sizeHint() const override {
        const QFontMetrics fm(Theme::system(13, QFont::DemiBold));
        return {fm.horizontalAdvance(text()) + 28, fm.height() + 14};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        p.setPen(Qt::NoPen);
        // Holds the blend within 0 to 1 even if the motion runs past its end, because QColor needs
        // its parts in that range. At 0.5 the fill gets 0.54, and the text is mid grey at 0.9
        // opacity.
        const double k = std::clamp(lit.value(), 0.0, 1.0);
        p.setBrush(white(0.08 + 0.92 * k));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setFont(Theme::system(13, QFont::DemiBold));
        const double c = 1 - k;  // white text turning black
        p.setPen(QColor::fromRgbF(float(c), float(c), float(c), float(0.8 + 0.2 * k)));
        p.drawText(r, Qt::AlignCenter, text());
    }
};

// The catalogue's cards in columns of at least 220 points. A new filter moves the cards that
// stay to their new places and fades the others in or out where they stand, on one motion; the
// grid's height follows.
class StretchPage::Grid : public QWidget {
public:
    explicit Grid(StretchPage& page) : QWidget(&page), page_(page) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Each frame of the height motion makes the layout ask heightForWidth() again, which is
        // how the page below the cards moves along.
        height_.onFrame([this] { updateGeometry(); });
    }
    // Takes the page's cards, shown or hidden as they are.
    void adopt() {
        for (StretchCard* card : page_.cards_) {
            // The callback keeps the address of the slot's motion value, so a slot must not move
            // in memory. Holding it by unique_ptr lets the vector grow without that. Slots are
            // added in the order of cards_, which makes index i the same card in both lists.
            auto slot = std::make_unique<Slot>(card);
            slot->at.onFrame([card, at = &slot->at] { card->setGeometry(at->value().toRect()); });
            slots_.push_back(std::move(slot));
        }
    }
    bool hasHeightForWidth() const override { return true; }
    // Adding one gap to the width lets n columns fit in 220n + 16(n - 1). A width of 692 therefore
    // gives three columns and 691 gives two; anything narrower than one card still gives one.
    int columns(int w) const { return std::max(1, (w + 16) / (220 + 16)); }
    int fullHeight(int w) const {
        const int n = int(page_.shownIds().size());
        if (n == 0) return 0;
        // Rounds the row count up: 14 cards in 3 columns need 5 rows with 4 gaps. The height of
        // the first card stands for all, so the cards need to share one height.
        const int c = columns(w), rows = (n + c - 1) / c;
        const int ch = page_.cards_.empty() ? 0 : page_.cards_.front()->sizeHint().height();
        return rows * ch + (rows - 1) * 16;
    }
    int heightForWidth(int w) const override {
        // While the height is in motion the animated value is reported whatever the width.
        // Otherwise the answer is worked out from the width asked for.
        if (height_.moving()) return int(std::lround(height_.value()));
        return fullHeight(w);
    }
    QSize sizeHint() const override { return {760, heightForWidth(760)}; }

    // Puts every card where the filter wants it, moving there with `anim`.
    void place(Anim anim) {
        const int w = width(), c = columns(w);
        // Shares the width left after the gaps: 760 in three columns gives about 242.7, and cards
        // are cut to 242 so they don't run past the edge.
        const double cw = (w - 16.0 * (c - 1)) / c;
        const auto& area = page_.area_;
        // Counts the matching cards alone, so the ones that stay close up without holes. With
        // three columns, card 4 goes to column 1 of row 1, both counted from 0.
        int i = 0;
        for (auto& slot : slots_) {
            StretchCard* card = slot->card;
            const bool in = !area || card->stretch().area == *area;
            if (in) {
                const int ch = card->sizeHint().height();
                const QRectF to((i % c) * (cw + 16), (i / c) * (ch + 16), std::floor(cw), ch);
                // A card on screen glides to its place; one that was gone comes in right there.
                if (anim.moves() && card->isVisible())
                    slot->at.to(to, anim);
                else
                    slot->at.jump(to);
                ++i;
            }
            // Comes after the position is set, because the visibility test above must see the card
            // as it was before this fade can change it.
            slot->fade.setShown(in, anim);
        }
        const int h = fullHeight(w);
        if (anim.moves())
            height_.to(h, anim);
        else
            height_.jump(h);
        updateGeometry();
    }
    // The cards' motion, for tests and frame strips.
    QRectF cardFrame(size_t i) const { return slots_[i]->at.value(); }
    double cardShown(size_t i) const { return slots_[i]->fade.opacity(); }

protected:
    // A new width puts the cards in place at once (the height follows the cards).
    void resizeEvent(QResizeEvent* e) override {
        // Height changes are ignored on purpose: the grid's own height motion causes them, and
        // placing the cards again would cut their motion short.
        if (e->size().width() != e->oldSize().width()) place(Anim::none());
    }

private:
    // Ties a card to its fade and its position. The slot doesn't own the card, and the position
    // starts from where the card is now.
    struct Slot {
        explicit Slot(StretchCard* c) : card(c), fade(c), at(QRectF(c->geometry())) {}
        StretchCard* card;
        Fader fade;
        MotionValue<QRectF> at;
    };
    StretchPage& page_;
    std::vector<std::unique_ptr<Slot>> slots_;
    MotionValue<double> height_;
};

StretchPage::StretchPage(PostureLog& log, StartRoutine start, QWidget* parent)
    : QWidget(parent), start_(std::move(start)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    v->addWidget(
        new PageTitle(u"스트레칭"_s, u"캐릭터를 따라 하면 카메라가 맞게 하는지 봐 드려요"_s, this));
    // Passes the member because the start parameter has already been moved from in the initialiser
    // list.
    routine_ = new RoutineCard(log, start_, false, this);
    v->addWidget(routine_);
    auto* chipRow = new QHBoxLayout();
    chipRow->setContentsMargins(0, 6, 0, 0);
    chipRow->setSpacing(8);
    auto addChip = [&](std::optional<BodyArea> a, const QString& title) {
        auto* chip = new Chip(title, this);
        connect(chip, &QAbstractButton::clicked, this, [this, a] { choose(a); });
        chips_.push_back(chip);
        chipRow->addWidget(chip);
    };
    // The chip for the whole catalogue has to come first and the areas must follow in allAreas()
    // order, since choose() works out a chip's area from its index.
    addChip(std::nullopt, u"전체"_s);
    for (BodyArea a : allAreas()) addChip(a, rawValue(a));
    chipRow->addStretch(1);
    v->addLayout(chipRow);
    // The grid exists before the cards because it is passed to them as they are made. It reads the
    // cards through the page, and gets its slots from adopt() below.
    grid_ = new Grid(*this);
    for (const Stretch& s : StretchLibrary::all()) {
        // The lambda keeps its own copy of the stretch and starts a routine with that single
        // entry.
        auto* card = new StretchCard(
            s,
            [this, s] {
                if (start_) start_({s});
            },
            grid_);
        cards_.push_back(card);
    }
    grid_->adopt();
    v->addWidget(grid_);
    // Sets the first chip and gives the cards their first places. The page isn't on screen yet, so
    // nothing is animated.
    choose(std::nullopt);
}

void StretchPage::choose(std::optional<BodyArea> area) {
    // Must be stored before the grid is placed: place(), fullHeight() and shownIds() all read it.
    area_ = area;
    for (size_t i = 0; i < chips_.size(); ++i) {
        // Index 0 is the chip without an area, and the rest are shifted by one: index 3 means
        // allAreas()[2], the back. The cast below holds because addChip() puts nothing but Chip
        // objects in the list.
        const std::optional<BodyArea> a =
            i == 0 ? std::nullopt : std::optional<BodyArea>(allAreas()[i - 1]);
        static_cast<Chip*>(chips_[i])->select(a == area_, isVisible());
    }
    // Animates when the page is on screen; a hidden page goes straight to the end state.
    grid_->place(isVisible() ? Anim::spring(0.32, 0.85) : Anim::none());
}

QRectF StretchPage::cardFrame(size_t i) const { return grid_->cardFrame(i); }
double StretchPage::cardShown(size_t i) const { return grid_->cardShown(i); }

QStringList StretchPage::shownIds() const {
    QStringList out;
    // Uses the same test as Grid::place(). The two must agree, because the grid's height is
    // counted from these ids while place() sets out the cards.
    for (const StretchCard* card : cards_)
        if (!area_ || card->stretch().area == *area_) out << card->stretch().id;
    return out;
}

}  // namespace sv::coach
