/*
 * Builds the focus page from the focus session, the camera watch and the panel model: a hero card,
 * one card for each preset and a summary of today. Each change signal leads through schedule() to
 * rebuild(), which makes a whole new body and swaps it for the old one, so widgets are short-lived
 * and take their texts when built. HeroFacts and TodayFacts turn the models into plain values
 * first. Values that move (colour, ring, rolling and fading text, card levels) live on the page,
 * widgets refer to them, and their frame callbacks repaint the newest widgets. Edits go through a
 * sheet and back to FocusCenter::save().
 */
#include "focus/FocusPage.h"

#include "focus/FocusWidgets.h"
#include "focus/ModeCard.h"
#include "focus/PresetEditor.h"
#include "panel/PageTitle.h"
#include "panel/PanelModel.h"
#include "panel/Widgets.h"
#include "system/Clock.h"
#include "system/Fmt.h"
#include "system/Timing.h"
#include "ui/Controls.h"
#include "ui/DayWatch.h"
#include "ui/FlowLayout.h"
#include "ui/FrameTicker.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace sv::focus {

namespace {

// The colour goes into the style sheet as #AARRGGBB, so its alpha is kept along with its red,
// green and blue.
QPushButton* plainButton(const QString& text, double size, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setFont(Theme::system(size, QFont::DemiBold));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0 10px; }")
                         .arg(Ink::sub().name(QColor::HexArgb)));
    return b;
}

