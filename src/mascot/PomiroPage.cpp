/*
 * Builds the mascot's page as a throwaway widget tree: a change in the models, the watched
 * settings or the page's own state calls schedule(), which merges requests into one later
 * rebuild(), and that builds new sections from current values and swaps them in. What has to
 * outlive a rebuild, such as the poke reply, the line index, the locked hint and the cross-fades,
 * sits in page members. Painters work on values captured at build time but read fade opacities
 * live, so an animation frame needs a repaint and no rebuild. Showing the page also starts face
 * following and a pointer poll; hiding it stops both.
 */
#include "mascot/PomiroPage.h"

#include "character/PillCharacter.h"
#include "panel/PageTitle.h"
#include "panel/PanelModel.h"
#include "panel/SettingRow.h"
#include "panel/Widgets.h"
#include "posture/Monitor.h"
#include "posture/PostureLog.h"
#include "system/Clock.h"
#include "system/Defaults.h"
#include "system/Store.h"
#include "system/Timing.h"
#include "ui/Controls.h"
#include "ui/DayWatch.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Paint.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <cmath>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

// The settings whose change rebuilds the page. A new setting drawn here needs its key in this
// list, or its change stays invisible until something else causes a rebuild.
const QStringList kWatchedKeys{QLatin1String(keys::pillEars),  QLatin1String(keys::pillTrim),
                               QLatin1String(keys::pillBody),  QLatin1String(keys::pillEyes),
                               QLatin1String(keys::pillFace),  QLatin1String(keys::pillPattern),
                               QLatin1String(keys::peekEyes),  QLatin1String(keys::buddyOften),
                               QLatin1String(keys::followFace)};

// A widget that paints itself with a function; its height follows its width when asked.
class Canvas : public QWidget {
public:
    using Paint = std::function<void(QPainter&, const QRectF&)>;
    // Both functions are called without a test, so neither may be empty. The fixed vertical policy
    // together with height-for-width makes a layout give exactly the height that heightFor returns
    // for the width at hand.
    Canvas(Paint paint, std::function<int(int)> heightFor, QWidget* parent)
        : QWidget(parent), paint_(std::move(paint)), heightFor_(std::move(heightFor)) {
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return heightFor_(w); }
    // 400 is just a nominal width to work out a height from; the layout asks heightForWidth()
    // again with the real one.
    QSize sizeHint() const override { return {400, heightFor_(400)}; }
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint_(p, QRectF(rect()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // A click counts on release inside the widget, so dragging off before letting go cancels
        // it. onClick may be empty.
        if (onClick && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            onClick();
    }

private:
    Paint paint_;
    std::function<int(int)> heightFor_;
};

// Drawn where `under` stands at a height of its own, above the widgets that follow it: a part
// that is leaving shows whole while it fades, however small its successor is.
class Overhang : public QWidget {
public:
    // A sibling of the widget it covers, not a child, since a child would be clipped to that
    // widget's height. The event filter keeps it in place as layouts move or resize the other one.
    Overhang(QWidget* under, Canvas::Paint paint, std::function<int(int)> heightFor)
        : QWidget(under->parentWidget()),
          under_(under),
          paint_(std::move(paint)),
          heightFor_(std::move(heightFor)) {
        // It can lie over the controls below the bubble while it fades, and clicks must still
        // reach them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        under->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Move || e->type() == QEvent::Resize) follow();
        // Returning false lets the watched widget handle its own move or resize as usual.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint_(p, QRectF(rect()));
    }

private:
    void follow() {
        // Both widgets are destroyed with their common parent in an order this class does not
        // control, so the covered one may already be gone.
        if (!under_) return;
        setGeometry(under_->x(), under_->y(), under_->width(), heightFor_(under_->width()));
        // Siblings created after this one are stacked above it. Raising on each move or resize
        // brings it back to the top once the layout has placed them.
        raise();
    }
    QPointer<QWidget> under_;
    Canvas::Paint paint_;
    std::function<int(int)> heightFor_;
};

Canvas* fixedCanvas(int height, Canvas::Paint paint, QWidget* parent) {
    return new Canvas(
        std::move(paint), [height](int) { return height; }, parent);
}

void drawText(QPainter& p, const QRectF& r, const QString& text, const QFont& font,
              const QColor& color, int flags = Qt::AlignLeft | Qt::AlignVCenter) {
    p.setFont(font);
    p.setPen(color);
    p.drawText(r, flags, text);
}

double textWidth(const QString& text, const QFont& font) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

void drawSymbol(QPainter& p, const QString& symbol, const QPointF& c, double size,
                const QColor& color) {
    const QPixmap pm = ui::icon(symbol, color, int(std::ceil(size)), 2.0);
    // The source rectangle is the pixmap's full pixel size, so the icon fills the target square
    // whatever density it was rendered at.
    p.drawPixmap(QRectF(c.x() - size / 2, c.y() - size / 2, size, size), pm, QRectF(pm.rect()));
}

// A column of a title over a card, 10 apart; the card goes into the returned layout.
std::pair<QWidget*, QVBoxLayout*> titledColumn(const QString& title, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto* l = new QLabel(title, w);
    l->setTextFormat(Qt::PlainText);
    l->setFont(Theme::system(13, QFont::DemiBold));
    l->setStyleSheet(u"color: %1; padding-left: 4px;"_s.arg(Ink::sub().name(QColor::HexArgb)));
    v->addWidget(l);
    return {w, v};
}

// Lays tiles in as many columns of 76 to 110 points as fit, 10 apart, rows 12 apart.
class OptionGrid : public QWidget {
public:
    // Art, gap and caption of one tile. The tile painter in buildWardrobe() uses the same 62, 7
    // and 18, so these numbers have to change together.
    static constexpr int kTileHeight = 62 + 7 + 18;
    explicit OptionGrid(QWidget* parent) : QWidget(parent) {
        // Preferred: the minimum height is the minimum hint's, the height the width's.
        QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }
    // Tiles are placed in resizeEvent(), so add them before the grid gets its size; one added
    // later waits for the next resize.
    void add(QWidget* tile) { tiles_.push_back(tile); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override {
        const int cols = columns(w);
        // Rounds up to whole rows. Nine tiles at a width of 592 make 7 columns and (9 + 6) / 7 = 2
        // rows, so the height is 2 * 87 + 12 = 186.
        const int rows = (int(tiles_.size()) + cols - 1) / cols;
        return rows * kTileHeight + std::max(0, rows - 1) * 12;
    }
    QSize sizeHint() const override { return {7 * 76 + 6 * 10, heightForWidth(7 * 76 + 6 * 10)}; }
    // Layouts take the height at the minimum width as the minimum height: at seven columns
    // it stays within what the page's width gives anyway.
    QSize minimumSizeHint() const override { return {7 * 76 + 6 * 10, 0}; }
    // n columns need 76n + 10(n - 1), that is 86n - 10, hence the 10 added before dividing: 592
    // gives 602 / 86 = 7 exactly. The floor of one keeps the divisions by the column count valid
    // at tiny widths.
    static int columns(int w) { return std::max(1, (w + 10) / (76 + 10)); }

protected:
    void resizeEvent(QResizeEvent*) override {
        const int cols = columns(width());
        // Spare width is shared among the columns: 800 gives 9 columns of (800 - 80) / 9 = 80. The
        // cap of 110 takes effect just with one or two columns, as from three on a further column
        // fits before the tiles get that wide.
        const double tw = std::min(110.0, (width() - 10.0 * (cols - 1)) / cols);
        for (size_t i = 0; i < tiles_.size(); ++i) {
            const int c = int(i) % cols, r = int(i) / cols;
            tiles_[i]->setGeometry(
                QRectF(c * (tw + 10), r * (kTileHeight + 12), tw, kTileHeight).toRect());
        }
    }

private:
    std::vector<QWidget*> tiles_;
};

// Lays the bubble's text out at `width` and draws it at `origin` when given a painter;
// returns the height of the text.
double layoutBubbleText(const QString& text, double width, QPainter* p, QPointF origin) {
    // Measuring and drawing go through this one call, so the height a canvas reserves agrees with
    // the text it later paints, provided both use the same width.
    return paint::wrapText(text, Theme::system(16, QFont::DemiBold), width, 3, p, origin);
}

// The badge is anchored at its top right corner and grows to the left, so a wider font pushes it
// into the tile and not past its edge.
void paintNewDot(QPainter& p, QPointF topRight) {
    const QFont f = Theme::system(9.5, QFont::Bold);
    const double w = textWidth(u"새로"_s, f) + 10, h = QFontMetricsF(f).height() + 3;
    const QRectF r(topRight.x() - w, topRight.y(), w, h);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::orange());
    p.drawPath(paint::capsule(r));
    drawText(p, r, u"새로"_s, f, Qt::white, Qt::AlignCenter);
}

}  // namespace

// The monitor may be null, and then the lines come from a default Watch. The panel model is held
// twice: as a reference for normal use and as panel_, which the destructor can test.
PomiroPage::PomiroPage(PanelModel& model, Monitor* monitor, Pomiro& friendModel, PostureLog& log,
                       QWidget* parent)
    : QWidget(parent),
      model_(model),
      panel_(&model),
      monitor_(monitor),
      friend_(&friendModel),
      log_(&log),
      poked_(Store::kDistantPast),
      start_(clock().awake()),
      seenAtOpen_(int(Store::pomiroSeenLevel())) {
    // The contract is an index from 0 to n - 1 for a positive n. bounded() leaves out its upper
    // limit, and poke() asks only when its list has entries.
    random = [](int n) { return int(QRandomGenerator::global()->bounded(n)); };
    // The frame callbacks look the widgets up through members because each rebuild replaces them;
    // a captured widget pointer would go stale.
    said_.onFrame([this] {
        if (bubble_) bubble_->update();
        if (bubbleOut_) {
            // The overhang is hidden as soon as the old line has faded to nothing, so no invisible
            // widget stays over the row below.
            bubbleOut_->setVisible(said_.fromOpacity() > 0);
            bubbleOut_->update();
        }
    });
    hint_.onFrame([this] {
        if (hintRow_) hintRow_->update();
    });
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    v->addWidget(new PageTitle(u"포미로"_s, u"자세를 같이 지켜보는 친구"_s, this));
    connect(&friendModel, &Pomiro::changed, this, [this] { schedule(); });
    connect(&log, &PostureLog::changed, this, [this] { schedule(); });
    connect(&model, &PanelModel::changed, this, [this] { schedule(); });
    // Today's points are the clock's day's, which no model announces when it moves.
    ui::DayWatch::watch(this, [this] { schedule(); });
    connect(&Store::defaults(), &Defaults::changed, this, [this](const QString& key) {
        // The store announces changes to any key, and most settings have no part in this page.
        if (kWatchedKeys.contains(key)) schedule();
    });
    // The monitor changes with every reading; only what the lines read redraws the page.
    if (monitor) {
        // Taken before connecting, so the first signal is compared with the state the page was
        // built from.
        watch_ = Pomiro::Watch::of(*monitor);
        connect(monitor, &Monitor::changed, this, [this] {
            if (!monitor_) return;
            const Pomiro::Watch now = Pomiro::Watch::of(*monitor_);
            if (now == watch_) return;
            watch_ = now;
            schedule();
        });
    }
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) model_.follow(true);
    });
    rebuild();
}

