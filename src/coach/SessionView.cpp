/*
 * Draws the screen of a session and passes its clicks on as session calls. Each changed signal of
 * the session runs SessionView::sync(), which hands the current values to the fades, the figure,
 * the camera tile, the clock and the overlay, and then repaints the parts whose values differ from
 * those last shown. SessionTexts decides what is said, Overlay stacks those lines with their child
 * widgets, and Cover does the intro and the summary. Positions come from layout(), which runs on
 * every resize and syncs the overlay again. Once the session is destroyed, gone_ stops syncing,
 * layout and painting from reading it.
 */
#include "coach/SessionView.h"

#include "coach/Draw.h"
#include "coach/Framing.h"
#include "coach/RepViews.h"
#include "panel/CameraPreview.h"
#include "ui/Controls.h"
#include "ui/Ink.h"
#include "ui/figure/FigureView.h"
#include "vision/LiveFeed.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace sv::coach {

using namespace Qt::StringLiterals;

namespace T = SessionTexts;
using K = CoachSession::Phase::Kind;

namespace {

// The height of text wrapped to a width; the box of 10000 leaves room for any number of lines that
// fits the screen. Layout and painting both use it, so they have to pass the same font and width,
// or a line is drawn with another height than was kept for it.
double textHeight(const QFont& font, const QString& text, double width, int flags = 0) {
    return QFontMetricsF(font)
        .boundingRect(QRectF(0, 0, width, 10000), flags | Qt::TextWordWrap | Qt::AlignHCenter, text)
        .height();
}

// A still figure of one pose held.
Motion still(const Pose& pose) { return Motion{{Key{pose, 0.01, 10, std::nullopt}}}; }

}  // namespace

// ---- the pause button ----

class SessionView::PauseButton : public QAbstractButton {
public:
    explicit PauseButton(QWidget* parent) : QAbstractButton(parent) {
        // hitButton's radius of 34 is half of this size; the two change together.
        setFixedSize(68, 68);
        setCursor(Qt::PointingHandCursor);
    }
    // The state that the symbol shows now. SessionView::sync() compares it with the session, so
    // the swap starts once per change and not on every tick.
    bool paused = false;
    // The symbol swaps with a cross-fade.
    CrossFade<QString> symbol{QStringLiteral("pause.fill"), [this] { update(); }};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? white(0.8) : QColor(Qt::white));
        p.drawEllipse(QRectF(rect()));
        symbol.paint(p, [this](QPainter& q, const QString& name) {
            drawSymbol(q, name, Qt::black, QRectF(rect()).center(), 24);
        });
    }
    // Only the disc takes clicks. The corners of the square lie about 48 from the centre, well
    // outside the radius of 34.
    bool hitButton(const QPoint& pos) const override {
        return QLineF(QPointF(pos), QRectF(rect()).center()).length() <= 34;
    }
};

// ---- the stage's top layer: labels, cue bubble and the phase overlay ----

class SessionView::Overlay : public QWidget {
public:
    Overlay(SessionView& view, QWidget* parent) : QWidget(parent), view_(view) {
        // The picture of the old overlay is needed only while the fade runs; at its end it is
        // dropped to free its memory.
        in_.onFrame([this] {
            if (!in_.moving()) out_ = QPixmap();
            update();
        });
        roll_.onFrame([this] { update(); });
        // A moving cue repaints just the strip of tags and the bubble, so the figure below the
        // rest of the stage need not be drawn again.
        cue_.onFrame([this] { update(chrome()); });
        // Symbol, text and colour of the status share one small area. The 2 pixels around it take
        // in smoothed edges.
        auto statusFrame = [this] { update(status.toAlignedRect().adjusted(-2, -2, 2, 2)); };
        status_.onFrame(statusFrame);
        statusText_.onFrame(statusFrame);
        statusColor_.onFrame(statusFrame);
    }

    // Names what the child widgets were built for. While it stays the same, sync() updates the
    // widgets it has; when it changes, rebuild() replaces them.
    QString key;
    QPointer<FramingPreview> preview;
    // Children of this widget. Rows are taken out of the list as they are hidden and handed to
    // deleteLater(), so the plain pointers here stay valid.
    std::vector<FramingRow*> rows;
    QPointer<TextButton> button;
    std::vector<QPointer<FigureView>> figures;
    std::vector<QRectF> figureFrames;  // the backdrops behind still figures
    std::vector<double> figureCorners;
    QRectF status;  // the framing status line

    // Clamped, so that a motion running past its target still gives a valid opacity.
    double opacity() const { return std::clamp(in_.value(), 0.0, 1.0); }
    double roll() const { return roll_.progress(); }
    double statusChange() const { return statusText_.progress(); }

    static QString statusText(bool ready, bool side) {
        return ready  ? u"잘 보여요 · 곧 시작해요"_s
               : side ? u"옆으로 앉고 60%를 넘으면 시작해요"_s
                      : u"80%를 넘으면 시작해요"_s;
    }

