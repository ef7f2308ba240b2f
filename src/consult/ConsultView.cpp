/*
 * Draws the stepwise consult and the sheet it lives in. ConsultHost grows a clipped frame from the
 * launcher to the full sheet and back, following the model's open and expanded flags. Inside it,
 * ConsultView shows one page per DoctorChat step: a tile press goes through tap(), then to the
 * chat, and the chat's change signal returns to sync(), which rebuilds the page when the step has
 * moved. The last step shows a ResultPage with the answer's cards, its stretches and, if a model
 * can talk, a chat whose growth makes the view scroll along. The chat and the panel model hold the
 * lasting state; pages are thrown away and rebuilt from them.
 */
#include "consult/ConsultView.h"

#include "ui/Sheet.h"

#include "consult/PageParts.h"
#include "panel/PanelModel.h"
#include "system/Timing.h"
#include "ui/Controls.h"
#include "ui/Fade.h"
#include "ui/Icons.h"
#include "ui/Opacity.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"
#include "ui/figure/FigureView.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace sv::consult {

using Step = DoctorChat::Step;

namespace {

const QColor kPink = colorHex(kAccent);

// Lifting tiles keep room around their cards to grow into (LiftButton::kLiftRoom): they stand
// that much closer together and further out, so the cards keep their gaps and edges.
constexpr int kRoom = LiftButton::kLiftRoom;
// Two neighbouring tiles contribute kRoom of empty border apiece, so the visible gap between cards
// is kTileGap + 2 * kRoom = 14 px whatever the lift room is.
constexpr int kTileGap = 14 - 2 * kRoom;

// The check mark of a picked tile: a white tick on a pink disc.
void paintCheck(QPainter& p, const QRectF& r) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(kPink);
    p.drawEllipse(r);
    QPainterPath tick;
    // The tick's corners are fractions of the disc, so it follows the rectangle's size, while the
    // pen below stays 2.2 px wide. In a 22 px disc the stroke runs from about (6, 11) down to (10,
    // 15) and up to (16, 8).
    tick.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
    tick.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
    tick.lineTo(r.left() + r.width() * 0.73, r.top() + r.height() * 0.35);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    p.restore();
}

// The tiles of the choice steps: white with pink content while picked, else faint with a
// thin border; they lift under the pointer.
class Tile : public LiftButton {
public:
    Tile(ConsultView& view, QString title, std::function<void()> action, QWidget* parent)
        : LiftButton(Kind::lift, parent), view_(view), title_(std::move(title)) {
        setText(title_);
        // The action is not run here: tap() records the title as picked and runs the action a
        // moment later, so the white state is seen before the page changes.
        connect(this, &QAbstractButton::clicked, this,
                [this, action] { view_.tap(title_, action); });
        pick_.onFrame([this] { update(); });
        // Picking springs the tile white; letting go of the pick is at once.
        connect(&view_, &ConsultView::pickedChanged, this, [this] {
            pick_.to(selected() ? 1 : 0,
                     selected() ? Anim::spring(0.16, 0.7) : Anim::none());
        });
    }
    // A pick is matched by title, not by tile, so titles must differ within a page or two tiles
    // would light up together.
    bool selected() const { return view_.picked() == title_; }
    // 0 unpicked … 1 picked, as drawn now.
    double pickShown() const { return pick_.value(); }

protected:
    // The corner radius is the one paintLabel draws the card with; change both together.
    QPainterPath shape(const QRectF& r) const override {
        QPainterPath path;
        path.addRoundedRect(r, 22, 22);
        return path;
    }
    void paintLabel(QPainter& p, const QRectF& r) override {
        // Everything blends from the plain look to the picked one as the pick springs in.
        const double t = pick_.value();
        // The card shrinks to 97% while picked. The raw t is used here, so a spring that
        // overshoots past 1 carries the scale slightly further before it settles.
        const double scale = 1 - 0.03 * t;
        p.translate(r.center());
        p.scale(scale, scale);
        p.translate(-r.center());
        // Colours and opacities need a value within 0 to 1, which an overshooting spring can
        // leave, so they use the clamped k. The fill goes from 0.16 to 1.0 white, and the border
        // from 0.22 to nothing; halfway they are 0.58 and 0.11.
        const double k = std::clamp(t, 0.0, 1.0);
        const QColor border = withAlpha(Qt::white, 0.22 * (1 - k));
        // Once the border's alpha reaches zero the pen is dropped, so a fully picked card is drawn
        // as a plain fill.
        p.setPen(border.alpha() > 0 ? QPen(border, 1) : QPen(Qt::NoPen));
        p.setBrush(withAlpha(Qt::white, 0.16 + 0.84 * k));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
        const QColor white(Qt::white);
        // Mixed channel by channel from white to the accent: as the card turns white, white
        // content would vanish on it.
        const QColor ink = QColor::fromRgbF(
            float(white.redF() + (kPink.redF() - white.redF()) * k),
            float(white.greenF() + (kPink.greenF() - white.greenF()) * k),
            float(white.blueF() + (kPink.blueF() - white.blueF()) * k));
        // The 12 px inset on all sides is counted in the subclasses' height sums as well (the two
        // 12s in AreaTile, the 24 in ChoiceTile).
        paintContent(p, r.adjusted(12, 12, -12, -12), ink);
        if (t > 1e-3) {
            // The check mark grows from nothing about its centre while fading in.
            const QRectF check(r.right() - 10 - 22, r.top() + 10, 22, 22);
            p.save();
            p.setOpacity(p.opacity() * k);
            p.translate(check.center());
            p.scale(std::max(t, 1e-5), std::max(t, 1e-5));
            p.translate(-check.center());
            paintCheck(p, check);
            p.restore();
        }
    }
    virtual void paintContent(QPainter& p, const QRectF& r, const QColor& ink) = 0;

    ConsultView& view_;
    QString title_;
    MotionValue<double> pick_{0};
};

