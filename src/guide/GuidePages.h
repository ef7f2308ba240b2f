#pragma once
// The guide's six pages. Each is made anew when its step is shown and reads the guide view's
// model, feed and view state.
#include "guide/GuideModel.h"
#include "guide/GuideStyle.h"
#include "system/Clock.h"
#include "ui/Controls.h"
#include "ui/Motion.h"
#include "ui/figure/Pose.h"
#include "vision/SetupAdvice.h"

#include <QWidget>
#include <functional>
#include <optional>

namespace sv {

class GuideView;
class FigureView;
class CameraPreview;
class RecognitionOverlay;

namespace guide {

class WelcomePage : public QWidget {
    Q_OBJECT
public:
    explicit WelcomePage(GuideView& view);
    PillButton* button() const { return button_; }
    FigureView* figure() const { return figure_; }
    static Motion motion();

private:
    PillButton* button_;
    FigureView* figure_;
};

class PosturePage : public QWidget {
    Q_OBJECT
public:
    struct Tip {
        int anchor;  // FigureRenderer::Anchor
        QString label;
        int side;
    };
    static const std::vector<Tip>& tips();
    explicit PosturePage(GuideView& view);
    PillButton* button() const { return button_; }
    // Where each tip's dot and label sit in the figure area of `size`.
    static QPointF dotPoint(const Tip& tip, QSizeF size);
    static QPointF labelCentre(const Tip& tip, QSizeF size);
    QWidget* figureArea() const { return area_; }

private:
    PillButton* button_;
    QWidget* area_;
};

class SetupPage : public QWidget {
    Q_OBJECT
public:
    explicit SetupPage(GuideView& view);
    // The advice of the moment (none without a readable measurement).
    std::optional<SetupAdvice> advice() const;
    SetupAdvice::Mode mode() const;
    void setMode(SetupAdvice::Mode mode);
    PillButton* button() const { return button_; }
    QString placeholder() const;  // empty while advice shows
    // "화면 105도", or empty without a lid angle.
    QString lidText() const;
    static QColor tint(SetupAdvice::Status s);
    static QString lidText(std::optional<double> lid);

    // How far an advice row's badge has come in after a change of its status (1 at rest).
    double badgeShown(const QString& title) const;
    // The lid chip's number as it rolls.
    const RollingText& lidRoll() const { return lid_; }

private:
    void refresh();
    GuideView& view_;
    RollingText lid_;
    std::optional<double> lidShown_;
    PillButton* button_;
    QWidget* box_;
    QWidget* picker_;
    QWidget* list_;
};

class LearnPage : public QWidget {
    Q_OBJECT
public:
    explicit LearnPage(GuideView& view);

    struct Status {
        QString text;
        QString symbol;
        QColor color;
        bool operator==(const Status&) const = default;
    };
    Status status() const;
    // What shows of the moving parts now: the countdown's disc (0…1), its digits, the
    // concern or done badge (0…1), the capture's arc (0…1 of the circle) and the done check
    // mark's own scale (1 at rest, more while it bounces).
    struct Shown {
        double disc;
        QString digits;
        double badge;
        double arc;
        double check;
    };
    Shown shown() const;
    QString headline() const;
    QString body() const;
    QString verdict() const;
    PillButton* mainButton() const { return main_; }
    QAbstractButton* secondButton() const { return second_; }
    // Whether the recognition overlay is laid over the camera.
    bool showsOverlay() const;

private:
    void refresh();
    QColor ringTint() const;
    double checkScale() const;
    GuideView& view_;
    QWidget* circle_;
    RecognitionOverlay* overlay_;
    QWidget* statusRow_;
    GuideModel::Learn::Kind shownKind_ = GuideModel::Learn::Kind::idle;
    // Each follows the model's animation of the change that moved it.
    MotionValue<double> disc_;
    RollingText digits_;
    MotionValue<double> badge_;
    MotionValue<double> bounce_{1};  // the check mark's bounce, 0 → 1 once as done arrives
    GuideModel::Learn::Kind badgeKind_ = GuideModel::Learn::Kind::idle;  // kept while it leaves
    MotionValue<double> arc_;
    MotionValue<QColor> ringTint_;
    CrossFade<Status> status_;
    Titles* titles_;
    PillButton* main_;
    QAbstractButton* second_;
};

class DonePage : public QWidget {
    Q_OBJECT
public:
    explicit DonePage(GuideView& view);
    PillButton* button() const { return button_; }

private:
    PillButton* button_;
};

class PrivacyPage : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyPage(GuideView& view);
    ~PrivacyPage() override;

    void showPermission(int index, double laps);
    void pickPermission(int index);
    void toggleLogin();
    PillButton* button() const { return button_; }
    // Row rectangles in page coordinates; a click there picks the row.
    QRect rowRect(int index) const;
    QRect switchRect() const;
    // The launch switch on the last row.
    QAbstractButton* launchSwitch() const;
    QString rowDetail(int index) const;
    // A row's explanation as the lines drawn: wrapped, never cut.
    QStringList rowLines(int index) const;

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void schedule();
    std::function<void()> place_;
    GuideView& view_;
    QWidget* stage_;
    QWidget* rows_;
    PillButton* button_;
    Timer cycle_;
    Timer frames_;
};

}  // namespace guide
}  // namespace sv