    // Brings the overlay up to the session: new child widgets if the key changed, then the moving
    // values, then the places, and last a repaint if the drawing differs. SessionView calls it on
    // each sync and after each layout.
    void sync() {
        const CoachSession& s = view_.session_;
        const auto lines = T::overlay(s);
        // Phase, stretch, side and number of lines. A count going from 3 to 2 leaves the key
        // alone, so the number rolls in place; a pause or a warning line changes the number of
        // lines and rebuilds.
        const QString k = QString::number(int(s.phase().kind)) + QLatin1Char('/') +
                          T::figureIdentity(s) + QLatin1Char('/') + QString::number(lines.size());
        // A change of phase moves as the session says; a pause comes and goes at once.
        const Anim anim = !key.isEmpty() && s.phase() != phase_ ? s.phaseAnim() : Anim::none();
        // Stored after the comparison above, which would otherwise never see a change.
        phase_ = s.phase();
        const bool rebuilt = k != key;
        if (rebuilt) rebuild(lines, k, anim);
        for (const auto& l : lines)
            if (l.rolls) roll_.set(l.text, false, anim);
        // Outside the active phase the text is empty, so a cue still showing fades out with the
        // phase.
        cue_.set(s.phase().kind == K::active && s.cue() ? *s.cue() : QString(), Anim::easeOut(0.19));
        // The status symbol swaps with a short cross-fade; a new framing block starts on its own.
        const bool side = s.phase().kind == K::turn;
        const bool ready = T::framingReady(s, side);
        status_.set(ready ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("hourglass"),
                    !rebuilt ? Anim::easeInOut(0.2) : Anim::none());
        // Its text and colour: a sideways body found or lost springs; a level crossing the mark
        // moves as the level does.
        const Anim statusAnim = rebuilt                               ? Anim::none()
                                : side && s.sideSeen() != sideSeen_ ? Anim::spring(0.32, 0.85)
                                                                      : Anim::easeOut(0.19);
        // Kept until here because the choice of motion above compares with the value of the sync
        // before.
        sideSeen_ = s.sideSeen();
        statusText_.set(statusText(ready, side), statusAnim);
        const QColor statusColor = ready ? Theme::green() : white(0.55);
        // Compared with the target, not the value on screen: a sync during the change of colour
        // would otherwise start the motion again.
        if (statusColor != statusColor_.target()) statusColor_.to(statusColor, statusAnim);
        if (button) {
            // Only a slow turn changes the button: it springs to its new words and colour.
            for (const auto& l : lines)
                if (l.kind == OverlayLine::button)
                    button->setLook(l.text, l.color, Anim::spring(0.32, 0.85));
        }
        if (preview) preview->setValue(T::shownRecognition(s));
        syncRows();
        // Runs on every sync, since texts and row heights can change without a rebuild. It also
        // fills the places that look() reads next.
        place(lines);
        // Ten syncs a second, but the drawing changes only now and then: repaint on a change.
        const QString drawn = look();
        if (drawn == look_) return;
        look_ = drawn;
        // Without a phase overlay, before and now, only the tags and the cue bubble change:
        // the figure under the rest of the stage stays as it is.
        const QRegion now = chrome();
        // The old area is added to the new one so that a bubble which got smaller or went away is
        // wiped too. An empty lastBare_ means that a phase overlay was showing, and then the whole
        // widget must be drawn.
        if (!lastBare_.isEmpty() && lines_.empty())
            update(lastBare_ + now);
        else
            update();
        lastBare_ = lines_.empty() ? now : QRegion();
    }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override {
        // look() holds no width, so two sizes could give equal strings. Clearing it makes the next
        // sync repaint, and the empty region makes that repaint cover everything.
        look_.clear();
        lastBare_ = QRegion();
    }

private:
    // Replaces all child widgets in a fixed order: the picture of the old overlay is taken while
    // its parts still exist, the faders go before the widgets they move, and the opacity is set to
    // its start before appear() reads it.
    void rebuild(const std::vector<OverlayLine>& lines, const QString& k, Anim anim) {
        key = k;
        // The overlay that goes fades out from a picture of it; the new one fades in.
        QPixmap going = anim.moves() && !lines_.empty() ? snapshot() : QPixmap();
        fades_.clear();
        fadeIn_ = anim;
        // Hidden at once, deleted later: the button may be inside its own click.
        auto drop = [](QWidget* w) {
            if (!w) return;
            w->hide();
            w->deleteLater();
        };
        for (auto& f : figures) drop(f);
        figures.clear();
        drop(preview);
        preview = nullptr;
        for (FramingRow* r : rows) drop(r);
        rows.clear();
        drop(button);
        button = nullptr;
        CoachSession& s = view_.session_;
        const bool side = s.phase().kind == K::turn;
        for (const auto& l : lines) {
            switch (l.kind) {
                case OverlayLine::figures:
                    // Two still figures, front and side, to show the turn. place() puts the first
                    // on the left of the arrow and the second on the right.
                    figures.push_back(new FigureView(still(Pose::front), Stage::front, {}, false,
                                                     clock().awake(), 30, this));
                    figures.push_back(new FigureView(still(Pose::side), Stage::side, {}, false,
                                                     clock().awake(), 30, this));
                    break;
                case OverlayLine::preview: {
                    const Stretch& c = s.current();
                    // The coming stretch plays in its own motion, with the right side's focus.
                    figures.push_back(new FigureView(c.motion, c.stage, c.focus(Side::right), false,
                                                     clock().awake(), 30, this));
                    break;
                }
                case OverlayLine::framing:
                    // The mark on the preview is the level at which framingReady() turns true for
                    // the same pose.
                    preview = new FramingPreview(view_.feed_, s.recognition(), side ? 0.6 : 0.8,
                                                 side, this);
                    break;
                case OverlayLine::button:
                    button = new TextButton(l.text, l.font, l.color, this);
                    // Keeping side from the time of building is enough: the phase is part of the
                    // key, so another phase gets another button.
                    QObject::connect(button, &QAbstractButton::clicked, this, [this, side] {
                        if (side)
                            view_.session_.skipTurn();
                        else
                            view_.session_.skipFrame();
                    });
                    break;
                // Words, symbols and labels have no widget; paintPhase() draws them.
                default:
                    break;
            }
        }
        // Without a motion the overlay starts at full opacity, and appear() then shows the parts
        // at once.
        in_.jump(anim.moves() ? 0 : 1);
        for (auto& f : figures) appear(f);
        appear(preview);
        appear(button);
        // The first number of a new overlay stands still instead of rolling over from the last
        // overlay's number.
        for (const auto& l : lines)
            if (l.rolls) roll_.set(l.text, false, Anim::none());
        in_.to(1, anim);
        // A null picture if there is no motion or there was nothing to fade, which also drops a
        // picture left from an earlier fade.
        out_ = std::move(going);
    }

    // A part of a new overlay: shown at once, or fading in with the overlay.
    void appear(QWidget* w) {
        if (!w) return;
        // The second test is for rows added after the overlay has finished fading in: they show at
        // once.
        if (!fadeIn_.moves() || in_.value() >= 1) {
            w->show();
            return;
        }
        w->hide();
        // The fader must outlive this call to carry the motion, so it is kept until the next
        // rebuild.
        fades_.push_back(std::make_unique<Fader>(w));
        fades_.back()->setShown(true, fadeIn_);
    }

    // The phase overlay as it shows now, its parts included.
    QPixmap snapshot() {
        const double dpr = devicePixelRatioF();
        // Sized in device pixels to stay sharp: 600 by 400 at a ratio of 2 makes 1200 by 800. With
        // the ratio set on the picture, painting still uses the widget's own coordinates.
        QPixmap pm((QSizeF(size()) * dpr).toSize());
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        paintPhase(p);
        // paintPhase() leaves the child widgets out, so each visible one is rendered at its own
        // place. DrawChildren alone leaves out the window background, which would otherwise fill
        // the corners around them.
        std::vector<QWidget*> parts(figures.begin(), figures.end());
        parts.insert(parts.end(), rows.begin(), rows.end());
        parts.push_back(preview);
        parts.push_back(button);
        for (QWidget* w : parts)
            if (w && w->isVisible()) w->render(&p, w->pos(), QRegion(), QWidget::DrawChildren);
        return pm;
    }

    // Fits the rows to the session's checks, and does nothing outside a framing block. Rows are
    // reused by position, so a row may take over another check, and just the first failing check
    // gets the focus.
    void syncRows() {
        if (!preview) return;
        const auto& checks = view_.session_.checks();
        QString firstFailing;
        for (const auto& c : checks)
            if (!c.ok) {
                firstFailing = c.id;
                break;
            }
        // Surplus rows go from the end, which keeps the rest in step with the checks. Hiding comes
        // first because deletion waits for the event loop.
        while (rows.size() > checks.size()) {
            rows.back()->hide();
            rows.back()->deleteLater();
            rows.pop_back();
        }
        for (size_t i = 0; i < checks.size(); ++i) {
            const bool focus = !checks[i].ok && checks[i].id == firstFailing;
            if (i < rows.size()) {
                rows[i]->set(checks[i], focus);
            } else {
                rows.push_back(new FramingRow(checks[i], focus, this));
                // A row opening or closing moves the rows below it and the status line.
                rows.back()->onHeight = [this] {
                    // place() takes the list by reference and assigns lines_ at its end, so it is
                    // given a copy.
                    const auto lines = lines_;
                    place(lines);
                    update();
                };
                appear(rows.back());
            }
        }
    }

    // The space a line takes in the stack. paintPhase() and place() draw and put things by the
    // same numbers, so a new size has to be changed there too.
    double lineHeight(const OverlayLine& l) const {
        // Leaves 30 on each side, matching the x of 30 at which paintPhase() draws.
        const double textW = width() - 60;
        switch (l.kind) {
            case OverlayLine::words:
                return textHeight(l.font, l.text, textW);
            case OverlayLine::glyph:
                return l.size;
            case OverlayLine::label:
                return std::max(l.size, QFontMetricsF(l.font).height());
            case OverlayLine::figures:
                return 80;
            case OverlayLine::preview:
                return 190;
            case OverlayLine::framing:
                // A gap of 8, then the taller of the preview (226) and the rows with a gap of 6
                // and the status line of 18. Rows of 240 together make 8 + 264 = 272; short rows
                // leave it at 234.
                return 8 + std::max(226.0, rowsHeight() + 6 + 18);
            case OverlayLine::button:
                // The 4 is extra space above the button, which place() adds again when it puts it
                // there. Without a button yet, 20 stands in for its height.
                return 4 + (button ? button->sizeHint().height() : 20);
        }
        return 0;
    }

    // Gaps of 6 lie between the rows, not before the first: three rows of 40 give 132.
    double rowsHeight() const {
        double h = 0;
        for (size_t i = 0; i < rows.size(); ++i) h += rows[i]->heightForWidth(290) + (i ? 6 : 0);
        return h;
    }