// Text that rolls its changed characters, in one font and colour.
class RollingLabel : public QWidget {
public:
    // The text is held by reference and must outlive the label: it is one of the page's own
    // members, which lets a label built in the middle of a roll go on from where the last one was.
    // Font and colour are the label's own copies.
    RollingLabel(const RollingText& text, QFont font, QColor color, Qt::Alignment align,
                 QWidget* parent)
        : QWidget(parent),
          text_(text),
          font_(std::move(font)),
          color_(std::move(color)),
          align_(align) {
        setMinimumHeight(int(std::ceil(QFontMetricsF(font_).height())));
        // Taken once, here. It stays right because a changed figure comes with a rebuild, which
        // makes a new label.
        setAccessibleName(text.text());
    }
    QSize sizeHint() const override {
        const QFontMetricsF fm(font_);
        return {int(std::ceil(fm.horizontalAdvance(text_.text()))), int(std::ceil(fm.height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font_);
        p.setPen(color_);
        text_.paint(p, QRectF(rect()), align_);
    }

private:
    const RollingText& text_;
    QFont font_;
    QColor color_;
    Qt::Alignment align_;
};

// The hero's status line: its words cross-fade and its colour moves, both kept on the page.
class StatusLine : public QWidget {
public:
    // Both references point at members of the page, so a fade or colour move under way carries on
    // in the line the next rebuild makes.
    StatusLine(const CrossFade<QString>& text, const MotionValue<QColor>& color, QWidget* parent)
        : QWidget(parent), text_(text), color_(color) {
        const QFontMetricsF fm(font());
        setMinimumHeight(int(std::ceil(fm.height())));
        setAccessibleName(text.current());
    }
    // Hides QWidget::font(), so that the height, the size hint and the painting all measure with
    // this one font.
    static QFont font() { return Theme::system(11.5, QFont::DemiBold); }
    QSize sizeHint() const override {
        const QFontMetricsF fm(font());
        return {int(std::ceil(fm.horizontalAdvance(text_.current()))), int(std::ceil(fm.height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font());
        p.setPen(color_.value());
        // One line at most: a longer note is cut with an ellipsis.
        const QFontMetricsF fm(font());
        // The callback draws one wording with the painter it is handed, so each text in a fade is
        // cut to the width on its own.
        text_.paint(p, [&](QPainter& q, const QString& t) {
            q.drawText(QRectF(rect()), Qt::AlignHCenter | Qt::AlignVCenter,
                       fm.elidedText(t, Qt::ElideRight, width()));
        });
    }

private:
    const CrossFade<QString>& text_;
    const MotionValue<QColor>& color_;
};

// The ring around the character disc; its progress and colour move on the page.
class HeroRing : public QWidget {
public:
    // The 8-wide ring is drawn on a rectangle inset by 4, so its stroke covers the outer 8 pixels
    // and none of it is cut off. The disc starts at 14, which leaves a gap of 6, and measures 176
    // - 28 = 148 across.
    HeroRing(const MotionValue<double>& progress, const MotionValue<QColor>& tint, MateState figure,
             bool book, QWidget* parent)
        : QWidget(parent), progress_(progress), tint_(tint), figure_(figure), book_(book) {
        setFixedSize(176, 176);
        // The character moves (its head bobs, it blinks, the pencil writes) at up to 24 frames
        // a second while it is seen; only the disc repaints. The stand-in stands still.
        frames = new FrameTicker(this, 24, bool(figureArt()));
        // The same inset as the disc in paintEvent(). The two must change together, or a moving
        // figure would be repainted only in part.
        frames->setArea([this] { return rect().adjusted(14, 14, -14, -14); });
    }
    FrameTicker* frames;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
        p.setPen(QPen(colorHex(0xFFFFFF, 0.08), 8, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
        p.setPen(QPen(tint_.value(), 8, Qt::SolidLine, Qt::RoundCap));
        // Held to 0..1 whatever the moving value does, so the arc never runs past one full turn.
        const double progress = std::clamp(progress_.value(), 0.0, 1.0);
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 90 * 16 puts the start at the top, and the minus sign runs it clockwise:
        // progress 0.25 gives -1440, a quarter turn.
        p.drawArc(ring, 90 * 16, -int(std::lround(360 * 16 * progress)));
        const QRectF disc = QRectF(rect()).adjusted(14, 14, -14, -14);
        QPainterPath clip;
        clip.addEllipse(disc);
        // Set after the ring is drawn, since it would cut the ring away. Everything below, the
        // figure included, stays inside the disc.
        p.setClipPath(clip);
        QLinearGradient g(disc.topLeft(), disc.bottomLeft());
        g.setColorAt(0, colorHex(0xFFFFFF));
        g.setColorAt(1, colorHex(0xEEF1F6));
        p.setPen(Qt::NoPen);
        p.fillRect(disc, g);
        const QRectF art = disc.adjusted(14, 14, -14, -14);
        if (figureArt())
            figureArt()(p, art, figure_, book_);
        else
            paintStandInFigure(p, art, figure_, book_);
    }

private:
    const MotionValue<double>& progress_;
    const MotionValue<QColor>& tint_;
    MateState figure_;
    bool book_;
};

// The hero card's surface, in the tint as it moves.
class HeroCard : public QWidget {
public:
    HeroCard(const MotionValue<QColor>& tint, QWidget* parent) : QWidget(parent), tint(tint) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // Read once, so the gradient, the border and the icon tile of one frame share the same
        // moment of the colour's move.
        const QColor tint_ = tint.value();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, withAlpha(tint_, 0.22));
        g.setColorAt(1, colorHex(0xFFFFFF, 0.05));
        p.setBrush(g);
        p.setPen(QPen(withAlpha(tint_, 0.25), 1));
        p.drawRoundedRect(r, 28, 28);
        // The tile is painted, not laid out: its place at 24 matches the card's margins, and
        // buildHero() leaves 48 + 12 free for it in the heading. Change these together.
        paintIconTile(p, QRectF(24, 24, 48, 48), 14, tint_, QString(), 0, true);
        // The tile's centre is 24 + 48 / 2 = 48, so a 20-pixel icon starts at 48 - 10 = 38.
        p.drawPixmap(QPointF(48 - 10, 48 - 10),
                     ui::icon(symbol, Qt::white, 20, devicePixelRatioF()));
    }

public:
    // Set by buildHero() right after construction, before the card can paint.
    QString symbol;
    const MotionValue<QColor>& tint;
};

// The page's cards are a little rounder than the settings page's.
class Card : public CardSurface {
public:
    explicit Card(QWidget* parent = nullptr) : CardSurface(22, parent) {}
};
}  // namespace

FigureArt& figureArt() {
    static FigureArt art;
    return art;
}

// Paints back to front, each layer covering part of the one before. All but the laptop's corner
// radius scales with the width of r, so r should be square, as the one from HeroRing is. The
// painter's state is restored at the end.
void paintStandInFigure(QPainter& p, const QRectF& r, MateState state, bool book) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double s = r.width();
    const QPointF c = r.center();
    const bool away = state == MateState::away || state == MateState::offline;
    const bool down = state == MateState::drowsy || state == MateState::turtle ||
                      state == MateState::slouch || state == MateState::phone;
    // The chair, then the user (unless away), then the desk with a book or a laptop.
    p.setBrush(colorHex(0x3B3F4A));
    p.drawRoundedRect(QRectF(c.x() - s * 0.26, r.top() + s * 0.30, s * 0.52, s * 0.52), s * 0.08,
                      s * 0.08);
    if (!away) {
        p.setBrush(mate::tint(state));
        p.drawRoundedRect(QRectF(c.x() - s * 0.22, r.top() + s * 0.50, s * 0.44, s * 0.40),
                          s * 0.14, s * 0.14);
        p.setBrush(colorHex(0xF3C9A6));
        // A lowered head marks the tired and slumped states: in a 120-pixel square its centre sits
        // 48 pixels down instead of about 41.
        const double headY = r.top() + s * (down ? 0.40 : 0.34);
        p.drawEllipse(QPointF(c.x(), headY), s * 0.15, s * 0.15);
        p.setBrush(colorHex(0x2F241D));
        // Half a turn counter-clockwise from three o'clock is the upper half of the ellipse, drawn
        // over the top of the head.
        p.drawChord(QRectF(c.x() - s * 0.155, headY - s * 0.16, s * 0.31, s * 0.24), 0, 180 * 16);
    }
    p.setBrush(colorHex(0xD9B98C));
    // The body reaches down to 0.90 of the height and the desk starts at 0.78, so the desk has to
    // come later to hide the lower end.
    p.drawRect(QRectF(r.left(), r.top() + s * 0.78, s, s * 0.22));
    p.setBrush(book ? Theme::coral() : colorHex(0x8A93A6));
    if (book)
        p.drawRect(QRectF(c.x() - s * 0.16, r.top() + s * 0.74, s * 0.32, s * 0.05));
    else
        p.drawRoundedRect(QRectF(c.x() - s * 0.18, r.top() + s * 0.62, s * 0.36, s * 0.17), 3, 3);
    p.restore();
}

// Value and ring measure the running session, not the day. The status is the first that applies:
// camera in use elsewhere, no picture, watch running, no session, and last a session without a
// watch.
HeroFacts HeroFacts::of(const FocusCenter& focus, const WatchEngine& watcher, bool coachOpen) {
    HeroFacts f;
    const FocusPreset preset = focus.active();
    const auto& session = focus.session();
    f.running = watcher.running();
    // An open coach session wins over everything, then the live watch, then the state the session
    // last ticked with.
    f.shown = coachOpen   ? MateState::stretch
              : f.running ? watcher.state()
              : session   ? session->state
                          : MateState::desk;
    const double minutes = session ? session->focused / 60 : 0;
    // With a goal the ring fills towards it, without one towards an hour: 45 minutes of a goal of
    // 90 give 0.5, and 15 minutes without a goal give 0.25. No session leaves it at 0.
    double ring = preset.goal >= 1 ? std::min(minutes / preset.goal, 1.0)
                  : session        ? std::min(minutes / 60, 1.0)
                                   : 0;
    // Never quite empty: 0.001 of a turn is 6 of Qt's 5760 steps, which the round pen caps show as
    // a dot at the top.
    f.ring = std::max(ring, 0.001);
    // With neither a session nor a watch the figure sits at the desk even while the coach is open,
    // although shown then says stretch.
    f.figure = !session && !f.running ? MateState::desk : f.shown;
    f.value = session ? hm(minutes) : f.running ? u"준비"_s : u"대기"_s;
    if (watcher.paused()) {
        f.status = u"다른 기능이 카메라를 쓰는 중"_s;
        f.statusColor = f.running ? mate::tint(f.shown) : Ink::sub();
    } else if (watcher.blind()) {
        // No picture yet, or none any more: the state the watch holds is not the user's now,
        // and none of the time is focus. Why is said once the feed tells it.
        f.status = u"카메라 화면을 받지 못하는 중"_s;
        f.statusColor = Theme::orange();
        if (const QString why = watcher.blindText(); !why.isEmpty())
            f.blind = why + u" 다시 열어 보는 중이에요."_s;
    } else if (f.running) {
        // A note from the watch takes the place of the state's title, while the colour stays that
        // of the state.
        f.status = watcher.note().value_or(mate::title(f.shown));
        f.statusColor = mate::tint(f.shown);
    } else if (!session) {
        f.status = u"집중을 시작하면 시간을 재요"_s;
        f.statusColor = Ink::sub();
    } else {
        f.status = mate::title(f.shown);
        f.statusColor = Ink::sub();
    }
    return f;
}

// The order here is the order on the card. The sharing chip is there in both its forms, so the
// list is never empty. Habits are named only in watch mode, and a goal below 1 means none.
std::vector<std::pair<QString, QString>> presetChips(const FocusPreset& p) {
    std::vector<std::pair<QString, QString>> out;
    if (p.posture) out.emplace_back(QStringLiteral("figure.stand"), u"자세도 살펴요"_s);
    if (p.mode == UseMode::watch && !p.habits.empty())
        out.emplace_back(QStringLiteral("checklist"),
                         u"습관 "_s + QString::number(p.habits.size()) + u"가지"_s);
    if (p.stretch) out.emplace_back(QStringLiteral("figure.cooldown"), u"스트레칭 알림"_s);
    if (p.share)
        out.emplace_back(QStringLiteral("person.2.fill"), u"친구에게 보여요"_s);
    else
        out.emplace_back(QStringLiteral("eye.slash.fill"), u"친구에게 숨겨요"_s);
    if (p.goal >= 1)
        out.emplace_back(QStringLiteral("target"), u"목표 "_s + QString::number(p.goal) + u"분"_s);
    return out;
}

// Fills either the placeholder or the rows, never both. The four figures are set in either case
// and take in the running session, which the rows do not.
TodayFacts TodayFacts::of(const FocusCenter& focus) {
    TodayFacts t;
    const double now = clock().now();
    const std::vector<FocusRecord> day = focus.records(now);
    t.minutes = hm(focus.todayMinutes());
    // The running session has no record yet and is added by hand: two records and a session under
    // way read as 3.
    t.sessions = QString::number(day.size() + (focus.running() ? 1 : 0)) + u"번"_s;
    t.week = hm(focus.weekMinutes());
    // Only these two habits go into the day's figure, while a row further down sums all the habits
    // of its record.
    const int caught =
        focus.habitCount(WatchHabit::phone, now) + focus.habitCount(WatchHabit::drowsy, now);
    t.habits = QString::number(caught) + u"번"_s;
    t.habitsCaught = caught >= 1;
    if (day.empty()) {
        t.placeholder =
            focus.running()
                ? u"지금 재는 중이에요. 3분 넘게 자리를 비우면 여기에 한 번으로 남아요."_s
                : u"아직 오늘 집중한 기록이 없어요. 자리에 앉아 있으면 저절로 재고, 자리를 "
                  "비우거나 휴대폰을 본 시간은 빼요."_s;
        return t;
    }
    // The records come earliest first, so walking backwards puts the latest at the top.
    for (auto it = day.rbegin(); it != day.rend(); ++it) {
        Row row;
        row.symbol = mode::symbol(it->mode);
        row.time = Fmt::clock(it->start) + u" \u2013 "_s + Fmt::clock(it->end);
        row.preset = it->preset;
        int sum = 0;
        for (const auto& [key, n] : it->habits) sum += n;
        // Left unset at zero, and buildToday() then adds no habit label to the row.
        if (sum >= 1) row.habits = u"습관 "_s + QString::number(sum) + u"번"_s;
        row.minutes = hm(it->minutes());
        t.rows.push_back(row);
    }
    return t;
}

// The page --------------------------------------------------------------------------------------

FocusPage::FocusPage(PanelModel& model, FocusCenter& focus, WatchEngine& watcher, QWidget* parent)
    : QWidget(parent), model_(model), focus_(&focus), watcher_(&watcher) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    v->addWidget(new PageTitle(u"집중"_s, u"자세만 확인할지, 집중코치가 지켜볼지 골라요"_s, this));
    // None of the signals rebuilds directly: a single click can raise several, and schedule()
    // folds them into one.
    connect(&focus, &FocusCenter::changed, this, [this] { schedule(); });
    connect(&watcher, &WatchEngine::changed, this, [this] { schedule(); });
    connect(&model, &PanelModel::sessionChanged, this, [this] { schedule(); });
    // Today's minutes are the clock's day's, which no model announces when it moves.
    ui::DayWatch::watch(this, [this] { schedule(); });
    // The frame callbacks are set once, before the first build. Each looks up its view when a
    // frame comes, so it reaches the widget of the newest body, and the null check covers the time
    // before there is one.
    tint_.onFrame([this] {
        if (hero_) hero_->update();  // the ring inside repaints with it
    });
    ring_.onFrame([this] {
        if (ringView_) ringView_->update();
    });
    value_.onFrame([this] {
        if (valueView_) valueView_->update();
    });
    status_.onFrame([this] {
        if (statusView_) statusView_->update();
    });
    statusColor_.onFrame([this] {
        if (statusView_) statusView_->update();
    });
    for (size_t i = 0; i < stats_.size(); ++i)
        stats_[i].onFrame([this, i] {
            if (statViews_[i]) statViews_[i]->update();
        });
    // Run directly, not scheduled, so the page has its content when the constructor returns. With
    // built_ still false the values jump to their places instead of moving.
    rebuild();
}

