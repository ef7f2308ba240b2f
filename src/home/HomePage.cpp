/*
 * Builds the home page as one column of cards, from the headline and today's figures down to the
 * posture issues. The Live-based cards are each given a lambda that lays the whole card out from
 * the current models, and follow() names the models whose changes concern it. StatusHero and
 * HomeTogether also set a key, one string made from what they show, to tell a change that matters
 * from one that doesn't. Two widgets with running animations, HeroDisc and RollingNumber, are kept
 * across rebuilds through a shared QPointer and moved into the new layout. DeskCard stands apart:
 * it is laid out once and polls the lid sensor while shown. HomePage puts the cards in order and
 * has the dated ones read again when the day changes.
 */
#include "home/HomePage.h"

#include "system/Clock.h"
#include "focus/FocusCenter.h"
#include "focus/FocusWidgets.h"
#include "panel/ModeBar.h"
#include "panel/PageTitle.h"
#include "panel/Widgets.h"
#include "posture/Monitor.h"
#include "rooms/MateArt.h"
#include "system/Fmt.h"
#include "system/LidSensor.h"
#include "system/Store.h"
#include "system/Timing.h"
#include "ui/Controls.h"
#include "ui/DayWatch.h"
#include "ui/Fade.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Theme.h"
#include "worklife/InsightsCard.h"
#include "worklife/WorkLife.h"
#include "worklife/WorkLifeCard.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace sv::home {

namespace {

QFont sys(double size, QFont::Weight w = QFont::Normal) { return Theme::system(size, w); }

// A still room character in a round frame with a ring in the window colour, so overlapping
// faces stay apart.
class Face : public QWidget {
public:
    Face(cloud::MateLook look, MateState state, int size, QWidget* parent)
        : QWidget(parent), look_(std::move(look)), state_(state) {
        // The widget is square, so the ellipse inscribed in its rect is a true circle.
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        QPainterPath circle;
        circle.addEllipse(r);
        // The clip and the shift belong to the character alone. Restoring before the ring is drawn
        // keeps the ring centred on the widget and its outer edge uncut.
        p.save();
        p.setClipPath(circle);
        p.fillRect(r, colorHex(0xF3F0EA));
        // Two pixels on each side are left for the ring, hence the shift by 2 here and the 4 taken
        // off the size below.
        p.translate(2, 2);
        rooms::MateArt::draw(p, r.size() - QSizeF(4, 4), look_, state_, true, 0);
        p.restore();
        p.setPen(QPen(Ink::background(), 2));
        p.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so a path inset by 1 covers exactly the
        // outermost two pixels.
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
    }

private:
    cloud::MateLook look_;
    MateState state_;
};

// Gathers the meeting, group and friend data for HomeTogether. Each source is an optional
// callback, and a missing one counts as an empty answer: no meeting, a definite false for groups,
// no friends, no own entry. The build and the key both come through here, so they judge a change
// by the same data.
Together togetherOf(const Sources& s) {
    return together(s.nextMeeting ? s.nextMeeting() : std::nullopt,
                    s.hasGroups ? s.hasGroups() : std::optional<bool>(false),
                    s.friends ? s.friends() : std::vector<Friend>{}, s.me ? s.me() : std::nullopt,
                    clock().now());
}

// Faces side by side, each overlapping the one before by `overlap` and drawn over it.
QWidget* faceRow(const std::vector<FriendFace>& faces, int size, int overlap, QWidget* parent) {
    auto* w = new QWidget(parent);
    const int n = int(faces.size());
    // The first face takes its full size and each further one adds size - overlap: three faces of
    // 44 overlapping by 14 give 44 + 2 * 30 = 104. No faces need their own case, as the formula
    // would leave a strip as wide as the overlap.
    w->setFixedSize(n == 0 ? 0 : size + (n - 1) * (size - overlap), size);
    for (int i = 0; i < n; ++i) {
        // Qt stacks later siblings above earlier ones, so creating the faces from left to right is
        // what puts each over the one before.
        auto* f = new Face(faces[i].look, faces[i].state, size, w);
        f->setObjectName(faces[i].id);
        f->move(i * (size - overlap), 0);
        if (!faces[i].tip.isEmpty()) f->setToolTip(plainTip(faces[i].tip));
    }
    return w;
}

PillButton* pill(const QString& text, QColor tint, QColor fg, double height, int width,
                 QWidget* parent) {
    PillButtonStyle st;
    st.tint = std::move(tint);
    st.foreground = std::move(fg);
    st.height = height;
    auto* b = new PillButton(text, st, parent);
    // A width of 0 leaves the button to size itself or be sized by its layout.
    if (width > 0) b->setFixedWidth(width);
    return b;
}

QAbstractButton* plainButton(const QString& text, const QColor& color, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setFont(sys(12.5, QFont::DemiBold));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        u"QPushButton { border: none; background: transparent; color: %1; padding: 0; }"_s.arg(
            color.name()));
    return b;
}

// Puts an icon in front of a text within a single label. The icon is a child placed by hand in the
// label's left margin: it is 16 wide in a margin of 20, which leaves a gap of 4 before the text.
QLabel* symbolLabel(const QString& sym, const QString& text, const QColor& color, QWidget* parent) {
    auto* w = plainLabel(text, sys(12.5, QFont::DemiBold), color, parent);
    w->setText(text);
    w->setContentsMargins(20, 0, 0, 0);
    auto* icon = new QLabel(w);
    icon->setPixmap(ui::icon(sym, color, 15, 2));
    icon->setGeometry(0, 0, 16, 18);
    return w;
}

}  // namespace

