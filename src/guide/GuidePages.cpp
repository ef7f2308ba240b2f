/*
 * Builds five pages of the first-run guide from Qt widgets and areas painted by small functions.
 * State lives elsewhere: the live feed, GuideModel and the stored setup mode hold it, while the
 * pages keep their widgets and the values being animated. On the setup and learn pages a changed
 * signal runs refresh(), which reads that state again and pushes it into labels, buttons and
 * animations, whose frames then repaint the area they belong to. Clicks travel the other way, as
 * calls on the model or a write of the setup mode. Both constructors create their widgets first
 * and call refresh() last, because refresh() touches nearly all of them.
 */
#include "guide/GuidePages.h"

#include "character/StatusIcon.h"
#include "guide/GuideView.h"
#include "guide/RecognitionOverlay.h"
#include "panel/CameraPreview.h"
#include "system/Defaults.h"
#include "system/Fmt.h"
#include "system/Store.h"
#include "system/StoredKeys.h"
#include "ui/Icons.h"
#include "ui/Tray.h"
#include "ui/figure/FigureRenderer.h"
#include "ui/figure/FigureView.h"
#include "vision/Geometry.h"
#include "vision/LiveFeed.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <map>
#include <memory>

#include "overlays/Pill.h"
#include "overlays/PillContent.h"

