/*
 * Paints three coach widgets by hand: a card for a stretch, a check that pops at a counted
 * repetition, and a strip that follows a running session. Their animated values ask for a repaint
 * on each frame and are read again while painting. The strip works from snapshots: RepBarState::of
 * copies the session's numbers, the snapshot's methods turn them into text, symbol and arc, and
 * refresh() starts animations when that look differs from the last one. Nothing here watches the
 * session, so refresh() and setAt() must be called from outside for a change to show.
 */
#include "coach/RepViews.h"

#include "coach/Draw.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/figure/FigureView.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace sv::coach {

using namespace Qt::StringLiterals;

namespace {}  // namespace

QString lengthText(const Stretch& s) {
    const QString n = QString::number(s.shownSeconds());
    return s.sides ? u"좌우 각 "_s + n + u"초"_s : n + u"초"_s;
}

// ---- StretchCard ----

StretchCard::StretchCard(const Stretch& stretch, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), stretch_(stretch) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    figure_ = new FigureView(stretch_.motion, stretch_.stage, stretch_.focus(Side::right), false,
                             clock().awake(), 30, this);
    // Lets presses over the figure reach the button beneath it, so the whole card can be clicked.
    figure_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, [action] {
        // Calling an empty std::function throws, so a card without an action ignores the click.
        if (action) action();
    });
    lift_.onFrame([this] { update(); });
    // The height stays at sizeHint()'s 304, the sum of the rows and gaps that paintEvent lays out;
    // the width follows the layout.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StretchCard::setHovered(bool on) {
    // A repeated call with the same state must not restart the motion from its beginning.
    if (on == hover_) return;
    hover_ = on;
    // Each entry plays the motion from its start; leaving shows the still pose again.
    figure_->setStart(clock().awake());
    figure_->setPlaying(on);
    lift_.to(on ? 1 : 0, Anim::spring(0.19, 0.8));
    update();
}

void StretchCard::enterEvent(QEnterEvent* e) {
    setHovered(hitButton(e->position().toPoint()));
    QAbstractButton::enterEvent(e);
}

void StretchCard::leaveEvent(QEvent* e) {
    setHovered(false);
    QAbstractButton::leaveEvent(e);
}

// Decides both where a click counts and whether an entering pointer starts the hover. The radius
// of 24 has to match the background in paintEvent.
bool StretchCard::hitButton(const QPoint& pos) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 24, 24);
    return shape.contains(QPointF(pos));
}

void StretchCard::resizeEvent(QResizeEvent*) {
    // Keeps the figure 10 inside the stage area that paintEvent draws at (14, 14): a 240-wide card
    // gives it 192 by 170.
    figure_->setGeometry(14 + 10, 14 + 10, width() - 28 - 20, 190 - 20);
}

void StretchCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double k = lift_.value();
    const double scale = 1 + 0.015 * k;
    // Scaling works from the origin, so the centre is moved there and back; otherwise the card
    // would grow towards the bottom right. Full lift makes 240 wide into 243.6.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);
    p.translate(-width() / 2.0, -height() / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.06 + 0.04 * k));
    p.drawRoundedRect(QRectF(rect()), 24, 24);
    const double w = width() - 28;
    const QRectF area(14, 14, w, 190);
    StageBackground::paint(p, area, 18);
    // The badge fades with the lift. The spring may run past 1, hence the cap on the opacity.
    if (k > 0.01) {
        p.setOpacity(std::min(1.0, k));
        const QRectF badge(area.right() - 10 - 28, area.top() + 10, 28, 28);
        p.setBrush(Theme::blue());
        p.drawEllipse(badge);
        drawSymbol(p, QStringLiteral("play.fill"), Qt::white, badge.center(), 11);
        p.setOpacity(1);
    }
    double y = area.bottom() + 10;
    p.setFont(Theme::system(16, QFont::Bold));
    p.setPen(Qt::white);
    const QString areaWord = rawValue(stretch_.area);
    const double tagW = tagWidth(areaWord);
    p.drawText(QRectF(14, y, w - tagW - 8, 22), Qt::AlignLeft | Qt::AlignVCenter, stretch_.name);
    drawTag(p, QPointF(14 + w - tagW, y + 1.5), areaWord, Theme::coral());
    y += 22 + 10;
    p.setFont(Theme::system(12.5));
    p.setPen(white(0.6));
    // Measured with the painter's current font, so the 12.5 font has to be set before this.
    const QString summary = QFontMetricsF(p.font()).elidedText(stretch_.summary, Qt::ElideRight, w);
    p.drawText(QRectF(14, y, w, 18), Qt::AlignLeft | Qt::AlignVCenter, summary);
    y += 18 + 10;
    drawSymbol(p, QStringLiteral("clock"), white(0.55), QPointF(14 + 7, y + 8), 13);
    p.setFont(Theme::system(12, QFont::Medium));
    p.setPen(white(0.55));
    p.drawText(QRectF(14 + 19, y, w - 19, 16), Qt::AlignLeft | Qt::AlignVCenter,
               lengthText(stretch_));
}