// Formats a time in seconds since the epoch as month, day and weekday in the given zone. The
// locale is fixed to Korean, so the system language has no say: 0 in UTC gives "1월 1일 목요일".
QString homeDate(double t, const QTimeZone& zone) {
    const QDate d = QDateTime::fromSecsSinceEpoch(qint64(t), zone).date();
    return QLocale(QLocale::Korean, QLocale::SouthKorea).toString(d, u"M월 d일 dddd"_s);
}

RollingNumber::RollingNumber(QFont font, QColor color, QWidget* parent)
    : QWidget(parent), font_(std::move(font)), color_(std::move(color)) {
    // The page lays itself out again only when the width moves (a number that gains or loses
    // a digit): every frame of a roll would otherwise lay out and shape the whole page.
    text_.onFrame([this] {
        followWidth();
        update();
    });
}

// Rolls to a new text, except the first time, when the text appears at once. Setting the text
// already shown does nothing, so rebuilds and refreshes may call this freely without restarting a
// roll. The shown_ test lets the first text through even if it equals what text_ starts with.
void RollingNumber::setText(const QString& text) {
    if (shown_ && text == text_.text()) return;
    text_.set(text, true, shown_ ? Anim::standard() : Anim::none());
    shown_ = true;
    setAccessibleName(text);
    followWidth();
    update();
}

// Tells the layout about a new size only when the hint differs from the last one reported. Hints
// are whole pixels, so frames that move the width by a fraction of a pixel mostly stop at the
// comparison.
void RollingNumber::followWidth() {
    const QSize hint = sizeHint();
    if (hint == laidOut_) return;
    laidOut_ = hint;
    updateGeometry();
}

// The width is the rolling width of the current frame, not that of the final text, so the widget
// grows or shrinks along with the roll. Rounding up keeps the last fraction of a pixel from being
// cut off.
QSize RollingNumber::sizeHint() const {
    const QFontMetricsF fm(font_);
    return {int(std::ceil(text_.width(fm))), int(std::ceil(fm.height()))};
}

void RollingNumber::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font_);
    p.setPen(color_);
    // Lined up at the end of the rolling width: a longer old text rolls away inside it.
    text_.paint(p, QRectF(0, 0, text_.width(QFontMetricsF(font_)), height()), Qt::AlignRight);
}

// --- Headline.

HeroDisc::HeroDisc(QWidget* parent) : QWidget(parent) {
    // Room for the outer circle drawn in paintEvent, whose radius is 46.
    setFixedSize(92, 92);
    auto repaint = [this] { update(); };
    tint_.onFrame(repaint);
    scale_.onFrame(repaint);
    symbol_.onFrame(repaint);
}

// Moves the disc to a new state. The first call sets everything without motion; later ones start
// from wherever the running animations stand, which is why StatusHero keeps one disc across its
// rebuilds.
void HeroDisc::setState(const QColor& tint, const QString& symbol, const QString& title) {
    if (!shown_) {
        shown_ = true;
        tint_.jump(tint);
        symbol_.set(symbol, Anim::none());
        title_ = title;
        return;
    }
    tint_.to(tint, kSpring);
    symbol_.set(symbol, kSpring);
    // Only a new title makes the disc bounce; a change of tint or symbol alone just blends. Taking
    // the smaller of the current scale and 0.86 means a disc caught at 0.80 in mid-spring starts
    // from 0.80 and doesn't jump outwards first.
    if (title != title_) {
        title_ = title;
        // Pulls the disc in a little and lets the spring bring it back.
        scale_.jump(std::min(scale_.value(), 0.86));
        scale_.to(1.0, kSpring);
    }
}

void HeroDisc::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF c(width() / 2.0, height() / 2.0);
    // With the origin in the centre, the scale works around the middle of the disc and the shapes
    // below can be given around (0, 0).
    p.translate(c);
    p.scale(scale(), scale());
    const QColor t = tint();
    p.setPen(Qt::NoPen);
    // The halo's alpha is tied to the tint's own: an opaque tint gives 0.18, a half transparent
    // one 0.09.
    p.setBrush(withAlpha(t, 0.18 * t.alphaF()));
    p.drawEllipse(QPointF(), 46, 46);
    p.setBrush(t);
    p.drawEllipse(QPointF(), 32, 32);
    // The old symbol shrinks away as the new one grows in.
    auto draw = [&](const QString& name, double opacity) {
        if (name.isEmpty() || opacity <= 0) return;
        // The symbol runs from half size to full size with its opacity: 15.5 at the very start,
        // 23.25 at one half, 31 when fully shown.
        const double s = 31 * (0.5 + 0.5 * opacity);
        p.setOpacity(opacity);
        p.drawPixmap(QRectF(-s / 2, -s / 2, s, s), ui::icon(name, Qt::white, 31, devicePixelRatioF()),
                     QRectF());
    };
    // The outgoing symbol goes first, so the incoming one lies on top while both are visible.
    draw(symbol_.from(), symbol_.fromOpacity());
    draw(symbol_.current(), symbol_.currentOpacity());
}