namespace sv::guide {

namespace {

// The layout installs itself on w, which owns it from then on, so w must not have a layout yet.
// Zero margins leave the spacing between rows as the one gap this adds.
QVBoxLayout* column(QWidget* w, int spacing) {
    auto* box = new QVBoxLayout(w);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    return box;
}

// A widget that paints with a function and passes clicks through.
class Painted : public QWidget {
public:
    using Fn = std::function<void(QPainter&, const QRect&)>;
    // An empty fn is allowed and paints nothing; the camera areas of the setup and learn pages use
    // such a widget purely as a container. The mouse attribute covers the children too, so nothing
    // placed inside one of these can be clicked.
    Painted(Fn fn, QWidget* parent) : QWidget(parent), fn_(std::move(fn)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (fn_) fn_(p, rect());
    }
    // Children here have no layout, so this hook is what places them. It has to be set before the
    // widget gets its first real size, or they stay where they were created until the next resize.
    void resizeEvent(QResizeEvent*) override {
        if (onResize) onResize(rect());
    }

public:
    // Places the children when the widget is laid out.
    std::function<void(const QRect&)> onResize;

private:
    // Runs on each repaint for as long as the widget lives, so whatever it captures by pointer or
    // reference must live that long. The pages capture themselves, and they are the ancestors of
    // these widgets.
    Fn fn_;
};

// A text button without a capsule, in a colour, 13 pt medium.
QPushButton* plainButton(const QString& text, const QColor& color, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setFont(Theme::system(13, QFont::Medium));
    b->setCursor(Qt::PointingHandCursor);
    // The colour is written as #AARRGGBB, so a translucent ink keeps its alpha in the style sheet.
    // LearnPage::refresh() sets the same sheet again with another colour; a change to the padding
    // here has to be made there too.
    b->setStyleSheet(
        QStringLiteral("QPushButton{border:none;background:transparent;color:%1;padding:4px;}")
            .arg(color.name(QColor::HexArgb)));
    return b;
}

void drawIcon(QPainter& p, const QString& symbol, const QColor& color, const QRectF& r) {
    // The icon is a square on the shorter side, centred in r: a rect 110.4 wide and high gives a
    // 110 icon. The whole pixmap is named as the source, so it is scaled into that square whatever
    // its own pixel size.
    const int size = int(std::lround(std::min(r.width(), r.height())));
    const QPixmap pm = ui::icon(symbol, color, size, 2.0);
    p.drawPixmap(QRectF(r.center().x() - size / 2.0, r.center().y() - size / 2.0, size, size), pm,
                 QRectF(pm.rect()));
}

}  // namespace

// ---- welcome ----

Motion WelcomePage::motion() {
    // The slump is a copy of the upright side pose with three values changed, so an edit to
    // Pose::side carries over to both keys.
    Pose slump = Pose::side;
    slump.spineFlex = 20;
    slump.neckFlex = 14;
    slump.headForward = 1;
    return Motion{{Key{slump, 1.4, 1.2}, Key{Pose::side, 1.6, 2.2}}};
}

WelcomePage::WelcomePage(GuideView& view) : QWidget(&view) {
    const Ink in = view.ink();
    auto* box = column(this, 22);
    auto* hero = new Painted(
        [](QPainter& p, const QRect& r) {
            // QRect::center() is a whole pixel; the half moves the circle's centre to the middle
            // of that pixel.
            const QRectF c(r.center().x() - 150 + 0.5, r.center().y() - 150 + 0.5, 300, 300);
            QLinearGradient g(c.topLeft(), c.bottomLeft());
            g.setColorAt(0, colorHex(0xF4F7FF));
            g.setColorAt(1, colorHex(0xE3EBFF));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawEllipse(c);
        },
        this);
    hero->setFixedHeight(300);
    // The figure is a child of the hero, so it is drawn over the disc. Its fixed 260 by 270 fits
    // inside the hero's height of 300; the mask and the placement below are worked out from these
    // two numbers and must change with them.
    figure_ = new FigureView(motion(), Stage::side, {}, true, clock().awake(), 30, hero);
    figure_->resize(260, 270);
    // Only the frame's corners are cut: a circle 1.08 times the smaller side.
    const double d = 1.08 * 260;
    // d is 280.8, so the ellipse covers -10 to 270 across and -5 to 275 down. That is larger than
    // the 260 by 270 frame on each side, which is why the middle of each edge stays whole.
    figure_->setMask(
        QRegion(QRect(int(130 - d / 2), int(135 - d / 2), int(d), int(d)), QRegion::Ellipse));
    box->addWidget(hero);
    // For an even size QRect::center() falls one pixel before the middle, and the added 1 makes up
    // for it. At height 300 the centre is 149, so the figure sits at 149 + 1 - 135 = 15 and leaves
    // 15 below it as well.
    hero->onResize = [this](const QRect& r) {
        figure_->move(r.center().x() + 1 - 130, r.center().y() + 1 - 135);
    };
    box->addWidget(new Titles(QString::fromUtf8("솔벨리막"),
                              QString::fromUtf8("노트북 앞에서도 목과 허리를 지켜 드릴게요.\n"
                                                "자세가 흐트러지면 살짝 알려 드려요."),
                              in, this));
    // The stretch takes the spare height, which keeps the button at the bottom of the page however
    // long the text above is. The other pages do the same.
    box->addStretch(1);
    button_ = new PillButton(QString::fromUtf8("시작하기"), {}, this);
    box->addWidget(button_);
    connect(button_, &QAbstractButton::clicked, &view.model(), &GuideModel::next);
}

// ---- posture ----

const std::vector<PosturePage::Tip>& PosturePage::tips() {
    using A = FigureRenderer::Anchor;
    // Each tip holds an anchor stored as an int, its label and a side: 1 puts the label to the
    // right of the dot, -1 to the left. The int must be a valid Anchor value, since dotPoint()
    // casts it back without a check.
    static const std::vector<Tip> t = {
        {int(A::ear), QString::fromUtf8("귀와 어깨가 한 줄"), 1},
        {int(A::back), QString::fromUtf8("등은 등받이에 붙여요"), -1},
        {int(A::elbow), QString::fromUtf8("팔꿈치는 90도 가까이"), 1},
        {int(A::toe), QString::fromUtf8("발바닥은 바닥에"), 1},
    };
    return t;
}

// The result is in the coordinates of a figure drawn at this size. It meets the drawn body because
// PostureArea gives the figure and the marks the same geometry; insetting one of them would shift
// the dots.
QPointF PosturePage::dotPoint(const Tip& tip, QSizeF size) {
    return FigureRenderer::project(FigureRenderer::anchor(FigureRenderer::Anchor(tip.anchor)),
                                   Stage::side, size);
}

QPointF PosturePage::labelCentre(const Tip& tip, QSizeF size) {
    // The label sits 92 to the side of the dot and 14 above it. A dot at (200, 150) puts the
    // label's centre at (292, 136) with side 1 and at (108, 136) with side -1.
    const QPointF p = dotPoint(tip, size);
    return {p.x() + 92 * tip.side, p.y() - 14};
}

namespace {
class PostureArea : public QWidget {
public:
    // Three layers share one rectangle: the disc this widget paints itself, then the figure, then
    // the marks. Children stack in the order they are created, so marks_ must be made after
    // figure_ or the body would cover the labels.
    PostureArea(bool dark, QWidget* parent) : QWidget(parent), dark_(dark) {
        figure_ = new FigureView(Motion{{Key{Pose::side, 1, 3}}}, Stage::side, {}, false,
                                 clock().awake(), 30, this);
        marks_ =
            new Painted([this](QPainter& p, const QRect& r) { paintMarks(p, r.size()); }, this);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        figure_->setGeometry(rect());
        marks_->setGeometry(rect());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A disc of 290 in the page's 300 high area leaves 5 above and below.
        const QRectF c(width() / 2.0 - 145, height() / 2.0 - 145, 290, 290);
        QLinearGradient g(c.topLeft(), c.bottomLeft());
        g.setColorAt(0, colorHex(0xF3FBF6));
        g.setColorAt(1, colorHex(0xDFF3E7));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(c);
    }

private:
    void paintMarks(QPainter& p, QSizeF s) {
        // The dashed line takes the ear's x at both ends, so it hangs straight down from the ear
        // in the figure's own coordinates. It is drawn before the tips so that dots and labels lie
        // on top of it.
        const QPointF ear = FigureRenderer::anchor(FigureRenderer::Anchor::ear);
        QPen dash(Theme::green(), 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Qt counts dash lengths in pen widths. Dividing by the width of 1.5 gives dashes and gaps
        // of 4 each, so the divisor has to follow the width if that changes.
        dash.setDashPattern({4 / 1.5, 4 / 1.5});
        dash.setMiterLimit(10);
        p.setPen(dash);
        p.drawLine(FigureRenderer::project({ear.x(), ear.y() + 0.1}, Stage::side, s),
                   FigureRenderer::project({ear.x(), 0.46}, Stage::side, s));
        const QFont f = Theme::system(11.5, QFont::DemiBold);
        const QFontMetricsF fm(f);
        p.setFont(f);
        for (const auto& tip : PosturePage::tips()) {
            const QPointF d = PosturePage::dotPoint(tip, s);
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::green());
            p.drawEllipse(d, 4.5, 4.5);
            const QPointF c = PosturePage::labelCentre(tip, s);
            // The capsule grows with its text: 9 of padding at each side, 5 above and below.
            const double w = fm.horizontalAdvance(tip.label) + 18, h = fm.height() + 10;
            const QRectF cap(c.x() - w / 2, c.y() - h / 2, w, h);
            // Three capsules of 4 % black lie over each other, the widest first. The outer rim
            // gets one layer, about 4 %, while the part covered by all three reaches about 11.5 %,
            // which makes the edge fade. The radius grows with i to keep the ends fully round.
            for (int i = 3; i >= 1; --i) {  // a soft shadow 2 pt down
                p.setBrush(QColor::fromRgbF(0, 0, 0, 0.04f));
                p.drawRoundedRect(cap.translated(0, 2).adjusted(-i, -i, i, i), h / 2 + i,
                                  h / 2 + i);
            }
            // The brush still holds the shadow colour here, so it must be set again before the
            // capsule itself is drawn.
            p.setBrush(dark_ ? QColor::fromRgbF(0.2f, 0.2f, 0.2f) : QColor(Qt::white));
            p.drawRoundedRect(cap, h / 2, h / 2);
            p.setPen(dark_ ? Qt::white : Qt::black);
            p.drawText(cap, Qt::AlignCenter, tip.label);
        }
    }
    bool dark_;
    FigureView* figure_;
    Painted* marks_;
};
}  // namespace

PosturePage::PosturePage(GuideView& view) : QWidget(&view) {
    auto* box = column(this, 18);
    // The area gets view.dark() once, when the page is made; it does not follow a later change of
    // theme.
    area_ = new PostureArea(view.dark(), this);
    area_->setFixedHeight(300);
    box->addWidget(area_);
    box->addWidget(
        new Titles(QString::fromUtf8("이렇게 앉으면 가장 편해요"),
                   QString::fromUtf8("귀·어깨·골반이 한 줄로 서면 머리 무게가 목에 덜 실려요.\n"
                                     "다음 화면에서 의자와 화면을 맞춰 드릴게요."),
                   view.ink(), this));
    box->addStretch(1);
    button_ = new PillButton(QString::fromUtf8("자리 맞추기"), {}, this);
    box->addWidget(button_);
    connect(button_, &QAbstractButton::clicked, &view.model(), &GuideModel::next);
}

// ---- setup ----

QColor SetupPage::tint(SetupAdvice::Status s) {
    // There is no default case, so a compiler that checks switches can point out a status added
    // later. The return after the switch covers a value outside the enum.
    switch (s) {
        case SetupAdvice::Status::good:
            return Theme::green();
        case SetupAdvice::Status::adjust:
            return Theme::orange();
        case SetupAdvice::Status::info:
            return Theme::blue();
        case SetupAdvice::Status::unknown:
            return Theme::gray();
    }
    return Theme::gray();
}

QString SetupPage::lidText(std::optional<double> lid) {
    // Empty means there is no angle to show, either because there is no reading or because it is
    // not finite. The chip on the setup page tests for that emptiness, and refresh() applies the
    // same two conditions to the rolling digits.
    if (!lid || !std::isfinite(*lid)) return {};
    return QString::fromUtf8("화면 ") + wholeText(*lid) + QString::fromUtf8("도");
}

namespace {

// mode() reads this key and setMode() writes it, so both have to go through this constant.
const QString kSetupMode = QString::fromLatin1(keys::setupMode);

// Two segments, one per mode.
class ModePicker : public QWidget {
public:
    // The picker holds no selection of its own. It asks get on each paint and hands a press to
    // set, so it cannot drift from the stored mode, but it needs an update() whenever the mode
    // changes from elsewhere.
    ModePicker(Ink ink, std::function<SetupAdvice::Mode()> get,
               std::function<void(SetupAdvice::Mode)> set, QWidget* parent)
        : QWidget(parent), ink_(ink), get_(std::move(get)), set_(std::move(set)) {
        // Each segment fits the longer title with room on both sides.
        const QFontMetricsF fm(Theme::system(12, QFont::Medium));
        double widest = 0;
        for (auto m : SetupAdvice::allModes)
            widest = std::max(widest, fm.horizontalAdvance(SetupAdvice::title(m)));
        // Both halves get the width of the wider title plus 24, and the whole is at least 210. A
        // widest title of 90 gives 228; one of 60 would give 168 and ends up at 210.
        setFixedSize(std::max(210, int(std::ceil(2 * (widest + 24)))), 26);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        // The mode changes on the press, not on the release. The left half means laptop; the exact
        // middle already counts as stand.
        set_(e->position().x() < width() / 2.0 ? SetupAdvice::Mode::laptop
                                               : SetupAdvice::Mode::stand);
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ink_.primary(0.06));
        p.drawRoundedRect(QRectF(rect()), 7, 7);
        // The mode's number is used as its column, here and for the titles below. Laptop therefore
        // has to be 0 and stand 1, or the picture would disagree with the halves tested in
        // mousePressEvent().
        const int sel = int(get_());
        // At a width of 210 the highlight is 103 wide and runs from 2 to 105 for the first mode
        // and from 105 to 208 for the second, so a margin of 2 remains at both ends.
        const QRectF seg(2 + sel * (width() / 2.0 - 2), 2, width() / 2.0 - 2, height() - 4);
        p.setBrush(ink_.dark ? QColor::fromRgbF(0.35f, 0.35f, 0.35f) : QColor(Qt::white));
        p.drawRoundedRect(seg, 6, 6);
        p.setFont(Theme::system(12, QFont::Medium));
        for (auto m : SetupAdvice::allModes) {
            p.setPen(ink_.primary(0.85));
            p.drawText(QRectF(int(m) * width() / 2.0, 0, width() / 2.0, height()), Qt::AlignCenter,
                       SetupAdvice::title(m));
        }
    }

private:
    Ink ink_;
    std::function<SetupAdvice::Mode()> get_;
    std::function<void(SetupAdvice::Mode)> set_;
};

// The advice rows, or one centred line while there is no advice.
class AdviceList : public QWidget {
public:
    AdviceList(Ink ink, QWidget* parent) : QWidget(parent), ink_(ink) {
        // The height is not left to the layout: fit() fixes it from the wrapped text, and the list
        // takes the width it is offered.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    }
    // Brings the badges up to date, then takes over the advice and resizes. The loop has to come
    // first, because the advice is moved away after it.
    void set(std::optional<SetupAdvice> a, QString placeholder) {
        // A row whose status changed springs its badge over: the old one fades out as the new
        // one fades in (a check mark growing from nearly nothing).
        if (a)
            for (const auto& item : a->items) {
                // Badges are found by the row's title, so titles must differ within one advice.
                // Looking up a new title creates an empty pointer, which the next line takes as a
                // first sight of the row: its status then shows at once, without a fade.
                auto& badge = badges_[item.title];
                if (!badge) {
                    badge = std::make_unique<CrossFade<SetupAdvice::Status>>(item.status);
                    badge->onFrame([this] { update(); });
                } else {
                    badge->set(item.status, Anim::spring(0.26, 0.8));
                }
            }
        advice_ = std::move(a);
        placeholder_ = std::move(placeholder);
        // The height depends on the advice just stored, so fit() must run after the assignment.
        fit();
        update();
    }
    // How far a row's badge has come in after its status changed (1 at rest; −1: no row).
    double badgeShown(const QString& title) const {
        const auto it = badges_.find(title);
        return it == badges_.end() ? -1 : it->second->currentOpacity();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!advice_) {
            p.setPen(ink_.secondary());
            p.setFont(Theme::system(13.5));
            p.drawText(rect(), Qt::AlignCenter, placeholder_);
            return;
        }
        double y = 0;
        // The 9 between rows also appears in heightFor(). Both must stay equal, or the fixed
        // height no longer matches what is drawn.
        for (const auto& item : advice_->items) y += paintRow(p, item, y, width()) + 9;
    }

protected:
    // setFixedHeight() inside fit() brings another resize event. It ends there: the width is
    // unchanged, so the same height comes out and fit() leaves it alone.
    void resizeEvent(QResizeEvent*) override { fit(); }

private:
    // The rows wrap to the width they get: the height follows it.
    void fit() {
        // A new child widget is 100 wide by Qt's default until a layout places it. Up to that
        // width the text is measured for 468 instead, which avoids a very tall list from wrapping
        // at a width it will not have.
        const int h = heightFor(width() > 100 ? width() : 468);
        if (h != height()) setFixedHeight(h);
    }
    int heightFor(int w) const {
        if (!advice_) return 200;
        // paintRow() needs a painter even when it measures. This one sits on a single pixel and
        // draws nothing, since draw is false.
        QImage scratch(1, 1, QImage::Format_ARGB32);
        QPainter p(&scratch);
        double y = 0;
        for (const auto& item : advice_->items) y += paintRow(p, item, y, w, false) + 9;
        // Takes off the gap after the last row: rows of 40 and 32 add up to 49 + 41 = 90 and give
        // 81. Advice without rows would come to -9 and is held at 0.
        return int(std::ceil(std::max(0.0, y - 9)));
    }
    // Draws one row at y (or only measures it); returns its height.
    double paintRow(QPainter& p, const SetupAdvice::Item& item, double y, int w,
                    bool draw = true) const {
        // The text starts after the 32 wide badge and a gap of 12, so a row of 468 leaves 424 for
        // it.
        const double textX = 32 + 12, textW = w - textX;
        const QFont title = Theme::system(14, QFont::DemiBold), value = Theme::system(11.5),
                    instr = Theme::system(12.5);
        const QFontMetricsF ft(title), fi(instr);
        // The 1000 is just ample height for measuring; the width alone decides where the
        // instruction wraps.
        const QRectF ir =
            fi.boundingRect(QRectF(0, 0, textW, 1000), Qt::TextWordWrap, item.instruction);
        // A row is never lower than its badge. A title of 17 with an instruction of 30 gives 17 +
        // 2 + 30 = 49, while a title of 17 with 12 below gives 31 and becomes 32.
        const double h = std::max(32.0, ft.height() + 2 + ir.height());
        // Measuring leaves here, before the first drawing call. The height is computed above for
        // both uses, so the measured and the drawn row agree.
        if (!draw) return h;
        const QRectF badge(0, y, 32, 32);
        // Takes the status as an argument instead of reading it from the item, because during a
        // change two badges are drawn in the same place, the old status and the new one.
        const auto drawBadge = [&](QPainter& q, SetupAdvice::Status status, double shown) {
            const QColor t = SetupPage::tint(status);
            q.setPen(Qt::NoPen);
            QColor bg = t;
            bg.setAlphaF(0.14f);
            q.setBrush(bg);
            q.drawEllipse(badge);
            if (status == SetupAdvice::Status::good) {
                // Grows from nearly nothing as it fades in (under a point it is not drawn).
                const double k = std::clamp(shown, 0.0, 1.0);
                const QRectF mark = badge.adjusted(9, 9, -9, -9);
                // Halfway through the fade the mark is 7 wide, at the end 14. The limit also keeps
                // drawIcon() from rounding the size down to 0.
                if (14 * k >= 1)
                    drawIcon(q, QStringLiteral("checkmark"), t,
                             QRectF(mark.center() - QPointF(7 * k, 7 * k), QSizeF(14 * k, 14 * k)));
            } else if (status == SetupAdvice::Status::adjust && item.step) {
                // The number needs both the adjust status and a step on the item. An adjust row
                // without a step goes on to the last branch and gets a question mark in the adjust
                // colour.
                q.setPen(t);
                q.setFont(Theme::rounded(14, QFont::Bold));
                q.drawText(badge, Qt::AlignCenter, QString::number(*item.step));
            } else {
                drawIcon(q,
                         status == SetupAdvice::Status::info ? QStringLiteral("info")
                                                             : QStringLiteral("questionmark"),
                         t, badge.adjusted(9, 9, -9, -9));
            }
        };
        const auto it = badges_.find(item.title);
        if (it != badges_.end() && it->second->moving()) {
            const auto& fade = *it->second;
            // The callback is given a status and has to find out which side of the fade it is: the
            // current one takes the incoming opacity, the other the outgoing one.
            fade.paint(p, [&](QPainter& q, const SetupAdvice::Status& st) {
                drawBadge(q, st, st == fade.current() ? fade.currentOpacity()
                                                      : fade.fromOpacity());
            });
        } else {
            // At rest the status comes straight from the item and the mark has its full size.
            drawBadge(p, item.status, 1);
        }
        p.setPen(ink_.primary());
        p.setFont(title);
        p.drawText(QRectF(textX, y, textW, ft.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   item.title);
        p.setPen(ink_.secondary());
        p.setFont(value);
        p.drawText(QRectF(textX, y, textW, ft.height()), Qt::AlignRight | Qt::AlignVCenter,
                   item.value);
        // Rows that ask for a change get the stronger ink, so they stand out from those that are
        // fine or merely inform.
        p.setPen(item.status == SetupAdvice::Status::adjust ? ink_.primary() : ink_.secondary());
        p.setFont(instr);
        p.drawText(QRectF(textX, y + ft.height() + 2, textW, ir.height()), Qt::TextWordWrap,
                   item.instruction);
        return h;
    }

    Ink ink_;
    std::optional<SetupAdvice> advice_;
    QString placeholder_;
    // Keyed by row title. Entries outlive the advice, so a row that returns after the face was
    // lost changes over from the status it last had.
    std::map<QString, std::unique_ptr<CrossFade<SetupAdvice::Status>>> badges_;
};

}  // namespace

SetupPage::SetupPage(GuideView& view) : QWidget(&view), view_(view) {
    const Ink in = view.ink();
    auto* box = column(this, 14);
    LiveFeed& feed = view.feed();

    // A container with nothing to paint. Preview, overlay and chip are created in this order
    // inside it, which puts the chip on top.
    box_ = new Painted({}, this);
    box_->setFixedHeight(180);
    auto* preview = new CameraPreview(feed.capture(), box_);
    // Naming the preview as the context ends the connection with it, so the lambda cannot run on a
    // deleted widget. The feed is the sender, so the reference to it holds whenever the signal
    // arrives.
    connect(&feed, &LiveFeed::changed, preview, [preview, &feed] {
        preview->setSubject(CameraPreview::subjectOf(feed.measurement()));
    });
    auto* overlay = new RecognitionOverlay(feed, RecognitionOverlay::Shape::rounded, box_);
    auto* chip = new Painted(
        [this](QPainter& p, const QRect&) {
            // The two texts come from different moments: lidText() reads the feed now, lid_ holds
            // the digits of the last refresh(). The chip is drawn when both have something to
            // show.
            if (lidText().isEmpty() || lid_.text().isEmpty()) return;
            const QFont f = Theme::system(12, QFont::DemiBold);
            const QFontMetricsF fm(f);
            // The number's width moves with its roll ("100" → "99"), and the chip with it.
            const QString before = QString::fromUtf8("화면 "), after = QString::fromUtf8("도");
            const double nw = lid_.width(fm);
            // Icon 12, gap 5, the three pieces of text, and 10 of padding at each end. The 27 used
            // for the text below is the left padding, icon and gap together, so these numbers
            // change as a group.
            const double w = 12 + 5 + fm.horizontalAdvance(before) + nw +
                             fm.horizontalAdvance(after) + 20,
                         h = fm.height() + 12;
            const QRectF cap(10, 10, w, h);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgbF(0, 0, 0, 0.45f));
            p.drawRoundedRect(cap, h / 2, h / 2);
            drawIcon(p, QStringLiteral("laptopcomputer"), Qt::white,
                     QRectF(cap.left() + 10, cap.center().y() - 6, 12, 12));
            p.setPen(Qt::white);
            p.setFont(f);
            // Only the number rolls; the words around it stay. Digits line up from the end, so
            // the number keeps to the right of its moving width.
            const double x = cap.left() + 27, nx = x + fm.horizontalAdvance(before);
            p.drawText(QRectF(x, cap.top(), w - 27, h), Qt::AlignVCenter | Qt::AlignLeft, before);
            lid_.paint(p, QRectF(nx, cap.top(), nw, h), Qt::AlignRight);
            p.drawText(QRectF(nx + nw, cap.top(), w, h), Qt::AlignVCenter | Qt::AlignLeft, after);
        },
        box_);
    lid_.onFrame([chip] { chip->update(); });
    // The cast relies on box_ having been made as a Painted above. Preview, overlay and chip all
    // get the full rectangle; the chip's function picks its own corner in it.
    static_cast<Painted*>(box_)->onResize = [preview, overlay, chip](const QRect& r) {
        preview->setGeometry(r);
        overlay->setGeometry(r);
        chip->setGeometry(r);
        // The mask is whole pixels: keep it a pixel inside the frame's edge so no camera
        // pixel shows outside the rounded border.
        QPainterPath clip;
        // The mask is in the preview's own coordinates. r can be used for it directly because it
        // is the container's rect(), which starts at 0, 0.
        clip.addRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 21, 21);
        preview->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    };
    box->addWidget(box_);

    // The picker sits beside the title; the subtitle takes the full width under both, as the
    // Korean faces here are wider than the picker leaves room for.
    auto* heading = new QVBoxLayout;
    heading->setSpacing(3);
    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(QString::fromUtf8("자리 맞추기"), Theme::system(21, QFont::Bold),
                                 in.primary(), this));
    header->addStretch(1);
    picker_ = new ModePicker(
        in, [this] { return mode(); }, [this](SetupAdvice::Mode m) { setMode(m); }, this);
    header->addWidget(picker_);
    heading->addLayout(header);
    heading->addWidget(
        plainLabel(QString::fromUtf8("순서대로 맞추면 앞 단계가 다시 틀어지지 않아요"),
                   Theme::system(12.5), in.secondary(), this));
    box->addLayout(heading);

    list_ = new AdviceList(in, this);
    box->addWidget(list_);
    box->addStretch(1);
    button_ = new PillButton(QString(), {}, this);
    box->addWidget(button_);
    connect(button_, &QAbstractButton::clicked, &view.model(), &GuideModel::next);
    connect(&feed, &LiveFeed::changed, this, &SetupPage::refresh);
    // Fills in the button's text, the list and the first lid digits. It uses button_, list_, box_
    // and picker_, so it has to follow the creation of all four.
    refresh();
}