// The level as it moves, between off and on; 0 for a preset that has had no card yet.
double FocusPage::cardOn(const QUuid& preset) const {
    const auto it = cardOn_.find(preset);
    return it == cardOn_.end() ? 0 : it->second.value();
}

FocusPage::~FocusPage() {
    // Left to the event loop, so a handler of the sheet that is still running can return first.
    if (sheet_) sheet_->deleteLater();
}

// Calls made while one is waiting are dropped, which loses nothing, because rebuild() reads the
// models afresh when it runs.
void FocusPage::schedule() {
    if (pending_) return;
    pending_ = true;
    // Built again once the change that asked for it has returned: a card may be mid-click.
    later(
        0,
        [this] {
            // Cleared before the rebuild, so a change raised during it asks for another one
            // instead of being swallowed.
            pending_ = false;
            rebuild();
        },
        this);
}

// Makes the whole new body before the old one is replaced. buildHero() depends on that order when
// it takes the status pill over from the old card.
void FocusPage::rebuild() {
    if (!focus_ || !watcher_) return;
    QVBoxLayout* v = nullptr;
    QWidget* next = column(this, 18, &v);
    // Emptied before new levels are set: their frame callback walks this list, which must not hold
    // cards of the outgoing body by the time that is replaced.
    cards_.clear();
    v->addWidget(buildHero(next));
    v->addWidget(buildCards(next));
    v->addWidget(buildToday(next));
    replaceBody(this, body_, next);
    // From now on changes are animated.
    built_ = true;
}