// A tile showing a body area as a zoomed figure above its label. The label given to Tile is the
// area's raw value, so it is also the key that tap() records.
class AreaTile : public Tile {
public:
    AreaTile(ConsultView& view, Consult::Area area, std::function<void()> action, QWidget* parent)
        : Tile(view, Consult::rawValue(area), std::move(action), parent),
          look_(ConsultView::look(area)) {
        const QFontMetricsF fm(Theme::system(15, QFont::DemiBold));
        // The sum mirrors the drawing: 12 padding, 128 figure, 10 gap, one line of text, 12
        // padding, then the lift room above and below. A change in paintContent needs the same
        // change here or the label is cut.
        setFixedHeight(int(std::ceil(12 + 128 + 10 + fm.height() + 12)) + 2 * room());
        setMinimumWidth(10 + 24 + 2 * room());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintContent(QPainter& p, const QRectF& r, const QColor& ink) override {
        const QRectF stage(r.left(), r.top(), r.width(), 128);
        paintFigureStage(p, stage, 16, look_.stage, Motion{{Key{look_.pose, 0.01, 10}}},
                         look_.focus, 6, look_.zoom, look_.anchor);
        p.setPen(ink);
        p.setFont(Theme::system(15, QFont::DemiBold));
        p.drawText(
            QRectF(r.left(), stage.bottom() + 10, r.width(), r.bottom() - stage.bottom() - 10),
            Qt::AlignHCenter | Qt::AlignTop, title_);
    }

private:
    ConsultView::Look look_;
};

// A tile with a symbol on a disc, a title that may wrap and an optional line of detail. Its height
// depends on its width, because a narrow tile wraps the title onto more lines.
class ChoiceTile : public Tile {
public:
    ChoiceTile(ConsultView& view, QString title, QString symbol, QString detail,
               std::function<void()> action, QWidget* parent)
        : Tile(view, std::move(title), std::move(action), parent),
          symbol_(std::move(symbol)),
          detail_(std::move(detail)) {
        setMinimumHeight(170 + 24 + 2 * room());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    bool hasHeightForWidth() const override { return true; }
    // Works inwards and back out: the lift room and the 24 px of padding come off the width, the
    // content is measured at what is left, and both are added again. Content of 120 px is raised
    // to the 170 minimum, giving a 194 px card; content of 200 px gives 224.
    int heightForWidth(int w) const override {
        const int card = w - 2 * room();
        return int(std::ceil(std::max(170.0, contentHeight(card - 24)) + 24)) + 2 * room();
    }
    // The hint assumes a 200 px card; the height for the real width comes from heightForWidth once
    // the layout has settled it.
    QSize sizeHint() const override {
        const int w = 200 + 2 * room();
        return {w, heightForWidth(w)};
    }

protected:
    // Must add up the same parts, in the same fonts, as paintContent draws: disc 70, gap 12,
    // wrapped title, then gap 12 and one line of detail if there is one. paintContent also uses
    // the sum to centre the block.
    double contentHeight(double w) const {
        const QFontMetricsF t(Theme::system(17, QFont::Bold)), d(Theme::system(12.5));
        double h =
            70 + 12 +
            t.boundingRect(QRectF(0, 0, w, 1000), Qt::TextWordWrap | Qt::AlignHCenter, title_)
                .height();
        if (!detail_.isEmpty()) h += 12 + d.height();
        return h;
    }
    void paintContent(QPainter& p, const QRectF& r, const QColor& ink) override {
        const double h = contentHeight(r.width());
        double y = r.center().y() - h / 2;
        const QRectF disc(r.center().x() - 35, y, 70, 70);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::white, 0.2));
        p.drawEllipse(disc);
        const int s = 32;
        // The icon is requested in the current ink and at the screen's pixel ratio, so it follows
        // the pick's colour blend and stays sharp on dense displays.
        p.drawPixmap(QRectF(disc.center() - QPointF(s / 2.0, s / 2.0), QSizeF(s, s)),
                     ui::icon(symbol_, ink, s, devicePixelRatioF()), QRectF());
        y = disc.bottom() + 12;
        const QFont tf = Theme::system(17, QFont::Bold);
        // The title is measured with the same width and wrap flags as in contentHeight, so the
        // detail below starts where that sum expects it.
        const QRectF tb = QFontMetricsF(tf).boundingRect(
            QRectF(r.left(), y, r.width(), 1000), Qt::TextWordWrap | Qt::AlignHCenter, title_);
        p.setPen(ink);
        p.setFont(tf);
        p.drawText(QRectF(r.left(), y, r.width(), tb.height()), Qt::TextWordWrap | Qt::AlignHCenter,
                   title_);
        if (detail_.isEmpty()) return;
        y += tb.height() + 12;
        QColor c = ink;
        c.setAlphaF(0.8f);
        p.setPen(c);
        p.setFont(Theme::system(12.5));
        // The detail is drawn without wrapping, and contentHeight counts a single line for it, so
        // it has to be short enough for the tile.
        p.drawText(QRectF(r.left(), y, r.width(), 40), Qt::AlignHCenter | Qt::AlignTop, detail_);
    }

private:
    QString symbol_, detail_;
};

// Icon, title and subtitle on the left; back and close buttons on the right.
class Header : public QWidget {
public:
    Header(ConsultView& view, QWidget* parent) : QWidget(parent), view_(view) {
        setFixedHeight(int(ConsultView::kHeaderHeight));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        paintConsultIcon(p, QPointF(22, r.center().y() - kIconSize / 2));
        const double x = 22 + kIconSize + 18;
        // Keeps 128 px free at the right for the margin, the two 38 px buttons and gaps. The room
        // is kept even while the back button is hidden, so the text does not change width between
        // steps.
        const double right = r.right() - 22 - 38 - 12 - 38 - 18;
        const QFont tf = Theme::rounded(22), sf = Theme::system(13);
        const QFontMetricsF tm(tf), sm(sf);
        // Title, 4 px gap and subtitle are centred as one block on the header's height.
        const double top = r.center().y() - (tm.height() + 4 + sm.height()) / 2;
        p.setPen(Qt::white);
        p.setFont(tf);
        p.drawText(QRectF(x, top, right - x, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("상담하기"));
        p.setPen(withAlpha(Qt::white, 0.85));
        p.setFont(sf);
        p.drawText(QRectF(x, top + tm.height() + 4, right - x, sm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   sm.elidedText(view_.subtitle(), Qt::ElideRight, right - x));
    }

private:
    ConsultView& view_;
};

// Dots for the steps (the current one wide) and chips of the choices made.
class Progress : public QWidget {
public:
    Progress(DoctorChat& chat, ConsultView& view, QWidget* parent)
        : QWidget(parent), chat_(chat), view_(view) {
        setFixedHeight(int(std::ceil(20 + chipHeight() + 10)));
        // Both ends start at the present step, so the first paint shows settled dots with nothing
        // sliding.
        from_ = to_ = view_.current();
        move_.onFrame([this] { update(); });
        connect(&chat_, &DoctorChat::stepChanged, this, [this] {
            // The dots slide from where they were to the new step.
            from_ = shownCurrent();
            to_ = view_.current();
            move_.jump(0);
            move_.to(1, Anim::spring(0.26, 0.8));
        });
    }
    static double chipHeight() {
        return QFontMetricsF(Theme::system(12, QFont::DemiBold)).height() + 10;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double mid = 20 + chipHeight() / 2;
        // Asked again on each paint, as the number of steps depends on the choices: some areas ask
        // for a side and others do not.
        const int n = int(chat_.steps().size());
        const double t = std::clamp(move_.value(), 0.0, 1.0);
        double x = 34;
        p.setPen(Qt::NoPen);
        for (int i = 0; i < n; ++i) {
            // Width and fill blend between the step before and the step now.
            const double w = 8 + 18 * ((1 - t) * (i == from_) + t * (i == to_));
            // Dots up to and including the current one are full white and later ones stay at 0.3;
            // at the result they are all lit.
            const double lit = (1 - t) * (i <= from_) + t * (i <= to_);
            p.setBrush(withAlpha(Qt::white, 0.3 + 0.7 * lit));
            p.drawRoundedRect(QRectF(x, mid - 4, w, 8), 4, 4);
            x += w + 6;
        }
        // The loop left a 6 px gap after the last dot; this widens it to 10 before the first chip.
        x += 10 - 6;
        // The result page has no chips because the header's subtitle already shows the same trail.
        if (chat_.step() == Step::result) return;
        const QFont f = Theme::system(12, QFont::DemiBold);
        const QFontMetricsF fm(f);
        p.setFont(f);
        for (const QString& t : chat_.trail()) {
            const QRectF chip(x, mid - chipHeight() / 2, fm.horizontalAdvance(t) + 20,
                              chipHeight());
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(Qt::white, 0.2));
            p.drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);
            p.setPen(Qt::white);
            p.drawText(chip, Qt::AlignCenter, t);
            x = chip.right() + 10;
        }
    }

private:
    // The end that the dots are closer to right now, used as the start of the next slide.
    int shownCurrent() const { return move_.value() >= 0.5 ? to_ : from_; }