PomiroPage::~PomiroPage() {
    // The window may tear the panel model down first.
    if (isVisible() && panel_) panel_->follow(false);
}

// The order matters. refresh() brings the level up to date, then the last seen level is read, and
// after that markSeen() acknowledges the current one. Reading it after markSeen() would leave the
// wardrobe with nothing to badge as new on this visit.
void PomiroPage::showEvent(QShowEvent*) {
    if (friend_) {
        friend_->refresh();
        seenAtOpen_ = int(Store::pomiroSeenLevel());
        friend_->markSeen();
    }
    model_.follow(true);
    // Rebuilt at once and not through schedule(), so the page appears with the recounted points
    // and the new badge threshold.
    rebuild();
    // The pointer is read with the figure's frames, wherever it is over the page.
    if (!hover_.isActive())
        hover_ = scheduler().every(1.0 / 30, this, [this] { trackPointer(QCursor::pos()); });
}

void PomiroPage::hideEvent(QHideEvent*) {
    hover_.cancel();
    model_.follow(false);
}

PillLook PomiroPage::look() { return PillLook::current(); }

// The last gradient stop colours the hero card and the glow behind the figure; blue stands in for
// a look without stops.
QColor PomiroPage::tint(const std::vector<QColor>& stops) {
    return stops.empty() ? Theme::blue() : stops.back();
}

// count is set even when there are no lines, and the result is then a default Line with empty text
// and the looking mood.
Pomiro::Line PomiroPage::currentLine(int* count) const {
    std::vector<Pomiro::Line> lines;
    if (friend_) lines = monitor_ ? friend_->lines(*monitor_) : friend_->lines(Pomiro::Watch());
    if (count) *count = int(lines.size());
    if (lines.empty()) return {};
    // lineIndex_ just keeps growing and wraps here, so it stays valid when the list gets shorter
    // between two calls: index 5 shows entry 1 of four lines.
    return lines[size_t(lineIndex_ % int(lines.size()))];
}

