#pragma once
// The tile of one focus preset: on (the preset's colour) or off (the card surface). A click
// anywhere on it runs tap; its round settings button runs settings. It decides nothing.
#include "focus/FocusTypes.h"

#include <QWidget>
#include <functional>

class QAbstractButton;

namespace sv::focus {

class ModeCard : public QWidget {
    Q_OBJECT
public:
    ModeCard(FocusPreset preset, bool on, std::function<void()> tap, std::function<void()> settings,
             QWidget* parent = nullptr);
    const FocusPreset& preset() const { return preset_; }
    bool isOn() const { return on_; }
    QAbstractButton* settingsButton() const { return settingsButton_; }
    QWidget* onTag() const { return tag_; }
    QSize minimumSizeHint() const override { return {200, 96}; }
    // How far the on look shows (0…1), read at each paint; by default the card's own state.
    void setLevel(std::function<double()> level) { level_ = std::move(level); }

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
    bool pressed_ = false;
    std::function<double()> level_;
};

}  // namespace sv::focus