// Copies what the headline depends on out of the monitor and the watcher into plain values, from
// which hero() decides what to show. The build and the key both use it, so they can't disagree
// about the state. The watch part stays empty unless the watcher is active.
HeroInput StatusHero::input(const Monitor& m, const WatcherLink& watcher) {
    HeroInput in;
    in.hasBaseline = m.baseline().has_value();
    in.enabled = m.enabled();
    in.live = Store::checkMode() == CheckMode::live;
    in.phase = m.phase();
    in.held = m.isHeld();
    in.reading = m.reading();
    in.report = m.report();
    in.noPictures = m.noPictures();
    if (watcher.active())
        in.watch = HeroInput::Watch{ModeBar::watchDetail(watcher),
                                    watcher.phase() == WatchPhase::running, watcher.paused(),
                                    watcher.blind()};
    return in;
}

StatusHero::StatusHero(const Sources& s, QWidget* parent)
    : Live(
          [s, disc = std::make_shared<QPointer<HeroDisc>>()](QVBoxLayout* v, QWidget* owner) {
              // Without a monitor there is no state to tell, and the block stays empty.
              if (!s.monitor) return;
              Monitor* monitor = s.monitor;
              const Hero h = hero(input(*monitor, s.model.watcher));
              auto* card = new Surface(Qt::transparent, 28, owner);
              card->setFill(
                  Surface::gradient({withAlpha(h.tint, 0.22), withAlpha(Qt::white, 0.05)}, {1, 1}));
              card->setBorder(withAlpha(h.tint, 0.25));
              auto* row = new QHBoxLayout(card);
              row->setContentsMargins(24, 24, 24, 24);
              row->setSpacing(22);
              // The disc outlives the rebuilds so that it can move from one state to the next.
              if (!*disc) *disc = new HeroDisc(card);
              HeroDisc* d = *disc;
              d->setParent(card);
              // On a disc that was kept, this starts the move from the previous state to the new
              // one.
              d->setState(h.tint, h.symbol, h.title);
              row->addWidget(d);
              // setParent() hides a widget, so a disc that was moved over has to be shown again
              // explicitly.
              d->setVisible(true);
              auto* texts = new QWidget(card);
              auto* tv = vbox(texts, 6);
              tv->addWidget(plainLabel(h.title, Theme::rounded(26), Qt::white, texts));
              auto* detail = fitted(plainLabel(h.detail, sys(14), Ink::sub(), texts, true));
              // Allows two lines of text plus two spare pixels; a longer detail can't make the
              // card taller.
              detail->setMaximumHeight(QFontMetrics(sys(14)).lineSpacing() * 2 + 2);
              tv->addWidget(detail);
              if (h.metricsShown && monitor->reading()) {
                  auto* m = plainLabel(monitor->reading()->metrics.summary(), sys(12), Ink::faint(),
                                       texts);
                  // An ignored width hint lets a long summary be cut at the space available, where
                  // its full length would otherwise widen the card.
                  m->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                  tv->addWidget(m);
              }
              row->addWidget(texts, 1);
              auto* buttons = new QWidget(card);
              auto* bv = vbox(buttons, 10);
              // The click handlers hold guarded pointers and test them, since a click may come
              // when the monitor or the model is already gone.
              QPointer<Monitor> mon(monitor);
              QPointer<PanelModel> model(&s.model);
              auto learn = [model] {
                  if (model) model->openGuide(GuideStep::learn);
              };
              // Two of the three choices lead to the same learning guide and differ only in their
              // label. The third shows the main button, with a link for switching off below it
              // when offShown is set.
              if (h.buttons != Hero::Buttons::main) {
                  auto* b = pill(h.buttons == Hero::Buttons::learn ? u"학습하기"_s : u"다시 학습"_s,
                                 Theme::blue(), Qt::white, 42, 150, buttons);
                  QObject::connect(b, &QAbstractButton::clicked, b, learn);
                  bv->addWidget(b, 0, Qt::AlignRight);
              } else {
                  // The state read here only picks the colours. The click handler asks the monitor
                  // again, so it acts on the state at the time of the click.
                  const bool on = monitor->enabled();
                  auto* b = pill(h.mainText, on ? QColor(Qt::white) : Theme::green(),
                                 on ? QColor(Qt::black) : QColor(Qt::white), 42, 150, buttons);
                  b->setEnabled(h.mainEnabled);
                  QObject::connect(b, &QAbstractButton::clicked, b, [mon] {
                      if (!mon) return;
                      // One button serves two purposes: with the monitor on it asks for a check
                      // now, with it off it switches it on.
                      if (mon->enabled())
                          mon->checkNow();
                      else
                          mon->setEnabled(true);
                  });
                  bv->addWidget(b, 0, Qt::AlignRight);
                  if (h.offShown) {
                      auto* off = plainButton(u"잠시 끄기"_s, Ink::sub(), buttons);
                      QObject::connect(off, &QAbstractButton::clicked, off, [mon] {
                          if (mon) mon->setEnabled(false);
                      });
                      bv->addWidget(off, 0, Qt::AlignRight);
                  }
              }
              row->addWidget(buttons);
              v->addWidget(card);
          },
          parent) {
    if (s.monitor) {
        Monitor* m = s.monitor;
        QPointer<PanelModel> model(&s.model);
        // Runs the same hero(input()) as the build and joins the shown values, so changes in the
        // models that don't alter the headline give an equal string. The separator is a control
        // character, which keeps neighbouring fields apart: "a", "bc" and "ab", "c" would look
        // alike without it. The metrics field is empty whenever the line isn't shown.
        key = [m, model] {
            const Hero h = hero(input(*m, model ? model->watcher : WatcherLink()));
            return QStringList{
                h.symbol,
                h.title,
                h.detail,
                QString::number(int(h.buttons)),
                h.mainText,
                QString::number(h.mainEnabled),
                QString::number(h.offShown),
                h.metricsShown && m->reading() ? m->reading()->metrics.summary() : QString()}
                .join(QChar(0x1F));
        };
        follow(m);
    }
    follow(&s.model);
}

