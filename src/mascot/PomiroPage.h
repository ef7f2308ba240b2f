#pragma once
// The mascot's page: the hero card with the figure (pokes, pointer and face gaze), the line of
// the moment in a bubble, the level and its progress; today's counters; the behaviour and
// friendship cards; the wardrobe. The page binds its switches and choices to the settings
// store and rebuilds itself whenever the model, the history or a setting it shows changes.
#include "character/PillLook.h"
#include "mascot/Pomiro.h"
#include "mascot/PomiroFigure.h"
#include "ui/Motion.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace sv {

class Monitor;
class PanelModel;
class PillButton;
class PostureLog;

class PomiroPage : public QWidget {
    Q_OBJECT
public:
    PomiroPage(PanelModel& model, Monitor* monitor, Pomiro& friendModel, PostureLog& log,
               QWidget* parent = nullptr);
    ~PomiroPage() override;

    // The look built from the six stored settings (a value naming no option: the first one).
    static PillLook look();
    // The hero's tint: the last stop of the eye colour, blue without stops.
    static QColor tint(const std::vector<QColor>& stops);

    // The line shown now and the length of the list.
    Pomiro::Line currentLine(int* count = nullptr) const;
    int lineIndex() const { return lineIndex_; }
    const std::optional<QString>& pokeLine() const { return pokeLine_; }
    Mood pokeMood() const { return pokeMood_; }
    int combo() const { return combo_; }
    int seenAtOpen() const { return seenAtOpen_; }
    const std::optional<QString>& lockedHint() const { return lockedHint_; }
    const std::shared_ptr<Pointer>& pointer() const { return pointer_; }
    // The figure's inputs as the hero passes them now.
    PomiroFigure::Inputs figureInputs() const;

    // The reply table and mood for a run of quick pokes.
    static std::pair<Mood, const QStringList*> pokeTable(int combo);

    void poke();
    void otherLine();
    // A tap on a locked wardrobe option of unlock level L (2…8).
    void hint(int level);
    // Shows the page's hint text for a locked option of level L.
    static QString hintText(int level);

    // Picks an index below n (tests make it predictable).
    std::function<int(int n)> random;

    // Builds the page again from the models now (it also does so by itself after changes).
    void rebuild();
    // For tests: the widgets of the current build.
    QWidget* figureBox() const { return figureBox_; }
    QWidget* otherButton() const { return other_; }
    // What moves: the bubble's line, the wardrobe's hint and each section's selection ring
    // (the option's raw value; sections are named by their heading).
    const CrossFade<QString>& bubbleFade() const { return said_; }
    // The leaving bubble, drawn whole over what follows the new one while it fades.
    QWidget* leavingBubble() const { return bubbleOut_; }
    const CrossFade<QString>& hintFade() const { return hint_; }
    const CrossFade<int>* selectionFade(const QString& section) const;

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void schedule();
    QWidget* buildHero(QWidget* parent);
    QWidget* buildToday(QWidget* parent);
    QWidget* buildBehavior(QWidget* parent);
    QWidget* buildFriendship(QWidget* parent);
    QWidget* buildWardrobe(QWidget* parent);
    void trackPointer(QPoint global);
    CrossFade<int>& selection(const QString& section);
    // The opacity of the selection ring of `option` in `section` now.
    double ringOpacity(const QString& section, int option) const;

    PanelModel& model_;
    QPointer<PanelModel> panel_;
    QPointer<Monitor> monitor_;
    QPointer<Pomiro> friend_;
    QPointer<PostureLog> log_;

    int lineIndex_ = 0;
    double poked_;
    std::optional<QString> pokeLine_;
    Mood pokeMood_ = Mood::happy;
    int combo_ = 0;
    std::shared_ptr<Pointer> pointer_ = std::make_shared<Pointer>();
    double start_;
    int seenAtOpen_;
    std::optional<QString> lockedHint_;
    Pomiro::Watch watch_;

    Timer hover_;
    bool pending_ = false;
    QWidget* body_ = nullptr;
    QWidget* figureBox_ = nullptr;
    PomiroFigure* figure_ = nullptr;
    QWidget* other_ = nullptr;

    // The bubble fades its next line in (rising 8 points) and the last one out; how it moves
    // depends on what changed it (a poke, the other-line button, a reply clearing).
    CrossFade<QString> said_;
    Anim saidAnim_;
    CrossFade<QString> hint_;  // empty: no hint
    std::map<QString, CrossFade<int>> chosen_;
    Anim lookAnim_;  // how the next build moves the selection rings
    QPointer<QWidget> bubble_, bubbleOut_, hintRow_, wardrobe_;
};

}  // namespace sv