    // Stacks the lines with gaps of 10 and centres the stack. Heights of 40, 20 and 100 make 180,
    // so in a height of 500 the tops are 160, 210 and 240. A stack taller than the view runs over
    // both ends by the same amount.
    void place(const std::vector<OverlayLine>& lines) {
        tops_.clear();
        double total = 0;
        for (size_t i = 0; i < lines.size(); ++i) total += lineHeight(lines[i]) + (i ? 10 : 0);
        double y = (height() - total) / 2;
        const double cx = width() / 2.0;
        figureFrames.clear();
        figureCorners.clear();
        size_t fig = 0;
        for (const auto& l : lines) {
            const double h = lineHeight(l);
            // One top for each line, also for those with widgets, so that the index matches lines_
            // when painting.
            tops_.push_back(y);
            if (l.kind == OverlayLine::figures && figures.size() >= fig + 2) {
                // Two boxes of 74 with room for an arrow of 20 and a gap of 12 on either side of
                // it, 192 in all.
                const double rowW = 74 + 12 + 20 + 12 + 74;
                const QRectF a(cx - rowW / 2, y, 74, 80), b(cx + rowW / 2 - 74, y, 74, 80);
                figures[fig]->setGeometry(a.toRect());
                figures[fig + 1]->setGeometry(b.toRect());
                figureFrames = {a, b};
                figureCorners = {14, 14};
                fig += 2;
            } else if (l.kind == OverlayLine::preview && figures.size() > fig) {
                const QRectF a(cx - 95, y, 190, 190);
                figures[fig]->setGeometry(a.toRect());
                figureFrames = {a};
                figureCorners = {26};
                ++fig;
            } else if (l.kind == OverlayLine::framing && preview) {
                // Preview of 300, gap of 20 and rows of 290 are centred as one block of 610; the
                // 320 below is where the rows begin.
                const double x0 = cx - (300 + 20 + 290) / 2.0;
                const double top = y + 8;
                const double blockH = std::max(226.0, rowsHeight() + 6 + 18);
                // Preview and rows are each centred in the block. With rows of 132 in a block of
                // 226, the rows start (226 - 132 - 24) / 2 = 35 below its top.
                preview->move(int(x0), int(top + (blockH - 226) / 2));
                double ry = top + (blockH - rowsHeight() - 6 - 18) / 2;
                for (FramingRow* r : rows) {
                    const int rh = r->heightForWidth(290);
                    r->setGeometry(int(x0 + 320), int(ry), 290, rh);
                    ry += rh + 6;
                }
                // The loop has already added the gap of 6 after the last row, so the status line
                // starts right at ry.
                status = QRectF(x0 + 320 + 4, ry, 286, 18);
            } else if (l.kind == OverlayLine::button && button) {
                const QSize sh = button->sizeHint();
                button->setGeometry(int(cx - sh.width() / 2.0), int(y + 4), sh.width(),
                                    sh.height());
            }
            y += h + 10;
        }
        // Stored together with the new tops, since paintPhase() reads the two lists side by side.
        lines_ = lines;
    }

    // Everything paintEvent draws, as one string: equal strings, equal pictures.
    QString look() const {
        const CoachSession& s = view_.session_;
        QString k = QString::number(int(s.phase().kind)) + QLatin1Char('|') +
                    rawValue(s.current().area) + QLatin1Char('|');
        // The side counts only for a stretch with two sides, as no side tag is drawn for others.
        if (s.current().sides) k += s.side() == Side::right ? u"R|"_s : u"L|"_s;
        if (s.phase().kind == K::active && s.cue()) k += *s.cue();
        k += QLatin1Char('|');
        // The lines' fonts and sizes are left out, because they go with the kind of phase, which
        // is already in the string.
        for (const auto& l : lines_)
            k += QString::number(int(l.kind)) + l.text + l.symbol + l.color.name(QColor::HexArgb) +
                 QLatin1Char('|');
        for (double t : tops_) k += QString::number(t) + QLatin1Char(',');
        for (const QRectF& f : figureFrames)
            k += QString::number(f.x()) + QLatin1Char(',') + QString::number(f.y());
        // The status text is not among the lines, so its state is added here. The values that move
        // by themselves, such as opacity and colour, ask for their own repaints.
        if (!lines_.empty() && !status.isEmpty())
            k += QString::number(status.y()) +
                 (T::framingReady(s, s.phase().kind == K::turn) ? u"ready"_s : u"wait"_s);
        return k;
    }

    // Where the tags and the cue bubble may be: without a phase overlay nothing else is drawn,
    // so the figure's repaints beneath skip this view.
    QRegion chrome() const {
        // The strip of tags: 22 down to them, 19 for their height and 2 to spare.
        QRegion r(0, 0, width(), 22 + 19 + 2);
        const CoachSession& s = view_.session_;
        // Both the cue that goes and the one that comes are counted while they cross. The extra 9
        // below holds the 8 by which a faded bubble sits lower.
        for (const QString& c : {cue_.from(), cue_.current()})
            if (!c.isEmpty()) r += cueBubble(c).adjusted(0, 0, 0, 9).toAlignedRect();
        if (s.phase().kind == K::active && s.cue()) r += cueBubble(*s.cue()).toAlignedRect();
        return r;
    }

    // The bubble is its text plus 22 on each side and 13 above and below, ending 22 above the
    // lower edge. In a view of 800 by 500, a text of 200 by 24 gives a bubble of 244 by 50 at
    // (278, 428).
    QRectF cueBubble(const QString& cue) const {
        const QFont font = Theme::system(19, QFont::DemiBold);
        const double maxW = width() - 44 - 44;
        const QRectF tr = QFontMetricsF(font).boundingRect(
            QRectF(0, 0, maxW, 1000), Qt::TextWordWrap | Qt::AlignHCenter, cue);
        return QRectF(width() / 2.0 - tr.width() / 2 - 22, height() - 22 - tr.height() - 26,
                      tr.width() + 44, tr.height() + 26);
    }

    void paintPhase(QPainter& p);

    SessionView& view_;
    // The lines as last placed, not as last built: sync() still finds the old ones here when it
    // rebuilds, which is how rebuild() knows whether there is an overlay to fade out.
    std::vector<OverlayLine> lines_;
    std::vector<double> tops_;
    // The last look() that was painted or asked for; cleared by a resize.
    QString look_;
    CoachSession::Phase phase_;
    MotionValue<double> in_{1};   // the phase overlay's opacity
    QPixmap out_;                 // the overlay that fades out
    Anim fadeIn_;
    std::vector<std::unique_ptr<Fader>> fades_;
    RollingText roll_;            // the count-down number
    CrossFade<QString> cue_;      // the cue bubble's text, empty for none
    CrossFade<QString> status_{QStringLiteral("hourglass")};  // the framing status symbol
    CrossFade<QString> statusText_;                           // … its text
    MotionValue<QColor> statusColor_{white(0.55)};            // … and its colour
    bool sideSeen_ = false;
    QRegion lastBare_;  // what the tags and the cue covered, while no phase overlay shows
};

