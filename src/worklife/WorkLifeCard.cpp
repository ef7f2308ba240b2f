/*
 * Shows the current sitting streak in a ring, with a headline, a breathing button, five figures of
 * today and a strip of the day's spans. The static content() turns plain values into what is
 * shown, and current() feeds it from the tracker. Changes of either model, showing the card and a
 * 30-second timer all lead to refresh(), which repaints only when that content differs from the
 * last. Painting has a short path for the ring alone, used while the minutes roll. The button and
 * the strip are child widgets, positioned by place().
 */
#include "worklife/WorkLifeCard.h"

#include "panel/PanelModel.h"
#include "posture/PostureLog.h"
#include "system/Fmt.h"
#include "ui/Controls.h"
#include "ui/Ink.h"
#include "ui/Theme.h"
#include "worklife/DayStrip.h"
#include "worklife/WorkLife.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

constexpr double kGap = 18;  // between the card's rows

QFont valueFont() { return Theme::rounded(18, QFont::Bold); }
QFont labelFont() { return Theme::system(11.5); }

}  // namespace

// Fills in only what the ring needs, so a rolling frame can do without the day's record. A streak
// of 25 gives half a blue ring, 50 a full coral one, and 70 stays full. Below one minute progress
// and colours stay unset and only the track is drawn. The 50 equals WorkLife::kStandAfter but is
// written out here, in content() and in the hint, so they must change together.
WorkLifeCard::Content WorkLifeCard::ringOf(int streak) {
    Content c;
    c.streak = std::max(0, streak);
    if (c.streak >= 1) {
        c.progress = std::min(c.streak / 50.0, 1.0);
        c.colors = c.streak < 50 ? std::vector<QColor>{Theme::blue(), colorHex(0x5AC8FA)}
                                 : std::vector<QColor>{Theme::coral(), Theme::pink()};
    }
    return c;
}

// Absence is decided first, so the away texts win whatever the streak. Someone who has just sat
// down has a streak of 0 and still gets the sitting texts.
WorkLifeCard::Content WorkLifeCard::content(const WorkDay& today, int streak, bool sitting,
                                            double focusToday) {
    Content c = ringOf(streak);
    if (!sitting) {
        c.headline = u"자리를 비운 중이에요"_s;
        c.hint = u"돌아오면 다시 세어요"_s;
    } else if (c.streak < 50) {
        c.headline = u"이어서 앉아 있어요"_s;
        c.hint = u"50분이 되면 일어나자고 알려 드려요"_s;
    } else {
        c.headline = u"일어날 시간이에요"_s;
        c.hint = u"3분만 걸어도 허리와 다리가 풀려요"_s;
    }
    // Value first, label second, in the order paintEvent() draws them from left to right. Its loop
    // counts on exactly five.
    c.figures = {{{hm(today.seated()), u"오늘 앉은 시간"_s},
                  {QString::number(today.breaks()) + u"번"_s, u"자리 비움"_s},
                  {hm(today.longest()), u"가장 길게 이어 앉음"_s},
                  {hm(focusToday), u"오늘 집중"_s},
                  {QString::number(today.breathes) + u"번"_s, u"1분 호흡"_s}}};
    return c;
}