PomiroFigure::Inputs PomiroPage::figureInputs() const {
    const Pomiro::Line line = currentLine();
    PomiroFigure::Inputs in;
    in.look = look();
    // The reply stays for 2.6 s but a wink's eyes last 1.4 s, so the idle mood under a wink is
    // happy and the face does not hold a closed eye. pokeMood still carries the wink for the
    // reaction itself.
    in.mood = pokeLine_ ? (pokeMood_ == Mood::wink ? Mood::happy : pokeMood_) : line.mood;
    in.start = start_;
    // Asleep, the figure gets neither pointer nor face and so no gaze. This tests the line's own
    // mood, so a poke does not make sleeping eyes start tracking.
    in.pointer = line.mood == Mood::sleep ? nullptr : pointer_;
    in.poked = poked_;
    in.pokeMood = pokeMood_;
    in.face = model_.following() && line.mood != Mood::sleep;
    return in;
}

// Quick pokes escalate: the first is happy, the second a wink, the third and fourth surprised, the
// fifth to seventh dizzy, and from the eighth on it pouts. The lists belong to Pomiro; callers get
// a pointer and must not delete it.
std::pair<Mood, const QStringList*> PomiroPage::pokeTable(int combo) {
    if (combo <= 1) return {Mood::happy, &Pomiro::pokes()};
    if (combo == 2) return {Mood::wink, &Pomiro::winks()};
    if (combo <= 4) return {Mood::surprised, &Pomiro::surprised()};
    if (combo <= 7) return {Mood::dizzy, &Pomiro::dizzy()};
    return {Mood::pout, &Pomiro::pouts()};
}

void PomiroPage::poke() {
    const double now = clock().awake();
    // A poke within 0.9 s of the previous one continues the combo. Pokes at 0, 0.5, 1.2 and 2.5 s
    // have gaps of 0.5, 0.7 and 1.3, so they count 1, 2, 3 and then 1 again.
    combo_ = now - poked_ < 0.9 ? combo_ + 1 : 1;
    const auto [mood, table] = pokeTable(combo_);
    pokeMood_ = mood;
    poked_ = now;
    QStringList left = *table;
    // Leaves out the reply now showing so that two pokes in a row do not say the same thing. If
    // nothing is left there is no reply, and the ordinary line shows while the eyes still react.
    if (pokeLine_) left.removeAll(*pokeLine_);
    // Kept in a member for the coming rebuild, where buildHero() starts the fade with it.
    saidAnim_ = Anim::spring(0.19, 0.8);
    pokeLine_ =
        left.isEmpty() ? std::nullopt : std::optional<QString>(left[random(int(left.size()))]);
    later(
        2.6,
        [this, now] {
            // The captured time identifies the poke. A newer poke has moved poked_, so this older
            // timer gives up and the reply stays for 2.6 s after the last poke.
            if (poked_ != now) return;
            pokeLine_.reset();
            saidAnim_ = Anim::easeOut(0.19);
            schedule();
        },
        this);
    schedule();
}

// Drops a poke reply as well, since it would otherwise cover the line that was just asked for.
void PomiroPage::otherLine() {
    saidAnim_ = Anim::spring(0.23, 0.85);
    pokeLine_.reset();
    ++lineIndex_;
    schedule();
}

QString PomiroPage::hintText(int level) {
    // Levels count from 1 and the steps from 0, so level 3 reads steps()[2]. A level outside the
    // table takes the nearest title, though the text still prints the number given. steps() must
    // not be empty, as clamp needs its upper bound to be at least 1.
    const int l = std::clamp(level, 1, int(Pomiro::steps().size()));
    return u"포미로와 '"_s + Pomiro::steps()[size_t(l - 1)].title + u"'(Lv."_s +
           QString::number(level) + u")가 되면 열려요"_s;
}

void PomiroPage::hint(int level) {
    const QString text = hintText(level);
    lockedHint_ = text;
    hint_.set(text, Anim::spring(0.32, 0.85));
    // The page may be gone by then: the context drops the removal with it.
    later(
        2.4,
        [this, text] {
            // A hint for another level may have replaced this text in the meantime; its own timer
            // removes it.
            if (lockedHint_ != std::optional<QString>(text)) return;
            lockedHint_.reset();
            hint_.set(QString(), Anim::easeOut(0.19));
            schedule();
        },
        this);
    schedule();
}

void PomiroPage::schedule() {
    // The first request posts the rebuild and the others join it, so a burst of signals costs one
    // rebuild.
    if (pending_) return;
    pending_ = true;
    // Built again once the change that asked for it has returned: a tile may be mid-click.
    later(
        0,
        [this] {
            // Cleared before building, so a change that arrives during the rebuild can ask for
            // another one.
            pending_ = false;
            rebuild();
        },
        this);
}

void PomiroPage::rebuild() {
    // Without the friend model there is nothing to build from, and the body already on the page
    // stays.
    if (!friend_) return;
    QVBoxLayout* v = nullptr;
    QWidget* next = column(this, 18, &v);
    v->addWidget(buildHero(next));
    v->addWidget(buildToday(next));
    auto* pair = new QHBoxLayout();
    pair->setSpacing(14);
    pair->addWidget(buildBehavior(next), 1);
    pair->addWidget(buildFriendship(next), 1);
    v->addLayout(pair);
    v->addWidget(buildWardrobe(next));
    v->addStretch(1);
    // The new tree is complete before it takes the old one's place, so a half-built page does not
    // show.
    replaceBody(this, body_, next);
    // The builders have used the animations by now. Resetting them keeps the next rebuild, perhaps
    // for an unrelated reason, from replaying a spring meant for one click.
    saidAnim_ = Anim::none();
    lookAnim_ = Anim::none();
}

// Returns the fade of a section's selection ring and creates it at first use with -1, which
// matches no option. It belongs to the page, not to the tiles, so a ring can fade from an old
// choice to a new one across the rebuild.
CrossFade<int>& PomiroPage::selection(const QString& section) {
    auto it = chosen_.find(section);
    if (it == chosen_.end()) {
        it = chosen_.try_emplace(section, -1).first;
        it->second.onFrame([this] {
            // Updating the card also redraws the tiles lying on it, so the frame callback needs no
            // list of tiles.
            if (wardrobe_) wardrobe_->update();
        });
    }
    return it->second;
}