// Sets the page's moving values to their new targets and builds a card that shows them. The
// targets are set here and not in the widgets, so a rebuild continues a move instead of starting
// it over.
QWidget* FocusPage::buildHero(QWidget* parent) {
    const FocusPreset preset = focus_->active();
    const QColor tint = preset.color();
    const HeroFacts facts = HeroFacts::of(*focus_, *watcher_, model_.session() != nullptr);
    // Another mode or an edit moves the card to its new colour; the ring follows the focused
    // minutes with its own spring; the value rolls.
    tint_.to(tint, built_ ? Anim::spring(0.25, 1.0) : Anim::none());
    ring_.to(facts.ring, built_ ? Anim::spring(0.33, 1.0) : Anim::none());
    // Minutes counting roll with the standard motion; "준비" and "대기" come and go with the
    // session or the watch, on their spring.
    auto counts = [](const QString& t) {
        return std::any_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); });
    };
    // Has to be chosen before set(), while value_ still holds the old text. Only a change from
    // digits to digits takes the standard motion; a change from or to a word takes the spring.
    const Anim valueAnim = !built_                                      ? Anim::none()
                           : counts(value_.text()) && counts(facts.value) ? Anim::standard()
                                                                          : Anim::spring(0.25, 1.0);
    value_.set(facts.value, true, valueAnim);
    auto* card = new HeroCard(tint_, parent);
    card->symbol = preset.symbol;
    hero_ = card;
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(24);

    auto* left = new QVBoxLayout();
    left->setSpacing(12);
    auto* heading = new QHBoxLayout();
    heading->setSpacing(12);
    heading->addSpacing(48 + 12);  // the badge is painted here
    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    names->addWidget(
        plainLabel(u"지금 모드"_s, Theme::system(12, QFont::DemiBold), Ink::sub(), card));
    names->addWidget(plainLabel(preset.name, Theme::rounded(26), Qt::white, card));
    heading->addLayout(names, 1);
    left->addLayout(heading);
    left->addWidget(
        plainLabel(mode::detail(preset.mode), Theme::system(13), Ink::sub(), card, true));
    if (!facts.blind.isEmpty()) {
        QLabel* why = plainLabel(facts.blind, Theme::system(12.5), Theme::orange(), card, true);
        why->setObjectName(QStringLiteral("heroBlind"));
        left->addWidget(why);
    }

    auto* chipHolder = new QWidget(card);
    auto* flow = new FlowLayout(chipHolder, 6);
    Capsule::Look look;
    look.fitted = true;
    look.font = Theme::system(11.5, QFont::DemiBold);
    look.height = 26;
    look.padding = 10;
    look.fill = colorHex(0xFFFFFF, 0.08);
    look.foreground = colorHex(0xFFFFFF, 0.85);
    for (const auto& [symbol, text] : presetChips(preset)) {
        auto* chip = new Capsule(text, symbol, look, chipHolder);
        // The chips only inform, so the mouse passes through them.
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        chip->setCursor(Qt::ArrowCursor);
        flow->addWidget(chip);
    }
    left->addWidget(chipHolder);

    auto* controls = new QHBoxLayout();
    controls->setContentsMargins(0, 2, 0, 0);
    controls->setSpacing(8);
    QPointer<FocusPage> self(this);
    if (preset.mode == UseMode::watch) {
        // Fixed when the button is built and captured by its handler, so a click does what the
        // label says. A change of the watch brings a new button.
        const bool on = watcher_->active();
        PillButtonStyle style;
        style.tint = on ? colorHex(0xFFFFFF, 0.12) : tint;
        style.height = 40;
        auto* button = new PillButton(on ? u"집중코치 끝내기"_s : u"집중코치 시작"_s, style, card);
        button->setFixedSize(170, 40);
        connect(button, &QAbstractButton::clicked, this, [self, on] {
            if (!self) return;
            if (on) {
                // Ending takes both calls: the first stops the watch, the second closes the
                // session and keeps its record if it is long enough.
                if (self->watcher_) self->watcher_->stop();
                if (self->focus_) self->focus_->stop();
            } else {
                // The watch is not started from here; the panel model is asked for its setup.
                self->model_.requestWatchSetup();
            }
        });
        control_ = button;
    } else {
        // The pill is kept over rebuilds and moved to the new card while the old body still
        // stands, since a widget left in it would go with its parent.
        if (pill_)
            pill_->setParent(card);
        else
            pill_ = new FocusStatusPill(*focus_, 40, card);
        control_ = pill_;
    }
    controls->addWidget(control_);
    // QWidget::setParent() hides a widget, so a pill that was moved has to be shown again.
    control_->show();
    auto* settings = plainButton(u"설정"_s, 12.5, card);
    const FocusPreset shown = preset;
    connect(settings, &QPushButton::clicked, this, [self, shown] {
        if (self) self->edit(shown);
    });
    settings_ = settings;
    controls->addWidget(settings);
    controls->addStretch(1);
    left->addLayout(controls);
    row->addLayout(left, 1);

    auto* right = new QVBoxLayout();
    right->setSpacing(10);
    auto* ring = new HeroRing(ring_, tint_, facts.figure, preset.mode == UseMode::watch, card);
    ringView_ = ring;
    heroFrames_ = ring->frames;
    right->addWidget(ring, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* value = new RollingLabel(value_, Theme::rounded(22), Qt::white, Qt::AlignHCenter, card);
    value->setObjectName(QStringLiteral("heroValue"));
    valueView_ = value;
    // The watch's pause and note move with their short spring, its state, its phase and the
    // session with the longer one. A stop clears the note and the pause along with the phase,
    // so a phase change keeps the longer spring.
    const Watched watched{watcher_->paused(), watcher_->blind(), watcher_->note(),
                          watcher_->state(), watcher_->phase().kind};
    // Compared with what the last build saw, so watched_ is updated only afterwards. If the note
    // and the state change together within one phase, the short spring is used.
    const bool shortOnly =
        watched.phase == watched_.phase &&
        (watched.paused != watched_.paused || watched.blind != watched_.blind ||
         watched.note != watched_.note);
    const Anim statusAnim = !built_     ? Anim::none()
                            : shortOnly ? Anim::spring(0.21, 1.0)
                                        : Anim::spring(0.25, 1.0);
    watched_ = watched;
    status_.set(facts.status, statusAnim);
    // Skipped when the colour is already on its way there, so a rebuild does not give a running
    // move a different spring.
    if (statusColor_.target() != facts.statusColor) statusColor_.to(facts.statusColor, statusAnim);
    auto* status = new StatusLine(status_, statusColor_, card);
    status->setObjectName(QStringLiteral("heroStatus"));
    statusView_ = status;
    texts->addWidget(value);
    texts->addWidget(status);
    right->addLayout(texts);
    auto* rightHolder = new QWidget(card);
    // Wide enough for the 176-pixel ring. The fixed width keeps the left column still while the
    // status changes, and it is the limit at which StatusLine cuts its text.
    rightHolder->setFixedWidth(200);
    rightHolder->setLayout(right);
    row->addWidget(rightHolder, 0, Qt::AlignVCenter);
    return card;
}