WorkLifeCard::WorkLifeCard(PanelModel& model, WorkLife& work, PostureLog& log, QWidget* parent)
    : QWidget(parent), model_(&model), work_(&work), log_(&log) {
    // Asks for the ring's square alone, which paintEvent() recognises by its rectangle and answers
    // with the short path.
    streak_.onFrame([this] { update(QRect(int(kPad), int(kPad), int(kRing), int(kRing))); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    breathe_ = new PillButton(
        u"1분 호흡"_s, PillButtonStyle{QColor::fromRgbF(1, 1, 1, 0.12f), Qt::white, 36}, this);
    breathe_->setSymbol(QStringLiteral("wind"));
    breathe_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(breathe_, &QAbstractButton::clicked, this, [this] {
        if (model_ && model_->breathe) model_->breathe();
    });
    strip_ = new DayStrip(this);
    QPointer<PostureLog> history(&log);
    // The strip asks for the posture entries when it needs them. The span owns nothing, so it must
    // not be kept beyond a change of the log; a log that is gone gives an empty one.
    strip_->entries = [history]() -> std::span<const PostureEntry> {
        if (!history) return {};
        return history->entries();
    };
    connect(&work, &WorkLife::changed, this, &WorkLifeCard::refresh);
    connect(&log, &PostureLog::changed, this, &WorkLifeCard::refresh);
    refresh();
}

// The timer's callback uses this card, so it is stopped before the members go.
WorkLifeCard::~WorkLifeCard() { timer_.cancel(); }

// Reads the models anew on each call. Without a tracker the card shows an empty day with nobody
// sitting.
WorkLifeCard::Content WorkLifeCard::current() const {
    if (!work_) return content(WorkDay{}, 0, false, 0);
    const double now = clock().now();
    return content(work_->today(), work_->streakMinutes(), work_->sittingSince().has_value(),
                   work_->focusMinutesOn(now));
}

void WorkLifeCard::refresh() {
    // The strip gets its spans before the early return below, because the compared content holds
    // only figures and texts, not where the spans lie.
    if (work_) strip_->setSpans(work_->today().spans);
    const int streak = current().streak;
    // ringOf() never yields a streak below 0, so a negative shownStreak_ means that none has been
    // shown. The second argument of set() tells whether the number grew: true from 41 to 42, false
    // when a break takes 42 to 0.
    if (streak != shownStreak_) {
        // The first value just shows; later ones roll to the new minutes.
        streak_.set(QString::number(streak), streak > shownStreak_,
                    shownStreak_ < 0 ? Anim::none() : Anim::standard());
        shownStreak_ = streak;
    }
    // The 30-second look and the models' changes mostly find the card as it was.
    Content now = current();
    if (shown_ && *shown_ == now) return;
    shown_ = std::move(now);
    update();
}

void WorkLifeCard::showEvent(QShowEvent*) {
    refresh();
    // The streak advances with time alone: look again every 30 seconds while shown.
    if (!timer_.isActive()) timer_ = scheduler().every(30, this, [this] { refresh(); });
}

// Model changes still reach refresh() while the card is hidden; only the regular look stops, and
// showEvent() starts it again.
void WorkLifeCard::hideEvent(QHideEvent*) { timer_.cancel(); }

double WorkLifeCard::figuresTop() const { return kPad + kRing + kGap; }

// The strip's track sits one row gap below the figures; its raised bars use the gap above.
double WorkLifeCard::stripTop() const {
    return figuresTop() + figuresHeight() + kGap - DayStrip::kTop;
}

// The 3 is the gap between value and label. paintEvent() uses the same gap and fonts, so a change
// there must be made here too, or the strip no longer sits right.
double WorkLifeCard::figuresHeight() const {
    return QFontMetricsF(valueFont()).height() + 3 + QFontMetricsF(labelFont()).height();
}

// Rounded up, so that fractional font heights do not cut off the last row.
QSize WorkLifeCard::sizeHint() const {
    const double h = stripTop() + strip_->sizeHint().height() + kPad;
    return {620, int(std::ceil(h))};
}

QSize WorkLifeCard::minimumSizeHint() const { return {420, sizeHint().height()}; }

void WorkLifeCard::resizeEvent(QResizeEvent*) { place(); }

// Half the button's height, 18, is taken off the ring's middle to centre the two on one line. The
// strip's width is held at 0 or more, as the card can be narrower than its two margins.
void WorkLifeCard::place() {
    breathe_->setFixedSize(112, 36);
    breathe_->move(int(width() - kPad - 112), int(kPad + kRing / 2 - 18));
    strip_->setGeometry(int(kPad), int(std::ceil(stripTop())), std::max(0, int(width() - 2 * kPad)),
                        strip_->sizeHint().height());
}

// Keeps the ring as a picture and redraws it only when its size, pixel ratio, progress or colours
// change. The frames of a roll reuse it, and so does the step from 50 to 51 minutes, where the
// ring is already full.
void WorkLifeCard::paintRing(QPainter& p, const QRectF& ring, const Content& c) {
    const qreal dpr = devicePixelRatioF();
    constexpr double kBleed = 2;  // antialiased edges reach just past the square
    const QRectF area = ring.adjusted(-kBleed, -kBleed, kBleed, kBleed);
    // The picture is sized in device pixels: a ring of 100 points with its bleed is 104, so 208
    // pixels at a ratio of 2. Setting the ratio on the picture lets the drawing below stay in
    // points.
    const QSize pixels = (area.size() * dpr).toSize();
    if (ringPicture_.size() != pixels || ringPicture_.devicePixelRatio() != dpr ||
        ringProgress_ != c.progress || ringColors_ != c.colors) {
        QPixmap picture(pixels);
        picture.setDevicePixelRatio(dpr);
        picture.fill(Qt::transparent);
        QPainter rp(&picture);
        rp.setRenderHint(QPainter::Antialiasing);
        const QRectF at(kBleed, kBleed, ring.width(), ring.height());
        const QColor track = QColor::fromRgbF(1, 1, 1, 0.1f);
        if (c.progress) {
            RingView::paintRing(rp, at, *c.progress, 10, c.colors, track);
        } else {
            rp.setPen(QPen(track, 10));
            rp.setBrush(Qt::NoBrush);
            // A pen of width 10 reaches 5 to each side of its path, so the circle is inset by 5 to
            // stay within the square.
            rp.drawEllipse(at.adjusted(5, 5, -5, -5));
        }
        // The painter has to let go of the picture before it is moved into the cache.
        rp.end();
        ringPicture_ = std::move(picture);
        ringProgress_ = c.progress;
        ringColors_ = c.colors;
    }
    p.drawPixmap(area.topLeft(), ringPicture_);
}

void WorkLifeCard::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // The ring with the streak's minutes. Its rolling digits repaint the ring alone: the
    // texts beside and below it are drawn only when the repaint reaches them, and only then
    // is the day read (each frame of a roll needs the streak alone).
    const QRectF ring(kPad, kPad, kRing, kRing);
    const bool onlyRing = ring.toAlignedRect().contains(e->rect());
    const Content c = onlyRing ? ringOf(work_ ? work_->streakMinutes() : 0) : current();
    paintRing(p, ring, c);
    const QFont number = Theme::rounded(26, QFont::Bold);
    const QFont unit = Theme::system(11, QFont::DemiBold);
    const QFontMetricsF nf(number), uf(unit);
    // Number and unit are centred as one block: half their joint height above the ring's middle.
    const double stackTop = ring.center().y() - (nf.height() + uf.height()) / 2;
    p.setFont(number);
    p.setPen(Theme::primary());
    streak_.paint(p, QRectF(ring.left(), stackTop, kRing, nf.height()), Qt::AlignHCenter);
    p.setFont(unit);
    p.setPen(Ink::sub());
    p.drawText(QRectF(ring.left(), stackTop + nf.height(), kRing, uf.height()), Qt::AlignCenter,
               u"분째"_s);
    // On the short path c came from ringOf() and has no texts or figures, so nothing below may run
    // with it.
    if (onlyRing) return;

    // Headline and hint, centred on the ring.
    const QFont headFont = Theme::rounded(22);
    const QFont hintFont = Theme::system(13);
    const QFontMetricsF hf(headFont), tf(hintFont);
    const double textLeft = ring.right() + 20;
    // The text ends 12 before the button and is elided to fit; on a narrow card the width stops at
    // 0 instead of turning negative.
    const double textWidth = std::max(0.0, breathe_->x() - 12 - textLeft);
    const double textTop = ring.center().y() - (hf.height() + 5 + tf.height()) / 2;
    p.setFont(headFont);
    p.setPen(Theme::primary());
    p.drawText(QRectF(textLeft, textTop, textWidth, hf.height()), Qt::AlignLeft | Qt::AlignVCenter,
               hf.elidedText(c.headline, Qt::ElideRight, textWidth));
    p.setFont(hintFont);
    p.setPen(Ink::sub());
    p.drawText(QRectF(textLeft, textTop + hf.height() + 5, textWidth, tf.height()),
               Qt::AlignLeft | Qt::AlignVCenter, tf.elidedText(c.hint, Qt::ElideRight, textWidth));

    // Five figures, a fifth of the row each.
    const QFont vf = valueFont(), lf = labelFont();
    const QFontMetricsF vm(vf), lm(lf);
    const double rowWidth = width() - 2 * kPad;
    // A row of 600 gives cells of 120, and texts are elided at 116 so that neighbours never touch.
    const double cell = rowWidth / 5;
    const double top = figuresTop();
    for (int i = 0; i < 5; ++i) {
        const double x = kPad + i * cell;
        p.setFont(vf);
        p.setPen(Theme::primary());
        p.drawText(QRectF(x, top, cell - 4, vm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   vm.elidedText(c.figures[i].first, Qt::ElideRight, cell - 4));
        p.setFont(lf);
        p.setPen(Ink::faint());
        p.drawText(QRectF(x, top + vm.height() + 3, cell - 4, lm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   lm.elidedText(c.figures[i].second, Qt::ElideRight, cell - 4));
    }
}

}  // namespace sv