// A lookup for painters, which must not create a fade as selection() does.
const CrossFade<int>* PomiroPage::selectionFade(const QString& section) const {
    const auto it = chosen_.find(section);
    return it == chosen_.end() ? nullptr : &it->second;
}

// During a change two options have a ring, the new one coming in and the old one going out; the
// others get 0. If both ends of the fade are the same option, the current opacity wins.
double PomiroPage::ringOpacity(const QString& section, int option) const {
    const CrossFade<int>* f = selectionFade(section);
    if (!f) return 0;
    if (option == f->current()) return f->currentOpacity();
    if (option == f->from()) return f->fromOpacity();
    return 0;
}

// The hero card's background, painted behind its layout.
namespace {
class HeroCard : public QWidget {
public:
    // 288 points high; a line long enough to need more makes it grow rather than be cut.
    HeroCard(QColor tint, QWidget* parent) : QWidget(parent), tint_(std::move(tint)) {
        setMinimumHeight(288);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a unit in, the one-wide outline lies wholly inside the widget and its edges are not
        // cut off.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, withAlpha(tint_, 0.20));
        g.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0.05f));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        const QPainterPath path = paint::roundedRect(r, 28);
        p.drawPath(path);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(tint_, 0.22), 1));
        p.drawPath(path);
    }

private:
    QColor tint_;
};

class FigureBox : public QWidget {
public:
    FigureBox(QColor tint, QWidget* parent) : QWidget(parent), tint_(std::move(tint)) {
        setFixedSize(300, 240);
        setCursor(Qt::PointingHandCursor);
        setToolTip(u"콕 눌러 보세요"_s);
    }
    std::function<void()> onTap;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath path = paint::roundedRect(QRectF(rect()), 24);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, colorHex(0x7E8CA3));
        g.setColorAt(1, colorHex(0x56637B));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawPath(path);
        QRadialGradient glow(QPointF(rect().center()) + QPointF(0.5, 0.5), 150,
                             QPointF(rect().center()));
        // The same colour at 0 and at 4 / 150 makes a flat disc of radius 4 in the middle, and
        // from there the glow fades out at 150.
        glow.setColorAt(4.0 / 150, withAlpha(tint_, 0.35));
        glow.setColorAt(0, withAlpha(tint_, 0.35));
        glow.setColorAt(1, Qt::transparent);
        // The glow is filled as a plain rectangle, so the clip is what keeps it inside the rounded
        // corners.
        p.setClipPath(path);
        p.setBrush(glow);
        p.drawRect(rect());
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Acts on press, unlike Canvas, so each tap of a quick combo counts at once. It also does
        // not depend on the release, before which a rebuild may have replaced this box.
        if (e->button() == Qt::LeftButton && onTap) onTap();
    }

private:
    QColor tint_;
};
}  // namespace