// --- Today tiles.

namespace {

class Badge : public QWidget {
public:
    Badge(std::optional<double> ratio, QWidget* parent) : QWidget(parent), ratio_(ratio) {
        setFixedSize(62, 62);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half of the 10 wide stroke falls outside its path, so an inset of 5 keeps the ring
        // inside the widget.
        const QRectF r = QRectF(rect()).adjusted(5, 5, -5, -5);
        // With no ratio, or a ratio of 0, only the faint full circle is drawn and paintRing isn't
        // called.
        if (ratio_ && *ratio_ > 0) {
            RingView::paintRing(p, r, *ratio_, 10, {Theme::green(), colorHex(0x8CF06A)},
                                withAlpha(Qt::white, 0.1));
        } else {
            p.setPen(QPen(withAlpha(Qt::white, 0.1), 10));
            p.drawEllipse(r);
        }
        const QPixmap pm = ui::icon(u"figure.stand"_s, Theme::green(), 20, devicePixelRatioF());
        // Centred by hand: 21 + 20 / 2 = 31, the middle of the 62 wide badge.
        p.drawPixmap(QRectF(21, 21, 20, 20), pm, QRectF(pm.rect()));
    }

private:
    std::optional<double> ratio_;
};

}  // namespace

// Shows posture, alerts and stretches as three tiles of equal width. All figures come from one
// tiles() call, so they describe the same moment, and only a change of the log is followed;
// HomePage adds the rebuild for a new day.
TodayTiles::TodayTiles(const Sources& s, QWidget* parent)
    : Live(
          [s](QVBoxLayout* v, QWidget* owner) {
              const Tiles t = tiles(s.log.since(clock().now() - kLookBack), s.log.stretches(), s.cal());
              // Wraps a tile's content in a padded widget and puts that on a card surface. The
              // content is created without a parent and is adopted by the padded widget when it
              // enters that layout.
              auto make = [&](HomeCard card, QWidget* content) {
                  auto* pad = new QWidget();
                  auto* pv = new QVBoxLayout(pad);
                  pv->setContentsMargins(20, 20, 20, 20);
                  pv->addWidget(content);
                  return new HomeCardSurface(card, s.model, pad, 22, owner);
              };
              auto* posture = new QWidget();
              auto* ph = new QHBoxLayout(posture);
              ph->setContentsMargins(0, 0, 0, 0);
              ph->setSpacing(16);
              ph->addWidget(new Badge(t.ratio, posture));
              auto* pc = new QWidget(posture);
              auto* pcv = vbox(pc, 3);
              pcv->addWidget(
                  plainLabel(u"오늘 바른 자세"_s, sys(12.5, QFont::DemiBold), Ink::sub(), pc));
              pcv->addWidget(plainLabel(t.rate, Theme::rounded(28), Qt::white, pc));
              pcv->addWidget(plainLabel(t.checks, sys(12), Ink::faint(), pc));
              ph->addWidget(pc, 1);

              // Both remaining tiles share this form: a heading with its symbol, a large figure
              // and a small line beneath. The widget has no parent until make() places it.
              auto column3 = [](const QString& sym, const QString& head, const QColor& tint,
                                const QString& big, const QString& small) {
                  auto* w = new QWidget();
                  auto* cv = vbox(w, 3);
                  cv->addWidget(symbolLabel(sym, head, tint, w));
                  cv->addWidget(plainLabel(big, Theme::rounded(28), Qt::white, w));
                  cv->addWidget(plainLabel(small, sys(12), Ink::faint(), w));
                  return w;
              };
              auto* rowW = new QWidget(owner);
              auto* h = new QHBoxLayout(rowW);
              h->setContentsMargins(0, 0, 0, 0);
              h->setSpacing(14);
              h->addWidget(make(HomeCard::posture, posture), 1);
              h->addWidget(make(HomeCard::alerts, column3(u"bell.badge.fill"_s, u"자세 알림"_s,
                                                          Theme::red(), t.alerts, t.average)),
                           1);
              h->addWidget(make(HomeCard::stretch,
                                column3(u"figure.cooldown"_s, u"스트레칭"_s, Theme::coral(),
                                        t.stretches, u"오늘 마친 루틴"_s)),
                           1);
              v->addWidget(rowW);
          },
          parent) {
    follow(&s.log);
}

// --- Issues card.

namespace {

class IssueBar : public QWidget {
public:
    IssueBar(int count, int largest, QWidget* parent)
        : QWidget(parent), count_(count), largest_(largest) {
        setFixedHeight(10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::white, 0.08));
        p.drawRoundedRect(QRectF(rect()), 5, 5);
        // The bar's length depends on the largest count as well as its own, so all rows must be
        // given the same largest value to be comparable.
        const double w = issueBarWidth(width(), count_, largest_);
        // The gradient ends where the bar ends, not at the widget's edge, so a short bar still
        // runs through both colours.
        QLinearGradient g(0, 0, w, 0);
        g.setColorAt(0, Theme::coral());
        g.setColorAt(1, Theme::pink());
        p.setBrush(g);
        p.drawRoundedRect(QRectF(0, 0, w, height()), 5, 5);
    }

private:
    int count_, largest_;
};

}  // namespace

