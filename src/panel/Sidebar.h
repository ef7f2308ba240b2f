#pragma once
// The sidebar column: the product name, the grouped page rows, and the camera and settings
// rows at its foot. Rows carry a badge dot or, on hover, the page's keyboard shortcut.
#include "panel/PanelModel.h"
#include "ui/Motion.h"

#include <QWidget>
#include <map>
#include <memory>
#include <optional>

namespace sv {

class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr double kWidth = 220;
    explicit Sidebar(PanelModel& model, QWidget* parent = nullptr);

    // What one row shows at this moment.
    struct RowState {
        bool selected = false;
        bool badge = false;
        bool awake = false;
        QString hint;  // the shortcut hint drawn on the trailing side ("" for none)
        // How far the pointer's presence shows now, 0…1: the hover fill and the hint fade
        // in and out with it.
        double hover = 0;
    };
    RowState rowState(panel::Page page) const;
    // The shortcut hint of a row while hovered ("" when it shows none).
    static QString shortcutHint(panel::Page page);
    static QString tooltip(panel::Page page);

    // Layout at the current size; an empty rect for pages without a row.
    QRectF rowRect(panel::Page page) const;
    QRectF headerRect() const;
    QRectF sectionTitleRect(int section) const;
    QRectF dividerRect() const;
    std::optional<panel::Page> pageAt(const QPointF& pos) const;

    std::optional<panel::Page> hovered() const { return hovered_; }
    void setHovered(std::optional<panel::Page> page);

    QSize sizeHint() const override { return {int(kWidth), 700}; }

    // The row the keyboard stands on while the sidebar has it from a key (Tab brought it, or
    // Up and Down moved it; Enter or Space opens its page); none otherwise.
    std::optional<panel::Page> keyRow() const;
    // How far the rows above the footer are scrolled in a window too short for them.
    double scrolled() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent*) override;

private:
    void paintRow(QPainter& p, panel::Page page);
    // The furthest the rows above the footer scroll at this height.
    double maxScroll() const;
    void scrollTo(double y);
    // Scrolls a row above the footer whole into view.
    void reveal(panel::Page page);
    PanelModel& model_;
    std::optional<panel::Page> keyRow_;
    bool keyRing_ = false;  // the keyboard brought the focus here
    double scroll_ = 0;
    std::optional<panel::Page> hovered_;
    // Per row that was ever hovered: 1 under the pointer, 0 away, easing between.
    std::map<panel::Page, std::unique_ptr<MotionValue<double>>> hover_;
};

}  // namespace sv