QWidget* PomiroPage::buildHero(QWidget* parent) {
    Pomiro& f = *friend_;
    int count = 0;
    const Pomiro::Line line = currentLine(&count);
    const PillLook lk = look();
    const QColor heroTint = tint(stops(lk.eyes));

    auto* card = new HeroCard(heroTint, parent);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(28);

    auto* box = new FigureBox(heroTint, card);
    box->onTap = [this] { poke(); };
    figureBox_ = box;
    figure_ = new PomiroFigure(figureInputs(), box);
    // The figure gets 264 by 214, so its scale is the smaller of 264 / 130 and 214 / 110, about
    // 1.95, set by the height.
    figure_->setGeometry(18, 26, 300 - 36, 240 - 26);
    // Mouse events pass through to the box, which owns the tap handler, the cursor and the
    // tooltip.
    figure_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(box, 0, Qt::AlignVCenter);

    auto* col = new QVBoxLayout();
    col->setSpacing(0);
    // Name and level.
    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    auto* name = new QLabel(u"포미로"_s, card);
    name->setFont(Theme::rounded(30));
    name->setStyleSheet(u"color: white;"_s);
    head->addWidget(name);
    head->addWidget(new Tag(u"Lv.%1 · %2"_s.arg(f.level()).arg(f.title()), Theme::green(), card));
    head->addStretch(1);
    col->addLayout(head);
    col->addSpacing(14);

    // The bubble: the poke reply while one shows, else the line.
    const QString said = pokeLine_ ? *pokeLine_ : line.text;
    // Changes the text with the pending animation. It is a spring after a poke or a request for
    // another line, an ease-out when a reply expires, and none on other rebuilds.
    said_.set(said, saidAnim_);
    auto* bubble = new Canvas(
        [this](QPainter& p, const QRectF& r) {
            // Each line in its own bubble: the last one fades out where it stood, the next
            // one fades in rising from 8 points lower.
            auto draw = [&](const QString& text, double opacity, double dy) {
                if (opacity <= 0) return;
                p.save();
                p.setOpacity(opacity);
                p.translate(0, dy);
                // The 10 on the left is room for the tail, whose tip reaches 9 outside the
                // bubble's rectangle.
                const QRectF b = r.adjusted(10, 0, 0, 0);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgbF(1, 1, 1, 0.10f));
                p.drawPath(speechBubble(b));
                p.setPen(Qt::white);
                layoutBubbleText(text, b.width() - 36, &p, QPointF(b.left() + 18, b.top() + 14));
                p.restore();
            };
            // The rise is tied to the opacity: at 0.25 the bubble sits 6 lower, and at 1 it is in
            // place.
            draw(said_.current(), said_.currentOpacity(), 8 * (1 - said_.currentOpacity()));
        },
        [said](int w) {
            // Must mirror the painter: 10 for the tail and 18 of padding on each side leave w - 46
            // for the text, and 14 above and below add 28. At a width of 400 the text wraps at
            // 354.
            return int(std::ceil(layoutBubbleText(said, w - 10 - 36, nullptr, {}) + 28));
        },
        card);
    // The bubble is painted and has no child label, so its text is exposed to assistive tools
    // here.
    bubble->setAccessibleName(said);
    bubble_ = bubble;
    // The last line fades out whole where it stood, over the row below a shorter new one.
    const QString left = said_.from();
    auto* out = new Overhang(
        bubble,
        [this, left](QPainter& p, const QRectF& r) {
            // This overhang was sized for the text it captured. If the fade has moved on to
            // another outgoing line, it paints nothing and does not squeeze that line into the
            // wrong height.
            const double opacity = said_.from() == left ? said_.fromOpacity() : 0;
            if (opacity <= 0) return;
            p.setOpacity(opacity);
            const QRectF b = r.adjusted(10, 0, 0, 0);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgbF(1, 1, 1, 0.10f));
            p.drawPath(speechBubble(b));
            p.setPen(Qt::white);
            layoutBubbleText(left, b.width() - 36, &p, QPointF(b.left() + 18, b.top() + 14));
        },
        [left](int w) {
            return int(std::ceil(layoutBubbleText(left, w - 10 - 36, nullptr, {}) + 28));
        });
    // Shown from the start if the old line is still fading; the frame callback set in the
    // constructor hides it at the end.
    out->setVisible(said_.fromOpacity() > 0);
    bubbleOut_ = out;
    col->addWidget(bubble);
    col->addSpacing(14);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(14);
    auto* other = new PillButton(
        u"다른 이야기"_s, PillButtonStyle{QColor::fromRgbF(1, 1, 1, 0.12f), Qt::white, 34}, card);
    other->setSymbol(u"bubble.left.and.text.bubble.right.fill"_s);
    other->setLabelFont(Theme::system(13, QFont::DemiBold));
    other->setFixedSize(136, 34);
    connect(other, &QAbstractButton::clicked, this, [this] { otherLine(); });
    other_ = other;
    controls->addWidget(other);
    auto* counter =
        new QLabel(u"%1 / %2"_s.arg(lineIndex_ % std::max(count, 1) + 1).arg(count), card);
    const QFont cf = Theme::system(12, QFont::DemiBold);
    counter->setFont(cf);
    counter->setStyleSheet(u"color: %1;"_s.arg(Ink::faint().name(QColor::HexArgb)));
    controls->addWidget(counter);
    controls->addStretch(1);
    col->addLayout(controls);
    col->addStretch(1);
    col->addSpacing(8);

    // Progress towards the next level.
    const auto nx = f.next();
    // Shows the points still missing: with 90 banked and a step at 120 it reads 30. Without a next
    // step the top level is reached and the text says so.
    const QString toward =
        nx ? u"'"_s + nx->title + u"'까지 "_s + QString::number(nx->points - f.total()) + u"점"_s
           : u"가장 친한 사이가 됐어요"_s;
    const QString banked = u"모은 점수 "_s + QString::number(f.total()) + u"점"_s;
    const double progress = f.progress();
    std::vector<std::pair<QString, QString>> chips{
        {u"함께한 지 "_s + QString::number(f.days()) + u"일째"_s, u"calendar"_s},
        {u"오늘 +"_s + QString::number(f.today()) + u"점"_s, u"sparkles"_s}};
    if (model_.following()) chips.push_back({u"내 얼굴을 따라 보는 중"_s, u"eye.fill"_s});
    // The progress row, the bar and the chips, 8 apart.
    auto* bar = fixedCanvas(
        18 + 8 + 10 + 8 + 24,
        [toward, banked, progress, chips](QPainter& p, const QRectF& r) {
            drawText(p, QRectF(r.left(), r.top(), r.width(), 18), toward,
                     Theme::system(13, QFont::DemiBold), Qt::white);
            drawText(p, QRectF(r.left(), r.top(), r.width(), 18), banked, Theme::system(12),
                     Ink::sub(), Qt::AlignRight | Qt::AlignVCenter);
            const QRectF track(r.left(), r.top() + 26, r.width(), 10);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgbF(1, 1, 1, 0.10f));
            p.drawPath(paint::capsule(track));
            // At least as wide as it is high, so no progress still shows a round dot and the
            // capsule shape holds. Half progress on a track of 300 fills 150.
            const QRectF fill(track.left(), track.top(), std::max(10.0, track.width() * progress),
                              10);
            QLinearGradient g(fill.topLeft(), fill.topRight());
            g.setColorAt(0, Theme::green());
            g.setColorAt(1, colorHex(0x8CF06A));
            p.setBrush(g);
            p.drawPath(paint::capsule(fill));
            const QFont font = Theme::system(12, QFont::DemiBold);
            double x = r.left();
            const double top = track.bottom() + 8;
            for (const auto& [text, symbol] : chips) {
                // Padding, icon, gap, text and padding. The text therefore starts 28 in, which is
                // 10 + 13 + 5. Chips run on in a single row with 8 between them and do not wrap.
                const double w = 10 + 13 + 5 + textWidth(text, font) + 10;
                const QRectF c(x, top, w, 24);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgbF(1, 1, 1, 0.08f));
                p.drawPath(paint::capsule(c));
                drawSymbol(p, symbol, QPointF(c.left() + 10 + 6.5, c.center().y()), 13,
                           QColor::fromRgbF(1, 1, 1, 0.85f));
                drawText(p, QRectF(c.left() + 28, c.top(), w - 28, c.height()), text, font,
                         QColor::fromRgbF(1, 1, 1, 0.85f));
                x += w + 8;
            }
        },
        card);
    QStringList chipTexts;
    for (const auto& c : chips) chipTexts << c.first;
    bar->setAccessibleName(chipTexts.join(u'\n'));
    col->addWidget(bar);
    row->addLayout(col, 1);
    return card;
}

QWidget* PomiroPage::buildToday(QWidget* parent) {
    const Pomiro::Today t = friend_->todayStats();
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    struct Tile {
        QString symbol;
        int value;
        QString label;
        QColor tint;
    };
    const std::vector<Tile> tiles{
        {u"eye.fill"_s, t.checks, u"오늘 함께 확인"_s, Theme::blue()},
        {u"checkmark.circle.fill"_s, t.good, u"바른 자세"_s, Theme::green()},
        {u"arrow.uturn.up.circle.fill"_s, t.corrected, u"알림 뒤 바로잡음"_s, Theme::coral()},
        {u"eye.slash.fill"_s, t.away, u"다른 곳을 봄"_s, Theme::gray()},
        {u"leaf.fill"_s, t.rests, u"함께 쉼"_s, colorHex(0x5AC8FA)}};
    for (const Tile& tile : tiles) {
        auto* c = fixedCanvas(
            16 + 30 + 8 + 30 + 8 + 16 + 16,
            [tile](QPainter& p, const QRectF& r) {
                p.setPen(Qt::NoPen);
                p.setBrush(Ink::card());
                p.drawPath(paint::roundedRect(r, 20));
                const QRectF in = r.adjusted(16, 16, -16, -16);
                p.setBrush(withAlpha(tile.tint, 0.16));
                p.drawEllipse(QRectF(in.left(), in.top(), 30, 30));
                drawSymbol(p, tile.symbol, QPointF(in.left() + 15, in.top() + 15), 14, tile.tint);
                const QFont big = Theme::rounded(24);
                drawText(p, QRectF(in.left(), in.top() + 38, in.width(), 30),
                         QString::number(tile.value) + u"번"_s, big, Qt::white);
                drawText(p, QRectF(in.left(), in.top() + 76, in.width(), 16), tile.label,
                         Theme::system(12), Ink::faint());
            },
            w);
        // Value and label are painted, so the accessible name repeats them as text.
        c->setAccessibleName(QString::number(tile.value) + u"번 "_s + tile.label);
        row->addWidget(c, 1);
    }
    return w;
}