void SessionView::Overlay::paintEvent(QPaintEvent* e) {
    // The session is already destroyed then, and everything below reads it.
    if (view_.gone_) return;
    const CoachSession& s = view_.session_;
    // With no phase overlay showing or fading, there is nothing to draw outside the tags and the
    // bubble, so repaints caused by the figure below end here.
    if (lines_.empty() && out_.isNull() && !e->region().intersects(chrome())) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Stretch& cur = s.current();

    // Labels and the cue, over the figure.
    double x = 22 + drawTag(p, QPointF(22, 22), rawValue(cur.area), Theme::coral());
    // The second tag starts 8 after the first, whose width drawTag has returned.
    if (cur.sides)
        drawTag(p, QPointF(x + 8, 22), s.side() == Side::right ? u"오른쪽"_s : u"왼쪽"_s,
                Theme::blue());
    // A new cue rises 8 into place as it fades in; the old one sinks 8 as it fades out.
    auto bubble = [&](const QString& text, double opacity) {
        if (text.isEmpty() || opacity <= 0) return;
        const QFont font = Theme::system(19, QFont::DemiBold);
        // At an opacity of 0.25 the bubble sits 6 lower, at full opacity in its place.
        const QRectF b = cueBubble(text).translated(0, 8 * (1 - opacity));
        p.setOpacity(opacity);
        p.setPen(Qt::NoPen);
        p.setBrush(colorHex(0x191F28, 0.86));
        // Half the height makes the ends round; the limit by the width keeps a narrow, tall bubble
        // from a radius larger than itself.
        const double r = std::min(b.height() / 2, b.width() / 2);
        p.drawRoundedRect(b, r, r);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(b.adjusted(22, 13, -22, -13), Qt::AlignCenter | Qt::TextWordWrap, text);
        // The painter is shared with what follows, so the opacity is put back.
        p.setOpacity(1);
    };
    bubble(cue_.from(), cue_.fromOpacity());
    bubble(cue_.current(), cue_.currentOpacity());

    const double in = std::clamp(in_.value(), 0.0, 1.0);
    // The old overlay loses as much opacity as the new one gains. Its child widgets are in the
    // picture, since the real ones are hidden by now.
    if (!out_.isNull()) {
        p.setOpacity(1 - in);
        p.drawPixmap(0, 0, out_);
    }
    p.setOpacity(in);
    paintPhase(p);
}

