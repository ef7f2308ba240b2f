#pragma once
// The row of places on the desk page and the sheet that adds or edits one place.
#include "desk/Places.h"
#include "ui/Motion.h"

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QSortFilterProxyModel;

namespace sv {

class Switch;

class PlaceEditor : public QWidget {
    Q_OBJECT
public:
    PlaceEditor(Place place, bool isNew, std::function<void()> close, Places& places,
                QWidget* parent = nullptr);

    const Place& place() const { return place_; }
    bool here() const { return here_; }
    void setHere(bool on);
    void tapKind(PlaceKind k);
    void setName(const QString& name);
    void locateHere();     // "지금 여기로 정하기"
    void clearLocation();  // "위치 지우기"
    void removePlace();    // "이 장소 지우기"
    void cancel();
    void confirm();
    bool showsDelete() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    // The sheet is built once; a tap or a cleared location changes only the parts that show
    // the edited place, so the sheet keeps its size and place and the typed name stays.
    void build();
    void showKind();
    void showLocation();
    Place place_;
    bool isNew_;
    std::function<void()> close_;
    QPointer<Places> places_;
    bool here_ = true;
    QLineEdit* name_ = nullptr;
    std::vector<QWidget*> tiles_;
    QLabel* locIcon_ = nullptr;
    QLabel* locTitle_ = nullptr;
    QWidget* locAction_ = nullptr;
};

// The chips of the place row in lines that wrap at its width, left to right: a chip that
// stays moves to its new spot, a new one fades in where it lands, one taken out fades where it
// stood, and the row's height follows, all on one motion.
class ChipFlow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kChipHeight = 34;
    static constexpr int kSpacing = 8;
    explicit ChipFlow(QWidget* parent = nullptr);
    ~ChipFlow() override;

    // Shows `chips` in this order (each a child of this row). A chip no longer listed leaves
    // and is deleted once gone; `Anim::none()` (or a row not on screen) puts all in place.
    void setChips(const std::vector<QWidget*>& chips, Anim anim);
    std::vector<QWidget*> rows() const;
    // What shows of a chip now (0 gone … 1 fully in), −1 for one this row does not hold.
    double shown(const QWidget* chip) const;
    // Where a chip stands now: its left edge and its top; −1 for one this row does not hold.
    double left(const QWidget* chip) const;
    double top(const QWidget* chip) const;
    // The lines the chips take at rest.
    int lines() const;
    // The height `lines` lines take.
    static int heightOf(int lines) {
        return lines * kChipHeight + std::max(0, lines - 1) * kSpacing;
    }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Run when the row's width changes (other chips may fit it).
    std::function<void()> onWidth;

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Item;
    Item* find(const QWidget* w) const;
    void layoutChips(Anim anim, bool restJumps);
    void place(Item& item);
    Anim last_;
    std::vector<std::unique_ptr<Item>> items_;    // shown, in order
    std::vector<std::unique_ptr<Item>> leaving_;  // on their way out
    MotionValue<double> height_{kChipHeight};
    int lines_ = 1;
};

class PlaceBar;

// The sheet with every place, however many: a search field over a list that draws only the
// rows in view. A click makes a place current; its menu edits or deletes it.
class PlaceList : public QWidget {
    Q_OBJECT
public:
    PlaceList(Places& places, PlaceBar& bar, QWidget* parent = nullptr);
    ~PlaceList() override;
    QListView* view() const { return view_; }
    // Shows only the places whose names hold `text` (all for an empty one).
    void filter(const QString& text);
    // The places the list shows, in order.
    int shownCount() const;
    QUuid idAt(int row) const;
    // A click on a row: that place becomes current and the sheet closes.
    void choose(int row);

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    class Model;
    QPointer<Places> places_;
    QPointer<PlaceBar> bar_;
    Model* model_;
    QSortFilterProxyModel* proxy_;
    QListView* view_;
    QLineEdit* search_;
    QLabel* count_;
};

class PlaceBar : public QWidget {
    Q_OBJECT
public:
    // The lines of chips the row takes at most; past them the chip "N곳 더" opens the list of
    // every place.
    static constexpr int kLines = 3;

    explicit PlaceBar(Places& places, QWidget* parent = nullptr);

    // The status item's text, or none when the edit button shows.
    static std::optional<QString> statusText(const Places& places);
    // What the row says when the settings file has no room for another place.
    static QString fullText();
    // Which places the row shows when its chips are `width(i)` wide in a row `room` wide: in
    // list order as many as `lines` lines hold with the chips after them (`tail`, or `more`
    // and `tail` when some are left out), the current place always among them.
    static std::vector<size_t> pick(size_t count, size_t current,
                                    const std::function<double(size_t)>& width,
                                    const std::vector<double>& tail,
                                    const std::vector<double>& more, double room,
                                    int lines = kLines);
    // Opens the editor for a place (a new one when its id is not in the list).
    void edit(const Place& place);
    void addPlace();
    // Opens the sheet with every place.
    void showAll();
    PlaceEditor* editor() const { return editor_; }
    PlaceList* list() const { return list_; }
    void closeEditor();
    // The context menu's items for a place chip.
    QStringList menuItems() const;
    // The chip row (place chips, then "N곳 더", then the add chip or the full note), and a
    // place's chip (null when the row does not show it).
    ChipFlow* chips() const { return chips_; }
    QWidget* chip(const QUuid& id) const;
    // The "N곳 더" chip, null while every place shows.
    QWidget* moreChip() const;
    // The note said when the file has no room for another place, null otherwise.
    QWidget* fullNote() const;
    // The fill a place's chip draws now.
    QColor chipFill(const QUuid& id) const;
    // Whether a chip shows its whole text.
    static bool chipWhole(const QWidget* chip);

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void rebuild(bool resized = false);
    // Shows `make`'s view as the bar's one sheet, in place of any other.
    void openSheet(const std::function<QWidget*(std::function<void()> close, QWidget* parent)>& make);
    QPointer<Places> places_;
    QHBoxLayout* row_;
    ChipFlow* chips_;
    std::map<QUuid, QPointer<QWidget>> chipById_;
    QPointer<QWidget> addChip_, moreChip_, fullNote_;
    int shownWidth_ = -1;
    // What the chips showed last: each shown place's id and look, and the current place.
    std::vector<std::pair<QUuid, QString>> shownPlaces_;
    std::optional<QUuid> shownCurrent_;
    std::optional<std::pair<std::optional<QString>, bool>> shownStatus_;  // and locating
    QPointer<PlaceEditor> editor_;
    QPointer<PlaceList> list_;
    QPointer<QDialog> sheet_;
    int sheets_ = 0;  // sheets opened so far
};

}  // namespace sv