// Lists the kinds of posture issue with their counts, each with a bar. The build lambda keeps the
// log by reference, so the log has to outlive the card.
IssuesCard::IssuesCard(PostureLog& log, QWidget* parent)
    : Live(
          [&log](QVBoxLayout* v, QWidget* owner) {
              auto* card = new QWidget(owner);
              auto* cv = vbox(card, 14, 22);
              cv->addWidget(plainLabel(u"자주 흐트러진 자세 · 최근 7일"_s, sys(16, QFont::Bold),
                                       Qt::white, card));
              const auto rows = issueRows(log.since(clock().now() - kLookBack), Cal::current().now);
              if (rows.empty())
                  cv->addWidget(
                      fitted(plainLabel(u"아직 알림 기록이 없어요. 자세 확인을 켜 두면 쌓여요."_s,
                                        sys(13), Ink::sub(), card, true)));
              // The first row's count serves as the largest, which relies on issueRows() returning
              // the rows in falling order. With no rows the 0 is never used, as the loop below
              // doesn't run.
              const int largest = rows.empty() ? 0 : rows.front().count;
              for (const auto& r : rows) {
                  auto* line = new QWidget(card);
                  auto* h = new QHBoxLayout(line);
                  h->setContentsMargins(0, 0, 0, 0);
                  h->setSpacing(12);
                  h->addWidget(new SymbolView(symbol(r.kind), Theme::coral(), 15,
                                              withAlpha(Theme::coral(), 0.15), 32, line));
                  auto* name = plainLabel(title(r.kind), sys(14, QFont::DemiBold), Qt::white, line);
                  // Fixed widths for the name and the count make the bars of all rows begin and
                  // end at the same place, so their lengths can be compared by eye.
                  name->setFixedWidth(130);
                  h->addWidget(name);
                  h->addWidget(new IssueBar(r.count, largest, line), 1);
                  auto* count = plainLabel(countText(r.count, u"회"_s), sys(13, QFont::DemiBold),
                                           Qt::white, line);
                  count->setFixedWidth(48);
                  count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                  h->addWidget(count);
                  cv->addWidget(line);
              }
              v->addWidget(card);
          },
          parent) {
    follow(&log);
}

// --- Desk card.

DeskCard::DeskCard(PanelModel& model, LidSensor* lid, QWidget* parent)
    : Surface(Ink::card(), 22, parent), sensor_(lid) {
    auto* v = vbox(this, 12, 20);
    v->addWidget(symbolLabel(u"table.furniture.fill"_s, u"내 자리"_s, Qt::white, this));
    // front() is the heading: it is the first label created under this card, and a parent is
    // listed ahead of the icon label inside it. A label created earlier would get the font
    // instead.
    findChildren<QLabel*>().front()->setFont(sys(15, QFont::Bold));
    auto* line = new QWidget(this);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    angle_ = new RollingLabel(angleText(), Theme::rounded(34), Qt::white, line);
    caption_ = plainLabel(captionText(), sys(12.5), Ink::sub(), line);
    // On the number's baseline: both sit on the row's bottom, the caption raised by the
    // difference of the two fonts' descents.
    const double lift =
        QFontMetricsF(Theme::rounded(34)).descent() - QFontMetricsF(caption_->font()).descent();
    // Descents of 8.5 and 3.25 differ by 5.25 and raise the caption by 5 pixels. The lower limit
    // of 0 covers fonts where the caption's descent is the larger one.
    caption_->setContentsMargins(0, 0, 0, std::max(0, int(std::lround(lift))));
    h->addWidget(angle_, 0, Qt::AlignBottom);
    h->addWidget(caption_, 0, Qt::AlignBottom);
    h->addStretch(1);
    v->addWidget(line);
    v->addWidget(
        fitted(plainLabel(u"의자·책상·화면 높이를 맞춰 보고, 카메라로 지금 내 자세를 분석해요"_s,
                          sys(12.5), Ink::sub(), this, true)));
    // Takes up the spare height, so the buttons stay at the bottom of the card.
    v->addStretch(1);
    auto* open = pill(u"내 자리 열기"_s, Theme::blue(), Qt::white, 38, 0, this);
    auto* guide = pill(u"카메라로 맞추기"_s, withAlpha(Qt::white, 0.12), Qt::white, 38, 0, this);
    QPointer<PanelModel> m(&model);
    connect(open, &QAbstractButton::clicked, this, [m] {
        if (m) m->setPage(panel::Page::desk);
    });
    connect(guide, &QAbstractButton::clicked, this, [m] {
        if (m) m->openGuide(GuideStep::setup);
    });
    v->addWidget(evenRow({open, guide, nullptr}, 8, this));
}

// A dash stands for a missing angle. This and captionText() read lid_, so take() must store the
// new value before it asks for either.
QString DeskCard::angleText() const { return lid_ ? QString::number(std::lround(*lid_)) : u"—"_s; }

QString DeskCard::captionText() const {
    return lid_ ? u"도 · 지금 화면 각도"_s : u"덮개 각도 센서 없음"_s;
}

// Accepts one reading and updates the labels only if it matters. A value that isn't finite counts
// as none, and none after none changes nothing. Readings within the same whole degree are dropped:
// after 101.2, a reading of 101.8 leaves the number alone and 102.0 starts a roll.
void DeskCard::take(std::optional<double> angle) {
    if (angle && !std::isfinite(*angle)) angle.reset();
    if (!angle && !lid_) return;
    if (angle && lid_ && std::trunc(*angle) == std::trunc(*lid_)) return;
    lid_ = angle;
    // The angle counts up whichever way it moved, like a dial settling on its new reading.
    angle_->setText(angleText(), true, kLid);
    // The caption has just two texts, with and without an angle, so it fades only when the angle
    // appears or is lost, not at each new number. The ghost is made before setText(), while the
    // label still holds the old text.
    if (caption_->text() != captionText()) {
        Ghost::over(caption_, kLid, this);
        caption_->setText(captionText());
        fadeIn(caption_, kLid);
    }
}