// Draws the overlay without its child widgets. The live view and snapshot() share it, so the
// opacity is set by the caller.
void SessionView::Overlay::paintPhase(QPainter& p) {
    if (lines_.empty()) return;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 30, 30);
    p.fillPath(shape, colorHex(0x0E1116, 0.72));
    for (size_t i = 0; i < figureFrames.size(); ++i)
        StageBackground::paint(p, figureFrames[i], figureCorners[i]);
    const double textW = width() - 60;
    for (size_t i = 0; i < lines_.size() && i < tops_.size(); ++i) {
        const OverlayLine& l = lines_[i];
        const double y = tops_[i];
        // There is a single rolling number for the whole overlay, so a phase may have one counting
        // line at most.
        if (l.kind == OverlayLine::words && l.rolls) {
            p.setFont(l.font);
            p.setPen(l.color);
            roll_.paint(p, QRectF(30, y, textW, textHeight(l.font, l.text, textW) + 1),
                        Qt::AlignHCenter);
        } else if (l.kind == OverlayLine::words) {
            p.setFont(l.font);
            p.setPen(l.color);
            p.drawText(QRectF(30, y, textW, textHeight(l.font, l.text, textW) + 1),
                       Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, l.text);
        } else if (l.kind == OverlayLine::glyph) {
            drawSymbol(p, l.symbol, l.color, QPointF(width() / 2.0, y + l.size / 2), l.size);
        } else if (l.kind == OverlayLine::label) {
            // Symbol, gap of 6 and text are centred as one run: a size of 15 and a text of 100
            // make 121.
            const double tw = QFontMetricsF(l.font).horizontalAdvance(l.text);
            const double w = l.size + 6 + tw;
            const double x0 = width() / 2.0 - w / 2;
            const double h = lineHeight(l);
            drawSymbol(p, l.symbol, l.color, QPointF(x0 + l.size / 2, y + h / 2), l.size);
            p.setFont(l.font);
            p.setPen(l.color);
            p.drawText(QRectF(x0 + l.size + 6, y, tw + 2, h), Qt::AlignLeft | Qt::AlignVCenter,
                       l.text);
        } else if (l.kind == OverlayLine::figures) {
            // The line's height is 80, so 40 puts the arrow at the middle of the two figures'
            // boxes.
            drawSymbol(p, QStringLiteral("arrow.turn.up.right"), Theme::coral(),
                       QPointF(width() / 2.0, y + 40), 20);
        } else if (l.kind == OverlayLine::framing && !status.isEmpty()) {
            // One colour value for both symbol and text, so they change together.
            const QColor c = statusColor_.value();
            status_.paint(p, [&](QPainter& q, const QString& symbol) {
                drawSymbol(q, symbol, c, QPointF(status.left() + 7, status.center().y()), 13);
            });
            p.setFont(Theme::system(12.5, QFont::DemiBold));
            p.setPen(c);
            statusText_.paint(p, [&](QPainter& q, const QString& text) {
                q.drawText(status.adjusted(19, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
            });
        }
    }
}

// ---- the camera tile's top layer: the corner label and the goal border ----

class SessionView::TileTop : public QWidget {
public:
    TileTop(SessionView& view, QWidget* parent) : QWidget(parent), view_(view) {
        // This widget covers the whole tile; without the attribute it would take the clicks meant
        // for what lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The green border's strength, 0 … 1.
    MotionValue<double> goal{0, [this] { update(); }};

protected:
    void paintEvent(QPaintEvent*) override {
        if (view_.gone_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Over the camera's picture the tag looks as it does on the window: its faint tint
        // over the window's colour, which any picture would otherwise show through.
        drawTag(p, QPointF(12, 12), u"나"_s, Theme::blue(), Ink::background());
        if (const double g = std::clamp(goal.value(), 0.0, 1.0); g > 0) {
            // A pen of 4 reaches 2 to either side of its path. Moved in by 2 the border stays
            // whole, and its radius of 20 follows the tile's 22.
            p.setPen(QPen(withAlpha(Theme::green(), g), 4));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 20, 20);
        }
    }

private:
    SessionView& view_;
};

// ---- the covers ----

class SessionView::Cover : public QWidget {
public:
    // A child of the view, not of body_, because sync() disables body_ under a cover and would
    // disable the cover's buttons with it.
    Cover(SessionView& view, bool summary) : QWidget(&view), view_(view), summary_(summary) {
        PillButton::Style style{Qt::white, Qt::black, 50};
        main = new PillButton(summary ? u"완료"_s : u"시작"_s, style, this);
        main->setFixedSize(220, 50);
        CoachSession& s = view.session_;
        if (summary) {
            QObject::connect(main, &QAbstractButton::clicked, this, [&s] { s.close(); });
        } else {
            QObject::connect(main, &QAbstractButton::clicked, this, [&s] { s.begin(); });
            leave =
                new TextButton(u"돌아가기"_s, Theme::system(13, QFont::Medium), white(0.6), this);
            QObject::connect(leave, &QAbstractButton::clicked, this, [&s] { s.close(); });
            // One figure for each stretch, in the session's order. spots() and paintEvent() rely
            // on the same index for the frames and the names.
            for (const Stretch& st : s.items())
                figures.push_back(new FigureView(st.motion, st.stage, st.focus(Side::right), false,
                                                 clock().awake(), 30, this));
        }
    }

    PillButton* main = nullptr;
    // Stays null on the summary, which has one button alone.
    TextButton* leave = nullptr;
    std::vector<FigureView*> figures;

    void place();

protected:
    void resizeEvent(QResizeEvent*) override {
        place();
        update();
    }
    void showEvent(QShowEvent*) override { place(); }
    void paintEvent(QPaintEvent*) override;

private:
    struct Spots {
        QRectF badge;         // summary: the ring badge
        double count = 0;     // intro: the count line's top
        double title = 0;     // the title's top
        double tiles = 0;     // summary: the tiles' top
        std::vector<QRectF> frames;  // intro: the figures' backdrops
        QRectF advice;
        QPoint main;
        QRect leave;
    };
    static inline const QString kAdvice =
        QString::fromUtf8("캐릭터를 거울처럼 따라 하세요. 붉게 빛나는 곳이 늘어나는 부위예요.\n"
                          "아프면 바로 멈추고, 숨은 편하게 쉬어요.");
    Spots spots() const;

    SessionView& view_;
    bool summary_;
};

// Where the cover's parts go; the same for painting and for placing the child widgets, which
// are moved only outside paint events.
SessionView::Cover::Spots SessionView::Cover::spots() const {
    const CoachSession& s = view_.session_;
    Spots o;
    const double cx = width() / 2.0;
    const double w = width() - 80;
    if (summary_) {
        // These fonts and the ones in paintEvent() have to match, since the heights kept here are
        // measured with them.
        const QFont vf = Theme::rounded(24), tf = Theme::system(12);
        const double tileH = QFontMetricsF(vf).height() + 4 + QFontMetricsF(tf).height();
        const double titleH = textHeight(Theme::rounded(36), u"잘했어요!"_s, w);
        const double total = 150 + 16 + titleH + 16 + tileH + 16 + 8 + 50;
        double y = (height() - total) / 2;
        o.badge = QRectF(cx - 75, y, 150, 150);
        y += 150 + 16;
        o.title = y;
        y += titleH + 16;
        o.tiles = y;
        y += tileH + 16 + 8;
        // The button is 220 wide, so 110 left of the centre puts it in the middle.
        o.main = QPoint(int(cx - 110), int(y));
        return o;
    }
    const QFont countF = Theme::system(14, QFont::DemiBold), titleF = Theme::rounded(34);
    const QFont nameF = Theme::system(12.5, QFont::DemiBold), adviceF = Theme::system(13);
    const double nameH = QFontMetricsF(nameF).height();
    const double adviceH = textHeight(adviceF, kAdvice, w) + 3;
    const double leaveH = leave->sizeHint().height();
    const double countH = textHeight(countF, T::introCount(s), w);
    const double titleH = textHeight(titleF, T::introTitle(s), w);
    const double total =
        countH + 18 + titleH + 18 + 120 + 8 + nameH + 18 + adviceH + 18 + 6 + 50 + 18 + leaveH;
    // At least 40 from the top: in a height of 500 a content of 480 would start at 10 but starts
    // at 40, so the heading keeps its space and the lower end gives way.
    double y = std::max(40.0, (height() - total) / 2);
    o.count = y;
    y += countH + 18;
    o.title = y;
    y += titleH + 18;
    // Figures of 120 with gaps of 14: three take 388. The step of 134 below is one figure and one
    // gap.
    const double rowW = 120.0 * double(figures.size()) + 14.0 * double(figures.size() - 1);
    double x = cx - rowW / 2;
    for (size_t i = 0; i < figures.size(); ++i) {
        o.frames.push_back(QRectF(x, y, 120, 120));
        x += 134;
    }
    y += 120 + 8 + nameH + 18;
    o.advice = QRectF(40, y, w, adviceH);
    y += adviceH + 18 + 6;
    o.main = QPoint(int(cx - 110), int(y));
    y += 50 + 18;
    o.leave = QRect(int(cx - leave->sizeHint().width() / 2.0), int(y), leave->sizeHint().width(),
                    int(leaveH));
    return o;
}

void SessionView::Cover::place() {
    const Spots o = spots();
    main->move(o.main);
    if (leave) leave->setGeometry(o.leave);
    // The summary has neither figures nor frames, so the loop does nothing there.
    for (size_t i = 0; i < figures.size() && i < o.frames.size(); ++i)
        figures[i]->setGeometry(o.frames[i].toRect());
}

void SessionView::Cover::paintEvent(QPaintEvent*) {
    if (view_.gone_) return;
    const CoachSession& s = view_.session_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), colorHex(0x0E1116, summary_ ? 0.92 : 0.9));
    const double cx = width() / 2.0;
    // Measures with the width that spots() used, so the text breaks into the same lines that room
    // was kept for.
    auto text = [&](const QString& t, const QFont& f, const QColor& c, double y, double w) {
        const double h = textHeight(f, t, w);
        p.setFont(f);
        p.setPen(c);
        p.drawText(QRectF(cx - w / 2, y, w, h + 1),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, t);
        return h;
    };
    const double w = width() - 80;
    const Spots o = spots();
    if (summary_) {
        const auto tiles = T::summaryTiles(s);
        const QFont vf = Theme::rounded(24), tf = Theme::system(12);
        RingView::paintRing(p, o.badge, 1, 14,
                            {Theme::coral(), Theme::pink(), QColor::fromRgbF(0.55f, 0.3f, 0.95f)},
                            Qt::transparent);
        drawSymbol(p, QStringLiteral("checkmark"), Qt::white, o.badge.center(), 54);
        text(u"잘했어요!"_s, Theme::rounded(36), Qt::white, o.title, w);
        const double y = o.tiles;
        std::vector<double> widths;
        double rowW = 0;
        for (const auto& [value, title] : tiles) {
            // A column is as wide as the wider of its value and its title, and both are centred in
            // it.
            widths.push_back(std::max(QFontMetricsF(vf).horizontalAdvance(value),
                                      QFontMetricsF(tf).horizontalAdvance(title)));
            rowW += widths.back();
        }
        // Gaps of 26 between the columns: widths of 60, 90 and 70 make 220 + 52 = 272.
        // summaryTiles() gives at least two tiles, so the subtraction cannot go below zero.
        rowW += 26.0 * double(tiles.size() - 1);
        double x = cx - rowW / 2;
        for (size_t i = 0; i < tiles.size(); ++i) {
            p.setFont(vf);
            p.setPen(Qt::white);
            p.drawText(QRectF(x, y, widths[i], QFontMetricsF(vf).height()), Qt::AlignCenter,
                       tiles[i].first);
            p.setFont(tf);
            p.setPen(white(0.55));
            p.drawText(QRectF(x, y + QFontMetricsF(vf).height() + 4, widths[i],
                              QFontMetricsF(tf).height()),
                       Qt::AlignCenter, tiles[i].second);
            x += widths[i] + 26;
        }
        return;
    }
    const QFont countF = Theme::system(14, QFont::DemiBold), titleF = Theme::rounded(34);
    const QFont nameF = Theme::system(12.5, QFont::DemiBold), adviceF = Theme::system(13);
    const double nameH = QFontMetricsF(nameF).height();
    text(T::introCount(s), countF, white(0.6), o.count, w);
    text(T::introTitle(s), titleF, Qt::white, o.title, w);
    for (size_t i = 0; i < o.frames.size(); ++i) {
        const QRectF& frame = o.frames[i];
        StageBackground::paint(p, frame, 22);
        p.setFont(nameF);
        p.setPen(Qt::white);
        // The name starts 8 below the figure's 120. It may be 7 wider than the figure on each
        // side, half the gap, so neighbours touch but do not overlap. The index fits as long as
        // the session keeps the stretches it had when the cover was built.
        p.drawText(QRectF(frame.x() - 7, frame.y() + 128, 134, nameH),
                   Qt::AlignHCenter | Qt::AlignTop, s.items()[i].name);
    }
    p.setFont(adviceF);
    p.setPen(white(0.6));
    p.drawText(o.advice, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, kAdvice);
}

// ---- the view ----

