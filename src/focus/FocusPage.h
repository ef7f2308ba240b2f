#pragma once
// The focus page: the active mode's hero card with its ring around the user's room character,
// the two mode cards, and today's and this week's figures with today's finished sessions.
// It keeps no state but the preset whose editor is open.
#include "character/MateState.h"
#include "focus/FocusCenter.h"
#include "focus/WatchEngine.h"
#include "ui/FrameTicker.h"
#include "ui/Motion.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QDialog;
class QPainter;

namespace sv {
class PanelModel;
}

namespace sv::focus {

// Draws the user's own room character in a state, with a book (true) or a laptop on the
// desk. The study rooms set it; until then a plain stand-in is drawn.
using FigureArt = std::function<void(QPainter&, const QRectF&, MateState, bool book)>;
FigureArt& figureArt();
void paintStandInFigure(QPainter& p, const QRectF& r, MateState state, bool book);

// What the hero card shows, derived from the models at each redraw.
struct HeroFacts {
    bool running = false;  // the watch runs (not set up, not calibrating)
    MateState shown = MateState::desk;
    MateState figure = MateState::desk;
    double ring = 0.001;
    QString value;
    QString status;
    QColor statusColor;
    // Why the watch's camera gives no pictures, while it gives none.
    QString blind;
    static HeroFacts of(const FocusCenter& focus, const WatchEngine& watcher, bool coachOpen);
};

// The hero's chips for a preset: symbol and text, in order.
std::vector<std::pair<QString, QString>> presetChips(const FocusPreset& p);

// The today card's figures and list.
struct TodayFacts {
    QString minutes, sessions, week, habits;
    bool habitsCaught = false;
    std::optional<QString> placeholder;
    struct Row {
        QString symbol, time, preset;
        std::optional<QString> habits;
        QString minutes;
    };
    std::vector<Row> rows;  // latest start first
    static TodayFacts of(const FocusCenter& focus);
};

class FocusPage : public QWidget {
    Q_OBJECT
public:
    FocusPage(PanelModel& model, FocusCenter& focus, WatchEngine& watcher,
              QWidget* parent = nullptr);
    ~FocusPage() override;

    // The preset whose editor is open.
    const std::optional<FocusPreset>& editing() const { return editing_; }
    QWidget* editor() const;
    void edit(const FocusPreset& p);
    // Builds the page again from the models now (it also does so on its own after changes).
    void rebuild();

    // For tests: the controls of the current build.
    QWidget* hero() const { return hero_; }
    QWidget* controlButton() const { return control_; }
    QWidget* settingsButton() const { return settings_; }
    const std::vector<QWidget*>& cards() const { return cards_; }
    // What moves: the hero's tint, its ring and value, today's four figures and each mode
    // card's "on" (by preset). They live on the page, so a rebuild mid-motion continues it.
    const MotionValue<QColor>& heroTint() const { return tint_; }
    const MotionValue<double>& heroRing() const { return ring_; }
    const RollingText& heroValue() const { return value_; }
    const CrossFade<QString>& heroStatus() const { return status_; }
    const MotionValue<QColor>& heroStatusColor() const { return statusColor_; }
    const RollingText& todayFigure(int i) const { return stats_[size_t(i)]; }
    double cardOn(const QUuid& preset) const;
    // The clock of the hero's character (it ticks while the character can be seen).
    const FrameTicker* heroFrames() const { return heroFrames_; }
    QWidget* heroDisc() const { return ringView_; }

private:
    void schedule();
    QWidget* buildHero(QWidget* parent);
    QWidget* buildCards(QWidget* parent);
    QWidget* buildToday(QWidget* parent);
    void closeEditor();

    PanelModel& model_;
    QPointer<FocusCenter> focus_;
    QPointer<WatchEngine> watcher_;
    std::optional<FocusPreset> editing_;
    QPointer<QDialog> sheet_;
    QWidget* body_ = nullptr;
    QWidget* hero_ = nullptr;
    QWidget* control_ = nullptr;
    QWidget* settings_ = nullptr;
    std::vector<QWidget*> cards_;
    bool pending_ = false;

    bool built_ = false;  // the first build shows its values at once
    MotionValue<QColor> tint_;
    MotionValue<double> ring_;
    RollingText value_;
    CrossFade<QString> status_;
    MotionValue<QColor> statusColor_;
    // What the hero's status line last showed of the watch: its changes pick the motion.
    struct Watched {
        bool paused = false;
        bool blind = false;
        std::optional<QString> note;
        MateState state = MateState::desk;
        WatchEngine::PhaseKind phase = WatchEngine::PhaseKind::off;
    } watched_;
    std::array<RollingText, 4> stats_;
    std::map<QUuid, MotionValue<double>> cardOn_;
    QPointer<QWidget> ringView_, valueView_, statusView_;
    QPointer<FrameTicker> heroFrames_;
    std::array<QPointer<QWidget>, 4> statViews_;
    // The status pill keeps its own fades: it moves into each new build.
    QPointer<QWidget> pill_;
};

}  // namespace sv::focus