// Asks the sensor for one reading and passes it to take(). The answer comes through a callback,
// which checks a guarded pointer in case the card has been deleted by then.
void DeskCard::read() {
    if (!sensor_) return take(std::nullopt);
    QPointer<DeskCard> self(this);
    sensor_->read(
        [self](std::optional<double> a) {
            if (self) self->take(a);
        },
        this);
}

void DeskCard::showEvent(QShowEvent*) {
    // A running timer means polling is already under way; a further show event must not start a
    // second one.
    if (timer_) return;
    read();  // at once, then every second
    // Without a sensor every read is none (one found later is never seen): nothing to follow.
    if (sensor_ && sensor_->hasSensor())
        timer_ = scheduler().every(1.0, this, [this] { read(); });
}

// Stops the polling while the card is hidden. The test at the top of showEvent() needs a cancelled
// timer to read as false, or polling would not resume at the next show.
void DeskCard::hideEvent(QHideEvent*) { timer_.cancel(); }

// --- Mode and friends.

HomeTogether::HomeTogether(const Sources& s, QWidget* parent)
    : HomeTogether(s, std::make_shared<QPointer<RollingNumber>>(), parent) {}

// The holder for the minutes is made by the constructor above and passed in, because two places
// need the same one: the build lambda given to the base class, and the refresh set in the body.
HomeTogether::HomeTogether(const Sources& s, std::shared_ptr<QPointer<RollingNumber>> minutes,
                           QWidget* parent)
    : Live(
          [s, minutes](QVBoxLayout* v, QWidget* owner) {
              auto* pair = new QWidget(owner);
              pair->setMinimumHeight(196);  // grows rather than cut the bottom button
              auto* h = new QHBoxLayout(pair);
              h->setContentsMargins(0, 0, 0, 0);
              h->setSpacing(14);
              QPointer<PanelModel> model(&s.model);

              auto* mode = new Surface(Ink::card(), 22, pair);
              auto* mv = vbox(mode, 10, 18);
              // Without a focus model a default preset stands in, so the code below needs no
              // further null tests for it.
              const focus::FocusPreset preset = s.focus ? s.focus->active() : focus::FocusPreset{};
              auto* head = new QWidget(mode);
              auto* hh = new QHBoxLayout(head);
              hh->setContentsMargins(0, 0, 0, 0);
              hh->setSpacing(10);
              auto* icon = new Surface(preset.color(), 10, head);
              icon->setFixedSize(34, 34);
              auto* il = new QLabel(icon);
              // A preset without a symbol gets the laptop icon. The icon is centred by hand in its
              // 34 wide tile: (34 - 16) / 2 = 9.
              il->setPixmap(ui::icon(preset.symbol.isEmpty() ? u"laptopcomputer"_s : preset.symbol,
                                     Qt::white, 16, 2));
              il->setGeometry(9, 9, 16, 16);
              hh->addWidget(icon);
              auto* titles = new QWidget(head);
              auto* tv = vbox(titles, 1);
              tv->addWidget(
                  plainLabel(u"지금 모드"_s, sys(11.5, QFont::DemiBold), Ink::sub(), titles));
              tv->addWidget(plainLabel(preset.name, sys(15, QFont::Bold), Qt::white, titles));
              hh->addWidget(titles, 1);
              auto* change = plainButton(u"바꾸기"_s, Theme::blue(), head);
              QObject::connect(change, &QAbstractButton::clicked, change, [model] {
                  if (model) model->setPage(panel::Page::focus);
              });
              hh->addWidget(change);
              mv->addWidget(head);
              auto* today = new QWidget(mode);
              auto* th = new QHBoxLayout(today);
              th->setContentsMargins(0, 0, 0, 0);
              th->setSpacing(6);
              // The number outlives the rebuilds so that its digits can roll.
              if (!*minutes) *minutes = new RollingNumber(Theme::rounded(30), Qt::white, today);
              RollingNumber* n = *minutes;
              n->setParent(today);
              // If a rebuild comes with the minutes unchanged, setText() returns at once and a
              // roll in progress goes on undisturbed.
              n->setText(Fmt2::minutes(s.focus ? s.focus->todayMinutes() : 0));
              th->addWidget(n, 0, Qt::AlignBaseline);
              // Moving the number to its new parent has hidden it, so it must be shown again.
              n->setVisible(true);
              th->addWidget(plainLabel(u"오늘 집중"_s, sys(12.5), Ink::sub(), today), 0,
                            Qt::AlignBaseline);
              th->addStretch(1);
              mv->addWidget(today);
              // The mode picks the hint text and which button is offered. A running watcher then
              // replaces the hint with its own detail, in green, whatever the mode.
              const bool watchMode = preset.mode == focus::UseMode::watch;
              const bool watching = s.model.watcher.phase() == WatchPhase::running;
              QString status = watchMode ? u"집중코치를 켜면 휴대폰·졸음 시간은 빼고 재요"_s
                                         : u"앉아 있으면 저절로 재고, 자리를 비우면 멈춰요"_s;
              QColor statusColor = Ink::sub();
              if (watching)
                  status = ModeBar::watchDetail(s.model.watcher),
                  statusColor = Theme::green();
              auto* st = plainLabel(status, sys(12), statusColor, mode);
              st->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
              mv->addWidget(st);
              mv->addStretch(1);
              if (watchMode) {
                  // Sets the label and colour for the state at build time; the click handler looks
                  // at the watcher again before it decides.
                  const bool active = s.model.watcher.active();
                  auto* b = pill(active ? u"집중코치 끝내기"_s : u"집중코치 시작"_s,
                                 active ? withAlpha(Qt::white, 0.12) : preset.color(), Qt::white,
                                 36, 0, mode);
                  QObject::connect(b, &QAbstractButton::clicked, b, [model] {
                      if (!model) return;
                      if (model->watcher.active()) {
                          // Ending stops both the watcher and the focus session. Starting only
                          // requests the setup step and starts nothing here.
                          model->watcher.stop();
                          model->focus.stop();
                      } else {
                          model->requestWatchSetup();
                      }
                  });
                  mv->addWidget(evenRow({b, nullptr}, 8, mode));
              } else if (s.model.focus.statusPill) {
                  // The callback may be missing, and it may return null when called. In either
                  // case the card simply ends without a button.
                  if (QWidget* pillW = s.model.focus.statusPill(36, mode))
                      mv->addWidget(evenRow({pillW, nullptr}, 8, mode));
              }
              h->addWidget(mode, 1);

              auto* together = new Surface(Ink::card(), 22, pair);
              auto* gv = vbox(together, 10, 18);
              // The right-hand card has two forms: an invitation with sample faces when nobody is
              // signed in, and otherwise the next meeting, the friends and the way into the rooms.
              const bool signedIn = s.model.account.user().has_value();
              if (!signedIn) {
                  std::vector<FriendFace> samples;
                  // The samples carry no id and no tip, so faceRow() gives them no tooltip.
                  for (int i = 0; i < 3; ++i)
                      samples.push_back(
                          {QString(), cloud::MateLook::sample(i), MateState::desk, {}});
                  gv->addWidget(faceRow(samples, 44, 14, together));
                  // Signed out without asking (the sign-in lapsed): why, and the way back.
                  const bool lapsed = s.model.account.lapsed();
                  gv->addWidget(
                      plainLabel(lapsed ? u"로그인이 만료됐어요"_s : u"친구와 같이 공부해요"_s,
                                 sys(16, QFont::Bold), Qt::white, together));
                  gv->addWidget(fitted(plainLabel(
                      lapsed ? u"다시 로그인하면 모임 방과 랭킹을 이어서 볼 수 있어요."_s
                             : u"모임 방에서 서로 자리에 있는지 보고, 바른 자세 랭킹으로 겨뤄요."_s,
                      sys(12.5), Ink::sub(), together, true)));
                  gv->addStretch(1);
                  auto* b = pill(lapsed ? u"다시 로그인하기"_s : u"로그인하고 시작하기"_s,
                                 Theme::blue(), Qt::white, 36, 0, together);
                  QObject::connect(b, &QAbstractButton::clicked, b, [model] {
                      if (model) model->setPage(panel::Page::groups);
                  });
                  gv->addWidget(evenRow({b, nullptr}, 8, together));
              } else {
                  auto* cal = plainButton(u"캘린더"_s, Theme::blue(), together);
                  QObject::connect(cal, &QAbstractButton::clicked, cal, [model] {
                      if (model) model->setPage(panel::Page::calendar);
                  });
                  // The link keeps the card's edge, as 바꾸기 does in the card beside it.
                  QHBoxLayout* hh = nullptr;
                  QWidget* head = row(together, 6, &hh);
                  hh->addWidget(symbolLabel(u"calendar"_s, u"다가오는 모임"_s, Ink::sub(), head));
                  hh->addStretch(1);
                  hh->addWidget(cal);
                  gv->addWidget(head);
                  const Together t = togetherOf(s);
                  // With a title, the meeting takes two lines and its time line has its own
                  // colour. Without one, meetingLine stands alone in larger type and fills the
                  // place of the title.
                  if (t.meetingTitle) {
                      auto* next = new QWidget(together);
                      auto* nv = vbox(next, 2);
                      auto* title =
                          plainLabel(*t.meetingTitle, sys(16, QFont::Bold), Qt::white, next);
                      // A long meeting title is cut at the card's width, as with an ordinary size
                      // hint it would push the two cards out of their equal halves.
                      title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                      nv->addWidget(title);
                      nv->addWidget(plainLabel(t.meetingLine, sys(12.5, QFont::DemiBold),
                                               t.meetingColor, next));
                      gv->addWidget(next);
                  } else {
                      gv->addWidget(
                          plainLabel(t.meetingLine, sys(15, QFont::Bold), Qt::white, together));
                  }
                  auto* div = new Surface(withAlpha(Qt::white, 0.06), 0, together);
                  div->setFixedHeight(1);
                  gv->addWidget(div);
                  auto* friendsRow = new QWidget(together);
                  auto* fh = new QHBoxLayout(friendsRow);
                  fh->setContentsMargins(0, 0, 0, 0);
                  fh->setSpacing(10);
                  // An empty face row would have no width but would still bring the layout's
                  // spacing of 10, moving the text away from the left edge.
                  if (!t.faces.empty()) fh->addWidget(faceRow(t.faces, 38, 12, friendsRow));
                  fh->addWidget(
                      plainLabel(t.presentLine, sys(12.5, QFont::DemiBold), Qt::white, friendsRow));
                  fh->addStretch(1);
                  gv->addWidget(friendsRow);
                  gv->addStretch(1);
                  auto* b = pill(u"모임 방 들어가기"_s, withAlpha(Qt::white, 0.12), Qt::white, 36,
                                 0, together);
                  QObject::connect(b, &QAbstractButton::clicked, b, [model] {
                      if (model) model->setPage(panel::Page::groups);
                  });
                  gv->addWidget(evenRow({b, nullptr}, 8, together));
              }
              h->addWidget(together, 1);
              v->addWidget(pair);
          },
          parent) {
    // The key and refresh lambdas outlive this constructor, so they capture a copy and not the
    // reference passed in.
    const Sources src = s;
    // Lists what the two cards show: the preset, the watcher, the sign-in state, the meeting and
    // the friends. A newly shown value belongs here too, or its change alone would go unnoticed.
    key = [src] {
        QStringList k;
        if (src.focus) {
            const auto p = src.focus->active();
            // The minutes roll in their own widget (refresh below): a new minute keeps the
            // block as it is.
            k << p.id.toString() << p.name << p.symbol << QString::number(int(p.mode))
              << p.color().name();
        }
        k << QString::number(int(src.model.watcher.phase())) << src.model.watcher.stateTitle()
          << QString::number(src.model.watcher.paused())
          << QString::number(src.model.watcher.blind())
          << QString::number(src.model.account.user().has_value())
          << QString::number(src.model.account.lapsed());
        const Together t = togetherOf(src);
        k << t.meetingTitle.value_or(QString()) << t.meetingLine << t.meetingColor.name()
          << t.presentLine;
        // A look is compared through its JSON text, so a friend who changes the character's
        // appearance also changes the key.
        for (const auto& f : t.faces) k << f.id << f.tip << QString::fromUtf8(f.look.json());
        return k.join(QChar(0x1F));
    };
    // Updates only the rolling number, leaving the rest of the cards in place. The pointer is null
    // until the first build has made the number, and again if the number is deleted.
    refresh = [src, minutes] {
        if (*minutes) (*minutes)->setText(Fmt2::minutes(src.focus ? src.focus->todayMinutes() : 0));
    };
    follow(&s.model);
    if (s.focus) follow(s.focus);
    followAny(s.rooms);
}