SetupAdvice::Mode SetupPage::mode() const {
    // Read from the stored settings on each call. With nothing stored, or a number that is no
    // known mode, the answer is laptop.
    const auto raw = Defaults::shared().typedInteger(kSetupMode);
    return raw ? SetupAdvice::modeFromRaw(*raw).value_or(SetupAdvice::Mode::laptop)
               : SetupAdvice::Mode::laptop;
}

void SetupPage::setMode(SetupAdvice::Mode m) {
    // The mode is stored before refresh(), because refresh() builds the new advice from mode(),
    // which reads it back.
    Defaults::shared().set(kSetupMode, qint64(int(m)));
    refresh();
}

std::optional<SetupAdvice> SetupPage::advice() const {
    // Without a measurement there is no advice, and the list shows the placeholder. A missing lid
    // angle does not stop it; it is passed on as it is.
    const auto& m = view_.feed().measurement();
    if (!m) return std::nullopt;
    return SetupAdvice::make(*m, view_.feed().lid(), mode());
}

QString SetupPage::placeholder() const {
    // The causes are tried in order: with advice no line is needed, with camera access the user is
    // simply not in view, and without access a missing camera is told apart from a missing
    // permission.
    if (advice()) return {};
    if (view_.feed().authorized()) return QString::fromUtf8("얼굴이 화면에 보이게 앉아 주세요");
    return Capture::problem() == Capture::Problem::noCamera
               ? Capture::problemText(Capture::Problem::noCamera)
               : QString::fromUtf8("카메라 권한이 필요해요");
}

