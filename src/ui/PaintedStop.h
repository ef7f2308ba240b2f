#pragma once
// A keyboard stop over a control that a widget paints itself: Tab reaches it, Space or Enter
// acts, the arrows may move it, and the focus ring frames its rectangle. It takes no pointer
// input (the painting widget keeps its own clicks) and paints nothing.
#include <QWidget>
#include <functional>

namespace sv::ui {

class PaintedStop : public QWidget {
    Q_OBJECT
public:
    // `radius` as for setFocusShape (kCapsule for a capsule).
    PaintedStop(QWidget* painter, const QString& name, double radius,
                std::function<void()> act = {});

    // The arrows (with Shift for a larger step): dx, dy in -1 … 1 (or -5 … 5 with Shift).
    void onArrow(std::function<void(int dx, int dy)> move) { arrow_ = std::move(move); }
    // Told when the keyboard comes (true) and goes (false).
    void onFocus(std::function<void(bool)> focus) { focus_ = std::move(focus); }

    // Shown over `rect` (in the painting widget's coordinates), or hidden when it is empty or
    // `on` is false.
    void place(const QRectF& rect, bool on = true);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    std::function<void()> act_;
    std::function<void(int, int)> arrow_;
    std::function<void(bool)> focus_;
};

}  // namespace sv::ui
