#pragma once
// The health-coach page: the header, four checkup numbers, the usual posture on two figures
// beside the verdict, the consult launcher, and one card per posture habit of the last week.
#include "consult/Habits.h"
#include "consult/Kit.h"
#include "consult/PageParts.h"
#include "posture/Issues.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

namespace sv {

class DoctorChat;
class PanelModel;
class PostureLog;
struct PostureEntry;

namespace consult {

class DoctorPage : public QWidget {
    Q_OBJECT
public:
    struct Tile {
        QString title, value, note;
        QColor color;
    };

    DoctorPage(PanelModel& model, PostureLog& log, DoctorChat& chat, const Kit& kit,
               QWidget* parent = nullptr);

    // The id of the open habit card; none while all are closed.
    const std::optional<QString>& open() const { return open_; }
    // A header tap: opens the card, or closes it when it is the open one.
    void toggle(const QString& id);
    const HabitReport& report() const { return report_; }
    Launcher* launcher() const { return launcher_; }
    std::vector<HabitCard*> cards() const;

    // The share of entries that are not alerts, in whole percent; none for no entries.
    static std::optional<int> ratio(const std::vector<PostureEntry>& entries);
    // The four checkup tiles from the history, the week's issue counts, the seated minutes
    // of the stored days and the report.
    static std::array<Tile, 4> checkup(const std::vector<PostureEntry>& entries,
                                       const std::vector<std::pair<IssueKind, int>>& issues,
                                       const std::vector<double>& seated,
                                       const HabitReport& report);
    // The stretches the verdict's button starts: every habit's, in order, without repeats,
    // the first four.
    static QStringList summaryStretches(const HabitReport& report);

protected:
    void showEvent(QShowEvent*) override;

private:
    void build();
    // `changing`: a header tap, so the cards that open or close animate.
    void rebuild(bool changing);
    QWidget* checkupRow(QWidget* parent);
    QWidget* bodyMap(QWidget* parent);
    QWidget* summary(QWidget* parent);
    QWidget* noHabits(QWidget* parent);

    PanelModel& model_;
    PostureLog& log_;
    DoctorChat& chat_;
    const Kit& kit_;
    HabitReport report_;
    std::optional<QString> open_;
    std::optional<QString> was_;  // the card open before the last tap
    QPointer<QWidget> content_;
    QPointer<Launcher> launcher_;
};

}  // namespace consult
}  // namespace sv
