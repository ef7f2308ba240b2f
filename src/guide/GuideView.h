#pragma once
// The guide's card: a rounded card with a header (back button, step dots, close button) over
// the page of the model's step. A step change slides the new page in from the right while the
// old one leaves to the left. Also holds the view state that single pages keep.
#include "guide/GuideModel.h"
#include "guide/GuideStyle.h"
#include "system/LoginItem.h"
#include "ui/Motion.h"

#include <QPointer>
#include <QWidget>

namespace sv {

class LiveFeed;
class CircleIconButton;

class GuideView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 520, kHeight = 680, kPadding = 26, kCorner = 36;

    GuideView(GuideModel& model, LiveFeed& feed, LoginItem login = LoginItem(),
              bool dark = guide::desktopIsDark(), QWidget* parent = nullptr);

    GuideModel& model() const { return model_; }
    LiveFeed& feed() const { return feed_; }
    guide::Ink ink() const { return {dark_}; }
    bool dark() const { return dark_; }

    // The page on screen (the incoming one during a slide).
    QWidget* page() const { return page_; }
    QWidget* backButton() const;
    CircleIconButton* closeButton() const { return close_; }
    // The step dots' rectangles, in this widget's coordinates.
    std::vector<QRectF> dotRects() const;
    // A step dot's colour as drawn now.
    QColor dotColor(size_t i) const;
    // 0 before the card first came on screen, 1 after its entrance.
    double appeared() const { return appeared_.value(); }
    // Progress of the page slide: 1 when settled.
    double slide() const { return slide_.value(); }

    // View state of the privacy page (kept while the guide lives).
    int permission = 0;
    double permissionSince = 0;
    double permissionUntil = 0;
    int permissionTick = 0;
    bool loginItem = false;
    bool loginError = false;
    LoginItem& login() { return login_; }
    // The done page's halo runs once it was shown.
    bool pulse = false;

    // The page widget for a step (made anew each time).
    QWidget* makePage(GuideModel::Step step);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void stepChanged(GuideModel::Step from, GuideModel::Step to);
    void layoutPages();
    void updateHeader();
    QRectF pageArea() const;

    GuideModel& model_;
    LiveFeed& feed_;
    LoginItem login_;
    bool dark_;
    CircleIconButton* back_ = nullptr;
    QWidget* backHolder_ = nullptr;
    CircleIconButton* close_ = nullptr;
    QPointer<QWidget> page_;
    QPointer<QWidget> leaving_;
    MotionValue<double> slide_{1};
    MotionValue<double> dots_{0};
    MotionValue<double> appeared_{0};
    bool shown_ = false;
};

}  // namespace sv
