#pragma once
// The large interactive drawing of the desk page: the side (or top) view of the record, the
// analysis chip, the view and placement switches, the score ring, the first-use hint and the
// camera analysis cover. Drags on the drawing change the record through the model.
#include "desk/DeskArt.h"
#include "desk/DeskModel.h"
#include "ui/Motion.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sv {

namespace ui {
class PaintedStop;
}
class Capture;
class CameraPreview;
class FrameTicker;

// The badge with the verdict and a ring filled by the score.
namespace ScoreRing {
struct Band {
    QColor tint;
    QString verdict;
};
Band band(double score);
QSizeF size();
// What the badge shows mid-change: the arc's score and tint, and optionally the verdict fading
// into the next and the number rolling its digits (without them both follow the score at once).
struct Look {
    double score = 0;
    QColor tint;
    const CrossFade<QString>* verdict = nullptr;
    const RollingText* number = nullptr;
};
void paint(QPainter& p, const QPointF& topLeft, double score);
void paint(QPainter& p, const QPointF& topLeft, const Look& look);
}  // namespace ScoreRing

// The analysis chip's subtitle for a record's analysis time.
QString analyzeChipSubtitle(std::optional<double> analyzedAt, double now);

class DeskStage : public QWidget {
    Q_OBJECT
public:
    // capture may be null (no live picture on the cover).
    DeskStage(DeskModel& desk, Capture* capture, QWidget* parent = nullptr);
    ~DeskStage() override;

    static constexpr double kHeight = 460;
    QSize sizeHint() const override { return {760, int(kHeight)}; }
    QSize minimumSizeHint() const override { return {420, int(kHeight)}; }

    // The drawing's area inside the stage.
    QRectF canvasRect() const;
    bool lateral() const;
    bool topShown() const { return topView_ && lateral(); }
    bool topView() const { return topView_; }
    bool showGhost() const { return showGhost_; }
    bool hintSeen() const { return hintSeen_; }
    std::optional<DeskArt::Handle> active() const { return active_; }
    std::optional<DeskArt::Handle> hover() const { return hover_; }
    // The drawing redraws on its own (at 60 Hz) only while a transition runs.
    bool animating() const;
    double ringScore() const { return ringScore_.value(); }
    // The badge as it shows now: tint, verdict (and how far the new one has faded in), and
    // the number (and how far its digits have rolled).
    struct Ring {
        QColor tint;
        QString verdict;
        double verdictIn;
        QString number;
        double rolled;
    };
    Ring ring() const;
    // What shows of the moving parts now (0 gone … 1 fully in): the view switch, the "위에서"
    // segment's highlight, the placement ring, the hint card and the analysis cover.
    struct Shown {
        double viewSwitch, topSegment, ghostRing, hint, cover;
    };
    Shown shown() const;
    // The record drawn now and its report (the dragged one while a drag runs).
    DeskSetup displayed() const;
    DeskReport liveReport() const;

    // Hit rects of the controls, in stage coordinates.
    QRectF chipRect() const;
    QRectF sideSegmentRect() const;
    QRectF topSegmentRect() const;
    QRectF ghostSwitchRect() const;
    QRectF ringRect() const;
    QRectF hintButtonRect() const;
    QRectF hintCardRect() const;
    QRectF coverPrimaryRect() const;  // "다시 하기" when failed
    QRectF coverCloseRect() const;    // "닫기" / "그만하기"

    void setTopView(bool on);
    void toggleGhost();
    void dismissHint();

    // The pointer handling, in canvas coordinates; public for tests.
    std::optional<DeskArt::Handle> hit(const QPointF& p, const QSizeF& size, bool top) const;
    void dragEvent(const QPointF& start, const QPointF& current, bool done);
    // The keyboard's drag: `h` moved by (dx, dy) centimetres across the drawing, committed at once.
    void nudge(DeskArt::Handle h, int dx, int dy);
    // Where the knob of `h` is drawn now, in stage coordinates (unset while it is not drawn).
    std::optional<QPointF> knobAt(DeskArt::Handle h) const;
    void hoverAt(std::optional<QPointF> p);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void paintPicture(QPainter& p, const QRectF& canvas, double now);
    void paintControls(QPainter& p);
    void paintHint(QPainter& p);
    void paintCover(QPainter& p);
    void syncCover();
    void followAnalysis(Anim anim);
    void setRing(double score, bool animated);
    double hintTop() const;
    bool hintUp() const { return !hintSeen_ && !desk_.covered(); }
    QRectF ghostSwitchDrawn() const;
    void setCursorShape(Qt::CursorShape c);
    // Puts the keyboard stops over the controls drawn now, and hides the others.
    void placeStops();

    DeskModel& desk_;
    Capture* capture_;
    bool topView_ = false;
    bool showGhost_ = true;
    std::optional<DeskArt::Handle> active_;
    std::optional<DeskArt::Handle> hover_;
    std::optional<DeskSetup> dragStart_;
    bool hintSeen_;
    bool pressInCanvas_ = false;
    QPointF pressAt_;
    FrameTicker* frames_;
    QPointer<CameraPreview> preview_;
    // The ring's shown score: springs to a new score, follows a drag at once.
    MotionValue<double> ringScore_;
    MotionValue<QColor> ringTint_;
    CrossFade<QString> ringVerdict_;
    RollingText ringNumber_;
    MotionValue<double> viewSwitch_;  // fades with the kind's lateral flag
    MotionValue<double> topPick_;     // 0 "옆에서" … 1 "위에서"
    MotionValue<double> ghostRing_;   // the ring's opacity
    MotionValue<double> ghostWidth_;
    CrossFade<QString> ghostText_;
    MotionValue<double> hint_;  // comes and goes with the cover too
    // The cover: its opacity, and what it shows (kept while it fades out).
    MotionValue<double> cover_;
    struct CoverParts;
    std::unique_ptr<CoverParts> parts_;
    // Keyboard stops over the painted controls, in Tab order.
    ui::PaintedStop *hintStop_, *chipStop_, *sideStop_, *topStop_, *ghostStop_;
    std::vector<std::pair<DeskArt::Handle, ui::PaintedStop*>> knobStops_;
    ui::PaintedStop *coverPrimaryStop_, *coverCloseStop_;
};

}  // namespace sv