QWidget* PomiroPage::buildBehavior(QWidget* parent) {
    auto [w, v] = titledColumn(u"포미로 행동"_s, parent);
    auto* card = new CardSurface(18, w);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    auto* peek = new Switch(Theme::green(), card);
    // The stored value is set before the signal is connected, so building the page does not write
    // settings back. The picker and the follow switch keep the same order.
    peek->setChecked(Store::peekEyes());
    connect(peek, &QAbstractButton::toggled, this, [](bool on) { Store::setPeekEyes(on); });
    rows->addWidget(new SettingRow(u"eyes"_s, Theme::blue(), u"자세 살필 때 나오기"_s,
                                   u"카메라에서 나와 둘러보다가 나를 찾아 바라봐요"_s, false, peek,
                                   card));

    const bool often = Store::buddyOften();
    auto* picker = makePicker({u"가끔"_s, u"확인할 때마다"_s}, card);
    picker->setCurrentIndex(often ? 1 : 0);
    // How often it comes out matters only while it may come out at all. peekEyes is a watched key,
    // so flipping the switch above rebuilds the page and updates this state.
    picker->setEnabled(Store::peekEyes());
    // Index 0 is now and then, index 1 each check; the mapping has to match the order of the
    // picker's entries.
    connect(picker, &QComboBox::currentIndexChanged, this,
            [](int i) { Store::setBuddyOften(i == 1); });
    rows->addWidget(new SettingRow(
        u"clock.fill"_s, Theme::blue(), u"나오는 때"_s,
        often ? u"확인할 때마다 나와요"_s : u"15분에 한 번, 직접 확인하거나 더 지켜볼 때 나와요"_s,
        false, picker, card));

    auto* follow = new Switch(Theme::green(), card);
    follow->setChecked(Store::followFace());
    connect(follow, &QAbstractButton::toggled, this, [this](bool on) {
        Store::setFollowFace(on);
        // Storing the choice covers later visits; the model is told as well so that the switch
        // takes effect on the page that is open now.
        model_.follow(on);
    });
    rows->addWidget(new SettingRow(
        u"eye.fill"_s, Theme::blue(), u"얼굴 따라보기"_s,
        u"이 메뉴를 보는 동안 카메라로 내 얼굴을 따라 봐요. 다른 앱으로 가면 꺼져요"_s, false,
        follow, card));

    auto* show = new PillButton(
        u"보기"_s, PillButtonStyle{QColor::fromRgbF(1, 1, 1, 0.12f), Qt::white, 30}, card);
    show->setLabelFont(Theme::system(13, QFont::DemiBold));
    show->setFixedSize(76, 30);
    connect(show, &QAbstractButton::clicked, this, [this] {
        // The preview callback is optional, and without one the button does nothing.
        if (model_.previewBuddy) model_.previewBuddy();
    });
    rows->addWidget(new SettingRow(u"play.circle.fill"_s, Theme::blue(), u"나오는 모습 보기"_s,
                                   u"전체 화면·영상·화상 회의 중에는 나오지 않아요"_s, true, show,
                                   card));
    v->addWidget(card);
    v->addStretch(1);  // the shorter column's card keeps its height at the top
    return w;
}

QWidget* PomiroPage::buildFriendship(QWidget* parent) {
    auto [w, v] = titledColumn(u"친해지는 법"_s, parent);
    struct Way {
        QString symbol;
        QColor tint;
        QString title, detail;
    };
    // The amounts are plain text and not derived from Pomiro::points(), so a change to the scoring
    // has to be carried over here by hand.
    const std::vector<Way> ways{
        {u"figure.stand"_s, Theme::green(), u"바른 자세로 앉기"_s, u"하루 최대 20점"_s},
        {u"arrow.uturn.up"_s, Theme::coral(), u"알림 받고 바로잡기"_s, u"2점씩 · 하루 20점까지"_s},
        {u"figure.cooldown"_s, Theme::pink(), u"스트레칭"_s, u"5점씩 · 하루 3번까지"_s},
        {u"wind"_s, colorHex(0x5AC8FA), u"1분 호흡"_s, u"3점씩 · 하루 3번까지"_s},
        {u"scope"_s, colorHex(0x21B875), u"모드 켜고 집중하기"_s,
         u"25분마다 1점 · 하루 6점까지"_s}};
    // Five rows of 26 with four gaps of 13 and 18 at both ends make 218. The painter steps by 26 +
    // 13 and ends the last row at 200, which leaves the lower padding.
    const int h = 18 * 2 + int(ways.size()) * 26 + (int(ways.size()) - 1) * 13;
    auto* card = fixedCanvas(
        h,
        [ways](QPainter& p, const QRectF& r) {
            p.setPen(Qt::NoPen);
            p.setBrush(Ink::card());
            p.drawPath(paint::roundedRect(r, 18));
            double y = r.top() + 18;
            for (const Way& way : ways) {
                const QRectF tile(r.left() + 18, y, 26, 26);
                p.setPen(Qt::NoPen);
                p.setBrush(way.tint);
                p.drawPath(paint::roundedRect(tile, 7));
                drawSymbol(p, way.symbol, tile.center(), 13, Qt::white);
                const QFont df = Theme::system(12);
                // The detail is measured first and keeps its full width; the title gets the rest,
                // less 38 for the icon tile with its gap and 8 between the two texts.
                const double dw = textWidth(way.detail, df);
                drawText(p, QRectF(r.right() - 18 - dw, y, dw, 26), way.detail, df, Ink::sub(),
                         Qt::AlignRight | Qt::AlignVCenter);
                drawText(p, QRectF(tile.right() + 12, y, r.width() - 18 * 2 - 38 - dw - 8, 26),
                         way.title, Theme::system(13.5, QFont::DemiBold), Qt::white);
                y += 26 + 13;
            }
        },
        w);
    v->addWidget(card);
    v->addStretch(1);
    return w;
}