QString SetupPage::lidText() const { return lidText(view_.feed().lid()); }

double SetupPage::badgeShown(const QString& title) const {
    return static_cast<const AdviceList*>(list_)->badgeShown(title);
}

void SetupPage::refresh() {
    // The lid angle's digits roll to a new reading; the first one shows at once.
    const std::optional<double> lid = view_.feed().lid();
    const QString digits = lid && std::isfinite(*lid) ? wholeText(*lid) : QString();
    // The comparison is on the digits as shown, so small movements that leave the number unchanged
    // start no animation.
    if (digits != lid_.text()) {
        // A roll needs a number on both sides; appearing and disappearing happen at once. This
        // flag also protects the next line: when it is true both optionals hold a value, and when
        // it is false neither is read.
        const bool rolls = lidShown_ && !digits.isEmpty() && !lid_.text().isEmpty();
        // The second argument says whether the angle has grown: true from 99 to 100, false from
        // 100 to 99.
        lid_.set(digits, rolls && *lid > *lidShown_,
                 rolls ? Anim::spring(0.32, 0.85) : Anim::none());
        lidShown_ = lid;
    }
    const auto a = advice();
    // Only the wording depends on the advice. The button stays usable, so the user can go on with
    // a setup that is not ideal.
    button_->setText(a && a->allGood() ? QString::fromUtf8("좋아요, 다음")
                                       : QString::fromUtf8("이대로 다음"));
    static_cast<AdviceList*>(list_)->set(a, placeholder());
    box_->update();
    picker_->update();
}

