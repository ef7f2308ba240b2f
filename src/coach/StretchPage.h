#pragma once
// The stretching page: the recommended routine card and the catalogue of every stretch, which
// a row of body-area chips narrows; a card starts a session with that one stretch. The routine
// card is also the one the home page shows in its compact form.
#include "coach/Stretch.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace sv {
class FigureView;
class PillButton;
class PostureLog;
}  // namespace sv

namespace sv::coach {

class StretchCard;

// Starts a session with exactly these stretches.
using StartRoutine = std::function<void(const std::vector<Stretch>&)>;

class RoutineCard : public QWidget {
    Q_OBJECT
public:
    RoutineCard(PostureLog& log, StartRoutine start, bool compact, QWidget* parent = nullptr);

    const std::vector<Stretch>& routine() const { return routine_; }
    const QStringList& reasons() const { return reasons_; }
    QString title() const;
    // The reason lines of the full form (a fallback line without reasons).
    QStringList lines() const;
    QString countLabel() const;
    QString minutesLabel() const;
    static int minutes(const std::vector<Stretch>& routine);
    PillButton* startButton() const { return button_; }
    FigureView* figure() const { return figure_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override { return {760, heightForWidth(760)}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuild();
    double textWidth(int w) const;

    PostureLog& log_;
    StartRoutine start_;
    bool compact_;
    std::vector<Stretch> routine_;
    QStringList reasons_;
    PillButton* button_;
    QPointer<FigureView> figure_;
};

class StretchPage : public QWidget {
    Q_OBJECT
public:
    StretchPage(PostureLog& log, StartRoutine start, QWidget* parent = nullptr);

    std::optional<BodyArea> area() const { return area_; }
    void choose(std::optional<BodyArea> area);
    // The ids of the cards shown now, in order.
    QStringList shownIds() const;
    const std::vector<StretchCard*>& cards() const { return cards_; }
    std::vector<QAbstractButton*> chips() const { return chips_; }
    RoutineCard* routineCard() const { return routine_; }
    // The motion of card i (in library order): where it stands and how much of it shows.
    QRectF cardFrame(size_t i) const;
    double cardShown(size_t i) const;

private:
    class Grid;
    class Chip;
    StartRoutine start_;
    std::optional<BodyArea> area_;
    RoutineCard* routine_;
    std::vector<QAbstractButton*> chips_;
    Grid* grid_;
    std::vector<StretchCard*> cards_;
};

}  // namespace sv::coach