    DoctorChat& chat_;
    ConsultView& view_;
    int from_ = 0, to_ = 0;
    MotionValue<double> move_{1};
};

// A scroll area that lets the sheet's painted background show through. The widget inside follows
// the viewport's width, so pages wrap their text instead of scrolling sideways.
QScrollArea* makeScroller(QWidget* parent) {
    auto* s = new QScrollArea(parent);
    s->setFrameShape(QFrame::NoFrame);
    s->setWidgetResizable(true);
    s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    s->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,90); border-radius: 2px;"
        " min-height: 30px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    s->viewport()->setAutoFillBackground(false);
    return s;
}

}  // namespace

// ---- ConsultView ----

ConsultView::Look ConsultView::look(Consult::Area area) {
    using A = Consult::Area;
    // Gives an area tile its figure: the stage and pose, the parts to highlight, the zoom, and the
    // anchor point as fractions. Both neck sides are marked because the side is asked only after
    // the area is picked; the wrist alone changes the arms of the stock pose.
    switch (area) {
        case A::neckBack:
            return {Stage::side, Pose::side, {Focus::neckBack}, 2.2, {0.47, 0.12}};
        case A::neckSide:
            return {Stage::front,
                    Pose::front,
                    {Focus::neckSide(-1), Focus::neckSide(1)},
                    2.0,
                    {0.5, 0.14}};
        case A::blades:
            return {Stage::side, Pose::side, {Focus::upperBack}, 1.6, {0.47, 0.3}};
        case A::lowBack:
            return {Stage::side, Pose::side, {Focus::lowerBack}, 1.4, {0.47, 0.45}};
        case A::head:
            return {Stage::side, Pose::side, {Focus::head}, 2.6, {0.47, 0.12}};
        case A::eyes:
            return {Stage::front, Pose::front, {Focus::eyes}, 2.8, {0.5, 0.1}};
        case A::wrist: {
            Pose pose = Pose::side;
            pose.armL = Limb{60, 88};
            pose.armR = Limb{70, 85};
            return {Stage::side, pose, {Focus::wrists}, 1.6, {0.6, 0.35}};
        }
        case A::jaw:
            return {Stage::side, Pose::side, {Focus::jaw}, 2.6, {0.47, 0.12}};
    }
    // Reached only by a value outside the enum: a whole, unzoomed figure with nothing marked.
    return {Stage::front, Pose::front, {}, 1, {0.5, 0.5}};
}

ConsultView::ConsultView(PanelModel& model, DoctorChat& chat, const Kit& kit, QWidget* parent)
    : QWidget(parent), model_(model), chat_(chat), kit_(kit) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    header_ = new Header(*this, this);
    back_ = new CircleIconButton(
        "chevron.left", [this] { chat_.back(); }, 38, Qt::white, withAlpha(Qt::white, 0.22),
        header_);
    auto* close = new CircleIconButton(
        "xmark", [this] { model_.closeConsult(); }, 38, Qt::white, withAlpha(Qt::white, 0.22),
        header_);
    auto* hl = new QHBoxLayout(header_);
    hl->setContentsMargins(22, 0, 22, 0);
    hl->setSpacing(18);
    // The stretch holds the buttons at the right edge, so the close button stays put when the back
    // button is hidden. The text at the left is painted by Header itself.
    hl->addStretch(1);
    hl->addWidget(back_);
    hl->addWidget(close);
    v->addWidget(header_);
    spacer_ = new QWidget(this);
    spacer_->setFixedHeight(0);
    v->addWidget(spacer_);
    progress_ = new Progress(chat_, *this, this);
    v->addWidget(progress_);
    scroller_ = makeScroller(this);
    v->addWidget(scroller_, 1);
    // Recorded before the first build so that the sync() below finds no step change and does not
    // build the page twice.
    shown_ = chat_.step();
    buildPage();
    sync();
    // The signal also comes for changes within a step, such as chat messages; sync() sorts out
    // which ones need a new page.
    connect(&chat_, &DoctorChat::changed, this, [this] { sync(); });
    // A chat line moves into view once the page has grown around it; scrolling by hand
    // leaves the page where the user put it.
    QScrollBar* bar = scroller_->verticalScrollBar();
    // The scroll range changes after the layout has taken in a new line, the first moment at which
    // the view can scroll far enough to show it.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (followChat_) showNewest();
    });
    // Qt emits actionTriggered for the user's wheel, drag and key steps but not for setValue, so
    // showNewest() does not switch off the following it serves.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this] { followChat_ = false; });
    // The chat shows or goes as the model starts or stops answering.
    if (LanguageModel* m = chat_.model())
        connect(m, &LanguageModel::availabilityChanged, this, [this] {
            // ResultPage decides in its constructor whether it has a chat, so a change of
            // availability needs a new page. The draft and messages live in the chat and come back
            // with it.
            if (chat_.step() == Step::result) buildPage();
        });
}