// --- Page.

HomePage::HomePage(const Sources& s, QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    auto* title = new PageTitle(u"홈"_s, homeDate(Cal::current().now, Cal::current().zone), this);
    // The date is worked out anew at each change of the model, the log or the monitor, and again
    // from the day watch. The title is the context of the connections, so they end when it is
    // deleted.
    auto redate = [title] {
        title->setSubtitle(homeDate(Cal::current().now, Cal::current().zone));
    };
    connect(&s.model, &PanelModel::changed, title, redate);
    connect(&s.log, &PostureLog::changed, title, redate);
    if (s.monitor) connect(s.monitor, &Monitor::changed, title, redate);
    v->addWidget(title);
    if (s.monitor) v->addWidget(new StatusHero(s, this));
    auto* together = new HomeTogether(s, this);
    v->addWidget(together);
    auto* tiles = new TodayTiles(s, this);
    v->addWidget(tiles);

    // Puts a content widget on a clickable card surface, notes the surface in surfaces_ and adds
    // it to the column. Cards appear in the order of these calls.
    auto wrap = [&](HomeCard card, QWidget* content) {
        auto* surface = new HomeCardSurface(card, s.model, content, 24, this);
        surfaces_.push_back(surface);
        v->addWidget(surface);
    };
    auto* workCard = new WorkLifeCard(s.model, s.work, s.log);
    wrap(HomeCard::worklife, workCard);
    auto* deskRow = new QWidget(this);
    deskRow->setFixedHeight(214);
    auto* dh = new QHBoxLayout(deskRow);
    dh->setContentsMargins(0, 0, 0, 0);
    dh->setSpacing(14);
    dh->setAlignment(Qt::AlignTop);
    dh->addWidget(new DeskCard(s.model, s.lid, deskRow), 1);
    // Both the callback and its result may be null; the desk card then has the whole row to
    // itself.
    if (s.routineCard)
        if (QWidget* r = s.routineCard(deskRow)) dh->addWidget(r, 1);
    v->addWidget(deskRow);
    auto* insights = new InsightsCard(s.work, s.log);
    wrap(HomeCard::insights, insights);
    auto* issues = new IssuesCard(s.log);
    wrap(HomeCard::issues, issues);
    // Today's figures are read for the clock's day, which no model announces: a new day, a
    // step of the clock or a new zone reads them all again at once.
    ui::DayWatch::watch(this, [=] {
        // These calls go straight to the cards and don't wait for a model to change. The desk card
        // is absent because its angle doesn't depend on the day and has its own timer.
        redate();
        together->rebuild();
        tiles->rebuild();
        workCard->refresh();
        insights->changedModels();
        issues->rebuild();
    });
}

// Finds the surface for a card, or null if there is none at present. The search goes through all
// descendants, since the three tiles sit inside TodayTiles and are not in surfaces_. They are also
// replaced at each rebuild, so callers should ask again and not keep the pointer.
HomeCardSurface* HomePage::surface(HomeCard card) const {
    for (auto* l : findChildren<HomeCardSurface*>())
        if (l->card() == card) return l;
    return nullptr;
}

}  // namespace sv::home