QWidget* FocusPage::buildCards(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    v->addWidget(plainLabel(u"모드"_s, Theme::system(15, QFont::Bold), Qt::white, box));
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    QPointer<FocusPage> self(this);
    for (const FocusPreset& p : focus_->presets()) {
        // A card turning on or off moves with a short spring; a new card just shows.
        const bool on = p.id == focus_->activeID();
        // A preset without a level yet starts at its final value, so its card appears without
        // moving. The frame callback is set only then, once for each id.
        auto [level, fresh] = cardOn_.try_emplace(p.id, on ? 1.0 : 0.0);
        if (fresh)
            level->second.onFrame([this] {
                // The callback outlives the cards it was set with, so it goes through whatever
                // cards_ holds now. The cast is sound because buildCards() adds nothing but
                // ModeCards.
                for (QWidget* c : cards_) static_cast<ModeCard*>(c)->follow();
            });
        level->second.to(on ? 1 : 0, built_ ? Anim::spring(0.21, 1.0) : Anim::none());
        auto* card = new ModeCard(
            p, on,
            [self, p] {
                if (!self || !self->focus_ || p.id == self->focus_->activeID()) return;
                // activate() closes the running session under the old preset before it switches,
                // and only then is the watch setup requested. Its change signal merely schedules a
                // rebuild, so the clicked card is still there for the next line.
                self->focus_->activate(p);
                if (p.mode == UseMode::watch) self->model_.requestWatchSetup();
            },
            [self, p] {
                if (self) self->edit(p);
            },
            box);
        // Points into the map, so an entry must stay in place for as long as a card shows it.
        const MotionValue<double>* shown = &level->second;
        card->setLevel([shown] { return std::clamp(shown->value(), 0.0, 1.0); });
        cards_.push_back(card);
        row->addWidget(card, 1);
    }
    v->addLayout(row);
    return box;
}

