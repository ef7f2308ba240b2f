#pragma once
// The sheet that edits a copy of one focus preset: the habits the watch looks for (watch mode
// only), the posture check, stretch reminders, sharing and the session goal. "저장" hands the
// whole copy to save, "취소" runs cancel; the editor stores nothing and closes nothing itself.
#include "focus/FocusTypes.h"
#include "ui/Motion.h"

#include <QWidget>
#include <functional>
#include <vector>

namespace sv {
class Capsule;
}  // namespace sv

namespace sv::focus {

class PresetEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr std::array<int, 4> goals{0, 25, 50, 90};

    PresetEditor(FocusPreset preset, std::function<void(const FocusPreset&)> save,
                 std::function<void()> cancel, QWidget* parent = nullptr);

    const FocusPreset& copy() const { return preset_; }
    // For tests and views: the chips in their order.
    const std::vector<Capsule*>& habitChips() const { return habitChips_; }
    const std::vector<Capsule*>& goalChips() const { return goalChips_; }
    // Titles of the switch rows, top to bottom, with their lines below.
    std::vector<std::pair<QString, QString>> switchTexts() const;
    void pressSave();
    void pressCancel();

    static QString goalLabel(int minutes);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void syncChips(Anim anim = Anim::none());
    FocusPreset preset_;
    std::function<void(const FocusPreset&)> save_;
    std::function<void()> cancel_;
    std::vector<Capsule*> habitChips_;
    std::vector<Capsule*> goalChips_;
};

}  // namespace sv::focus