SessionView::SessionView(CoachSession& session, LiveFeed& feed, QWidget* parent)
    : QWidget(parent), session_(session), feed_(feed) {
    // Qt no longer clears the background first, so paintEvent() has to cover every pixel asked
    // for; the backdrop does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Holds everything but the covers, so one call can switch off all controls beneath them.
    body_ = new QWidget(this);
    close_ = new CircleIconButton(
        QStringLiteral("xmark"), [this] { session_.close(); }, 34, Qt::white, white(0.1), body_);
    // The tile's parts overlap, and later children lie on top: picture, gauge, label and border,
    // burst, then the strip of repetitions.
    tileHost_ = new QWidget(body_);
    camera_ = new CameraPreview(feed.capture(), tileHost_);
    gauge_ = new RecognitionGauge(0, QString(), tileHost_);
    tileTop_ = new TileTop(*this, tileHost_);
    burst_ = new RepBurst(session.repAt(), tileHost_);
    repBar_ = new RepBar(session, tileHost_);
    back_ = new CircleIconButton(
        QStringLiteral("backward.fill"), [this] { session_.previous(); }, 48, Qt::white, white(0.1),
        body_);
    pause_ = new PauseButton(body_);
    connect(pause_, &QAbstractButton::clicked, this, [this] { session_.togglePause(); });
    skip_ = new CircleIconButton(
        QStringLiteral("forward.fill"), [this] { session_.skip(); }, 48, Qt::white, white(0.1),
        body_);
    overlay_ = new Overlay(*this, body_);
    intro_ = new Cover(*this, false);
    summary_ = new Cover(*this, true);
    intro_->setVisible(session_.phase().kind == K::intro);
    summary_->setVisible(session_.phase().kind == K::done);
    introFade_ = std::make_unique<Fader>(intro_);
    summaryFade_ = std::make_unique<Fader>(summary_);
    cameraFade_ = std::make_unique<Fader>(camera_);
    gaugeFade_ = std::make_unique<Fader>(gauge_);
    // The repetition strip rises from the tile's bottom edge as it fades in.
    barFade_ = std::make_unique<Fader>(repBar_, QPoint(0, repBar_->sizeHint().height() + 10));
    // While the figure plays, the window repaints at its rate anyway: the camera picture, the
    // clock and the view's other parts join those repaints rather than adding their own.
    joins_ = new JoinedRepaints(this);
    camera_->setRepaint([this] { joins_->update(camera_); });
    auto clockFrame = [this] { joins_->update(this, clockRect()); };
    // Ring and seconds lie in the same area, so either one moving repaints the same rectangle.
    ring_.onFrame(clockFrame);
    seconds_.onFrame(clockFrame);
    connect(&session_, &CoachSession::changed, this, [this] { sync(); });
    // The panel drops the session and this view on its next turn, in either order: a view
    // whose session went first shows and reads nothing more.
    connect(&session_, &QObject::destroyed, this, [this] {
        // Set before hide(), whose event already runs joinFigure(). By the time this signal comes,
        // the CoachSession part of the object has been destroyed, so session_ must not be read
        // here.
        gone_ = true;
        hide();
    });
    // The first look. It comes last because it uses every widget, fader and motion made above.
    sync();
}

SessionView::~SessionView() = default;

QWidget* SessionView::introCover() const { return intro_; }
QWidget* SessionView::summaryCover() const { return summary_; }
QWidget* SessionView::overlay() const { return overlay_; }
QWidget* SessionView::cameraTileTop() const { return tileTop_; }
QAbstractButton* SessionView::closeButton() const { return close_; }
QAbstractButton* SessionView::backButton() const { return back_; }
QAbstractButton* SessionView::pauseButton() const { return pause_; }
QAbstractButton* SessionView::skipButton() const { return skip_; }
// Null while the overlay has no button; the button is also replaced on each rebuild, so the
// pointer is not one to keep.
QAbstractButton* SessionView::overlayButton() const { return overlay_->button; }
QAbstractButton* SessionView::startButton() const { return intro_->main; }
QAbstractButton* SessionView::leaveButton() const { return intro_->leave; }
QAbstractButton* SessionView::doneButton() const { return summary_->main; }
std::vector<FramingRow*> SessionView::framingRows() const { return overlay_->rows; }
double SessionView::coverOpacity(bool summary) const {
    return (summary ? summaryFade_ : introFade_)->opacity();
}
double SessionView::overlayOpacity() const { return overlay_->opacity(); }
double SessionView::countRoll() const { return overlay_->roll(); }
double SessionView::pauseSwap() const { return pause_->symbol.progress(); }
double SessionView::statusChange() const { return overlay_->statusChange(); }
double SessionView::buttonChange() const {
    // Without a button there is no change under way, which counts as finished.
    return overlay_->button ? overlay_->button->lookChange() : 1;
}
double SessionView::ringProgress() const { return ring_.value(); }
double SessionView::clockRoll() const { return seconds_.progress(); }
double SessionView::cameraOpacity() const { return cameraFade_->opacity(); }

// Makes a new figure when the stretch or its side changes and keeps the current one otherwise.
// After it has run there is always a figure, which sync() relies on.
void SessionView::rebuildFigure() {
    const QString id = T::figureIdentity(session_);
    if (figure_ && id == figureId_) return;
    if (figure_) {
        // Hidden at once so that two figures never show together; the deletion waits for the event
        // loop.
        figure_->hide();
        figure_->deleteLater();
    }
    const Stretch& s = session_.current();
    figureId_ = id;
    figure_ = new FigureView(s.motionFor(session_.side()), s.stage, s.focus(session_.side()), false,
                             session_.motionStart(), kFigureFps, body_);
    // Keeps the figure below the tags, whose strip is 43 high, and above the cue. A stage of 600
    // by 500 leaves it 520 by 368. layout() uses the same margins.
    figure_->setGeometry(stage_.adjusted(40, 46, -40, -86).toRect());
    figure_->show();
    // A new child lies above its older siblings, so the overlay has to be brought back over it.
    overlay_->raise();
}

void SessionView::joinFigure() {
    // Repaints can join the figure's only while it plays on screen; otherwise there are no frames
    // of its own to go along with.
    joins_->setJoining(!gone_ && figure_ && figure_->playing() && figure_->isVisible());
}

void SessionView::sync() {
    if (gone_) return;
    const K kind = session_.phase().kind;
    const bool intro = kind == K::intro, done = kind == K::done;
    // A phase change moves as the session says; the rest follows the session at once on the
    // first look.
    const Anim anim =
        synced_ && session_.phase() != shownPhase_ ? session_.phaseAnim() : Anim::none();
    const Anim seenAnim = synced_ ? Anim::easeInOut(0.23) : Anim::none();
    // Stored after the comparison, so that the next sync sees a phase change once.
    shownPhase_ = session_.phase();
    introFade_->setShown(intro, anim);
    summaryFade_->setShown(done, anim);
    // Controls under a cover take neither clicks nor keyboard focus.
    body_->setEnabled(!intro && !done);
    // The cover now fading in goes on top, above the one that may still be fading out.
    if (intro) intro_->raise();
    if (done) summary_->raise();

    // Comes first among the figure's steps: start and play state must reach the new figure, not
    // the one just dropped.
    rebuildFigure();
    const bool playing = kind == K::active && !session_.paused();
    figure_->setStart(session_.motionStart());
    figure_->setPlaying(playing);
    // After setPlaying(), since it asks the figure whether it plays.
    joinFigure();
    if (pause_->paused != session_.paused()) {
        pause_->paused = session_.paused();
        pause_->symbol.set(pause_->paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"),
                           synced_ ? Anim::easeInOut(0.2) : Anim::none());
    }

    const T::Tile tile = T::tile(session_);
    // For the placeholder both fade out, and the tile's backdrop with the text from paintAbout()
    // shows instead.
    cameraFade_->setShown(tile == T::Tile::camera, seenAnim);
    gaugeFade_->setShown(tile == T::Tile::gauge, seenAnim);
    gauge_->set(T::shownRecognition(session_), T::gaugeHint(session_));
    const bool follow = T::showsFollow(session_);
    burst_->setVisible(follow);
    // With a change of phase the strip moves as the phase does, otherwise with the tile's shorter
    // fade.
    barFade_->setShown(follow, anim.moves() ? anim : seenAnim);
    burst_->setAt(session_.repAt());
    repBar_->refresh();
    const bool goal = T::goalReached(session_);
    // Only a change starts the border's motion; restarting it on every tick would keep it from
    // coming to rest.
    if (goal != tileGoal_) {
        tileGoal_ = goal;
        tileTop_->goal.to(goal ? 1 : 0, synced_ ? Anim::easeInOut(0.19) : Anim::none());
    }
    // The clock's seconds roll on every change, always as counting down (also when a new
    // stretch shows a larger number): with the phase's motion when the phase changed,
    // otherwise with the standard one.
    const int secs = T::clockNumber(session_);
    if (QString::number(secs) != seconds_.text()) {
        seconds_.set(QString::number(secs), false,
                     !synced_ ? Anim::none() : anim.moves() ? anim : Anim::standard());
    }
    overlay_->sync();
    repaintChanged();
    // Set last: until now every step above took this as the first look and left out its motion.
    synced_ = true;
}

