#pragma once
// The floating bar at the bottom of the main window: the active focus mode and whether it
// runs, one status line, the mode chips, the mode settings button and the start/stop control.
#include "panel/PanelModel.h"
#include "ui/Motion.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <vector>

namespace sv {

class CircleIconButton;
class PillButton;
class Switch;

class ModeBar : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHeight = 62;

    explicit ModeBar(PanelModel& model, QWidget* parent = nullptr);

    // The preset shown: the active one, else the first, else a plain laptop mode.
    ModePreset active() const;
    bool running() const;
    // The status line under the mode's name.
    QString detail(const ModePreset& preset) const;
    // That line for the study watch.
    static QString watchDetail(const WatcherLink& watcher);
    // The hover help of a chip.
    static QString chipHelp(const ModePreset& preset, bool selected);

    // Layout at the current size.
    QRectF iconRect() const;
    QRectF dotRect() const;
    QColor dotColor() const;
    // The watch runs without pictures (its warning is then drawn in orange).
    bool blind() const;
    QRectF nameRect() const;
    QRectF detailRect() const;
    QRectF dividerRect() const;
    QRectF chipsRect() const;
    std::vector<QRectF> chipRects() const;
    Switch* checkSwitch() const { return switch_; }
    CircleIconButton* settingsButton() const { return settings_; }
    PillButton* startButton() const { return start_; }
    QWidget* statusPill() const { return pill_; }

    // Acts as a click on the chip of the preset at this index.
    void pickChip(int index);
    QSize sizeHint() const override { return {900, int(kHeight)}; }

    // Reads the links again and lays the bar out.
    void refresh();
    // The selected chip's capsule where it is drawn now: it slides to a newly active preset.
    QRectF highlightRect() const { return highlight_.value(); }
    // The whole bar at an opacity while it comes and goes; at 1 it casts its shadow again.
    void setFade(double opacity);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool event(QEvent*) override;

private:
    std::vector<double> chipWidths(const std::vector<ModePreset>& presets) const;
    std::vector<QRectF> chipRects(const std::vector<ModePreset>& presets) const;
    // The status pill at its own width, up to its frame's, at the bar's trailing edge.
    void placePill();
    static ModePreset activeOf(const std::vector<ModePreset>& all, const QString& id);
    // What the bar paints itself (not its children), to repaint it only when that changed.
    QStringList look(const ModePreset& active, const std::vector<ModePreset>& all) const;

    PanelModel& model_;
    Switch* switch_ = nullptr;
    CircleIconButton* settings_ = nullptr;
    PillButton* start_ = nullptr;
    QPointer<QWidget> pill_;
    MotionValue<QRectF> highlight_;
    MotionValue<QColor> highlightTint_;
    QString highlightId_;
    QStringList shown_;
    QImage body_;  // the bar's rounded body, in device pixels
    QColor bodyColor_;
};

}  // namespace sv