// ---- learn ----

namespace {
using LK = GuideModel::Learn::Kind;
const QString kVerdictPrefix = QString::fromUtf8("지금 판정: ");
}  // namespace

LearnPage::LearnPage(GuideView& view) : QWidget(&view), view_(view) {
    const Ink in = view.ink();
    LiveFeed& feed = view.feed();
    GuideModel& model = view.model();
    auto* box = column(this, 18);

    circle_ = new Painted({}, this);
    circle_->setFixedHeight(280);
    auto* ring = new Painted(
        [this](QPainter& p, const QRect& r) {
            // The ring's line runs on a diameter of 262 and is 8 wide, so it spans 254 to 270.
            // That fits the container's height of 280 and leaves 9 between the ring and the 236
            // wide camera circle.
            const QRectF c(r.center().x() - 131 + 0.5, r.center().y() - 131 + 0.5, 262, 262);
            p.setPen(QPen(ringTint_.value(), 8));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c);
            const double arc = std::clamp(arc_.value(), 0.0, 1.0);
            if (arc > 0 && view_.model().learn().kind != LK::done) {
                // The arc fills over the three seconds of the capture.
                p.setPen(QPen(Theme::blue(), 8, Qt::SolidLine, Qt::RoundCap));
                // Qt measures arcs in sixteenths of a degree, from three o'clock and
                // counterclockwise. 90 * 16 therefore starts at the top, and the minus sign makes
                // it run clockwise: half the progress gives -2880, which is 180 degrees.
                p.drawArc(c, 90 * 16, -int(std::lround(arc * 360 * 16)));
            }
        },
        circle_);
    auto* preview = new CameraPreview(feed.capture(), circle_);
    connect(&feed, &LiveFeed::changed, preview, [preview, &feed] {
        preview->setSubject(CameraPreview::subjectOf(feed.measurement()));
    });
    overlay_ = new RecognitionOverlay(feed, RecognitionOverlay::Shape::circle, circle_);
    auto* state = new Painted(
        [this](QPainter& p, const QRect& r) {
            const QPointF c = QRectF(r).center();
            // Clamped because an animation may run past its end, while an opacity has to stay
            // between 0 and 1.
            const double disc = std::clamp(disc_.value(), 0.0, 1.0);
            if (disc > 0.001) {
                p.save();
                p.setOpacity(disc);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgbF(0, 0, 0, 0.4f));
                p.drawEllipse(c, 118, 118);
                p.setPen(Qt::white);
                p.setFont(Theme::rounded(96, QFont::Bold));
                // The digits are painted under the disc's opacity, so they fade out together with
                // it.
                digits_.paint(p, QRectF(c.x() - 118, c.y() - 118, 236, 236), Qt::AlignHCenter);
                p.restore();
            }
            const double v = badge_.value();
            // Uses badgeKind_, not the model's present kind. When learning starts again the kind
            // changes at once, but the fading badge must keep its old colour and symbol until it
            // is gone.
            if (v > 0.001 && (badgeKind_ == LK::concern || badgeKind_ == LK::done)) {
                const bool done = badgeKind_ == LK::done;
                // Scales in from 60 % as it fades in (a lively spring overshoots a little).
                const double grow = 0.6 + 0.4 * std::clamp(v, 0.0, 1.2);
                p.save();
                // Scaling works from the origin, so the centre is moved there and back to make the
                // badge grow in place.
                p.translate(c);
                p.scale(grow, grow);
                p.translate(-c);
                p.setOpacity(std::min(1.0, v));
                p.setPen(Qt::NoPen);
                p.setBrush(done ? Theme::green() : Theme::orange());
                p.drawEllipse(c, 122, 122);
                const double s = (done ? 92 : 84) * (done ? checkScale() : 1.0);
                drawIcon(p, done ? QStringLiteral("checkmark") : QStringLiteral("exclamationmark"),
                         Qt::white, QRectF(c.x() - s / 2, c.y() - s / 2, s, s));
                p.restore();
            }
        },
        circle_);
    // In the container's height of 280 the centre is 139, so the camera square starts at 139 - 118
    // + 1 = 22 and leaves 22 below. Preview and overlay share this square, which keeps the drawn
    // marks on the face.
    static_cast<Painted*>(circle_)->onResize = [ring, preview, state, this](const QRect& r) {
        ring->setGeometry(r);
        state->setGeometry(r);
        const QRect cam(r.center().x() - 118 + 1, r.center().y() - 118 + 1, 236, 236);
        preview->setGeometry(cam);
        preview->setMask(QRegion(0, 0, 236, 236, QRegion::Ellipse));
        overlay_->setGeometry(cam);
    };
    // The final order from the bottom is ring, preview, overlay, state. The state must be on top,
    // as its countdown and badges cover the camera picture.
    preview->stackUnder(overlay_);
    ring->lower();
    state->raise();
    box->addWidget(circle_);

    statusRow_ = new Painted(
        [this](QPainter& p, const QRect& r) {
            // During a change this function can run for two texts. Each is centred by its own
            // width, icon 16 and gap 6 included, so a long text and a short one both sit in the
            // middle.
            status_.paint(p, [&r](QPainter& q, const Status& s) {
                const QFont f = Theme::system(13, QFont::DemiBold);
                const QFontMetricsF fm(f);
                const double w = 16 + 6 + fm.horizontalAdvance(s.text);
                const double x = r.center().x() - w / 2;
                drawIcon(q, s.symbol, s.color, QRectF(x, r.center().y() - 8, 16, 16));
                q.setPen(s.color);
                q.setFont(f);
                q.drawText(QRectF(x + 22, 0, w, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                           s.text);
            });
        },
        this);
    statusRow_->setFixedHeight(20);
    box->addWidget(statusRow_);
    titles_ = new Titles(headline(), body(), in, this);
    box->addWidget(titles_);
    box->addStretch(1);
    main_ = new PillButton(QString(), {}, this);
    box->addWidget(main_);
    second_ = plainButton(QString(), in.secondary(), this);
    box->addWidget(second_);

    // One button serves several states, so the kind is read at the moment of the click. During the
    // countdown and the capture refresh() has disabled it, so startLearning() is not called a
    // second time from here.
    connect(main_, &QAbstractButton::clicked, this, [this] {
        const auto k = view_.model().learn().kind;
        if (k == LK::done)
            view_.model().next();
        else
            view_.model().startLearning();
    });
    // Other kinds are ignored; refresh() hides this button in them.
    connect(second_, &QAbstractButton::clicked, this, [this] {
        const auto k = view_.model().learn().kind;
        if (k == LK::concern)
            view_.model().acceptAnyway();
        else if (k == LK::done)
            view_.model().startLearning();
    });
    // Both sources lead to the same refresh(), and the feed can signal many times within one
    // state. refresh() therefore has to be harmless when repeated, and starts the animations of a
    // state on a change of kind alone.
    connect(&feed, &LiveFeed::changed, this, &LearnPage::refresh);
    connect(&model, &GuideModel::changed, this, &LearnPage::refresh);
    const auto redrawState = [state] { state->update(); };
    disc_.onFrame(redrawState);
    digits_.onFrame(redrawState);
    badge_.onFrame(redrawState);
    bounce_.onFrame(redrawState);
    arc_.onFrame([ring] { ring->update(); });
    ringTint_.onFrame([ring] { ring->update(); });
    status_.onFrame([this] { statusRow_->update(); });
    // A page made on a state shows it at once.
    const auto& l = model.learn();
    // Set before the refresh() below, which then sees no change of kind and starts no entrance
    // animation. The jumps that follow put each value where that state would have left it.
    shownKind_ = l.kind;
    disc_.jump(l.kind == LK::countdown ? 1 : 0);
    digits_.set(l.kind == LK::countdown ? QString::number(l.seconds) : QString(), false,
                Anim::none());
    badgeKind_ = l.kind;
    badge_.jump(l.kind == LK::concern || l.kind == LK::done ? 1 : 0);
    arc_.jump(model.progress());
    ringTint_.jump(ringTint());
    status_.set(status(), Anim::none());
    refresh();
}