QWidget* FocusPage::buildToday(QWidget* parent) {
    const TodayFacts t = TodayFacts::of(*focus_);
    auto* card = new Card(parent);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(22, 22, 22, 22);
    v->setSpacing(14);
    v->addWidget(plainLabel(u"오늘 집중"_s, Theme::system(15, QFont::Bold), Qt::white, card));
    auto* stats = new QHBoxLayout();
    stats->setSpacing(0);
    const std::array<std::tuple<QString, QString, QColor>, 4> cols{{
        {t.minutes, u"오늘 집중한 시간"_s, Theme::green()},
        {t.sessions, u"집중한 횟수"_s, QColor(Qt::white)},
        {t.week, u"이번 주"_s, QColor(Qt::white)},
        {t.habits, u"휴대폰·졸음"_s, t.habitsCaught ? Theme::orange() : QColor(Qt::white)},
    }};
    // The index ties each column to its own rolling text, and the order has to stay the same
    // between builds or one figure would roll into another. stats_ and statViews_ need an entry
    // for each column.
    for (size_t i = 0; i < cols.size(); ++i) {
        const auto& [value, caption, color] = cols[i];
        stats_[i].set(value, true, built_ ? Anim::standard() : Anim::none());
        auto* col = new QVBoxLayout();
        col->setSpacing(3);
        auto* figure = new RollingLabel(stats_[i], Theme::rounded(24), color, Qt::AlignLeft, card);
        statViews_[i] = figure;
        col->addWidget(figure);
        col->addWidget(plainLabel(caption, Theme::system(12), Ink::sub(), card));
        stats->addLayout(col, 1);
    }
    v->addLayout(stats);
    if (t.placeholder) {
        v->addWidget(plainLabel(*t.placeholder, Theme::system(12.5), Ink::sub(), card, true));
        return card;
    }
    auto* list = new QVBoxLayout();
    list->setSpacing(0);
    for (const TodayFacts::Row& r : t.rows) {
        auto* line = new QWidget(card);
        line->setFixedHeight(36);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        auto* icon = new QLabel(line);
        icon->setPixmap(ui::icon(r.symbol, Ink::sub(), 12, devicePixelRatioF()));
        // One width for all symbols, so the times line up from row to row.
        icon->setFixedWidth(18);
        icon->setAlignment(Qt::AlignCenter);
        h->addWidget(icon);
        h->addWidget(plainLabel(r.time, Theme::system(13, QFont::Medium), Qt::white, line));
        h->addWidget(plainLabel(r.preset, Theme::system(12), Ink::sub(), line));
        h->addStretch(1);
        if (r.habits) h->addWidget(plainLabel(*r.habits, Theme::system(12), Theme::orange(), line));
        h->addWidget(plainLabel(r.minutes, Theme::system(13, QFont::Bold), Qt::white, line));
        list->addWidget(line);
    }
    v->addLayout(list);
    return card;
}