// The parts of the view's own drawing, each repainted only when what it shows changed: the
// session ticks ten times a second, mostly moving the clock ring alone.
void SessionView::repaintChanged() {
    std::vector<double> progress;
    for (size_t i = 0; i < session_.items().size(); ++i) progress.push_back(session_.progress(int(i)));
    if (progress != shownProgress_) {
        shownProgress_ = progress;
        joins_->update(this, progressRect());
    }
    const Stretch& cur = session_.current();
    const Stretch* nxt = session_.next();
    // The tile's kind is part of the text because paintAbout() also draws the placeholder.
    const QString about = cur.name + QLatin1Char('\n') + cur.benefit + QLatin1Char('\n') +
                          QString::number(int(T::tile(session_)));
    if (about != shownAbout_) {
        shownAbout_ = about;
        joins_->update(this, aboutRect());
    }
    const QString clock = QString::number(T::ringProgress(session_)) + QLatin1Char('\n') +
                          QString::number(T::clockNumber(session_)) + QLatin1Char('\n') +
                          T::position(session_) + QLatin1Char('\n') +
                          (nxt ? nxt->name : QString());
    if (clock != shownClock_) {
        shownClock_ = clock;
        // The ring alone follows the clock over 0.07 s.
        ring_.to(T::ringProgress(session_), synced_ ? Anim::linear(0.07) : Anim::none());
        // Needed beside the ring's own frames: position and next name can change while the ring
        // keeps its value.
        joins_->update(this, clockRect());
    }
}

QRect SessionView::aboutRect() const {
    // The tile's placeholder, the name and the benefit, which may reach this far down.
    const double nameH = textHeight(Theme::rounded(30), session_.current().name, panel_.width());
    // The same 16, name, 16 and 200 that paintAbout() goes down by; a change there has to be made
    // here too.
    return QRectF(panel_.left(), tile_.top(), panel_.width(),
                  tile_.height() + 16 + nameH + 16 + 200)
        .toAlignedRect();
}

QRect SessionView::progressRect() const {
    // The bars end short of the close button, which their repaints then leave alone.
    const double barsRight = 26 + (width() - 52 - 34 - 12 - 6);
    // The bars run from 28.5 to 33.5 in height, inside the 27 to 35 covered here. They end 78
    // before the right edge, while the close button begins at 60.
    return QRect(0, 14 + 17 - 4, int(std::ceil(barsRight)) + 2, 8);
}

QRect SessionView::clockRect() const {
    // Counted up from the bottom: controls of 68, a gap of 16 and the ring of 112. paintClock()
    // computes the same value for the ring itself.
    const double ringY = panel_.bottom() - 68 - 16 - 112;
    return QRectF(panel_.left(), ringY, panel_.width(), 112).toAlignedRect().adjusted(-2, -2, 2, 2);
}

// Whether the figure is visible depends on the view being shown, so joining is decided again here
// and on hiding.
void SessionView::showEvent(QShowEvent*) { joinFigure(); }

void SessionView::hideEvent(QHideEvent*) { joinFigure(); }

void SessionView::resizeEvent(QResizeEvent*) { layout(); }

// Places everything for the current size. The panel has a fixed width of 320 at the right, the
// stage takes the rest, and paintEvent() and the rectangles for repaints read the results.
void SessionView::layout() {
    if (gone_) return;
    const double W = width(), H = height();
    body_->setGeometry(rect());
    intro_->setGeometry(rect());
    summary_->setGeometry(rect());
    close_->setGeometry(int(W - 26 - 34), 14, 34, 34);
    const double top = 14 + 34 + 18, bottom = H - 24;
    panel_ = QRectF(W - 26 - 320, top, 320, std::max(0.0, bottom - top));
    // Ends 22 before the panel: at a width of 1200 the panel starts at 854 and the stage runs from
    // 26 to 832. Too small a window gives 0 rather than a negative width.
    stage_ = QRectF(26, top, std::max(0.0, panel_.left() - 22 - 26), panel_.height());
    overlay_->setGeometry(stage_.toRect());
    if (figure_) figure_->setGeometry(stage_.adjusted(40, 46, -40, -86).toRect());
    tile_ = QRectF(panel_.left(), panel_.top(), 320, 240);
    // The mask depends on the tile's size alone, so it is made on the first layout and when the
    // tile's rectangle changes.
    if (tileHost_->geometry() != tile_.toRect() || tileHost_->mask().isEmpty()) {
        tileHost_->setGeometry(tile_.toRect());
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, tile_.width(), tile_.height()), 22, 22);
        // The tile's children are square; the mask on their parent cuts them all to the rounded
        // shape.
        tileHost_->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    }
    camera_->setGeometry(0, 0, 320, 240);
    gauge_->setGeometry(0, 0, 320, 240);
    tileTop_->setGeometry(0, 0, 320, 240);
    burst_->setGeometry(0, 0, 320, 240);
    const int barH = repBar_->sizeHint().height();
    repBar_->resize(300, barH);
    // The fader shifts the strip while it fades, so it is told the resting place instead of the
    // strip being moved directly.
    barFade_->setHome(QPoint(10, 240 - 10 - barH));
    const double rowY = panel_.bottom() - 68;
    // Three buttons with gaps of 16 make 196. The offsets below follow from it: 64 is 48 + 16 and
    // 84 is 68 + 16, and the 10 centres the small buttons on the large one.
    const double rowW = 48 + 16 + 68 + 16 + 48;
    const double x0 = panel_.center().x() - rowW / 2;
    back_->setGeometry(int(x0), int(rowY + 10), 48, 48);
    pause_->move(int(x0 + 64), int(rowY));
    skip_->setGeometry(int(x0 + 64 + 84), int(rowY + 10), 48, 48);
    // It shows stage and tile at their old places, so it is drawn afresh at the next paint.
    backdrop_ = QPixmap();
    // After the overlay has its new size: its resize cleared what it remembered, so this places
    // the lines again and repaints them all.
    overlay_->sync();
    update();
}

// The still layers under everything: the window's dark, the stage and the camera tile's
// backdrop. Drawn once per size; every repaint beneath the figure and the camera copies it.
void SessionView::paintBackdrop(QPainter& to, const QRect& area) {
    const double dpr = devicePixelRatioF();
    // The pixel ratio is checked as well, as it can change without a resize when the window moves
    // to another screen.
    if (backdrop_.isNull() || backdrop_.devicePixelRatio() != dpr ||
        backdrop_.size() != (QSizeF(size()) * dpr).toSize()) {
        backdrop_ = QPixmap((QSizeF(size()) * dpr).toSize());
        backdrop_.setDevicePixelRatio(dpr);
        backdrop_.fill(colorHex(0x0E1116));
        QPainter p(&backdrop_);
        p.setRenderHint(QPainter::Antialiasing);
        paintStage(p);
        StageBackground::paint(p, tile_, 22);
    }
    // The source is given in the picture's own pixels: at a ratio of 2, an area of 100 by 50 at
    // (10, 20) is read as 200 by 100 from (20, 40).
    to.drawPixmap(area, backdrop_, QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr));
}

void SessionView::paintEvent(QPaintEvent* e) {
    if (gone_) return;
    QPainter p(this);
    // Copies the backdrop only where a repaint was asked for. The painter is clipped to the same
    // region, so translucent parts drawn next never land twice on old pixels.
    for (const QRect& r : e->region()) paintBackdrop(p, r);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect dirty = e->rect();
    if (dirty.intersects(progressRect())) paintProgress(p);
    if (dirty.intersects(panel_.toAlignedRect())) paintPanel(p, dirty);
}