void ConsultView::setBodyOffset(double offset) {
    // The spacer sits between header and progress row, so the content below slides while the
    // header stays. Negative offsets count as zero.
    spacer_->setFixedHeight(int(std::lround(std::max(0.0, offset))));
}

QString ConsultView::subtitle() const {
    if (chat_.step() == Step::result) return chat_.trail().join(QStringLiteral(" · "));
    return QStringLiteral("내 자세 기록과 이어서 살펴봐요");
}

int ConsultView::current() const {
    const auto steps = chat_.steps();
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i] == chat_.step()) return int(i);
    // The result is not one of the listed steps, so it comes out one past the last index; Progress
    // relies on that to light all dots and widen none.
    return int(steps.size());
}

void ConsultView::tap(const QString& title, std::function<void()> action) {
    // One pick at a time: while the first waits out its delay, further presses do nothing, so a
    // double click cannot answer two questions.
    if (picked_) return;
    picked_ = title;
    Q_EMIT pickedChanged();
    later(
        0.15,
        [this, action] {
            // The action comes before the reset: the chat moves on and the page is replaced while
            // picked_ still blocks new presses. Resetting afterwards frees the next page's tiles.
            if (action) action();
            picked_.reset();
            Q_EMIT pickedChanged();
        },
        this);
}

void ConsultView::sync() {
    // Rebuilding on a step change alone matters on the result page, where a rebuild at each chat
    // change would reset the scroll position and drop the focus from the question field.
    if (chat_.step() != shown_) {
        shown_ = chat_.step();
        buildPage();
    }
    // Hidden on the first step, which has nothing before it, and on the result, which offers a
    // restart instead.
    back_->setVisible(chat_.step() != Step::area && chat_.step() != Step::result);
    header_->update();
    progress_->update();
}

QWidget* ConsultView::question(const QString& title, const QString& hint, QWidget* content,
                               QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 12, 0, 0);
    v->setSpacing(24);
    auto* head = new QVBoxLayout();
    // Insets the texts by the lift room so that they line up with the visible edges of the cards,
    // not with the tiles' outer bounds.
    head->setContentsMargins(kRoom, 0, kRoom, 0);
    head->setSpacing(8);
    head->addWidget(
        plainLabel(title, Theme::rounded(30), Qt::white, w, Qt::AlignLeft | Qt::AlignTop, true));
    head->addWidget(plainLabel(hint, Theme::system(15), withAlpha(Qt::white, 0.8), w,
                               Qt::AlignLeft | Qt::AlignTop, true));
    v->addLayout(head);
    content->setParent(w);
    v->addWidget(content);
    v->addStretch(1);
    return w;
}

QWidget* ConsultView::areaGrid(QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(kTileGap);
    int i = 0;
    for (Consult::Area a : Consult::allCases<Consult::Area>()) {
        auto* tile = new AreaTile(
            *this, a, [this, a] { chat_.choose(a); }, w);
        tile->setObjectName(Consult::id(a));
        // Fills rows of four in tile order: index 5 lands in row 1, column 1.
        g->addWidget(tile, i / 4, i % 4);
        ++i;
    }
    for (int c = 0; c < 4; ++c) g->setColumnStretch(c, 1);
    return w;
}

// Builds the tiles for the side, feeling and when steps. Row and column matter only to the grid of
// the when step; the other two put their tiles in one row.
QWidget* ConsultView::choices(QWidget* parent) {
    auto* w = new QWidget(parent);
    auto add = [&](QLayout* l, const QString& title, const char* symbol, const QString& detail,
                   std::function<void()> action, int row = -1, int col = -1) {
        auto* t = new ChoiceTile(*this, title, symbol, detail, std::move(action), w);
        if (auto* grid = qobject_cast<QGridLayout*>(l))
            grid->addWidget(t, row, col);
        else
            l->addWidget(t);
    };
    using namespace Consult;
    if (chat_.step() == Step::when) {
        auto* g = new QGridLayout(w);
        g->setContentsMargins(0, 0, 0, 0);
        g->setSpacing(kTileGap);
        // Paired by position with allCases<When>(). A case added or moved there needs the same
        // change here, or symbols go to the wrong tiles or the index runs past the array. The side
        // and feeling arrays below depend on the same order.
        const char* symbols[] = {"chair.fill", "sunrise.fill", "arrow.triangle.2.circlepath",
                                 "clock.fill"};
        int i = 0;
        for (When c : allCases<When>()) {
            // Two columns: index 3 lands in row 1, column 1.
            add(
                g, rawValue(c), symbols[i], {}, [this, c] { chat_.choose(c); }, i / 2, i % 2);
            ++i;
        }
        g->setColumnStretch(0, 1);
        g->setColumnStretch(1, 1);
        return w;
    }
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(kTileGap);
    if (chat_.step() == Step::side) {
        const char* symbols[] = {"arrow.left", "arrow.right", "arrow.left.and.right"};
        int i = 0;
        for (Side c : allCases<Side>())
            add(h, rawValue(c), symbols[i++], {}, [this, c] { chat_.choose(c); });
    } else {
        const char* symbols[] = {"circle.hexagongrid.fill", "bolt.fill", "waveform.path.ecg"};
        const QString details[] = {"근육이 굳은 느낌", "전기가 오거나 감각이 둔함",
                                   "욱신욱신 아픈 통증"};
        int i = 0;
        for (Feeling c : allCases<Feeling>()) {
            add(h, rawValue(c), symbols[i], details[i], [this, c] { chat_.choose(c); });
            ++i;
        }
    }
    return w;
}

