#pragma once
// Home tiles that open in place into detail cards: the surface that wraps a tile, the overlay
// host that grows the card out of the tile's frame and shrinks it back, and each card's
// detail content.
#include "home/Sources.h"
#include "panel/PanelModel.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace sv {
class SpringAnimator;
class BarChart;
}  // namespace sv

namespace sv::home {

QString cardTitle(HomeCard card);

// The page area's name: tile frames are recorded in its coordinates.
inline const char* kStage = "home.stage";

// Wraps a tile: draws the surface, records the tile's frame in the stage, opens its card on
// a click and hides its content while that card is open.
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

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void sync();
    HomeCard card_;
    PanelModel& model_;
    QWidget* content_;
    double radius_;
};

// The overlay over the page area while a card is shown.
class HomeCardHost : public QWidget {
    Q_OBJECT
public:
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
    double progress() const;
    QWidget* detail() const { return detail_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();
    void place();
    HomeCard card_;
    Sources sources_;
    QWidget* clip_;
    QWidget* detail_;
    SpringAnimator* grow_;
    SpringAnimator* cover_;
};

// The content of one opened card.
QWidget* detailContent(HomeCard card, const Sources& s, QWidget* parent);
// The hourly chart of one day, with its hour tooltips.
BarChart* hourlyChart(PostureLog& log, double day, QWidget* parent);

}  // namespace sv::home