// ---- RepBurst ----

RepBurst::RepBurst(double at, QWidget* parent) : QWidget(parent), at_(at) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    pop_.onFrame([this] { update(); });
}

void RepBurst::setAt(double at) {
    // Any other time pops the check, even an earlier one.
    if (at == at_) return;
    at_ = at;
    show_ = true;
    // The check pops in with a small overshoot and leaves with an ease-out.
    pop_.to(1, Anim::spring(0.19, 0.6));
    // Never cancelled: the first pending hide wins, later ones hide again.
    QPointer<RepBurst> self(this);
    // Repetitions at 0 s and 0.5 s show the check until 0.8 s; the second timer, at 1.3 s, finds
    // it already hidden.
    scheduler().after(0.8, this, [self] {
        if (!self) return;
        self->show_ = false;
        self->pop_.to(0, Anim::easeOut(0.19));
    });
}

void RepBurst::paintEvent(QPaintEvent*) {
    const double v = pop_.value();
    if (v <= 0.001) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = rect().center();
    // It grows from 0.4 about its centre as it fades in.
    const double k = 0.4 + 0.6 * v;
    // The spring can pass 1: at 1.1 the scale is 1.06, while the opacity is held at 1.
    p.setOpacity(std::clamp(v, 0.0, 1.0));
    p.translate(c);
    p.scale(k, k);
    p.translate(-c);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::black, 0.25));
    // A shadow disc, 2 wider all round and 3 lower than the green one, so it must be drawn first.
    p.drawEllipse(QRectF(c.x() - 37 - 2, c.y() - 37 + 3 - 2, 78, 78));
    p.setBrush(Theme::green());
    p.drawEllipse(QRectF(c.x() - 37, c.y() - 37, 74, 74));
    drawSymbol(p, QStringLiteral("checkmark"), Qt::white, c, 34);
}

// ---- RepBar ----

RepBarState RepBarState::of(const CoachSession& s, double now) {
    RepBarState st;
    st.eyes = s.restsEyes();
    st.reps = s.reps();
    st.target = s.repTarget();
    st.reach = s.reach();
    st.lookingFar = s.lookingFar();
    st.awaySeconds = s.awaySeconds();
    st.cue = s.cue();
    // `now` has to come from the clock that stamps repAt(), which is clock().awake().
    st.sinceRep = now - s.repAt();
    return st;
}

QString RepBarState::message() const {
    if (eyes) {
        if (reps < 1)
            return lookingFar ? u"좋아요, 계속 먼 곳을 봐요"_s
                              : u"화면에서 눈을 떼고 먼 곳을 봐요"_s;
        return u"잘했어요! 눈이 쉬었어요"_s;
    }
    // Tested before the reach, because a repetition is counted just as the reach gets to 1; in the
    // other order the line below would hide the number.
    if (justCounted()) return u"잘했어요! "_s + QString::number(reps) + u"번째"_s;
    if (reach >= 1) return u"좋아요, 그대로!"_s;
    if (reach > 0.35) return u"조금만 더"_s;
    if (cue) return *cue;
    return u"시범을 따라 해요"_s;
}

QString RepBarState::count() const {
    if (eyes) {
        // The fraction is dropped and the value stops at the goal: 7.9 s reads as 7.
        const int s = int(std::min(awaySeconds, CoachSession::eyeRestGoal));
        return QString::number(s) + QLatin1Char('/') +
               QString::number(int(CoachSession::eyeRestGoal)) + u"초"_s;
    }
    // Held at the target: 16 of 15 reads 15/15 here, while targetText() shows the true 16.
    return QString::number(std::min(reps, target)) + QLatin1Char('/') + QString::number(target);
}

QString RepBarState::targetText() const {
    if (eyes) return u"화면 밖을 본 시간"_s;
    return QString::number(reps) + u" / "_s + QString::number(target) + u"번"_s;
}

QString RepBarState::ringSymbol() const {
    if (reach >= 1) return QStringLiteral("checkmark");
    return eyes ? QStringLiteral("eye") : QStringLiteral("arrow.up");
}

// At reach 0 a sliver remains, which the pen's round caps turn into a dot.
double RepBarState::arc() const { return std::min(std::max(reach, 0.001), 1.0); }

RepBar::RepBar(CoachSession& session, QWidget* parent) : QWidget(parent), session_(&session) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    for (auto* v : {&arc_, &pop_}) v->onFrame([this] { update(); });
    message_.onFrame([this] { update(); });
    count_.onFrame([this] { update(); });
}

RepBarState RepBar::state() const {
    // The QPointer becomes null when the session is destroyed; the default state then stands in,
    // with sinceRep so large that nothing looks just counted.
    return session_ ? RepBarState::of(*session_, clock().awake()) : RepBarState{};
}