// Replaces the page for the chat's present step. The old page's ghost comes first, then the new
// page is built, swapped in and scrolled to the top, and last the result's chat is hooked up.
void ConsultView::buildPage() {
    // The first build runs in the constructor, with no earlier page and nothing on screen, so
    // there is nothing to fade out.
    if (scroller_->widget() && isVisible()) {
        // The page that was rises out and fades on the step's spring.
        Ghost::over(scroller_->viewport(), Anim::spring(0.32, 0.86), scroller_, 30);
    }
    auto* holder = new QWidget();
    holder->setAutoFillBackground(false);
    auto* v = new QVBoxLayout(holder);
    // The tiles reach into the page's margin by the room they grow into.
    v->setContentsMargins(34 - kRoom, 0, 34 - kRoom, 28);
    QWidget* content = nullptr;
    switch (chat_.step()) {
        case Step::area:
            content = question(chat_.greeting(), "가장 불편한 곳 하나를 골라 주세요",
                               areaGrid(holder), holder);
            break;
        case Step::side:
            content = question("어느 쪽이 더 불편하세요?", "양쪽이 비슷하면 가운데를 골라 주세요",
                               choices(holder), holder);
            break;
        case Step::feeling:
            content = question("어떤 느낌인가요?", "가장 가까운 느낌 하나를 골라 주세요",
                               choices(holder), holder);
            break;
        case Step::when:
            content = question("언제 더 심한가요?", "가장 자주 그런 때를 골라 주세요",
                               choices(holder), holder);
            break;
        case Step::result:
            // Without an answer the page stays empty and page_ becomes null, which showNewest()
            // allows for.
            if (chat_.answer()) content = new ResultPage(model_, chat_, kit_, holder);
            break;
    }
    if (content) v->addWidget(content);
    v->addStretch(1);
    // The old page may be inside one of its own buttons' clicks (the restart): it goes later.
    if (QWidget* old = scroller_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    scroller_->setWidget(holder);
    // Set again because QScrollArea::setWidget() turns the background fill on, which would cover
    // the sheet's painted background.
    holder->setAutoFillBackground(false);
    scroller_->verticalScrollBar()->setValue(0);
    page_ = content;
    // A new page starts at its top and does not follow the chat until a line is added to it.
    followChat_ = false;
    if (auto* result = qobject_cast<ResultPage*>(content)) {
        // The signal only turns following on. The scrolling itself waits for the range change or
        // the field's move, when the new line has its place.
        connect(result, &ResultPage::chatGrew, this, [this] { followChat_ = true; });
        // The field moves down as the lines above it are laid out, not always in the same
        // pass that sets the scroll range.
        if (result->field()) result->field()->installEventFilter(this);
    }
    // The new page rises into place and fades in.
    arrive(holder, 30, 0.32, 0.86);
}

bool ConsultView::eventFilter(QObject* watched, QEvent* event) {
    if (followChat_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        showNewest();
    // The event is only watched, not consumed, so the field handles its own moves and resizes as
    // usual.
    return QWidget::eventFilter(watched, event);
}

void ConsultView::showNewest() {
    auto* result = qobject_cast<ResultPage*>(page_.data());
    QWidget* holder = scroller_->widget();
    // A result without a chat has no field, and one without messages has no newest line; then
    // there is nothing to scroll to.
    if (!result || !holder || !result->newest() || !result->field()) return;
    // The question field at the bottom edge, unless that would hide the start of the newest
    // line: a reply taller than the view is read from its beginning.
    const QWidget* field = result->field();
    const int bottom = field->mapTo(holder, QPoint(0, field->height())).y() + 16;
    const int top = result->newest()->mapTo(holder, QPoint(0, 0)).y() - 12;
    // With a 600 px viewport, bottom 1200 and a line whose top is 700, the choices are 600 and
    // 700, and 600 puts the field at the lower edge. If the line began at 400, 400 wins and its
    // start stays in view. The scroll bar limits values outside its range.
    scroller_->verticalScrollBar()->setValue(
        std::min(bottom - scroller_->viewport()->height(), top));
}

// ---- ResultPage ----

namespace {

QWidget* bullet(const QString& text, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* dot = new Surface(withAlpha(Qt::white, 0.8), 2.5, w);
    dot->setFixedSize(5, 5);
    auto* dotBox = new QVBoxLayout();
    // The 8 px push the dot down to the middle of the first text line, and the stretch below keeps
    // it there when the text wraps.
    dotBox->setContentsMargins(0, 8, 0, 0);
    dotBox->addWidget(dot);
    dotBox->addStretch(1);
    h->addLayout(dotBox);
    auto* l = new Para(text, Theme::system(14), Qt::white, 3, w);
    l->setObjectName("bullet");
    h->addWidget(l, 1);
    return w;
}

// One titled card with a bullet for each item. The title doubles as the object name, and the
// height follows the wrapped bullets through the layout.
QWidget* resultCard(const QString& title, const QString& symbol, const QColor& tint,
                    const QColor& fill, const QStringList& items, QWidget* parent) {
    auto* s = new Surface(fill, 22, parent);
    s->setObjectName(title);
    auto* v = new QVBoxLayout(s);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(10);
    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    head->addWidget(new SymbolView(symbol, tint, 17, 18, s));
    head->addWidget(plainLabel(title, Theme::system(15, QFont::Bold), tint, s));
    head->addStretch(1);
    v->addLayout(head);
    for (const QString& item : items) v->addWidget(bullet(item, s));
    return s;
}

// One chat message across the page's width: its bubble at the trailing edge for the user's
// lines, at the leading edge for the replies, as wide as the text up to the whole row. The
// row places the bubble itself, so its height always follows the wrapped text.
class ChatLine : public QWidget {
public:
    ChatLine(const QString& text, bool mine, QWidget* parent) : QWidget(parent), mine_(mine) {
        bubble_ =
            new Surface(mine ? withAlpha(Qt::white, 0.28) : withAlpha(Qt::black, 0.16), 16, this);
        bubble_->setObjectName(mine ? "me" : "doctor");
        text_ = plainLabel(text, Theme::system(13.5), Qt::white, bubble_,
                           Qt::AlignLeft | Qt::AlignTop, true);
        text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // What the page reports as its newest line, so scrolling aims at the bubble's top.
    QWidget* bubble() const { return bubble_; }
    QSize sizeHint() const override {
        const int w = natural() + 2 * kPadH;
        return {w, heightAt(w)};
    }
    // Reports the present height as the minimum, so the layout does not squeeze a line below what
    // place() has set.
    QSize minimumSizeHint() const override { return {2 * kPadH + 40, height()}; }

protected:
    bool event(QEvent* e) override {
        // The text's font is settled when the line is polished and shown: measure again.
        if (e->type() == QEvent::Show || e->type() == QEvent::FontChange ||
            e->type() == QEvent::StyleChange)
            place();
        return QWidget::event(e);
    }
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    static constexpr int kPadH = 14, kPadV = 9;
    // The width of the text on one line. The 2 px of slack keep rounding from wrapping a text that
    // just fits.
    int natural() const {
        return int(std::ceil(QFontMetricsF(text_->font()).horizontalAdvance(text_->text()))) + 2;
    }
    // In a 200 px row, a text of 100 px keeps its width and gets a 128 px bubble, while one of 300
    // px is held to 172 and wraps in a bubble as wide as the row. The floor of 1 covers rows
    // narrower than the padding.
    int textWidth(int width) const { return std::max(1, std::min(natural(), width - 2 * kPadH)); }
    int heightAt(int width) const { return text_->heightForWidth(textWidth(width)) + 2 * kPadV; }
    // The height follows the width the layout gives. It is set from the event loop, not
    // while the layout is placing the line, so the layout hears of it and places again (the
    // width never depends on the height, so this settles).
    void place() {
        const int tw = textWidth(width());
        const int bw = tw + 2 * kPadH;
        // The user's bubble is pushed to the right by the space left over (x = 72 for a 128 px
        // bubble in a 200 px row); a reply starts at 0.
        bubble_->setGeometry(mine_ ? width() - bw : 0, 0, bw, height());
        text_->setGeometry(kPadH, kPadV, tw, std::max(0, height() - 2 * kPadV));
        if (heightAt(width()) != height())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Measured again when the call runs, since the width may have changed in the
                    // meantime. The check against the limits skips a height already set, so
                    // several queued calls cause one relayout. Qt drops the call if the line is
                    // deleted first.
                    const int h = heightAt(width());
                    if (h != minimumHeight() || h != maximumHeight()) setFixedHeight(h);
                },
                Qt::QueuedConnection);
    }
    bool mine_;
    Surface* bubble_;
    QLabel* text_;
};

// A stretch of the answer: its still figure with a play badge, name and duration.
class StretchTile : public LiftButton {
public:
    StretchTile(const StretchCard& s, QWidget* parent) : LiftButton(Kind::lift, parent), s_(s) {
        setFixedWidth(160 + 2 * room());
        const QFontMetricsF a(Theme::system(13.5, QFont::DemiBold)), b(Theme::system(12));
        // The same stack that paintLabel draws: padding 10, figure 120, gap 8, name, gap 8,
        // duration, padding 10, plus the lift room on both ends.
        setFixedHeight(int(std::ceil(10 + 120 + 8 + a.height() + 8 + b.height() + 10)) +
                       2 * room());
        setText(s.name);
    }

protected:
    QPainterPath shape(const QRectF& r) const override {
        QPainterPath path;
        path.addRoundedRect(r, 18, 18);
        return path;
    }
    void paintLabel(QPainter& p, const QRectF& r) override {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::black, 0.14));
        p.drawRoundedRect(r, 18, 18);
        const QRectF in = r.adjusted(10, 10, -10, -10);
        const QRectF stage(in.left(), in.top(), in.width(), 120);
        paintFigureStage(p, stage, 14, s_.stage, s_.motion, s_.focus, 6);
        const QRectF badge(stage.right() - 8 - 24, stage.bottom() - 8 - 24, 24, 24);
        p.setBrush(colorHex(kAccent));
        p.drawEllipse(badge);
        p.drawPixmap(QRectF(badge.center() - QPointF(6, 6), QSizeF(12, 12)),
                     ui::icon("play.fill", Qt::white, 12, devicePixelRatioF()), QRectF());
        const QFont nf = Theme::system(13.5, QFont::DemiBold), df = Theme::system(12);
        const QFontMetricsF nm(nf), dm(df);
        double y = stage.bottom() + 8;
        p.setPen(Qt::white);
        p.setFont(nf);
        p.drawText(QRectF(in.left(), y, in.width(), nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   nm.elidedText(s_.name, Qt::ElideRight, in.width()));
        y += nm.height() + 8;
        p.setPen(withAlpha(Qt::white, 0.75));
        p.setFont(df);
        p.drawText(QRectF(in.left(), y, in.width(), dm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   ResultPage::duration(s_));
    }

private:
    // Kept as a copy, so painting does not depend on the list the page looped over while building
    // the tiles.
    StretchCard s_;
};

}  // namespace

QString ResultPage::headline(const Consult::Answer& a) {
    // The general cause comes first, so the second one says more about this case and makes the
    // better headline. With a single cause that one is used, and with none the text is empty.
    if (a.causes.size() >= 2) return a.causes.at(1);
    return a.causes.value(0);
}

QString ResultPage::duration(const StretchCard& s) {
    // A stretch with sides gets the both-sides prefix: 30 shown seconds read "좌우 30초", otherwise
    // "30초".
    return (s.sides ? QStringLiteral("좌우 ") : QString()) + QString::number(s.shownSeconds) + "초";
}

// Lays out the whole answer once; afterwards only the chat part changes, through syncChat(). A new
// answer or a change in whether the chat can talk needs a new page.
ResultPage::ResultPage(PanelModel& model, DoctorChat& chat, const Kit& kit, QWidget* parent)
    : QWidget(parent), model_(model), chat_(chat), kit_(kit) {
    const Consult::Answer a = chat_.answer().value_or(Consult::Answer());
    auto* v = new QVBoxLayout(this);
    // The sheet's margin leaves room for the question tiles to grow into; the answer keeps
    // the sheet's edges.
    v->setContentsMargins(kRoom, 0, kRoom, 0);
    v->setSpacing(16);

    auto* head = new QVBoxLayout();
    head->setContentsMargins(0, 10, 0, 0);
    auto* title = plainLabel(headline(a), Theme::rounded(26), Qt::white, this,
                             Qt::AlignLeft | Qt::AlignTop, true);
    title->setObjectName("headline");
    head->addWidget(title);
    v->addLayout(head);

    v->addWidget(resultCard("가능한 원인", "magnifyingglass", Qt::white, withAlpha(Qt::black, 0.16),
                            a.causes, this));
    cards_ << "가능한 원인";

    // The stretches: as wide as their tiles.
    auto* box = new Surface(withAlpha(Qt::black, 0.16), 22, this);
    box->setObjectName("지금 해 볼 스트레칭");
    auto* bv = new QVBoxLayout(box);
    // The tiles bring their own lift room, so the box's side and bottom margins are smaller by
    // that much and the cards end up 20 px from its edge. The heading has no such room and gets it
    // back through its own margins.
    bv->setContentsMargins(20 - kRoom, 20, 20 - kRoom, 20 - kRoom);
    bv->setSpacing(12 - kRoom);
    auto* bh = new QHBoxLayout();
    bh->setContentsMargins(kRoom, 0, kRoom, 0);
    bh->addWidget(new SymbolView("figure.cooldown", Qt::white, 17, 18, box));
    bh->addWidget(
        plainLabel("지금 해 볼 스트레칭", Theme::system(15, QFont::Bold), Qt::white, box));
    bh->addStretch(1);
    auto* all =
        new PillButton("모두 이어서 하기", PillButtonStyle{Qt::white, colorHex(kAccent), 36}, box);
    all->setFixedWidth(150);
    const QStringList ids = a.stretches;
    // The ids are captured by value, as the answer they come from is local to this constructor.
    connect(all, &QAbstractButton::clicked, this, [this, ids] { start(ids); });
    bh->addWidget(all);
    bv->addLayout(bh);
    auto* tiles = new QHBoxLayout();
    tiles->setSpacing(12 - 2 * kRoom);
    for (const StretchCard& s : kit_.resolve(a.stretches)) {
        auto* t = new StretchTile(s, box);
        const QString id = s.id;
        connect(t, &QAbstractButton::clicked, this, [this, id] { start({id}); });
        tiles->addWidget(t);
        tiles_ << id;
    }
    bv->addLayout(tiles);
    // Aligned left so the box keeps the width of its tiles instead of stretching across the page
    // like the text cards.
    v->addWidget(box, 0, Qt::AlignLeft);
    cards_ << "지금 해 볼 스트레칭";

    // The tips card is left out when there are none; the cause and warning cards are added without
    // such a check.
    if (!a.tips.isEmpty()) {
        v->addWidget(resultCard("생활에서", "house.fill", Qt::white, withAlpha(Qt::black, 0.16),
                                a.tips, this));
        cards_ << "생활에서";
    }
    v->addWidget(resultCard("이럴 땐 병원에", "cross.case.fill", Qt::white,
                            colorHex(0x5A0F24, 0.35), a.warnings, this));
    cards_ << "이럴 땐 병원에";

    // Without a model that can talk, the chat widgets are not created, and syncChat() and the
    // view's scrolling check for that.
    if (chat_.canTalk()) {
        chatBox_ = new QWidget(this);
        auto* cv = new QVBoxLayout(chatBox_);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->setSpacing(10);
        bubbles_ = new QWidget(chatBox_);
        auto* bl = new QVBoxLayout(bubbles_);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->setSpacing(10);
        cv->addWidget(bubbles_);
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        field_ = new QLineEdit(chatBox_);
        field_->setPlaceholderText("더 궁금한 걸 물어보세요");
        field_->setFont(Theme::system(14));
        field_->setFixedHeight(44);
        field_->setStyleSheet(QStringLiteral(
            "QLineEdit { background: rgba(0,0,0,46); border: none; border-radius: 22px;"
            " padding: 0 16px; color: white; }"));
        QPalette pal = field_->palette();
        pal.setColor(QPalette::PlaceholderText, withAlpha(Qt::white, 0.5));
        field_->setPalette(pal);
        // Brings back a question typed before the page was rebuilt.
        field_->setText(chat_.draft());
        // textEdited reports the user's typing but not setText(), so syncChat() can fill the field
        // without writing the draft back to the chat.
        connect(field_, &QLineEdit::textEdited, this,
                [this](const QString& t) { chat_.setDraft(t); });
        // ask() takes no text: the field's content has already reached the chat as the draft,
        // which also lets the arrow button share the call.
        connect(field_, &QLineEdit::returnPressed, this, [this] { chat_.ask(); });
        row->addWidget(field_, 1);
        row->addWidget(new CircleIconButton(
            "arrow.up", [this] { chat_.ask(); }, 44, colorHex(kAccent), Qt::white, chatBox_));
        cv->addLayout(row);
        v->addWidget(chatBox_);
        // Shows the messages already there before listening for changes; on this first pass
        // nothing fades in and chatGrew is not emitted.
        syncChat();
        connect(&chat_, &DoctorChat::changed, this, [this] { syncChat(); });
    }

    auto* foot = new QHBoxLayout();
    foot->setContentsMargins(0, 0, 0, 10);
    foot->addWidget(
        plainLabel("진단이 아니라 자세와 근육에 대한 안내예요. 통증이 2주 넘게 이어지면 "
                   "진료를 받아 보세요.",
                   Theme::system(11.5), withAlpha(Qt::white, 0.7), this,
                   Qt::AlignLeft | Qt::AlignTop, true),
        1);
    auto* again = new QPushButton("다시 상담하기", this);
    again->setFlat(true);
    again->setCursor(Qt::PointingHandCursor);
    again->setFont(Theme::system(13, QFont::DemiBold));
    again->setStyleSheet(
        QStringLiteral("QPushButton { color: white; border: none; background: transparent; }"));
    connect(again, &QPushButton::clicked, this, [this] { chat_.restart(); });
    foot->addWidget(again);
    v->addLayout(foot);
}

void ResultPage::start(const QStringList& ids) {
    // The sheet closes first; the session starts once it has shrunk away.
    const Kit* kit = &kit_;
    QStringList known;
    // Passing the ids through resolve() drops those the kit has no card for, so the session gets
    // only stretches it can show.
    for (const StretchCard& s : kit_.resolve(ids)) known << s.id;
    // The callback runs after the sheet has closed, when this page may be gone, so it holds the
    // kit's address and its own list instead of this. The kit has to outlive the closing.
    model_.closeConsult([kit, known] {
        if (kit->startStretches) kit->startStretches(known);
    });
}

// Brings the field and the lines up to the chat's state. The lines are rebuilt as a whole, and the
// counts from the last showing tell which of them are new and should fade in.
void ResultPage::syncChat() {
    // Compared first because setText() moves the cursor to the end, which would disturb editing in
    // the middle of a question.
    if (field_ && field_->text() != chat_.draft()) field_->setText(chat_.draft());
    if (!bubbles_) return;
    // The change signal also comes for other reasons; without this return the lines would be
    // rebuilt then too, losing any selected text. Only the number of messages and the thinking
    // state are compared, so messages are expected to be added, not altered in place.
    if (shownMessages_ == chat_.messages().size() && shownThinking_ == chat_.thinking()) return;
    // The largest size_t marks a page that has not shown its lines yet, as distinct from one that
    // has shown zero.
    const bool first = shownMessages_ == size_t(-1);
    const bool grew = !first && (chat_.messages().size() > shownMessages_ ||
                                 (chat_.thinking() && !shownThinking_));
    // Lines new since the last showing fade in on the conversation's spring.
    const size_t fresh = first ? chat_.messages().size() : shownMessages_;
    // Worked out before shownThinking_ is overwritten below; afterwards the two states would be
    // equal and the label would not fade in.
    const bool newlyThinking = !first && chat_.thinking() && !shownThinking_;
    shownMessages_ = chat_.messages().size();
    shownThinking_ = chat_.thinking();
    // Cleared before the lines are deleted, as it points at one of them.
    newest_ = nullptr;
    auto* bl = static_cast<QVBoxLayout*>(bubbles_->layout());
    // The lines are ours, not the sender's: they go at once.
    while (QLayoutItem* item = bl->takeAt(0)) {
        delete item->widget();
        if (item->layout()) {
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item;
    }
    size_t index = 0;
    for (const DoctorChat::Message& m : chat_.messages()) {
        auto* line = new ChatLine(m.text, m.role == DoctorChat::Message::Role::me, bubbles_);
        bl->addWidget(line);
        newest_ = line->bubble();
        // With two lines shown before and three now, fresh is 2 and only index 2 fades in; the
        // older lines, though new widgets, appear at once.
        if (index++ >= fresh) arrive(line, 0, 0.26, 0.85);
    }
    if (chat_.thinking()) {
        // While an answer is awaited, this label counts as the newest line, so the view scrolls to
        // it. The next rebuild after thinking ends removes it.
        newest_ =
            plainLabel("생각하는 중…", Theme::system(13), withAlpha(Qt::white, 0.75), bubbles_);
        bl->addWidget(newest_);
        if (newlyThinking) arrive(newest_, 0, 0.26, 0.85);
    }
    // Sent last, when newest_ already points at the line to scroll to. A rebuild that merely
    // removes lines or the thinking label does not send it.
    if (grew) Q_EMIT chatGrew();
}

// ---- ConsultHost ----

QRectF ConsultHost::fullFrame(const QSizeF& size) {
    // Margins of 26 at the sides, 40 above and 24 below, with at least 200 px either way: a 1000 x
    // 700 panel gives a sheet of 948 x 636 at (26, 40).
    return QRectF(26, 40, std::max(size.width() - 52, 200.0), std::max(size.height() - 64, 200.0));
}

QRectF ConsultHost::compactFrame(const QSizeF& size, const std::optional<QRectF>& launcher) {
    if (launcher) return *launcher;
    const QRectF f = fullFrame(size);
    // With no launcher to grow from, the sheet starts as the middle 40% of the full frame: 379 x
    // 254 px for a full frame of 948 x 636.
    return f.adjusted(f.width() * 0.3, f.height() * 0.3, -f.width() * 0.3, -f.height() * 0.3);
}

ConsultHost::ConsultHost(PanelModel& model, DoctorChat& chat, const Kit& kit, QWidget* parent)
    : QWidget(parent), model_(model) {
    clip_ = new QWidget(this);
    sheet_ = new ConsultView(model, chat, kit, clip_);
    grow_.onFrame([this] { place(); });
    fade_.onFrame([this] { applyFade(); });
    applyFade();
    // Until it expands, the host lets clicks through to the panel beneath; sync() switches this
    // with the expanded state.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Open, it holds the keyboard over the dimmed page; Escape closes it as a click beside it.
    hold_ = new sheet::KeyboardHold(
        this, [this] { return expanded_; }, [this] { model_.closeConsult(); });
    connect(&model_, &PanelModel::changed, this, [this] { sync(); });
    if (chat.model()) chat.model()->refresh();
    // The compact form is drawn once before the sheet grows.
    QPointer<PanelModel> m(&model_);
    later(
        0,
        [m] {
            // By the next turn of the event loop the model may be gone or the consult closed
            // again; expanding then would act on a closed sheet.
            if (m && m->consultOpen()) m->expandConsult();
        },
        this);
    place();
}

// The frame for the present point of the growth, each edge moving in a straight line between
// launcher and full sheet. Placing, painting and the click test all use it, so they agree during
// the animation.
QRectF ConsultHost::currentFrame() const {
    const QRectF a = compactFrame(size(), model_.consultFrame), b = fullFrame(size());
    const double t = grow_.value();
    return QRectF(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t,
                  a.width() + (b.width() - a.width()) * t,
                  a.height() + (b.height() - a.height()) * t);
}

void ConsultHost::sync() {
    const bool expanded = model_.consultOpen() && model_.consultExpanded();
    // The model's change signal comes for other reasons too; acting only on a flip keeps the
    // springs and the keyboard hold from being started again.
    if (expanded == expanded_) return;
    expanded_ = expanded;
    // On closing, clicks reach the panel from the start of the shrinking, not from its end.
    setAttribute(Qt::WA_TransparentForMouseEvents, !expanded);
    if (expanded) {
        hold_->enter();
        grow_.to(1, Anim::spring(0.32, 1.0));
        // Opening, the content waits 0.07 s so that the frame leads. Closing, it fades within 0.07
        // s, well before the frame has shrunk, so it is not seen being cut off.
        fade_.to(1, Anim::easeOut(0.18).after(0.07));
    } else {
        hold_->leave();
        grow_.to(0, Anim::spring(0.27, 1.0));
        fade_.to(0, Anim::easeOut(0.07));
    }
}

void ConsultHost::applyFade() {
    // While hidden the body sits 14 px low and it rises as it fades in: at half fade the offset is
    // 7 px.
    sheet_->setBodyOffset(14 * (1 - std::clamp(fade_.value(), 0.0, 1.0)));
    // Fully shown, the content draws directly; an effect would also cost every repaint.
    sv::setOpacity(sheet_, fade_.value());
}

void ConsultHost::place() {
    const QRectF full = fullFrame(size());
    const QRectF now = currentFrame();
    clip_->setGeometry(now.toAlignedRect());
    // The sheet keeps its full size however small the clip is, so growing uncovers a finished
    // layout instead of wrapping the texts again on each frame.
    sheet_->setGeometry(0, 0, int(full.width()), int(full.height()));
    QPainterPath path;
    const double r = consultRadius(grow_.value());
    path.addRoundedRect(QRectF(0, 0, clip_->width(), clip_->height()), r, r);
    // Child widgets paint over the host's rounded background, so the corners are cut from the clip
    // itself. The mask is in the clip's own coordinates and has to be rebuilt with each new size.
    clip_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    update();
}

void ConsultHost::resizeEvent(QResizeEvent*) { place(); }

void ConsultHost::mousePressEvent(QMouseEvent* e) {
    // Presses that the sheet's widgets leave unhandled travel up to the host as well, so the
    // position is tested: inside the frame they do nothing, beside it they close the consult.
    if (expanded_ && !currentFrame().contains(e->position())) model_.closeConsult();
}

void ConsultHost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The dimming follows the growth up to half black. The sheet's background is painted here too,
    // beneath the transparent child widgets, so it moves with the frame.
    p.fillRect(rect(), withAlpha(Qt::black, 0.5 * std::clamp(grow_.value(), 0.0, 1.0)));
    paintConsultBackground(p, currentFrame(), std::clamp(grow_.value(), 0.0, 1.0));
}

}  // namespace sv::consult