void SessionView::paintProgress(QPainter& p) {
    // Progress bars, one per stretch.
    const size_t n = session_.items().size();
    const double barsW = width() - 52 - 34 - 12 - 6;
    // What is left after gaps of 6, shared evenly: at a width of 1000 there are 896, and four bars
    // get (896 - 18) / 4 = 219.5 each.
    const double each = (barsW - 6.0 * double(n - 1)) / double(n);
    for (size_t i = 0; i < n; ++i) {
        const QRectF bar(26 + double(i) * (each + 6), 14 + 17 - 2.5, each, 5);
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.14));
        p.drawRoundedRect(bar, 2.5, 2.5);
        const double f = session_.progress(int(i));
        // Nothing is drawn for a stretch not begun, as a rounded bar without width has no shape to
        // fill.
        if (f > 0) {
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * f, 5), 2.5, 2.5);
        }
    }
}

void SessionView::paintStage(QPainter& p) { StageBackground::paint(p, stage_, 30); }

void SessionView::paintPanel(QPainter& p, const QRect& dirty) {
    const CoachSession& s = session_;
    const Stretch& cur = s.current();
    // The name's height is measured at the panel's width, just as aboutRect() does it, so the text
    // stays within the area that gets repainted.
    if (dirty.intersects(aboutRect()))
        paintAbout(p, textHeight(Theme::rounded(30), cur.name, panel_.width()));
    if (dirty.intersects(clockRect())) paintClock(p);
}

void SessionView::paintAbout(QPainter& p, double nameH) {
    const CoachSession& s = session_;
    const Stretch& cur = s.current();
    // Without a camera, the placeholder on the tile's backdrop.
    if (T::tile(s) == T::Tile::placeholder) {
        const QColor c = colorHex(0x8B95A1);
        const QString text = u"카메라가 켜지면\n내 모습을 보며 따라 할 수 있어요"_s;
        const QFont f = Theme::system(12);
        const double th = textHeight(f, text, tile_.width());
        // Symbol of 26, gap of 6 and text are centred on the tile as one block. The 13 below is
        // half the symbol, the 32 is symbol and gap.
        const double top = tile_.center().y() - (26 + 6 + th) / 2;
        drawSymbol(p, QStringLiteral("web.camera.fill"), c, QPointF(tile_.center().x(), top + 13),
                   26);
        p.setFont(f);
        p.setPen(c);
        p.drawText(QRectF(tile_.left(), top + 32, tile_.width(), th + 1),
                   Qt::AlignHCenter | Qt::AlignTop, text);
    }
    double y = tile_.bottom() + 16;
    const double w = panel_.width();
    p.setFont(Theme::rounded(30));
    p.setPen(Qt::white);
    p.drawText(QRectF(panel_.left(), y, w, nameH + 1),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, cur.name);
    y += nameH + 16;
    p.setFont(Theme::system(13.5));
    p.setPen(white(0.6));
    // The benefit gets 200 at most, the same that aboutRect() allows for.
    p.drawText(QRectF(panel_.left(), y, w, 200), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               cur.benefit);
}

void SessionView::paintClock(QPainter& p) {
    const CoachSession& s = session_;
    // The clock row above the control row.
    const double ringY = panel_.bottom() - 68 - 16 - 112;
    const QRectF ring(panel_.left(), ringY, 112, 112);
    // All but the rolling seconds is kept as a picture until the ring or the texts change: the
    // seconds roll over most of every second, the ring moves on ticks only.
    const Stretch* nxt = s.next();
    // With 17 digits two different doubles never give the same text, so the smallest step of the
    // ring draws the picture anew. The seconds are left out on purpose, since they are painted
    // over the picture.
    const QString key = QString::number(ring_.value(), 'g', 17) + QLatin1Char('\n') +
                        T::position(s) + QLatin1Char('\n') + (nxt ? nxt->name : QString());
    const QRect area = clockRect();
    const double dpr = devicePixelRatioF();
    if (key != clockKey_ || clockLayer_.devicePixelRatio() != dpr ||
        clockLayer_.size() != (QSizeF(area.size()) * dpr).toSize()) {
        clockKey_ = key;
        clockLayer_ = QImage((QSizeF(area.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        clockLayer_.setDevicePixelRatio(dpr);
        clockLayer_.fill(Qt::transparent);
        QPainter q(&clockLayer_);
        q.setRenderHint(QPainter::Antialiasing);
        // Moves the view's coordinates onto the picture, so paintClockStill() can use the same
        // positions as the rest of the view.
        q.translate(-area.topLeft());
        paintClockStill(q, ring);
    }
    p.drawImage(area.topLeft(), clockLayer_);
    const QFont numF = Theme::rounded(36), secF = Theme::system(11, QFont::DemiBold);
    const double numH = QFontMetricsF(numF).height(), secH = QFontMetricsF(secF).height();
    // Number and unit are centred in the ring as one block. paintClockStill() computes the same
    // top for the unit, and the two must agree or the number and its unit drift apart.
    const double nTop = ring.center().y() - (numH + secH) / 2;
    p.setFont(numF);
    p.setPen(Qt::white);
    seconds_.paint(p, QRectF(ring.left(), nTop, 112, numH), Qt::AlignHCenter);
}

// Draws into the kept picture, not onto the view. Whatever it reads has to be in paintClock()'s
// key, or a change would not show.
void SessionView::paintClockStill(QPainter& p, const QRectF& ring) {
    const CoachSession& s = session_;
    RingView::paintRing(p, ring, ring_.value(), 10, {Theme::coral(), Theme::pink()},
                        white(0.1));
    const QFont numF = Theme::rounded(36), secF = Theme::system(11, QFont::DemiBold);
    const double numH = QFontMetricsF(numF).height(), secH = QFontMetricsF(secF).height();
    const double nTop = ring.center().y() - (numH + secH) / 2;
    p.setFont(secF);
    p.setPen(white(0.55));
    p.drawText(QRectF(ring.left(), nTop + numH, 112, secH), Qt::AlignCenter, u"초"_s);

    // To the right of the ring the panel's 320 leaves 320 - 112 - 18 = 190 for the texts.
    const double tx = ring.right() + 18, tw = panel_.right() - tx;
    const QFont posF = Theme::system(13, QFont::DemiBold), nextF = Theme::system(12),
                nameF = Theme::system(15, QFont::DemiBold);
    const Stretch* nxt = s.next();
    // On the last stretch the small heading is missing, so the column is shorter and is still
    // centred beside the ring.
    const double colH = QFontMetricsF(posF).height() + 6 +
                        (nxt ? QFontMetricsF(nextF).height() + 6 : 0) +
                        QFontMetricsF(nameF).height();
    double ty = ring.center().y() - colH / 2;
    p.setFont(posF);
    p.setPen(white(0.55));
    p.drawText(QRectF(tx, ty, tw, QFontMetricsF(posF).height()), Qt::AlignLeft | Qt::AlignVCenter,
               T::position(s));
    ty += QFontMetricsF(posF).height() + 6;
    if (nxt) {
        p.setFont(nextF);
        p.drawText(QRectF(tx, ty, tw, QFontMetricsF(nextF).height()),
                   Qt::AlignLeft | Qt::AlignVCenter, u"다음"_s);
        ty += QFontMetricsF(nextF).height() + 6;
    }
    p.setFont(nameF);
    p.setPen(Qt::white);
    // A name too long for the column ends in an ellipsis instead of running out of the panel. With
    // no next stretch, the words for the last one take its place.
    p.drawText(
        QRectF(tx, ty, tw, QFontMetricsF(nameF).height()), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(nameF).elidedText(nxt ? nxt->name : u"마지막 동작"_s, Qt::ElideRight, tw));
}

}  // namespace sv::coach
