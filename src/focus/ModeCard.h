#pragma once
// The tile of one focus preset: on (the preset's colour) or off (the card surface). A click
// anywhere on it runs tap; its round settings button runs settings. It decides nothing.
#include "focus/FocusTypes.h"

#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;

namespace sv {
class CircleIconButton;
}

namespace sv::focus {

class ModeCard : public QWidget {
    Q_OBJECT
public:
    ModeCard(FocusPreset preset, bool on, std::function<void()> tap, std::function<void()> settings,
             QWidget* parent = nullptr);
    const FocusPreset& preset() const { return preset_; }
    bool isOn() const { return on_; }
    QAbstractButton* settingsButton() const { return settingsButton_; }
    // The "켜짐" tag of a card that is on (null for one that is off, even while its tag fades).
    QWidget* onTag() const { return on_ ? tag_ : nullptr; }
    QSize minimumSizeHint() const override { return {200, 96}; }
    // How far the on look shows (0…1); by default the card's own state. The fill, the colours
    // and the tag follow it together: call follow() on each frame of its motion.
    void setLevel(std::function<double()> level) {
        level_ = std::move(level);
        follow();
    }
    void follow();
    // What the tag and the detail show now, for tests: the tag's opacity, the detail's colour.
    double tagShown() const;
    QColor detailColor() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool inCard(const QPointF& pos) const;
    FocusPreset preset_;
    bool on_;
    std::function<void()> tap_;
    std::function<void()> settings_;
    QAbstractButton* settingsButton_ = nullptr;
    QWidget* tag_ = nullptr;
    QLabel* detail_ = nullptr;
    CircleIconButton* gear_ = nullptr;
    bool pressed_ = false;
    std::function<double()> level_;
};

}  // namespace sv::focus
