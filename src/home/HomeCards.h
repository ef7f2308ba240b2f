#pragma once
// Home tiles that open in place into detail cards: the surface that wraps a tile, the overlay
// host that grows the card out of the tile's frame and shrinks it back, and each card's
// detail content.
#include "home/Sources.h"
#include "panel/PanelModel.h"
#include "ui/Motion.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace sv {
class BarChart;
namespace sheet {
class KeyboardHold;
}
}  // namespace sv

namespace sv::home {

QString cardTitle(HomeCard card);

// The page area's name: tile frames are recorded in its coordinates.
inline const char* kStage = "home.stage";

// Wraps a tile: draws the surface, records the tile's frame in the stage, opens its card on
// a click and fades its content out while that card is open (the surface itself stays).
class HomeCardSurface : public QWidget {
    Q_OBJECT
public:
    HomeCardSurface(HomeCard card, PanelModel& model, QWidget* content, double radius = 22,
                    QWidget* parent = nullptr);
    HomeCard card() const { return card_; }
    QWidget* content() const { return content_; }
    // The tile's rectangle in the stage (its window when no stage is found).
    QRectF stageFrame() const;
    void record();
    // How opaque the tile's content draws (0 while its card is open).
    double contentOpacity() const { return contentShown_.value(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void sync();
    void showContent();
    HomeCard card_;
    PanelModel& model_;
    QWidget* content_;
    double radius_;
    MotionValue<double> contentShown_{1.0};
};

// The overlay over the page area while a card is shown. The card springs between its tile's
// frame and the full rectangle with the model's open flag; its surface and shadow fade with
// the cover flag; the detail fades in and slides up once it grows, and out as it shrinks.
class HomeCardHost : public QWidget {
    Q_OBJECT
public:
    static constexpr Anim kGrow = Anim::spring(0.29, 1.0);
    static constexpr Anim kShrink = Anim::spring(0.27, 1.0);
    static constexpr Anim kCoverOff = Anim::easeInOut(0.1).after(0.17);
    static constexpr Anim kDetailIn = Anim::easeOut(0.18).after(0.07);
    static constexpr Anim kDetailOut = Anim::easeOut(0.07);

    struct Geometry {
        QRectF full;
        QRectF start;
        double startRadius = 22;
    };
    // The full and start rectangles for a page area of `area`.
    static Geometry geometry(QSizeF area, std::optional<QRectF> recorded,
                             std::optional<double> radius);

    HomeCardHost(HomeCard card, const Sources& sources, QWidget* parent = nullptr);
    ~HomeCardHost() override;
    // The card's current rectangle and radius.
    QRectF cardRect() const;
    double cardRadius() const;
    // 0 on the tile, 1 at full size.
    double progress() const;
    // The opacity of the card's surface and shadow.
    double coverOpacity() const { return std::clamp(cover_.value(), 0.0, 1.0); }
    // The detail's opacity; it sits 14 points lower while clear.
    double detailOpacity() const { return std::clamp(shown_.value(), 0.0, 1.0); }
    QWidget* detail() const { return detail_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();
    void place();
    void placeDetail();
    HomeCard card_;
    Sources sources_;
    QWidget* clip_;
    QWidget* detail_;
    sheet::KeyboardHold* hold_ = nullptr;
    bool open_ = false;
    bool coverOn_ = true;
    MotionValue<double> grow_;
    MotionValue<double> cover_;
    MotionValue<double> shown_;
};

// The content of one opened card.
QWidget* detailContent(HomeCard card, const Sources& s, QWidget* parent);
// The hourly chart of one day, with its hour tooltips.
BarChart* hourlyChart(PostureLog& log, double day, QWidget* parent);

}  // namespace sv::home