QWidget* PomiroPage::buildWardrobe(QWidget* parent) {
    const PillLook lk = look();
    const int level = friend_->level();
    const int seen = seenAtOpen_;
    // New means unlocked since the level seen before this visit. With 2 seen and level 4 now,
    // options of level 3 and 4 get the badge. Level 1 is open from the start and so does not count
    // as new.
    auto isNew = [level, seen](int l) { return l > 1 && seen < l && l <= level; };

    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    const std::optional<QString> hintNow = lockedHint_;
    auto* header = fixedCanvas(
        18,
        [this](QPainter& p, const QRectF& r) {
            drawText(p, r.adjusted(4, 0, 0, 0), u"꾸미기"_s, Theme::system(13, QFont::DemiBold),
                     Ink::sub());
            // The hint fades in and out.
            hint_.paint(p, [&](QPainter& p, const QString& hint) {
                // The fade passes through the empty text when a hint comes or goes, and without
                // this test the lock icon would be drawn alone.
                if (hint.isEmpty()) return;
                const QFont f = Theme::system(12, QFont::DemiBold);
                const double tw = textWidth(hint, f);
                drawText(p, r, hint, f, Theme::orange(), Qt::AlignRight | Qt::AlignVCenter);
                // The icon is 12 wide and centred 12 left of the text, which leaves a gap of 6.
                drawSymbol(p, u"lock.fill"_s, QPointF(r.right() - tw - 12, r.center().y()), 12,
                           Theme::orange());
            });
        },
        w);
    header->setAccessibleName(hintNow.value_or(QString()));
    hintRow_ = header;
    v->addWidget(header);

    auto* card = new CardSurface(18, w);
    wardrobe_ = card;
    auto* sections = new QVBoxLayout(card);
    sections->setContentsMargins(18, 18, 18, 18);
    sections->setSpacing(20);

    // One option-grid section; `with` puts an option into the look.
    auto grid = [&](const QString& heading, auto options, auto selected, auto with, auto write) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        auto* label = new QLabel(heading, card);
        label->setFont(Theme::system(12.5, QFont::DemiBold));
        // The top padding brings the heading level with the middle of the 62-high art, not of the
        // whole tile with its caption.
        label->setStyleSheet(
            u"color: %1; padding-top: 26px;"_s.arg(Ink::sub().name(QColor::HexArgb)));
        label->setFixedWidth(46);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(label, 0, Qt::AlignTop);
        auto* g = new OptionGrid(card);
        // The heading is also the key of the section's fade. It has to be unique among the
        // sections and the same in ringOpacity(), or the ring is lost.
        selection(heading).set(int(selected), lookAnim_);
        for (const auto o : options) {
            // The qualifier is needed because the local level, the friendship level, hides the
            // function that gives an option's required level.
            const int L = sv::level(o);
            const bool locked = level < L;
            const bool fresh = !locked && isNew(L);
            // The option is put into a copy of the current look, so a tile shows what choosing it
            // would give, with the other choices kept.
            const PillLook preview = with(lk, o);
            const QString caption = locked ? u"Lv."_s + QString::number(L) : title(o);
            // The painter and the click handler run long after this function has returned, so they
            // copy what they need. The grid lambda itself may capture by reference because it is
            // used only within this call.
            auto* tile = new Canvas(
                [=, this](QPainter& p, const QRectF& r) {
                    const QRectF art(r.left(), r.top(), r.width(), 62);
                    const QPainterPath shape = paint::roundedRect(art, 14);
                    p.setPen(Qt::NoPen);
                    p.setBrush(colorHex(0x6B7A90, 0.55));
                    p.drawPath(shape);
                    p.save();
                    p.setClipPath(shape);
                    // The dimming lies between save and restore, so the lock drawn afterwards
                    // keeps its full strength.
                    p.setOpacity(locked ? 0.3 : 1);
                    // Drawn at the character's design size and scaled into the 62-point-wide
                    // room below the top padding, so the eyes keep their shape.
                    const double k = std::min(62.0 / (86 + 16), (62.0 - 12) / (44 + 34));
                    p.translate(art.center().x() - 43 * k, art.bottom() - (44 + 6) * k);
                    p.scale(k, k);
                    PillCharacter::paint(p, QRectF(0, 0, 86, 44), preview, Mood::looking, 0);
                    p.restore();
                    if (locked)
                        drawSymbol(p, u"lock.fill"_s, art.center(), 15,
                                   QColor::fromRgbF(1, 1, 1, 0.9f));
                    p.setBrush(Qt::NoBrush);
                    // The faint outline gives way to the selection ring as it fades in.
                    const double ring = ringOpacity(heading, int(o));
                    if (ring < 1) {
                        p.setOpacity(1 - ring);
                        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.06f), 1));
                        p.drawPath(paint::roundedRect(art.adjusted(0.5, 0.5, -0.5, -0.5), 13.5));
                    }
                    if (ring > 0) {
                        p.setOpacity(ring);
                        p.setPen(QPen(Qt::white, 2));
                        p.drawPath(paint::roundedRect(art.adjusted(1, 1, -1, -1), 13));
                    }
                    // The ring code may have left the painter partly transparent, which would fade
                    // the badge and the caption.
                    p.setOpacity(1);
                    if (fresh) paintNewDot(p, QPointF(art.right() - 2, art.top() + 2));
                    // The caption turns white with the ring (selection wins over the lock).
                    const QColor cc = mixColor(locked ? Ink::faint() : Ink::sub(), Qt::white, ring);
                    drawText(p, QRectF(r.left(), art.bottom() + 7, r.width(), 18), caption,
                             Theme::system(12, QFont::DemiBold), cc,
                             Qt::AlignHCenter | Qt::AlignTop);
                },
                [](int) { return OptionGrid::kTileHeight; }, g);
            tile->setCursor(Qt::PointingHandCursor);
            tile->setAccessibleName(caption);
            tile->onClick = [this, locked, L, write, o] {
                // A locked tile explains which level opens it and leaves the stored look alone.
                if (locked) return hint(L);
                lookAnim_ = Anim::spring(0.32, 0.85);
                // Writing the setting is all a click does to the look; the store's change signal
                // brings the rebuild, which picks up lookAnim_ and moves the ring.
                write(o);
            };
            g->add(tile);
        }
        row->addWidget(g, 1);
        sections->addLayout(row);
    };
    // The value passed to allCases() only selects the enum. The first lambda takes the look by
    // value, so previews do not touch lk, and the second one saves the choice.
    grid(
        u"귀"_s, allCases(PillEars{}), lk.ears,
        [](PillLook l, PillEars o) {
            l.ears = o;
            return l;
        },
        [](PillEars o) { Store::setPillEars(o); });
    grid(
        u"꾸미기"_s, allCases(PillTrim{}), lk.trim,
        [](PillLook l, PillTrim o) {
            l.trim = o;
            return l;
        },
        [](PillTrim o) { Store::setPillTrim(o); });
    grid(
        u"얼굴"_s, allCases(PillFace{}), lk.face,
        [](PillLook l, PillFace o) {
            l.face = o;
            return l;
        },
        [](PillFace o) { Store::setPillFace(o); });
    grid(
        u"무늬"_s, allCases(PillPattern{}), lk.pattern,
        [](PillLook l, PillPattern o) {
            l.pattern = o;
            return l;
        },
        [](PillPattern o) { Store::setPillPattern(o); });

    // Eye colours: gradient swatches that lock by level.
    auto swatchRow = [&](const QString& heading) {
        // The same heading style as the grids but without the top padding, since swatches are a
        // single row with no caption.
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        auto* label = new QLabel(heading, card);
        label->setFont(Theme::system(12.5, QFont::DemiBold));
        label->setStyleSheet(u"color: %1;"_s.arg(Ink::sub().name(QColor::HexArgb)));
        label->setFixedWidth(46);
        row->addWidget(label);
        return row;
    };
    auto* eyesRow = swatchRow(u"눈 색"_s);
    selection(u"눈 색"_s).set(int(lk.eyes), lookAnim_);
    for (const PillEyeColor o : allCases(PillEyeColor{})) {
        const int L = sv::level(o);
        const bool locked = level < L;
        const bool fresh = !locked && isNew(L);
        const std::vector<QColor> st = stops(o);
        auto* sw = fixedCanvas(
            34 + 8,
            [=, this](QPainter& p, const QRectF& r) {
                // Starts 6 down so that the badge has room above the swatch, and the canvas is 14
                // wider than the swatch for the same reason.
                const QRectF outer(r.left(), r.top() + 6, 30, 34);
                p.setOpacity(locked ? 0.35 : 1);
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::black);
                p.drawPath(paint::roundedRect(outer, 9));
                const QRectF inner = outer.adjusted(5, 5, -5, -5);
                QLinearGradient g(inner.topLeft(), inner.bottomLeft());
                // Spreads the stops evenly, so three lie at 0, 0.5 and 1. A single stop is put at
                // 0, as dividing by size minus one would be 0 / 0, and an empty list is painted
                // grey.
                for (size_t i = 0; i < st.size(); ++i)
                    g.setColorAt(st.size() == 1 ? 0 : double(i) / double(st.size() - 1), st[i]);
                p.setBrush(st.empty() ? QBrush(Qt::gray) : QBrush(g));
                p.drawPath(paint::roundedRect(inner, 6));
                if (const double ring = ringOpacity(u"눈 색"_s, int(o)); ring > 0) {
                    // A locked swatch dims its ring as well, so the ring's opacity is multiplied
                    // by 0.35 and does not replace it.
                    p.setOpacity((locked ? 0.35 : 1) * ring);
                    p.setBrush(Qt::NoBrush);
                    p.setPen(QPen(Qt::white, 2));
                    p.drawPath(paint::roundedRect(outer.adjusted(1, 1, -1, -1), 8));
                }
                p.setOpacity(1);
                if (locked) drawSymbol(p, u"lock.fill"_s, outer.center(), 12, Qt::white);
                if (fresh) paintNewDot(p, QPointF(r.right(), r.top()));
            },
            card);
        sw->setFixedWidth(30 + 14);
        sw->setCursor(Qt::PointingHandCursor);
        // Swatches have no caption, so the tooltip carries the name, or the level that opens a
        // locked one.
        sw->setToolTip(locked ? u"Lv."_s + QString::number(L) + u"에 열려요"_s : title(o));
        sw->onClick = [this, locked, L, o] {
            if (locked) return hint(L);
            lookAnim_ = Anim::spring(0.32, 0.85);
            Store::setPillEyes(o);
        };
        eyesRow->addWidget(sw);
    }
    eyesRow->addStretch(1);
    sections->addLayout(eyesRow);

    auto* bodyRow = swatchRow(u"몸 색"_s);
    selection(u"몸 색"_s).set(int(lk.body), lookAnim_);
    // Body colours have no level, so there is no lock, badge or hint in this row and a click
    // always stores the choice.
    for (const PillBody o : allCases(PillBody{})) {
        const QColor c = color(o);
        auto* sw = fixedCanvas(
            30,
            [=, this](QPainter& p, const QRectF& r) {
                const QRectF dot(r.left() + 3, r.top() + 3, 24, 24);
                p.setPen(Qt::NoPen);
                p.setBrush(c);
                p.drawEllipse(dot);
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.18f), 1));
                p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
                if (const double ring = ringOpacity(u"몸 색"_s, int(o)); ring > 0) {
                    p.setOpacity(ring);
                    p.setPen(QPen(Qt::white, 2));
                    // With its pen of 2 the ring covers the outermost 2 units of the 30 canvas,
                    // which leaves a gap of 1 around the 24-wide dot.
                    p.drawEllipse(QRectF(r.left() + 1, r.top() + 1, 28, 28));
                    p.setOpacity(1);
                }
            },
            card);
        sw->setFixedWidth(30);
        sw->setCursor(Qt::PointingHandCursor);
        sw->onClick = [this, o] {
            lookAnim_ = Anim::spring(0.32, 0.85);
            Store::setPillBody(o);
        };
        bodyRow->addWidget(sw);
    }
    bodyRow->addStretch(1);
    sections->addLayout(bodyRow);
    v->addWidget(card);
    return w;
}

// Runs about 30 times a second while the page shows. It writes to the Pointer object shared with
// the figure, which reads it on its next frame, and no rebuild is involved.
void PomiroPage::trackPointer(QPoint global) {
    const QPoint local = mapFromGlobal(global);
    if (!rect().contains(local)) {
        // Outside the page there is no point and so no pointer gaze, and the eyes return to their
        // own idle movement.
        pointer_->point.reset();
        return;
    }
    // Compares with the last point before it is overwritten. An empty optional differs from any
    // point, so entering the page counts as a move.
    const bool moved = pointer_->point != QPointF(local);
    pointer_->point = QPointF(local);
    if (figureBox_)
        pointer_->stage =
            QRectF(QPointF(figureBox_->mapTo(this, QPoint(0, 0))), QSizeF(figureBox_->size()));
    // Like a hover handler: only a moving pointer asks for the face again.
    if (moved && !model_.following()) model_.follow(true);
}

// Clears the point as soon as the pointer leaves, without waiting for the next poll.
void PomiroPage::leaveEvent(QEvent*) { pointer_->point.reset(); }

}  // namespace sv