QColor LearnPage::ringTint() const {
    // Done keeps the ring green even if the user has since left the picture.
    const bool green = view_.feed().recognized() || view_.model().learn().kind == LK::done;
    return green ? Theme::green() : view_.ink().primary(0.1);
}

LearnPage::Shown LearnPage::shown() const {
    // Reports values as they stand in the middle of an animation, not the ones they are heading
    // for.
    return {disc_.value(), digits_.text(), badge_.value(), arc_.value(), checkScale()};
}

double LearnPage::checkScale() const {
    // One smooth swell to 120 % and back.
    const double s = std::sin(M_PI * std::clamp(bounce_.value(), 0.0, 1.0));
    return 1 + 0.2 * s * s;
}

bool LearnPage::showsOverlay() const {
    // The recognition marks help while the user is getting into place. From the countdown on they
    // would lie under the number or the badge.
    const auto k = view_.model().learn().kind;
    return k == LK::idle || k == LK::failed;
}

QString LearnPage::verdict() const {
    const LiveFeed& feed = view_.feed();
    std::optional<QString> detail;
    const auto& verdictOf = view_.model().posture().verdict;
    // The detail needs both a measurement and an installed verdict function. If either is missing,
    // or the function returns nothing, the default sentence below is used.
    if (feed.measurement() && verdictOf) detail = verdictOf(*feed.measurement(), feed.lid());
    if (!detail)
        return kVerdictPrefix + QString::fromUtf8("바른 자세예요. 몸을 내밀어 보면 바로 알아채요.");
    return kVerdictPrefix + *detail;
}

