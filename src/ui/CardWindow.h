#pragma once
// A floating card: a frameless, see-through top-level window that stays above ordinary windows
// and is dragged by any part of its background. The content draws its own rounded card; where
// nothing blends (no compositor) the window is shaped to that card, whose corners would
// otherwise come out black. Its opacity is stated again each time it comes on screen, so a
// compositor that took the window manager's frame for opaque (xcompmgr -c does) stops
// shadowing the corners.
#include <QSize>
#include <QWidget>

namespace sv {

class CardWindow : public QWidget {
    Q_OBJECT
public:
    // Made hidden, at `size`; closing it hides it and never deletes it.
    explicit CardWindow(QSize size, QWidget* parent = nullptr);

    // The one child that fills the window (the previous one is deleted).
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // Moves the window to the centre of the available area of its screen (or the primary one).
    void centerOnScreen();
    // Centres, shows, raises and activates the window.
    void bringToFront();
    // The corner radius of the card the content draws over the whole window.
    void setCorner(double radius);

    // Presses that reach the window itself (not taken by a control) that started a drag.
    int dragsStarted() const { return drags_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Hands the drag to the window manager; false where the platform cannot.
    virtual bool startMove();

private:
    void shape();
    QWidget* content_ = nullptr;
    double corner_ = 0;
    int drags_ = 0;
};

}  // namespace sv
