#pragma once
// The row of places on the desk page and the sheet that adds or edits one place.
#include "desk/Places.h"
#include "ui/Column.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;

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

class PlaceBar : public QWidget {
    Q_OBJECT
public:
    explicit PlaceBar(Places& places, QWidget* parent = nullptr);

    // The status item's text, or none when the edit button shows.
    static std::optional<QString> statusText(const Places& places);
    // Opens the editor for a place (a new one when its id is not in the list).
    void edit(const Place& place);
    void addPlace();
    PlaceEditor* editor() const { return editor_; }
    void closeEditor();
    // The context menu's items for a place chip.
    QStringList menuItems() const;
    // The chip row (place chips and the add chip), and a place's chip (null when none).
    MovingColumn* chips() const { return chips_; }
    QWidget* chip(const QUuid& id) const;
    // The fill a place's chip draws now.
    QColor chipFill(const QUuid& id) const;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void rebuild();
    // The width a chip's name may take: the chips share the row.
    int nameRoom() const;
    int shownRoom_ = 0;
    QPointer<Places> places_;
    QHBoxLayout* row_;
    MovingColumn* chips_;
    std::map<QUuid, QPointer<QWidget>> chipById_;
    QPointer<QWidget> addChip_;
    // What the chips showed last: each place's id and look, and the current place.
    std::vector<std::pair<QUuid, QString>> shownPlaces_;
    std::optional<QUuid> shownCurrent_;
    std::optional<std::pair<std::optional<QString>, bool>> shownStatus_;  // and locating
    QPointer<PlaceEditor> editor_;
    QPointer<QWidget> sheet_;
};

}  // namespace sv
