/*
 * Shows a chair-and-desk record as a picture that can be rearranged by pointer or keyboard, under
 * a row of controls, with a hint card and an analysis cover laid over it. The model holds the
 * record, the report and the analysis; its signals set targets on animated values, and those
 * repaint the stage as they move. Pointer drags and arrow keys both end in dragEvent, which works
 * out a new record from the one at the start of the drag and hands it to the model. The geometry
 * functions serve painting, clicks and keyboard stops alike, so a size changed in one place must
 * still agree with the drawing code.
 */
#include "desk/DeskStage.h"

#include "panel/CameraPreview.h"
#include "system/Fmt.h"
#include "system/Store.h"
#include "ui/FrameTicker.h"
#include "ui/Icons.h"
#include "ui/Opacity.h"
#include "ui/Paint.h"
#include "ui/PaintedStop.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"
#include "ui/figure/FigureView.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace sv {

using DeskArt::Handle;

// Score ring --------------------------------------------------------------------------------------

namespace ScoreRing {

// Both limits are inclusive: 0.85 is green, 0.84 orange, 0.6 still orange and 0.59 red. NaN fails
// both comparisons and lands in the red band.
Band band(double score) {
    if (score >= 0.85) return {Theme::green(), QStringLiteral("좋아요")};
    if (score >= 0.6) return {Theme::orange(), QStringLiteral("조금만 더")};
    return {Theme::red(), QStringLiteral("바꿔 보세요")};
}

namespace {
// The wider of the caption and the verdict for this score, each measured in the font that paint
// uses for it.
double wordsWidth(double score) {
    const QFontMetricsF a(Theme::system(11.5, QFont::DemiBold)), b(Theme::system(13, QFont::Bold));
    return std::max(a.horizontalAdvance(QStringLiteral("자리 점수")),
                    b.horizontalAdvance(band(score).verdict));
}
}  // namespace

// Measured with the verdict for score 0 whatever the real score is, so the controls laid out from
// this width do not shift as the score changes. The rest is a gap of 10 and the 50 px ring.
QSizeF size() { return {wordsWidth(0) + 10 + 50, 50}; }

// The still form: with no verdict or number animation in the Look, the overload below draws plain
// text.
void paint(QPainter& p, const QPointF& tl, double score) {
    paint(p, tl, Look{score, band(score).tint});
}

// Draws the two right-aligned text lines and then the ring to their right. When the Look carries
// animated texts they paint themselves; otherwise verdict and number are derived from the score.
void paint(QPainter& p, const QPointF& tl, const Look& look) {
    const double score = look.score;
    const QFont small = Theme::system(11.5, QFont::DemiBold), big = Theme::system(13, QFont::Bold);
    const QFontMetricsF fs(small), fb(big);
    const QString verdict = look.verdict ? look.verdict->current() : band(score).verdict;
    // While one verdict fades into another, the column is as wide as the wider of the two, so
    // neither runs under the ring. A verdict wider than the one size() assumes pushes the ring to
    // the right.
    double ww = std::max(wordsWidth(0), fb.horizontalAdvance(verdict));
    if (look.verdict && look.verdict->fromOpacity() > 0)
        ww = std::max(ww, fb.horizontalAdvance(look.verdict->from()));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Caption, a 1 px gap and verdict are centred as one block in the ring's height of 50.
    const double textH = fs.height() + 1 + fb.height();
    double y = tl.y() + (50 - textH) / 2;
    p.setFont(small);
    p.setPen(DeskArt::sub());
    p.drawText(QRectF(tl.x(), y, ww, fs.height()), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("자리 점수"));
    y += fs.height() + 1;
    p.setFont(big);
    p.setPen(look.tint);
    const QRectF verdictBox(tl.x(), y, ww, fb.height());
    if (look.verdict)
        look.verdict->paint(p, [&](QPainter& q, const QString& text) {
            q.drawText(verdictBox, Qt::AlignRight | Qt::AlignVCenter, text);
        });
    else
        p.drawText(verdictBox, Qt::AlignRight | Qt::AlignVCenter, verdict);
    // Inset by 2.5, half the pen width of 5, so the outer edge of the stroke just fills the 50 px
    // square.
    const QRectF ring(tl.x() + ww + 10 + 2.5, tl.y() + 2.5, 45, 45);
    p.setPen(QPen(QColor(0, 0, 0, int(0.08 * 255)), 5, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    // The floor of 0.001 leaves a dot at the top for a score of 0, since the round caps still
    // draw. Infinity and NaN are caught first because clamping NaN gives no usable number.
    const double frac = std::isfinite(score) ? std::clamp(std::max(score, 0.001), 0.0, 1.0) : 0.001;
    p.setPen(QPen(look.tint, 5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. So 90 *
    // 16 starts at the top and the minus sign runs clockwise: a score of 0.5 spans -2880, half a
    // turn.
    p.drawArc(ring, 90 * 16, -int(std::round(frac * 360 * 16)));
    p.setFont(Theme::rounded(17, QFont::Bold));
    p.setPen(DeskArt::ink());
    if (look.number)
        look.number->paint(p, ring, Qt::AlignHCenter);
    else
        p.drawText(ring, Qt::AlignCenter, desk::num(score * 100));
    p.restore();
}

}  // namespace ScoreRing

// Without a usable time the line invites a first analysis. Otherwise it gives the clock time for
// today and month and day for another date; the year is not shown.
QString analyzeChipSubtitle(std::optional<double> analyzedAt, double now) {
    if (!analyzedAt || !std::isfinite(*analyzedAt))
        return QStringLiteral("몇 초면 앉은 자세와 화면 거리를 재요");
    const QDateTime at = clock().local(*analyzedAt);
    const QDateTime today = clock().local(now);
    // Calendar days are compared, not elapsed hours: an analysis at 23:50 read at 00:10 already
    // shows its date.
    const QString when =
        at.date() == today.date()
            ? Fmt::clock(*analyzedAt)
            : QStringLiteral("%1월 %2일").arg(at.date().month()).arg(at.date().day());
    return when + QStringLiteral("에 분석했어요 · 누르면 다시 재요");
}

// Stage -----------------------------------------------------------------------------------------

namespace {
// Both texts are measured in hintCardRect and hintAboveButton and drawn in paintHint, so the card
// grows with them.
const QString kHintTitle = QStringLiteral("의자·발·책상·화면을 끌어 옮겨 보세요");
const QString kHintBody = QStringLiteral(
    "파란 손잡이나 의자를 잡고 끌면 돼요.\n「지금 내 자세 분석하기」를 누르면 몇 초 동안 앉은 "
    "자세를 재요.");

// The icon is requested at the rounded-up width and the device's pixel ratio to stay sharp, then
// drawn into the rect rounded to whole pixels.
void drawIcon(QPainter& p, const QString& symbol, const QColor& c, const QRectF& r) {
    p.drawPixmap(r.toRect(),
                 ui::icon(symbol, c, int(std::ceil(r.width())), p.device()->devicePixelRatioF()));
}

// No wrap flag is given, so text breaks just at its own newlines and the width is its natural one.
QRectF textRect(const QFont& f, const QString& s) {
    return QFontMetricsF(f).boundingRect(QRectF(0, 0, 2000, 200), Qt::AlignLeft, s);
}

// Blends each channel, alpha included, in a straight line. The clamp on t keeps an overshooting
// spring from running past either colour.
QColor mix(const QColor& a, const QColor& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

const Anim kRowSpring = Anim::spring(0.32, 0.85);
// Used when the hint is dismissed. When the cover hides it or brings it back, the hint moves with
// the model's analysis animation instead.
const Anim kHintSpring = Anim::spring(0.26, 0.85);
const Anim kRingSpring = Anim::spring(0.32, 0.8);
// Layout changes of the cover's content when a request comes or goes or the analysis is done.
const Anim kCoverLayout = Anim::spring(0.21, 1.0);

// Names the knob's keyboard stop. The empty return after the switch covers a value outside the
// listed handles.
QString knobName(Handle h) {
    switch (h) {
        case Handle::screen:
            return QStringLiteral("화면 높이와 거리");
        case Handle::tilt:
            return QStringLiteral("화면 각도");
        case Handle::seat:
            return QStringLiteral("의자");
        case Handle::back:
            return QStringLiteral("등받이");
        case Handle::desk:
            return QStringLiteral("책상");
        case Handle::foot:
            return QStringLiteral("발");
        case Handle::body:
            return QStringLiteral("서는 자리");
        case Handle::top:
            return QStringLiteral("화면 자리");
    }
    return {};
}

// The label differs in length between the two states, which is why the switch has an animated
// width of its own.
QString ghostLabel(bool on) {
    return on ? QStringLiteral("추천 자리 끄기") : QStringLiteral("추천 자리");
}
}  // namespace

namespace {
// Resting places of the cover's parts in stage coordinates. A part that the state does not have
// keeps an empty rect: percent after a failure, message without text, primary unless failed, close
// once done. Callers test for that emptiness.
struct CoverLayout {
    QRectF ring, percent, title, message, primary, close;
    bool failed, done;
};

// Stacks the parts in a column centred on the area: the total height is summed first, then y walks
// down handing out the rects. It depends on nothing but its arguments and the fonts, so painting
// targets and click tests get the same answer.
CoverLayout coverLayout(const QRectF& area, const DeskModel::Analysis& a) {
    CoverLayout l;
    l.failed = a.failed.has_value();
    l.done = a.done;
    const QFont pf = Theme::rounded(30, QFont::Bold), tf = Theme::system(15, QFont::Bold),
                mf = Theme::system(12.5, QFont::DemiBold);
    // A failure's text takes the place of the adjustment request; the two are not shown together.
    const std::optional<QString> message = l.failed ? a.failed : a.adjust;
    const double ph = l.failed ? 0 : QFontMetricsF(pf).height();
    const double th = QFontMetricsF(tf).height();
    // Wraps at 360 rather than 380 because paintCover keeps 20 px at the left for the icon. If the
    // two widths differed, the text could wrap into more lines than there is room for.
    const QRectF mr =
        message ? QFontMetricsF(mf).boundingRect(QRectF(0, 0, 380 - 20, 400),
                                                 Qt::AlignCenter | Qt::TextWordWrap, *message)
                : QRectF();
    const double mh = message ? std::max(mr.height(), 16.0) : 0;
    // This sum must list the same gaps as the steps below, or the column sits off centre. For a
    // failure with a 16 px message it is 128 + 12 + th + 12 + 16 + 12 + 2 + 32, that is 214 + th.
    double total = 128 + 12 + (l.failed ? 0 : ph + 12) + th + (message ? 12 + mh : 0) +
                   (l.done ? 0 : 12 + 2 + 32);
    double y = area.center().y() - total / 2;
    const double cx = area.center().x();
    l.ring = QRectF(cx - 64, y, 128, 128);
    y += 128 + 12;
    if (!l.failed) {
        l.percent = QRectF(area.left(), y, area.width(), ph);
        y += ph + 12;
    }
    l.title = QRectF(area.left(), y, area.width(), th);
    y += th;
    if (message) {
        y += 12;
        l.message = QRectF(cx - 190, y, 380, mh);
        y += mh;
    }
    if (!l.done) {
        y += 12 + 2;
        const QString closeText = l.failed ? QStringLiteral("닫기") : QStringLiteral("그만하기");
        const double cw =
            QFontMetricsF(Theme::system(12.5, QFont::DemiBold)).horizontalAdvance(closeText) + 24;
        // The row of buttons is centred as a whole. After a failure with a 60 px close button, w
        // is 178: primary starts at cx - 89 and close at cx + 29, ending at cx + 89.
        const double w = (l.failed ? 110 + 8 : 0) + cw;
        double x = cx - w / 2;
        if (l.failed) {
            l.primary = QRectF(x, y, 110, 32);
            x += 118;
        }
        l.close = QRectF(x, y, cw, 32);
    }
    return l;
}
}  // namespace

// What the cover shows, moving from one state of the analysis to the next.
struct DeskStage::CoverParts {
    // Takes the repaint callback because these values move by themselves after followAnalysis has
    // set their targets. The rects have no start value and get the callback in the body.
    explicit CoverParts(const std::function<void()>& frame)
        : centre(0, frame),
          percent(QString(), frame),
          title(QString(), frame),
          message(0, frame),
          arc(0, frame),
          arcTint(Theme::blue(), frame),
          percentOn(1, frame),
          buttonsOn(1, frame) {
        for (auto* r : rects()) r->onFrame(frame);
    }
    // The order is a contract: followAnalysis and resizeEvent pair these by index with ring,
    // percent, title, message, primary, close.
    std::array<MotionValue<QRectF>*, 6> rects() {
        return {&ring, &percentRect, &titleRect, &messageRect, &primary, &close};
    }

    // The last state the model reported. It outlives the model's own analysis, so the cover still
    // has something to draw while it fades out.
    DeskModel::Analysis shown;
    CrossFade<int> centre;  // 0 the live picture, 1 the check mark, 2 the crossed-out camera
    RollingText percent;
    CrossFade<QString> title;
    // How far the message is shown, from 0 to 1. Its text and kind are stored apart from this, so
    // a message that has gone can still be drawn while it fades.
    MotionValue<double> message;
    QString messageText;
    bool messageFailed = false;
    // Filled share of the ring, 0 to 1.
    MotionValue<double> arc;
    MotionValue<QColor> arcTint;
    MotionValue<double> percentOn;
    MotionValue<double> buttonsOn;
    MotionValue<QRectF> ring, percentRect, titleRect, messageRect, primary, close;
};

// Animated values first jump to the current state so nothing moves on the first paint, then the
// model's signals are connected, and the keyboard stops come last. placeStops uses each of the
// stops, so it can run just once they exist.
DeskStage::DeskStage(DeskModel& desk, Capture* capture, QWidget* parent)
    : QWidget(parent), desk_(desk), capture_(capture), hintSeen_(Store::deskHintSeen()) {
    // Without tracking, Qt sends move events just while a button is down, and hovering over a knob
    // would not be noticed.
    setMouseTracking(true);
    setMinimumHeight(int(kHeight));
    setMaximumHeight(int(kHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const auto frame = [this] { update(); };
    // The drawing's timeline runs only while the model glides from one record to another.
    frames_ = new FrameTicker(this, 60, false);
    frames_->setArea([this] { return canvasRect().toAlignedRect(); });
    for (auto* v : {&viewSwitch_, &topPick_, &ghostRing_, &ghostWidth_, &hint_})
        v->onFrame(frame);
    ghostText_.onFrame(frame);
    viewSwitch_.jump(lateral() ? 1 : 0);
    ghostRing_.jump(1);
    ghostText_.set(ghostLabel(true), Anim::none());
    ghostWidth_.jump(ghostSwitchRect().width());
    hint_.jump(hintUp() ? 1 : 0);
    // Must exist before the cover's callback is set, because syncCover reads it.
    parts_ = std::make_unique<CoverParts>(frame);
    // The camera preview is a child widget and not part of this widget's painting, so its opacity
    // has to be brought along on each step of the cover.
    cover_.onFrame([this] {
        syncCover();
        update();
    });
    // Shared by the model signals below. The target is compared first so that a stream of signals
    // during a drag does not restart the view switch's spring.
    const auto redraw = [this] {
        frames_->setRunning(desk_.tween().has_value());
        const double on = lateral() ? 1 : 0;
        if (viewSwitch_.target() != on) viewSwitch_.to(on, kRowSpring);
        update();
    };
    for (auto signal :
         {&DeskModel::setupChanged, &DeskModel::reportChanged, &DeskModel::draggingChanged,
          &DeskModel::heldChanged, &DeskModel::tweenChanged, &DeskModel::lidLiveChanged,
          &DeskModel::analysisChanged})
        connect(&desk_, signal, this, redraw);
    // Targets are set before syncCover runs, since that decides from the centre's crossfade
    // whether the preview stays. Slots run in the order they were connected, so redraw has already
    // run.
    connect(&desk_, &DeskModel::analysisChanged, this, [this] {
        followAnalysis(desk_.analysisAnim());
        syncCover();
    });
    ringScore_.onFrame(frame);
    ringTint_.onFrame(frame);
    ringVerdict_.onFrame(frame);
    ringNumber_.onFrame(frame);
    setRing(liveReport().score(), false);
    // While a knob is held the ring jumps with the pointer; otherwise a new score is reached by
    // spring.
    const auto score = [this] { setRing(liveReport().score(), !desk_.held()); };
    for (auto signal :
         {&DeskModel::reportChanged, &DeskModel::draggingChanged, &DeskModel::heldChanged})
        connect(&desk_, signal, this, score);
    connect(&desk_, &DeskModel::coveredChanged, this, [this] {
        // When the cover starts from nothing, its parts are put in place at once. Otherwise they
        // would slide in from wherever an earlier analysis left them.
        if (desk_.covered() && cover_.value() < 0.01) followAnalysis(Anim::none());
        cover_.to(desk_.covered() ? 1 : 0, desk_.analysisAnim());
        // The hint goes as the cover comes and comes back as it goes, unless dismissed.
        if (hint_.target() != (hintUp() ? 1 : 0)) hint_.to(hintUp() ? 1 : 0, desk_.analysisAnim());
        syncCover();
        update();
    });
    // Covers a stage that is built while an analysis is already going on.
    followAnalysis(Anim::none());
    cover_.jump(desk_.covered() ? 1 : 0);
    syncCover();

    // The keyboard reaches every painted control; the pointer keeps its own handling above.
    using ui::PaintedStop;
    hintStop_ = new PaintedStop(this, QStringLiteral("알겠어요"), 18, [this] { dismissHint(); });
    chipStop_ = new PaintedStop(this, QStringLiteral("지금 내 자세 분석하기"), ui::kCapsule,
                                [this] { desk_.analyze(); });
    sideStop_ = new PaintedStop(this, QStringLiteral("옆에서"), ui::kCapsule,
                                [this] { setTopView(false); });
    topStop_ = new PaintedStop(this, QStringLiteral("위에서"), ui::kCapsule,
                               [this] { setTopView(true); });
    ghostStop_ = new PaintedStop(this, QStringLiteral("추천 자리"), ui::kCapsule,
                                 [this] { toggleGhost(); });
    // Each handle gets a stop up front, whichever view is showing. placeStops gives an empty rect
    // to those the current picture does not have.
    for (Handle h : {Handle::screen, Handle::tilt, Handle::seat, Handle::back, Handle::desk,
                     Handle::foot, Handle::body, Handle::top}) {
        auto* stop = new PaintedStop(this, knobName(h), ui::kCapsule);
        stop->onArrow([this, h](int dx, int dy) { nudge(h, dx, dy); });
        // The knob shows its value while the keyboard is on it, as under the pointer.
        stop->onFocus([this, h](bool in) {
            // During a drag the highlight stays as it was, even if focus moves.
            if (dragStart_) return;
            // On losing focus the highlight is cleared just if it is still this knob's: another
            // knob may have taken it by pointer or focus in the meantime.
            if (in)
                hover_ = h;
            else if (hover_ == h)
                hover_.reset();
            update();
        });
        knobStops_.push_back({h, stop});
    }
    // The old attempt is cancelled before a new one starts, the same pair of calls as a click on
    // the painted button.
    coverPrimaryStop_ = new PaintedStop(this, QStringLiteral("다시 하기"), 16, [this] {
        desk_.cancelAnalysis();
        desk_.analyze();
    });
    // This name is provisional; placeStops switches it between the failed and the running wording.
    coverCloseStop_ = new PaintedStop(this, QStringLiteral("닫기"), 16,
                                      [this] { desk_.cancelAnalysis(); });
    placeStops();
}

// Lays each keyboard stop over the control it stands for and passes whether that control is there
// now. It runs at the start of each paint as well as on resize, so it must not itself change
// anything that asks for another repaint without end.
void DeskStage::placeStops() {
    const bool covered = desk_.covered();
    const auto& a = desk_.analysis();
    // The cover's buttons exist while the analysis runs or has failed, not once it is done.
    const bool buttons = covered && a && !a->done;
    coverPrimaryStop_->place(coverPrimaryRect(), buttons && a->failed.has_value());
    coverCloseStop_->place(coverCloseRect(), buttons);
    coverCloseStop_->setAccessibleName(a && a->failed ? QStringLiteral("닫기")
                                                      : QStringLiteral("그만하기"));
    hintStop_->place(hintButtonRect(), hintUp());
    chipStop_->place(chipRect(), !covered);
    sideStop_->place(sideSegmentRect(), !covered && lateral());
    topStop_->place(topSegmentRect(), !covered && lateral());
    ghostStop_->place(ghostSwitchRect(), !covered);
    ghostStop_->setAccessibleName(ghostLabel(showGhost_));
    for (const auto& [h, stop] : knobStops_) {
        const auto at = covered ? std::nullopt : knobAt(h);
        // A 28 px square centred on the knob; a knob that is absent or covered gets an empty rect.
        stop->place(at ? QRectF(*at - QPointF(14, 14), QSizeF(28, 28)) : QRectF());
    }
}

// Position of a knob in stage coordinates, or nothing if the current view does not draw it. It
// reads the displayed record, so the position follows a drag in progress.
std::optional<QPointF> DeskStage::knobAt(Handle h) const {
    const QRectF canvas = canvasRect();
    const QSizeF size = canvas.size();
    if (!(size.width() > 0) || !(size.height() > 0)) return std::nullopt;
    const DeskSetup s = displayed();
    if (topShown()) {
        if (h != Handle::top) return std::nullopt;
        const V2 c = DeskArt::topHandle(s);
        return canvas.topLeft() + DeskArt::topFrame(size).p(c.x, c.y);
    }
    const DeskArt::Frame f = DeskArt::frame(size, s, false);
    // A handle missing from this list for the current record falls through to no position.
    for (const auto& [knob, at] : DeskArt::handles(s, desk_.lidLive()))
        if (knob == h) return canvas.topLeft() + f.p(at);
    return std::nullopt;
}

// One arrow step is one unit of the record. It is turned into pixels with the scale k, which
// dragEvent divides out again: with k = 2 a step of 1 becomes 2 px and then 1 unit. Nothing
// happens under the cover or during a pointer drag.
void DeskStage::nudge(Handle h, int dx, int dy) {
    if (desk_.covered() || dragStart_) return;
    const auto knob = knobAt(h);
    if (!knob) return;
    const QSizeF size = canvasRect().size();
    const double k = topShown() ? DeskArt::topFrame(size).k
                                : DeskArt::frame(size, desk_.setup(), false).k;
    // The same steps as a drag of the knob by that much, begun and ended in one go.
    if (!hintSeen_) dismissHint();
    desk_.edited();
    // Set by hand because dragEvent does not pick up a knob when told the drag is done. With
    // dragStart_ filled it applies the move, commits it and clears both again.
    active_ = h;
    dragStart_ = desk_.setup();
    const QPointF start = *knob - canvasRect().topLeft();
    dragEvent(start, start + QPointF(dx * k, dy * k), true);
}

// Defined here, where CoverParts is a complete type, as the unique_ptr needs that to delete it.
DeskStage::~DeskStage() = default;

// Sends one score to arc, tint, verdict and digits together. A score that is not finite is shown
// as 0 and without animation.
void DeskStage::setRing(double s, bool animated) {
    if (!std::isfinite(s)) {
        s = 0;
        animated = false;
    }
    const ScoreRing::Band b = ScoreRing::band(s);
    const QString number = desk::num(s * 100);
    if (!animated) {
        ringScore_.jump(s);
        ringTint_.jump(b.tint);
        ringVerdict_.jump(b.verdict);
        ringNumber_.jump(number);
        return;
    }
    // Several signals can report the same change. As tint, verdict and number all follow from the
    // score, an equal target means there is nothing left to move.
    if (s == ringScore_.target()) return;
    // Arc, tint and verdict move under the one spring; the digits always roll as if counting up.
    ringScore_.to(s, kRingSpring);
    ringTint_.to(b.tint, kRingSpring);
    ringVerdict_.set(b.verdict, kRingSpring);
    ringNumber_.set(number, true, kRingSpring);
}

// What the ring shows at this instant, in mid-animation too, rather than the values it is heading
// for.
DeskStage::Ring DeskStage::ring() const {
    return {ringTint_.value(), ringVerdict_.current(), ringVerdict_.currentOpacity(),
            ringNumber_.text(), ringNumber_.progress()};
}

bool DeskStage::animating() const { return frames_->running(); }

DeskStage::Shown DeskStage::shown() const {
    return {viewSwitch_.value(), topPick_.value(), ghostRing_.value(), hint_.value(),
            cover_.value()};
}

// The 84 px at the top hold the control row, which reaches from 16 to 66, and an 18 px gap below
// it. The other sides have a 12 px margin.
QRectF DeskStage::canvasRect() const { return QRectF(rect()).adjusted(12, 84, -12, -12); }

// The record under the pointer takes precedence over the stored one, so the picture follows a drag
// before it is committed.
DeskSetup DeskStage::displayed() const {
    return desk_.dragging() ? *desk_.dragging() : desk_.setup();
}

// During a drag the report is built afresh from the dragged record, so score and recommended place
// keep up with the pointer.
DeskReport DeskStage::liveReport() const {
    return desk_.dragging() ? DeskReport(*desk_.dragging()) : desk_.report();
}

bool DeskStage::lateral() const { return desk::lateral(displayed().kind); }

// Control row geometry.
namespace {
// Controls of different heights share the centre line at 41: the 50 px ring spans 16 to 66, the 48
// px chip 17 to 65, the 36 px switch 23 to 59 and the 30 px segments 26 to 56.
const double kRowTop = 16, kRowMid = 16 + 25;
QFont chipTitleFont() { return Theme::system(13, QFont::Bold); }
QFont chipSubFont() { return Theme::system(11.5); }
QFont segmentFont() { return Theme::system(12.5, QFont::DemiBold); }
}  // namespace

// Width is the text plus 84: inset 6, disc 36, gap 10, then gap 10, arrow 8 and margin 14. A 200
// px text gives 284. paintControls subtracts the same numbers to get the text width back, so both
// must change together.
QRectF DeskStage::chipRect() const {
    const QString sub = analyzeChipSubtitle(desk_.setup().analyzedAt, clock().now());
    const double tw =
        std::min(260.0, std::max(QFontMetricsF(chipTitleFont())
                                     .horizontalAdvance(QStringLiteral("지금 내 자세 분석하기")),
                                 QFontMetricsF(chipSubFont()).horizontalAdvance(sub)));
    const double w = 6 + 36 + 10 + tw + 10 + 8 + 14;
    return {16, kRowMid - 24, w, 48};
}

// Anchored to the right edge. The placement switch hangs off its left side and the two view
// segments off that, so a wider item here moves those to its left.
QRectF DeskStage::ringRect() const {
    const QSizeF s = ScoreRing::size();
    return {width() - 16 - s.width(), kRowMid - 25, s.width(), 50};
}

// The size for the current label once settled, used for clicks and as the animation's target. The
// 12 px ring, gap and paddings add 42, so a 70 px label gives 112.
QRectF DeskStage::ghostSwitchRect() const {
    const QString text = ghostLabel(showGhost_);
    const double w = 12 + 12 + 6 + QFontMetricsF(segmentFont()).horizontalAdvance(text) + 12;
    return {ringRect().left() - 6 - 8 - w, kRowMid - 18, w, 36};
}

QRectF DeskStage::topSegmentRect() const {
    const double w = 28 + QFontMetricsF(segmentFont()).horizontalAdvance(QStringLiteral("위에서"));
    // The 3 is the track's border around the segments and the 8 is the gap between that track and
    // the placement switch.
    return {ghostSwitchRect().left() - 8 - 3 - w, kRowMid - 15, w, 30};
}

QRectF DeskStage::sideSegmentRect() const {
    const double w = 28 + QFontMetricsF(segmentFont()).horizontalAdvance(QStringLiteral("옆에서"));
    return {topSegmentRect().left() - 2 - w, kRowMid - 15, w, 30};
}

namespace {
// From the hint card's top to its button's.
double hintAboveButton() {
    // Adds up the same steps that paintHint walks through: padding, icon, title, body and gaps.
    // With a title of 20 and a body of 34 it comes to 130.
    const QRectF title = textRect(Theme::system(15, QFont::Bold), kHintTitle);
    const QRectF body = QFontMetricsF(Theme::system(12.5))
                            .boundingRect(QRectF(0, 0, 2000, 200), Qt::AlignCenter, kHintBody);
    return 20 + 24 + 10 + title.height() + 10 + body.height() + 2 + 10;
}
}  // namespace

QRectF DeskStage::hintButtonRect() const {
    return {width() / 2.0 - 70, hintTop() + hintAboveButton(), 140, 36};
}

double DeskStage::hintTop() const {
    // The whole card: the part above the button, the 36 px button and 20 px of padding.
    const double height = hintAboveButton() + 36 + 20;
    // Where the page first shows too little of the stage (a short window, the mode bar over its
    // foot), the card rises so that "알겠어요" shows, at most to the drawing's top.
    const double room = isVisible() ? ui::firstViewBottom(this) - 12 : kHeight;
    // The lower limit is the canvas top at 84 and the upper one the usual place at 120. For a card
    // 186 high, a room of 330 gives 144 and so 120, 290 gives 104, and 250 gives 64 and so 84.
    return std::clamp(room - height, canvasRect().top(), 120.0);
}

// The width comes from the longer text plus 20 px on either side. The bottom is taken from the
// button, so the card encloses it wherever hintTop puts the pair.
QRectF DeskStage::hintCardRect() const {
    const QRectF title = textRect(Theme::system(15, QFont::Bold), kHintTitle);
    const QRectF body = QFontMetricsF(Theme::system(12.5))
                            .boundingRect(QRectF(0, 0, 2000, 200), Qt::AlignCenter, kHintBody);
    const double w = std::max(title.width(), body.width()) + 40;
    const double top = hintTop();
    return {width() / 2.0 - w / 2, top, w, hintButtonRect().bottom() + 20 - top};
}

// The switch as painted: the right edge stays fixed and the left edge moves with the animated
// width, which lags behind ghostSwitchRect after a toggle.
QRectF DeskStage::ghostSwitchDrawn() const {
    QRectF r = ghostSwitchRect();
    r.setLeft(r.right() - ghostWidth_.value());
    return r;
}

// Records the choice and slides the highlight. Which view is really drawn is asked of topShown().
void DeskStage::setTopView(bool on) {
    topView_ = on;
    topPick_.to(on ? 1 : 0, kRowSpring);
    update();
}

void DeskStage::toggleGhost() {
    // Flipped first, since the label and the target width below are both worked out from it.
    showGhost_ = !showGhost_;
    // Switched off, the dashed ring stays visible at 35 %.
    ghostRing_.to(showGhost_ ? 1 : 0.35, kRowSpring);
    ghostText_.set(ghostLabel(showGhost_), kRowSpring);
    ghostWidth_.to(ghostSwitchRect().width(), kRowSpring);
    update();
}

// Called by the button and by the first move of a knob. The choice is stored at once, so a later
// stage starts without the hint.
void DeskStage::dismissHint() {
    Store::setDeskHintSeen(true);
    hintSeen_ = true;
    hint_.to(0, kHintSpring);
    update();
}

// Pointer ----------------------------------------------------------------------------------------

std::optional<Handle> DeskStage::hit(const QPointF& p, const QSizeF& size, bool top) const {
    // Takes a point in canvas coordinates and tests it against the stored record, not a dragged
    // one; callers ask just when no drag of the stage is under way.
    const DeskSetup& s = desk_.setup();
    // A canvas without room has nothing to grab (its frame has no scale).
    if (!(size.width() > 0) || !(size.height() > 0)) return std::nullopt;
    if (top) {
        const DeskArt::TopFrame f = DeskArt::topFrame(size);
        const V2 c = DeskArt::topHandle(s);
        const QPointF k = f.p(c.x, c.y);
        if (std::hypot(p.x() - k.x(), p.y() - k.y()) < 20) return Handle::top;
        return std::nullopt;
    }
    const DeskArt::Frame f = DeskArt::frame(size, s, false);
    std::optional<Handle> best;
    // The nearest knob within 20 px wins. The limit shrinks with each better match, so of two
    // knobs 12 and 8 px away the second is taken, and on a tie the earlier one stays.
    double bestD = 20;
    for (const auto& [h, at] : DeskArt::handles(s, desk_.lidLive())) {
        const QPointF q = f.p(at);
        const double d = std::hypot(p.x() - q.x(), p.y() - q.y());
        if (d < bestD) {
            best = h;
            bestD = d;
        }
    }
    // Knobs come before the furniture: the picture's larger shapes are asked just when no knob is
    // near, in world coordinates.
    if (best) return best;
    return DeskArt::grab(s, f.world(p));
}

void DeskStage::setCursorShape(Qt::CursorShape c) { setCursor(c); }

// One step of a drag, both points in canvas coordinates. The result is worked out from the record
// at the start plus the whole travel so far, so rounding does not add up over many moves. A step
// with done set commits and clears the drag.
void DeskStage::dragEvent(const QPointF& start, const QPointF& current, bool done) {
    const QSizeF size = canvasRect().size();
    const bool top = topShown();
    if (!dragStart_) {
        if (!done) {
            // Tested at the point of the press, not where the pointer is now, so a drag that began
            // on empty ground does not catch a knob it passes over.
            const auto g = hit(start, size, top);
            if (g) {
                if (!hintSeen_) dismissHint();
                desk_.edited();
                active_ = g;
                // Copied after edited() has run, so the drag builds on the record as that call
                // leaves it.
                dragStart_ = desk_.setup();
                setCursorShape(Qt::ClosedHandCursor);
            }
        }
    }
    if (dragStart_) {
        const DeskSetup& s0 = *dragStart_;
        const double tx = current.x() - start.x(), ty = current.y() - start.y();
        DeskSetup r;
        if (top) {
            const double k = DeskArt::topFrame(size).k;
            // Seen from above, sideways travel changes the offset and upward travel the depth; the
            // sign is turned because y grows downward on screen. With k = 2, moving 30 right and
            // 10 up adds 15 and 5, kept within -70 to 70 and 30 to 95.
            r = s0;
            r.offset = std::round(clamp(s0.offset + tx / k, -70, 70));
            r.depth = std::round(clamp(s0.depth - ty / k, 30, 95));
        } else {
            // The frame comes from the record at the start, so scale and origin hold still while
            // the dragged record changes.
            const DeskArt::Frame f = DeskArt::frame(size, s0, false);
            r = DeskArt::drag(*active_, s0, {tx / f.k, -ty / f.k}, f.world(current));
            // These lengths and angles are kept as whole numbers, so the pointer's fractions do
            // not reach the record.
            for (double* v : {&r.seat, &r.cushion, &r.footrest, &r.recline, &r.gap, &r.desk,
                              &r.depth, &r.stand, &r.lid, &r.tilt})
                *v = std::round(*v);
        }
        // Sent for unfinished steps too, which is what makes the picture and the score follow the
        // pointer.
        desk_.drag(r, done);
    }
    if (done) {
        active_.reset();
        dragStart_.reset();
        // The hover was frozen during the drag, so it tells whether the pointer should show a hand
        // again.
        setCursorShape(hover_ ? Qt::OpenHandCursor : Qt::ArrowCursor);
    }
    update();
}

// Takes a point in canvas coordinates, or nothing when the pointer has left the canvas. It
// repaints just when the knob under the pointer changes, apart from leaving, which repaints
// regardless.
void DeskStage::hoverAt(std::optional<QPointF> p) {
    if (!p) {
        hover_.reset();
        setCursorShape(Qt::ArrowCursor);
        update();
        return;
    }
    if (dragStart_) return;
    const auto g = hit(*p, canvasRect().size(), topShown());
    if (!g) {
        if (hover_) {
            hover_.reset();
            setCursorShape(Qt::ArrowCursor);
            update();
        }
        return;
    }
    if (hover_ == g) return;
    hover_ = g;
    setCursorShape(Qt::OpenHandCursor);
    update();
}

// Tests run from the topmost layer down: cover, hint card, control row, picture. The first that
// takes the press ends it, so nothing underneath reacts.
void DeskStage::mousePressEvent(QMouseEvent* e) {
    const QPointF pos = e->position();
    pressInCanvas_ = false;
    // The cover swallows presses everywhere. Its buttons answer until the analysis is done; retry
    // also needs a failure.
    if (desk_.covered()) {
        const auto& a = desk_.analysis();
        if (a && !a->done) {
            if (a->failed && coverPrimaryRect().contains(pos)) {
                desk_.cancelAnalysis();
                desk_.analyze();
            } else if (coverCloseRect().contains(pos)) {
                desk_.cancelAnalysis();
            }
        }
        return;
    }
    if (!hintSeen_ && hintCardRect().contains(pos)) {
        // The card takes the clicks where it lies over the drawing.
        if (hintButtonRect().contains(pos)) dismissHint();
        return;
    }
    if (chipRect().contains(pos)) {
        desk_.analyze();
        return;
    }
    // The view segments take presses just for a lateral kind, the same condition under which they
    // are shown.
    if (lateral() && sideSegmentRect().contains(pos)) return setTopView(false);
    if (lateral() && topSegmentRect().contains(pos)) return setTopView(true);
    if (ghostSwitchRect().contains(pos)) return toggleGhost();
    const QRectF canvas = canvasRect();
    if (!canvas.contains(pos)) return;
    pressInCanvas_ = true;
    // Kept as the fixed start of the drag. The first step has no travel, so it picks up the knob
    // without moving it.
    pressAt_ = pos - canvas.topLeft();
    dragEvent(pressAt_, pressAt_, false);
}

void DeskStage::mouseMoveEvent(QMouseEvent* e) {
    const QPointF local = e->position() - canvasRect().topLeft();
    // Goes by where the press began, not where the pointer is, so a drag carries on outside the
    // canvas.
    if (pressInCanvas_ && (e->buttons() & Qt::LeftButton)) {
        dragEvent(pressAt_, local, false);
        return;
    }
    if (desk_.covered()) return;
    if (canvasRect().contains(e->position()))
        hoverAt(local);
    else if (hover_)
        hoverAt(std::nullopt);
}

void DeskStage::mouseReleaseEvent(QMouseEvent* e) {
    if (!pressInCanvas_) return;
    pressInCanvas_ = false;
    // Sent even if nothing was grabbed; the step with done set is what restores the cursor and
    // clears the drag.
    dragEvent(pressAt_, e->position() - canvasRect().topLeft(), true);
}

void DeskStage::leaveEvent(QEvent*) { hoverAt(std::nullopt); }

void DeskStage::resizeEvent(QResizeEvent*) {
    // The parts jump to their new places, since gliding after each resize step would leave them
    // trailing behind the window. The order matches rects().
    if (desk_.analysis()) {
        const CoverLayout l = coverLayout(QRectF(rect()), *desk_.analysis());
        const QRectF targets[] = {l.ring, l.percent, l.title, l.message, l.primary, l.close};
        const auto rects = parts_->rects();
        for (size_t i = 0; i < rects.size(); ++i) rects[i]->jump(targets[i]);
    }
    syncCover();
    placeStops();
}

// Painting ---------------------------------------------------------------------------------------

void DeskStage::paintPicture(QPainter& p, const QRectF& canvas, double now) {
    // The picture uses the record in mid-glide, whereas the report belongs to the record it is
    // gliding to, or to the one being dragged.
    const DeskSetup frameRecord =
        DeskModel::shown(displayed(), desk_.tween(), desk_.lidLive(), now);
    const DeskReport report = liveReport();
    std::optional<DeskSetup> ghost;
    // The ghost is the report's recommended record, drawn along with the current one.
    if (showGhost_) ghost = report.target;
    p.save();
    p.translate(canvas.topLeft());
    if (topShown()) {
        DeskArt::drawTop(p, canvas.size(), frameRecord, ghost, report, active_ == Handle::top,
                         hover_ == Handle::top);
    } else {
        DeskArt::SideInputs in;
        in.setup = frameRecord;
        in.ghost = ghost;
        in.report = report;
        in.active = active_;
        in.hover = hover_;
        in.lidLive = desk_.lidLive();
        DeskArt::drawSide(p, canvas.size(), in);
    }
    p.restore();
    // Part of the picture on purpose: paintEvent renders this a second time for the blur, and the
    // controls have to blur along with the rest.
    paintControls(p);
}

void DeskStage::paintControls(QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Analysis chip.
    const QRectF chip = chipRect();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(0.08 * 255)));
    // The chip's shadow, 2 px lower and 1 px larger on each side. That makes it 50 high, hence the
    // radius of 25.
    p.drawRoundedRect(chip.translated(0, 2).adjusted(-1, -1, 1, 1), 25, 25);
    p.setBrush(Qt::white);
    p.drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);
    const QRectF disc(chip.left() + 6, chip.top() + 6, 36, 36);
    p.setBrush(Theme::blue());
    p.drawEllipse(disc);
    drawIcon(p, QStringLiteral("figure.seated.side"), Qt::white, disc.adjusted(9, 9, -9, -9));
    const double tx = disc.right() + 10;
    // Takes chipRect's paddings off again, which leaves the text width measured there.
    const double tw = chip.right() - 14 - 8 - 10 - tx;
    const QFontMetricsF ft(chipTitleFont()), fs(chipSubFont());
    const double th = ft.height() + 2 + fs.height();
    double y = chip.center().y() - th / 2;
    p.setFont(chipTitleFont());
    p.setPen(DeskArt::ink());
    p.drawText(QRectF(tx, y, tw, ft.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("지금 내 자세 분석하기"));
    y += ft.height() + 2;
    p.setFont(chipSubFont());
    p.setPen(DeskArt::sub());
    // chipRect caps the text at 260 px, so a longer subtitle is cut with an ellipsis.
    const QString sub = fs.elidedText(analyzeChipSubtitle(desk_.setup().analyzedAt, clock().now()),
                                      Qt::ElideRight, tw);
    p.drawText(QRectF(tx, y, tw, fs.height()), Qt::AlignLeft | Qt::AlignVCenter, sub);
    drawIcon(p, QStringLiteral("chevron.right"), DeskArt::sub(),
             QRectF(chip.right() - 14 - 9, chip.center().y() - 5, 10, 10));

    // View switch: it follows the placement switch's width as that changes, and fades with
    // the kind's lateral flag.
    const QRectF ghost = ghostSwitchDrawn();
    if (viewSwitch_.value() > 0.001) {
        // The segment rects hang off the settled switch, so they are shifted by how far the drawn
        // one still is from it. With left edges at 500 drawn and 480 settled, both move 20 px
        // right.
        const double dx = ghost.left() - ghostSwitchRect().left();
        const QRectF a = sideSegmentRect().translated(dx, 0), b = topSegmentRect().translated(dx, 0);
        const QRectF track = a.united(b).adjusted(-3, -3, 3, 3);
        p.save();
        p.setOpacity(std::clamp(viewSwitch_.value(), 0.0, 1.0));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(0.06 * 255)));
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        // The highlight is a crossfade, not a sliding pill: at 0.3 the side segment has 70 % of it
        // and the top one 30 %, text colour included.
        const double pick = std::clamp(topPick_.value(), 0.0, 1.0);
        for (auto [r, on, text] : {std::tuple{a, 1 - pick, QStringLiteral("옆에서")},
                                   std::tuple{b, pick, QStringLiteral("위에서")}}) {
            if (on > 0.001) {
                p.setBrush(QColor(0, 0, 0, int(0.10 * 255 * on)));
                p.drawRoundedRect(r.translated(0, 1), r.height() / 2, r.height() / 2);
                p.setBrush(withAlpha(Qt::white, on));
                p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
            }
            p.setFont(segmentFont());
            p.setPen(mix(DeskArt::sub(), DeskArt::ink(), on));
            p.drawText(r, Qt::AlignCenter, text);
            p.setPen(Qt::NoPen);
        }
        p.restore();
    }
    // Placement switch.
    {
        const QRectF r = ghost;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(0.06 * 255)));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        QPen dash(withAlpha(Theme::green(), std::clamp(ghostRing_.value(), 0.0, 1.0)), 1.6,
                  Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Qt measures dashes in pen widths, so dividing by 1.6 gives dashes of 2.4 px with gaps of
        // 2 px.
        dash.setDashPattern({2.4 / 1.6, 2.0 / 1.6});
        p.setPen(dash);
        p.setBrush(Qt::NoBrush);
        // 10.4 px plus the 1.6 px stroke makes the 12 px that ghostSwitchRect reserves.
        p.drawEllipse(QRectF(r.left() + 12 + 0.8, r.center().y() - 6 + 0.8, 10.4, 10.4));
        p.setFont(segmentFont());
        p.setPen(DeskArt::ink());
        const QRectF textBox(r.left() + 12 + 12 + 6, r.top(), r.width() - 30, r.height());
        p.save();
        // The label changes before the width has caught up. The clip cuts it at the switch's edge,
        // and the box below has 200 px to spare so that the text is not bound by it.
        p.setClipRect(r);
        ghostText_.paint(p, [&](QPainter& q, const QString& text) {
            q.drawText(textBox.adjusted(0, 0, 200, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        });
        p.restore();
    }
    ScoreRing::paint(p, ringRect().topLeft(),
                     {ringScore_.value(), ringTint_.value(), &ringVerdict_, &ringNumber_});
    p.restore();
}

void DeskStage::paintHint(QPainter& p) {
    // The same fonts and measures as in hintCardRect; y then walks down the steps that
    // hintAboveButton adds up, ending at the button.
    const QFont titleFont = Theme::system(15, QFont::Bold), bodyFont = Theme::system(12.5);
    const QRectF title = textRect(titleFont, kHintTitle);
    const QRectF body =
        QFontMetricsF(bodyFont).boundingRect(QRectF(0, 0, 2000, 200), Qt::AlignCenter, kHintBody);
    const QRectF button = hintButtonRect();
    const QRectF card = hintCardRect();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // It comes and goes scaling between 90 % and full size about its centre, with a fade.
    const double shown = std::clamp(hint_.value(), 0.0, 1.0);
    // The scale takes the raw value, so an overshoot to 1.05 shows as 1.005, while opacity uses
    // the clamped one.
    const double scale = 0.9 + 0.1 * hint_.value();
    p.setOpacity(p.opacity() * shown);
    p.translate(card.center());
    p.scale(scale, scale);
    p.translate(-card.center());
    // A soft shadow: a few widening, fading rounded rects below the card.
    p.setPen(Qt::NoPen);
    // From the widest layer, 9 px out, to the narrowest at 1.5 px. Each has an alpha of 5 out of
    // 255, and they add up where they overlap, so the shadow is densest next to the card.
    for (int i = 6; i >= 1; --i) {
        const double spread = i * 3.0;
        p.setBrush(QColor(0, 0, 0, int(0.14 * 255 / 6.0)));
        p.drawRoundedRect(
            card.translated(0, 6).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
            22 + spread / 2, 22 + spread / 2);
    }
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 22, 22);
    double y = card.top() + 20;
    drawIcon(p, QStringLiteral("hand.draw.fill"), Theme::blue(),
             QRectF(card.center().x() - 12, y, 24, 24));
    y += 24 + 10;
    p.setFont(titleFont);
    p.setPen(DeskArt::ink());
    p.drawText(QRectF(card.left(), y, card.width(), title.height()),
               Qt::AlignHCenter | Qt::AlignTop, kHintTitle);
    y += title.height() + 10;
    p.setFont(bodyFont);
    p.setPen(DeskArt::sub());
    p.drawText(QRectF(card.left(), y, card.width(), body.height() + 2),
               Qt::AlignHCenter | Qt::AlignTop, kHintBody);
    p.setBrush(Theme::blue());
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(button, 18, 18);
    p.setFont(Theme::system(16, QFont::DemiBold));
    p.setPen(Qt::white);
    p.drawText(button, Qt::AlignCenter, QStringLiteral("알겠어요"));
    p.restore();
}


// The settled place from the layout, not the moving rect, so a click counts where the button comes
// to rest. Unless the analysis failed the rect is empty and contains no point.
QRectF DeskStage::coverPrimaryRect() const {
    if (!desk_.analysis()) return {};
    return coverLayout(QRectF(rect()), *desk_.analysis()).primary;
}

QRectF DeskStage::coverCloseRect() const {
    if (!desk_.analysis()) return {};
    return coverLayout(QRectF(rect()), *desk_.analysis()).close;
}

// Turns the model's analysis into targets for the cover's parts. The given animation may be none,
// which puts them there at once.
void DeskStage::followAnalysis(Anim anim) {
    CoverParts& c = *parts_;
    const auto& a = desk_.analysis();
    if (!a) return;  // the cover fades out showing the last state
    // Copied before it is overwritten: the comparisons below need the previous state.
    const DeskModel::Analysis before = c.shown;
    c.shown = *a;
    const bool layoutChanged = before.adjust != a->adjust || before.done != a->done;
    // If the message or the finished state changed, the column is rearranged with its own spring.
    // A call without animation stays without it.
    const Anim layoutAnim = anim.moves() ? (layoutChanged ? kCoverLayout : anim) : anim;
    const CoverLayout l = coverLayout(QRectF(rect()), *a);
    const QRectF targets[] = {l.ring, l.percent, l.title, l.message, l.primary, l.close};
    const auto rects = c.rects();
    for (size_t i = 0; i < rects.size(); ++i) {
        // A part that was not there takes its place at once and fades in.
        if (targets[i].isEmpty()) continue;
        // A part missing from this state was skipped above and keeps its old rect, so it fades out
        // where it stood.
        if (rects[i]->target().isEmpty())
            rects[i]->jump(targets[i]);
        else
            rects[i]->to(targets[i], layoutAnim);
    }
    // Done is tested before failure, as it is for the percentage and the arc.
    c.centre.set(a->done ? 1 : a->failed ? 2 : 0, anim);
    const double pct = a->done ? 100 : a->progress * 100;
    const QString text = desk::num(pct) + QStringLiteral("%");
    // Direction in which the digits roll: 40 to 55 goes up, while a new attempt dropping from 80
    // to 0 goes down.
    const bool up = pct >= (before.done ? 100 : before.progress * 100);
    if (anim.moves())
        c.percent.set(text, up, anim);
    else
        c.percent.set(text, up, Anim::none());
    c.title.set(a->failed ? QStringLiteral("분석하지 못했어요") : a->step, anim);
    const std::optional<QString> message = a->failed ? a->failed : a->adjust;
    // When there is no message the old text is kept, because it is still drawn while it fades.
    if (message) {
        c.messageText = *message;
        c.messageFailed = a->failed.has_value();
    }
    c.message.to(message ? 1 : 0, anim);
    c.arc.to(a->done ? 1.0 : std::clamp(a->progress, 0.0, 1.0), anim);
    c.arcTint.to(a->done ? Theme::green() : Theme::blue(), anim);
    c.percentOn.to(a->failed ? 0 : 1, anim);
    c.buttonsOn.to(a->done ? 0 : 1, anim);
}

// Creates, places, fades and removes the camera preview to match the cover. It can be called
// repeatedly: with nothing changed it just sets the same geometry and opacity again.
void DeskStage::syncCover() {
    const auto& a = desk_.analysis();
    const bool live = desk_.covered() && capture_ && a && !a->done && !a->failed;
    // The live picture fades in with the cover and out as the centre changes.
    const CoverParts& c = *parts_;
    // The cover's opacity times the live picture's share of the crossfade. If the centre is
    // turning into a mark, that share is the outgoing one: 0.8 of the cover and 0.5 left give 0.4.
    const double opacity = std::clamp(cover_.value(), 0.0, 1.0) *
                           (c.centre.current() == 0 ? c.centre.currentOpacity()
                                                    : c.centre.fromOpacity());
    // A preview that is no longer live is kept until it has faded, but a new one is made just for
    // a live analysis.
    const bool keep = live || (preview_ && opacity > 0.01 && cover_.value() > 0.01);
    if (keep && !preview_ && live) {
        preview_ = new CameraPreview(*capture_, this);
        preview_->show();
    } else if (!keep && preview_) {
        // Hidden at once, as deleteLater waits for the event loop. Clearing the pointer lets the
        // next call make a new one and paintCover fill the gap.
        preview_->hide();
        preview_->deleteLater();
        preview_ = nullptr;
    }
    if (preview_) {
        // Inset by 11 on each side, the same as the grey disc in paintCover, so a 128 px ring
        // holds a 106 px picture.
        const QRect r = c.ring.value().adjusted(11, 11, -11, -11).toRect();
        preview_->setGeometry(r);
        preview_->setMask(QRegion(QRect(0, 0, r.width(), r.height()), QRegion::Ellipse));
        setOpacity(preview_, opacity);  // an opacity effect only while it fades
    }
}

// Draws from the stored parts rather than from the model, whose analysis may already be gone while
// the cover fades.
void DeskStage::paintCover(QPainter& p) {
    const CoverParts& c = *parts_;
    const DeskModel::Analysis& a = c.shown;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(std::clamp(cover_.value(), 0.0, 1.0));
    p.fillRect(rect(), QColor(255, 255, 255, int(0.45 * 255)));
    const QRectF ring = c.ring.value();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, int(0.6 * 255)));
    p.drawEllipse(ring);
    // Half the pen width of 6, so the stroke stays inside the ring's rect.
    const QRectF track = ring.adjusted(3, 3, -3, -3);
    p.setPen(QPen(QColor(0, 0, 0, int(0.07 * 255)), 6, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(track);
    // As in the score ring, the floor leaves a dot at the top when there is no progress.
    const double frac = std::clamp(std::max(c.arc.value(), 0.001), 0.0, 1.0);
    p.setPen(QPen(c.arcTint.value(), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(track, 90 * 16, -int(std::round(frac * 360 * 16)));
    // The callback draws whichever kind the crossfade asks for, so the old and the new centre can
    // both appear during a change.
    c.centre.paint(p, [&](QPainter& q, const int& kind) {
        if (kind == 1) {
            // The check mark grows from 60 % as it fades in.
            const double grow = 0.6 + 0.4 * (c.centre.current() == 1 ? c.centre.currentOpacity()
                                                                      : c.centre.fromOpacity());
            // From a mark 24 px wide at the start to 40 px at full size.
            const double half = 20 * grow;
            drawIcon(q, QStringLiteral("checkmark"), Theme::green(),
                     QRectF(ring.center() - QPointF(half, half), QSizeF(2 * half, 2 * half)));
        } else if (kind == 2) {
            drawIcon(q, QStringLiteral("video.slash.fill"), DeskArt::sub(),
                     QRectF(ring.center() - QPointF(15, 15), QSizeF(30, 30)));
        } else if (!preview_) {
            // A grey disc where the live picture would be, as long as there is no preview widget.
            q.setPen(Qt::NoPen);
            q.setBrush(QColor(0, 0, 0, int(0.06 * 255)));
            q.drawEllipse(ring.adjusted(11, 11, -11, -11));
        }
    });
    // The cover's own opacity. The parts below multiply their fade into it and put it back, so one
    // part's fade does not leak into the next.
    const double base = p.opacity();
    if (c.percentOn.value() > 0.001) {
        p.setOpacity(base * std::clamp(c.percentOn.value(), 0.0, 1.0));
        p.setFont(Theme::rounded(30, QFont::Bold));
        p.setPen(DeskArt::ink());
        c.percent.paint(p, c.percentRect.value(), Qt::AlignHCenter);
        p.setOpacity(base);
    }
    p.setFont(Theme::system(15, QFont::Bold));
    p.setPen(DeskArt::ink());
    const QRectF titleBox = c.titleRect.value();
    c.title.paint(p, [&](QPainter& q, const QString& t) {
        q.drawText(titleBox, Qt::AlignCenter, t);
    });
    const double m = std::clamp(c.message.value(), 0.0, 1.0);
    if (m > 0.001 && !c.messageText.isEmpty()) {
        // It comes down from the top edge of its place as it fades in.
        const QRectF box = c.messageRect.value().translated(0, -(1 - m) * 12);
        const QString symbol = c.messageFailed ? QStringLiteral("exclamationmark.triangle.fill")
                                               : QStringLiteral("exclamationmark.circle.fill");
        const QFont mf = Theme::system(12.5, QFont::DemiBold);
        // Leaves 360 px, the width at which coverLayout measured the message, so the lines break
        // as planned there.
        const QRectF textBox = box.adjusted(20, 0, 0, 0);
        // The icon goes by the text's real bounds, not the box, so it stays 4 px in front of a
        // short centred line.
        const QRectF used = QFontMetricsF(mf).boundingRect(
            textBox, Qt::AlignCenter | Qt::TextWordWrap, c.messageText);
        p.setOpacity(base * m);
        drawIcon(p, symbol, Theme::orange(), QRectF(used.left() - 18, used.top() + 1, 14, 14));
        p.setFont(mf);
        p.setPen(Theme::orange());
        p.drawText(textBox, Qt::AlignCenter | Qt::TextWordWrap, c.messageText);
        p.setOpacity(base);
    }
    const double buttons = std::clamp(c.buttonsOn.value(), 0.0, 1.0);
    if (buttons > 0.001) {
        p.setOpacity(base * buttons);
        // Read from the stored state, so the labels keep their wording while the buttons fade.
        if (a.failed) {
            const QRectF primary = c.primary.value();
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::blue());
            p.drawRoundedRect(primary, 16, 16);
            p.setFont(Theme::system(16, QFont::DemiBold));
            p.setPen(Qt::white);
            p.drawText(primary, Qt::AlignCenter, QStringLiteral("다시 하기"));
        }
        p.setFont(Theme::system(12.5, QFont::DemiBold));
        p.setPen(DeskArt::sub());
        p.drawText(c.close.value(), Qt::AlignCenter,
                   a.failed ? QStringLiteral("닫기") : QStringLiteral("그만하기"));
        p.setOpacity(base);
    }
    p.restore();
}

void DeskStage::paintEvent(QPaintEvent*) {
    // Every change that moves a control repaints the stage: the stops follow here.
    placeStops();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is clipped to the rounded shape, which the square blurred layer needs for
    // its corners.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 26, 26);
    p.setClipPath(clip);
    StageBackground::paint(p, QRectF(rect()), 26);
    const double now = clock().awake();
    const double cover = std::clamp(cover_.value(), 0.0, 1.0);
    // The sharp picture is painted first and a blurred copy over it at the cover's opacity: at 0.3
    // the blur counts for 30 %. While the cover is up, each repaint therefore draws the picture
    // twice.
    if (cover > 0.001) {
        // The picture blurs as the cover comes.
        paintPicture(p, canvasRect(), now);
        // The layer is made in device pixels and the blur radius scaled alike, so at a ratio of 2
        // it is 18 and looks the same on screen.
        const qreal dpr = devicePixelRatioF();
        QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            QPainter q(&layer);
            q.setRenderHint(QPainter::Antialiasing);
            // The background goes into the layer too. Left transparent, it would let the sharp
            // picture show through between the blurred shapes.
            StageBackground::paint(q, QRectF(rect()), 26);
            paintPicture(q, canvasRect(), now);
        }
        paint::gaussianBlur(layer, 9 * dpr);
        p.setOpacity(cover);
        p.drawImage(QPointF(0, 0), layer);
        // Reset because paintHint multiplies its fade into the painter's opacity and would
        // otherwise inherit the layer's.
        p.setOpacity(1);
        paintCover(p);
        // The hint lies above the cover, so it can be seen leaving while the cover comes in.
        if (hint_.value() > 0.001) paintHint(p);
        return;
    }
    paintPicture(p, canvasRect(), now);
    if (hint_.value() > 0.001) paintHint(p);
}

}  // namespace sv