LearnPage::Status LearnPage::status() const {
    const LiveFeed& feed = view_.feed();
    const Ink in = view_.ink();
    // The order is the priority. Done wins over anything the feed reports, a hint comes before
    // recognition, and the neutral line is what remains.
    if (view_.model().learn().kind == LK::done)
        return {QString::fromUtf8("학습을 마쳤어요"), QStringLiteral("checkmark.circle.fill"),
                Theme::green()};
    // A hint counts only when the feed has a measurement or some readiness; otherwise the row goes
    // on to the tests below.
    if (feed.hint() && (feed.measurement() || feed.readiness() > 0))
        return {*feed.hint(), QStringLiteral("viewfinder"), Theme::orange()};
    if (feed.recognized())
        return {QString::fromUtf8("얼굴·어깨·고개 각도를 모두 인식했어요"),
                QStringLiteral("checkmark.circle.fill"), Theme::green()};
    return {QString::fromUtf8("카메라를 보고 있어요"), QStringLiteral("viewfinder"),
            in.secondary()};
}

QString LearnPage::headline() const {
    switch (view_.model().learn().kind) {
        case LK::idle:
            return QString::fromUtf8("바른 자세를 알려 주세요");
        case LK::countdown:
        case LK::capturing:
            return QString::fromUtf8("그대로 계세요");
        case LK::failed:
            return QString::fromUtf8("다시 해 볼까요");
        case LK::concern:
            return QString::fromUtf8("바른 자세가 아닌 것 같아요");
        case LK::done:
            return QString::fromUtf8("학습했어요");
    }
    return {};
}

QString LearnPage::body() const {
    const auto& l = view_.model().learn();
    switch (l.kind) {
        case LK::idle:
            return QString::fromUtf8(
                "허리를 펴고 어깨 힘을 뺀 채 평소처럼 화면을 보세요.\n"
                "3초 동안 이 자세를 기억해요.");
        case LK::countdown:
        case LK::capturing:
            return QString::fromUtf8("지금 자세를 익히는 중이에요");
        case LK::failed:
            return l.text;
        case LK::concern:
            // One concern per line, followed by what accepting the posture would mean.
            return l.concerns.join(QStringLiteral("\n")) +
                   QString::fromUtf8(
                       "\n이대로 학습하면 이 자세를 바르다고 여겨요. 고쳐 앉고 다시 해 주세요.");
        case LK::done:
            // A note from the model takes precedence. Without one the text is the live verdict,
            // which follows the user's movements because each feed change runs refresh().
            return view_.model().note() ? *view_.model().note() : verdict();
    }
    return {};
}

void LearnPage::refresh() {
    const Ink in = view_.ink();
    const GuideModel& model = view_.model();
    const auto& l = model.learn();
    const auto k = l.kind;
    const Anim anim = model.learnAnim();
    // Compared with the kind of the previous refresh(). shownKind_ must keep that old value until
    // the digits below have used it too.
    const bool changed = k != shownKind_;
    const bool badge = k == LK::concern || k == LK::done;
    if (changed) {
        // The countdown's disc comes with its first number and goes as the capture starts;
        // its digits roll down from one second to the next.
        disc_.to(k == LK::countdown ? 1 : 0, anim);
        if (badge) {
            badgeKind_ = k;
            // Starting from 0 matters when one badge follows another: accepting a concern can lead
            // to done, and without the jump the new badge would appear at full size with no
            // entrance.
            badge_.jump(0);
            badge_.to(1, anim);
            // The check mark bounces once as it appears.
            if (k == LK::done) {
                bounce_.jump(0);
                bounce_.to(1, Anim::easeInOut(0.5));
            }
        } else {
            // badgeKind_ is left as it was, so the badge fades out with its own look.
            badge_.to(0, anim);
        }
        // The capture's arc fills linearly over its three seconds; otherwise it shows the
        // progress as it is.
        if (k == LK::capturing) {
            arc_.jump(0);
            // The target is read once, as the capture starts; the line further down leaves the arc
            // alone while capturing, so later changes of progress are not followed. The 3.0
            // seconds end just before the model's captureSpan of 3.05, so the ring is full when
            // the capture closes.
            arc_.to(model.progress(), Anim::linear(3.0));
        }
    }
    // Leaving the countdown does not clear the digits, so the last number stays on the disc while
    // it fades. The first number appears at once, because the kind shown before was not the
    // countdown; the later ones roll.
    if (k == LK::countdown)
        digits_.set(QString::number(l.seconds), false,
                    shownKind_ == LK::countdown ? anim : Anim::none());
    // Tested against the target, so an arc that is already right is not touched by each feed
    // signal.
    if (k != LK::capturing && arc_.target() != model.progress()) arc_.jump(model.progress());
    shownKind_ = k;
    // Also tested against the target and not the present colour. During a fade the present colour
    // differs from the wanted one, and each refresh() would start the fade again.
    if (ringTint_.target().rgba() != ringTint().rgba())
        ringTint_.to(ringTint(), Anim::easeInOut(0.23));
    status_.set(status(), Anim::spring(0.32, 0.85));
    const bool recognized = view_.feed().recognized();
    titles_->set(headline(), body());
    overlay_->setVisible(showsOverlay());
    if (k == LK::concern) {
        main_->setText(QString::fromUtf8("다시 학습하기"));
        // An empty style removes the tint that the branch for idle and failed may have left on the
        // button.
        main_->setStyle({});
        main_->setEnabled(true);
        second_->setText(QString::fromUtf8("이대로 쓸게요"));
        second_->setStyleSheet(
            QStringLiteral("QPushButton{border:none;background:transparent;color:%1;padding:4px;}")
                .arg(in.secondary().name(QColor::HexArgb)));
        second_->show();
    } else if (k == LK::done) {
        main_->setText(QString::fromUtf8("다음"));
        main_->setStyle({});
        main_->setEnabled(true);
        second_->setText(QString::fromUtf8("다시 학습하기"));
        second_->setStyleSheet(
            QStringLiteral("QPushButton{border:none;background:transparent;color:%1;padding:4px;}")
                .arg(Theme::blue().name(QColor::HexArgb)));
        second_->show();
    } else {
        const bool waiting = k == LK::countdown || k == LK::capturing;
        main_->setText(waiting ? QString::fromUtf8("익히는 중…") : QString::fromUtf8("학습 시작"));
        PillButtonStyle st;
        st.tint = recognized ? Theme::blue() : Theme::gray();
        main_->setStyle(st);
        // Learning can begin only while the face and shoulders are recognized, and not during a
        // run. The grey tint shows the first of these conditions.
        main_->setEnabled(recognized && !waiting);
        second_->hide();
    }
    circle_->update();
    // The search goes through all levels below the circle, so ring, preview, overlay and state are
    // repainted together with it.
    for (QWidget* w : circle_->findChildren<QWidget*>()) w->update();
    statusRow_->update();
}