void RepBar::refresh() {
    const RepBarState st = state();
    // Falls back to 0 once 1.2 s have passed. That alone changes the look below, so the next
    // refresh() shrinks the dot again.
    const int pop = st.dots() && st.justCounted() ? st.reps : 0;
    // One string holds all that decides the strip's look. The arc goes in as the sixteenths of a
    // degree drawArc uses (0.5 gives 2880), so smaller changes cause no repaint.
    const QString look = st.message() + QLatin1Char('|') + st.count() + QLatin1Char('|') +
                         st.targetText() + QLatin1Char('|') + st.ringSymbol() + QLatin1Char('|') +
                         QString::number(std::lround(st.arc() * 360 * 16)) + QLatin1Char('|') +
                         QString::number(st.reps) + QLatin1Char('/') + QString::number(st.target) +
                         QLatin1Char('|') + QString::number(pop) + (st.reach >= 1 ? u"+"_s : u"-"_s);
    if (look == shown_) return;
    shown_ = look;
    // Each kind of change moves its own way: a counted repetition with a spring, the reach
    // with a quick ease-out, looking away with an ease-in-out.
    const Anim anim = first_                         ? Anim::none()
                      : st.reps != last_.reps        ? Anim::spring(0.23, 0.7)
                      : st.reach != last_.reach      ? Anim::easeOut(0.13)
                      : st.lookingFar != last_.lookingFar ? Anim::easeInOut(0.16)
                                                     : Anim::easeOut(0.13);
    // The first refresh sets the values in place, so a new strip doesn't sweep up from zero.
    arc_.to(st.arc(), first_ ? Anim::none() : Anim::easeOut(0.13));
    pop_.to(pop ? 1.35 : 1, first_ ? Anim::none() : Anim::spring(0.23, 0.7));
    message_.set(st.message(), anim);
    count_.set(st.count(), true, anim);
    first_ = false;
    // Stored last, because the choice of animation above compares the new state with the old one.
    last_ = st;
    update();
}

void RepBar::paintEvent(QPaintEvent*) {
    if (!session_) return;
    const RepBarState st = state();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::black, 0.58));
    p.drawRoundedRect(QRectF(rect()), 14, 14);
    const double cy = height() / 2.0;
    // The 4-wide pen straddles the outline, so a 26 box drawn 2 further in makes a ring 30 across,
    // the 30 that x below allows for.
    const QRectF ring(12 + 2, cy - 15 + 2, 26, 26);
    p.setPen(QPen(white(0.2), 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    const bool full = st.reach >= 1;
    p.setPen(QPen(full ? Theme::green() : Theme::coral(), 4, Qt::SolidLine, Qt::RoundCap));
    // drawArc measures from three o'clock, counter-clockwise: 90 * 16 starts at the top and the
    // minus sign runs clockwise.
    p.drawArc(ring, 90 * 16, -int(std::lround(std::clamp(arc_.moving() ? arc_.value() : st.arc(), 0.0, 1.0) * 360 *
                                         16)));
    drawSymbol(p, st.ringSymbol(), full ? Theme::green() : QColor(Qt::white), ring.center(), 11);

    const QFont countFont = Theme::rounded(20);
    const QString count = st.count();
    const double countW = QFontMetricsF(countFont).horizontalAdvance(count);
    const double x = 12 + 30 + 12;
    // The message column gets what the count leaves: at 300 wide with a 40-wide count, 300 - 54 -
    // 12 - 40 - 12 = 182.
    const double colW = width() - x - 12 - countW - 12;
    p.setFont(Theme::system(13, QFont::Bold));
    p.setPen(Qt::white);
    auto message = [&](QPainter& q, const QString& m) {
        q.drawText(QRectF(x, cy - 17, colW, 17), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(q.font()).elidedText(m, Qt::ElideRight, colW));
    };
    // At rest the strip draws the session as it is now.
    if (message_.moving())
        message_.paint(p, message);
    else
        message(p, st.message());
    if (st.dots()) {
        for (int i = 0; i < st.target; ++i) {
            const double pop = pop_.moving() ? pop_.value() : st.justCounted() ? 1.35 : 1;
            // The newest dot grows about its own centre, to 12.15 at most once settled, which
            // still fits the 14 spacing.
            const double d = i == st.reps - 1 ? 9 * pop : 9;
            const QPointF c(x + 4.5 + i * 14, cy + 4 + 4.5);
            p.setPen(Qt::NoPen);
            p.setBrush(i < st.reps ? Theme::green() : white(0.25));
            p.drawEllipse(QRectF(c.x() - d / 2, c.y() - d / 2, d, d));
        }
    } else {
        p.setFont(Theme::system(12, QFont::DemiBold));
        p.setPen(st.eyes ? white(0.7) : white(0.8));
        p.drawText(QRectF(x, cy + 2, colW, 16), Qt::AlignLeft | Qt::AlignVCenter, st.targetText());
    }
    p.setFont(countFont);
    p.setPen(Qt::white);
    // The 2 spare units lie on the left, so the text keeps its right edge 12 from the border.
    const QRectF countBox(width() - 12 - countW - 2, 0, countW + 2, height());
    if (count_.moving())
        count_.paint(p, countBox, Qt::AlignRight);
    else
        p.drawText(countBox, Qt::AlignRight | Qt::AlignVCenter, count);
}

}  // namespace sv::coach
