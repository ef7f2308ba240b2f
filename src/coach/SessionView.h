#pragma once
// The full-window view of a running routine: the progress row, the stage with the
// demonstrator figure and the phase overlays, the control panel with the camera tile and the
// clock, and the introduction and summary covers. It decides nothing: it draws the session and
// each button calls one of the session's controls.
#include "coach/CoachSession.h"
#include "ui/Motion.h"
#include "ui/figure/FigureView.h"

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace sv {
class CameraPreview;
class CircleIconButton;
class LiveFeed;
class PillButton;
}  // namespace sv

namespace sv::coach {

class Fader;
class FramingPreview;
class FramingRow;
class RecognitionGauge;
class RepBar;
class RepBurst;
class TextButton;

// One line of a phase overlay, top to bottom.
struct OverlayLine {
    enum Kind { words, glyph, label, figures, preview, framing, button };
    Kind kind = words;
    QString text;  // the text, or the button's label
    QFont font;
    QColor color;
    QString symbol;   // symbol and label lines
    double size = 0;  // symbol size
    bool rolls = false;  // a count-down number whose digits roll
};

namespace SessionTexts {
// The overlay over the stage for the session's phase; empty when none shows.
std::vector<OverlayLine> overlay(const CoachSession& s);
// The whole seconds in the clock ring, never below 0, rounded up.
int clockNumber(const CoachSession& s);
int clockNumber(bool active, double remaining, double duration);
double ringProgress(const CoachSession& s);
QString position(const CoachSession& s);
QString introCount(const CoachSession& s);
QString introCount(size_t count, int totalSeconds);
QString introTitle(const CoachSession& s);
// (value, title) of each summary tile.
std::vector<std::pair<QString, QString>> summaryTiles(const CoachSession& s);
std::vector<std::pair<QString, QString>> summaryTiles(size_t count, double elapsed,
                                                      std::optional<double> accuracy);
bool eyeRestActive(const CoachSession& s);
bool showsFollow(const CoachSession& s);
bool goalReached(const CoachSession& s);
// What the camera tile shows.
enum class Tile { camera, gauge, placeholder };
Tile tile(const CoachSession& s);
QString gaugeHint(const CoachSession& s);
// The level the gauge and the framing ring show: none while the camera gives no pictures (the
// last one's is no reading of the user now).
double shownRecognition(const CoachSession& s);
// While the camera gives no pictures: that it does not, and that it is opened again.
QString blindHint(const CoachSession& s);
// Whether the framing list counts as ready (frame: level 0.8; turn: sideways and 0.6).
bool framingReady(const CoachSession& s, bool side);
// The figure's identity: a new stretch or side rebuilds it.
QString figureIdentity(const CoachSession& s);
}  // namespace SessionTexts

class SessionView : public QWidget {
    Q_OBJECT
public:
    // The figure's frames a second while it plays; the camera gives 15, whose pictures join
    // every other frame.
    static constexpr double kFigureFps = 30;

    SessionView(CoachSession& session, LiveFeed& feed, QWidget* parent = nullptr);
    ~SessionView() override;

    CoachSession& session() const { return session_; }
    // Parts, for tests and screenshots.
    QWidget* introCover() const;
    QWidget* summaryCover() const;
    QWidget* body() const { return body_; }
    FigureView* figure() const { return figure_; }
    CameraPreview* cameraPreview() const { return camera_; }
    QWidget* cameraTileTop() const;  // the corner tag and the goal border over the picture
    RecognitionGauge* gauge() const { return gauge_; }
    RepBar* repBar() const { return repBar_; }
    QWidget* overlay() const;
    QRectF stageRect() const { return stage_; }
    QRectF panelRect() const { return panel_; }
    // The buttons: close, back, pause, skip, and the overlay's and the covers' own.
    QAbstractButton* closeButton() const;
    QAbstractButton* backButton() const;
    QAbstractButton* pauseButton() const;
    QAbstractButton* skipButton() const;
    QAbstractButton* overlayButton() const;
    QAbstractButton* startButton() const;
    QAbstractButton* leaveButton() const;
    QAbstractButton* doneButton() const;
    std::vector<FramingRow*> framingRows() const;
    // Motion, for tests and frame strips: 0 … 1 each.
    double coverOpacity(bool summary) const;
    double overlayOpacity() const;
    double countRoll() const;     // the count-down digits' roll
    double pauseSwap() const;     // the pause button's symbol swap
    double statusChange() const;  // the framing status line's text and colour
    double buttonChange() const;  // the overlay button's words and colour
    double ringProgress() const;  // the clock ring as drawn
    double clockRoll() const;     // the clock's seconds rolling
    const RollingText& clockSeconds() const { return seconds_; }
    double cameraOpacity() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    class Overlay;
    class Cover;
    class PauseButton;
    class TileTop;

    void sync();
    void layout();
    void rebuildFigure();
    // Repaints join the figure's frames while it plays and shows.
    void joinFigure();
    void repaintChanged();
    QRect aboutRect() const;
    QRect progressRect() const;
    QRect clockRect() const;
    void paintBackdrop(QPainter& p, const QRect& area);
    void paintStage(QPainter& p);
    void paintProgress(QPainter& p);
    void paintPanel(QPainter& p, const QRect& dirty);
    void paintAbout(QPainter& p, double nameH);
    void paintClock(QPainter& p);
    void paintClockStill(QPainter& p, const QRectF& ring);

    CoachSession& session_;
    LiveFeed& feed_;
    QWidget* body_;
    CircleIconButton* close_;
    CircleIconButton* back_;
    PauseButton* pause_;
    CircleIconButton* skip_;
    QPointer<FigureView> figure_;
    QString figureId_;
    Overlay* overlay_;
    QWidget* tileHost_;
    CameraPreview* camera_;
    RecognitionGauge* gauge_;
    TileTop* tileTop_;
    RepBurst* burst_;
    RepBar* repBar_;
    Cover* intro_;
    Cover* summary_;
    QRectF stage_;
    QRectF panel_;
    QRectF tile_;
    QPixmap backdrop_;
    // What the view's own drawing showed last, per part.
    std::vector<double> shownProgress_;
    QString shownAbout_;
    QString shownClock_;
    bool tileGoal_ = false;
    bool gone_ = false;
    // Motion: the covers, the camera tile's layers and the clock ring.
    std::unique_ptr<Fader> introFade_, summaryFade_, cameraFade_, gaugeFade_, barFade_;
    MotionValue<double> ring_{1};
    RollingText seconds_;  // the clock's whole seconds
    JoinedRepaints* joins_ = nullptr;
    QImage clockLayer_;  // the clock without its rolling seconds
    QString clockKey_;
    CoachSession::Phase shownPhase_;
    bool synced_ = false;
};

}  // namespace sv::coach