// Looks the editor up inside the open sheet; null while there is none.
QWidget* FocusPage::editor() const { return sheet_ ? sheet_->findChild<PresetEditor*>() : nullptr; }

// One sheet at a time: a request while one is open is ignored, and the preset being edited stays.
// The editor works on the copy passed in, and the store changes only when it hands back an edited
// preset.
void FocusPage::edit(const FocusPreset& p) {
    if (sheet_) return;
    editing_ = p;
    QPointer<FocusPage> self(this);
    sheet_ = sheet::open(
        this,
        [self, p](std::function<void()>, QWidget* parent) -> QWidget* {
            return new PresetEditor(
                p,
                [self](const FocusPreset& edited) {
                    if (!self) return;
                    // Saved before the sheet closes. save() replaces the preset with the same id,
                    // and its change signal brings the new name and colour to the page through
                    // schedule().
                    if (self->focus_) self->focus_->save(edited);
                    self->closeEditor();
                },
                [self] {
                    if (self) self->closeEditor();
                },
                parent);
        },
        // However the sheet goes away, nothing more is stored.
        [self] {
            if (self) self->editing_.reset();
        });
}

void FocusPage::closeEditor() {
    // Cleared here as well as in the sheet's own callback, so nothing counts as being edited from
    // the moment closing begins.
    editing_.reset();
    if (sheet_) sheet_->close();
}

}  // namespace sv::focus