// ---- done ----

DonePage::DonePage(GuideView& view) : QWidget(&view) {
    const Ink in = view.ink();
    auto* box = column(this, 24);
    auto* demo = new QWidget(this);
    demo->setFixedHeight(250);
    auto* demoBox = new QVBoxLayout(demo);
    demoBox->setContentsMargins(0, 0, 0, 0);
    demoBox->setSpacing(26);
    // Together with the stretch after the pill this centres the pair within the height of 250.
    demoBox->addStretch(1);

    const double pulseStart = clock().awake();
    // Drawn further down at 20 by 18, half this size in each direction, which leaves spare pixels
    // for dense screens. Icon and time are both taken once, when the page is made, and copied into
    // the paint function.
    const QImage icon =
        StatusIcon::image(StatusIcon::Eyes::open, Store::pillEars(), Theme::blue(), QSize(40, 36));
    const QString time = Fmt::clock(clock().now());
    auto* bar = new Painted(
        [in, icon, time, pulseStart](QPainter& p, const QRect& r) {
            const QFont f = Theme::system(14);
            const QFontMetricsF fm(f);
            const QStringList symbols = {QStringLiteral("wifi"),
                                         QStringLiteral("battery.75percent"),
                                         QStringLiteral("magnifyingglass")};
            // Three icons and the gap after each, a slot of 34 for the halo, a gap of 16, then the
            // time: 146 plus the text. The steps of x below add up to the same sum, so a new
            // symbol has to be counted here as well.
            const double content = 3 * 16 + 3 * 16 + 34 + 16 + fm.horizontalAdvance(time);
            const double w = content + 44, h = 40;
            const QRectF cap(r.center().x() - w / 2, r.center().y() - h / 2, w, h);
            p.setPen(Qt::NoPen);
            p.setBrush(in.primary(0.06));
            p.drawRoundedRect(cap, h / 2, h / 2);
            double x = cap.left() + 22;
            for (const QString& s : symbols) {
                drawIcon(p, s, in.secondary(), QRectF(x, cap.center().y() - 8, 16, 16));
                x += 16 + 16;
            }
            // The halo grows from 0.9 to 1.25 times while it fades, once every 1.17 s.
            const double ph = std::fmod(clock().awake() - pulseStart, 1.17) / 1.17;
            const double e = 1 - (1 - ph) * (1 - ph);
            const double scale = 0.9 + 0.35 * e;
            const QPointF c(x + 17, cap.center().y());
            QColor halo = Theme::blue();
            halo.setAlphaF(float(0.2 * (1 - e)));
            p.setBrush(halo);
            p.drawEllipse(c, 17 * scale, 17 * scale);
            p.drawImage(QRectF(c.x() - 10, c.y() - 9, 20, 18), icon);
            x += 34 + 16;
            p.setPen(in.secondary());
            p.setFont(f);
            p.drawText(QRectF(x, cap.top(), fm.horizontalAdvance(time) + 2, h), Qt::AlignVCenter,
                       time);
        },
        demo);
    bar->setFixedHeight(40);
    demoBox->addWidget(bar);
    auto* pill = new PillView(
        Pill(QStringLiteral("figure.stand"), Theme::blue(), QString::fromUtf8("자세 확인 켜짐"),
             QString::fromUtf8("바른 자세를 지켜볼게요")),
        demo);
    demoBox->addWidget(pill, 0, Qt::AlignHCenter);
    demoBox->addStretch(1);
    box->addWidget(demo);
    // Without a tray the program is reached from the applications menu, or by starting it again.
    box->addWidget(new Titles(QString::fromUtf8("준비됐어요"),
                              ui::trayShown()
                                  ? QString::fromUtf8("트레이 아이콘을 누르면 메뉴가 열려요.\n"
                                                      "모드를 바꾸거나 자세 확인을 켜고 끌 수 "
                                                      "있어요.")
                                  : QString::fromUtf8("창을 닫아도 솔벨리막은 계속 지켜봐요.\n"
                                                      "프로그램 메뉴에서 솔벨리막을 다시 열면 "
                                                      "이 창이 열려요."),
                              in, this));
    box->addStretch(1);
    button_ = new PillButton(QString::fromUtf8("완료"), {}, this);
    box->addWidget(button_);
    connect(button_, &QAbstractButton::clicked, &view.model(), &GuideModel::finish);
    view.pulse = true;
    auto* ticker = new QObject(this);
    // Thirty repaints a second give about 35 frames for each pulse. A hidden page skips the
    // repaint, and the phase is still right when it shows again. The ticker is a child of the page
    // and goes away with it.
    scheduler().every(1.0 / 30, ticker, [this, bar] {
        if (isVisible()) bar->update();
    });
}

}  // namespace sv::guide
