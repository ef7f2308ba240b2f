#pragma once
// The desk page's sections below and around the drawing: the kind tiles, the checks, the
// tips with the recommended setup, and the setup form with its measured values.
#include "desk/DeskModel.h"
#include "ui/Column.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QGridLayout;
class QVBoxLayout;
class QLabel;

namespace sv {

// A rounded card on the dark page.
class DeskCard : public QWidget {
    Q_OBJECT
public:
    explicit DeskCard(double radius, QColor fill, QWidget* parent = nullptr);
    void setFill(QColor fill, QColor border = Qt::transparent, double borderWidth = 0);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double radius_;
    QColor fill_, border_;
    double borderWidth_ = 0;
};

class DeskKinds : public QWidget {
    Q_OBJECT
public:
    explicit DeskKinds(DeskModel& desk, QWidget* parent = nullptr);
    // The body height the tiles draw: rounded to 5 cm.
    static double tileHeight(double height);
    void tap(DeskKind kind);

private:
    void sync();
    DeskModel& desk_;
    std::vector<QWidget*> tiles_;
};

class DeskChecks : public QWidget {
    Q_OBJECT
public:
    explicit DeskChecks(DeskModel& desk, QWidget* parent = nullptr);
    // The symbol a check's card shows.
    static QString symbolFor(const DeskCheck& c);
    // How far a card's icon has faded in after a change of its status (1 at rest; −1: no card).
    double iconFade(const QString& id) const;

private:
    void rebuild();
    struct Card {
        QString id;
        QPointer<QWidget> icon;
        QPointer<QLabel> title, value, hint;
    };
    DeskModel& desk_;
    QGridLayout* grid_;
    std::vector<Card> cards_;
};

class DeskTips : public DeskCard {
    Q_OBJECT
public:
    explicit DeskTips(DeskModel& desk, QWidget* parent = nullptr);
    // Whether the apply button shows for this report and setup.
    static bool applies(const DeskReport& r, const DeskSetup& s);
    void apply();
    void switchToSuggested();

    // The tip rows shown now, top to bottom, and the list that moves them (for tests).
    std::vector<QWidget*> tipRows() const;
    MovingColumn* tipList() const { return tipList_; }

private:
    void rebuild();
    DeskModel& desk_;
    MovingColumn* column_;
    QWidget* symbol_;
    QLabel* headline_;
    MovingColumn* tipList_;
    std::map<QString, QPointer<QWidget>> tipRows_;
    QPointer<QWidget> empty_, apply_, suggest_;
    std::optional<std::vector<QString>> tips_;  // the tips last shown
};

class DeskControls : public DeskCard {
    Q_OBJECT
public:
    explicit DeskControls(DeskModel& desk, QWidget* parent = nullptr);
    ~DeskControls() override;

    // One row of the form as tests read it.
    struct Row {
        QString label;
        QString value;  // a slider's value text, a picker's selected title, a measured text
        double lo = 0, hi = 0;
    };
    struct Group {
        QString title;
        std::optional<QString> note;
        std::vector<Row> rows;
    };
    // The groups and rows the form shows for a record.
    static std::vector<Group> layoutFor(const DeskSetup& s, bool lidLive);
    // A slider's value text.
    static QString valueText(double v, const QString& unit, bool sign);

    // The row widget shown for a label (null when none), and what shows of it (0 … 1).
    QWidget* row(const QString& label) const;
    double rowShown(const QString& label) const;
    // Where a picker's highlight stands: the index of the option it covers (fractional while
    // it moves); −1 without such a picker.
    double pickerHighlight(const QString& label) const;

private:
    void sync();
    struct Parts;
    DeskModel& desk_;
    std::unique_ptr<Parts> parts_;
    bool sliding_ = false;
    std::optional<Anim> tapAnim_;  // the motion of a picker's tap, while its action runs
};

}  // namespace sv
