/*
 * Hosts one content widget stretched over a frameless, translucent window that the user moves by
 * its background. Resizes refit the content; resizes, shows and corner changes also run shape(),
 * which chooses between a mask and real transparency. A left press that reaches the window asks
 * startMove() for a drag, and is counted and accepted if that succeeds; otherwise it goes on to
 * QWidget.
 */
#include "ui/CardWindow.h"

#include "platform/overlay/X11Overlay.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

namespace sv {

CardWindow::CardWindow(QSize size, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(false);
    setFixedSize(size);
}

void CardWindow::setContent(QWidget* content) {
    // Handing in the current content again must stop here, or the next line would delete the
    // widget about to be installed.
    if (content_ == content) return;
    delete content_;
    content_ = content;
    if (!content_) return;
    content_->setParent(this);
    content_->setGeometry(rect());
    // Qt does not show a child added to an already visible parent by itself.
    if (isVisible()) content_->show();
}

void CardWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_) content_->setGeometry(rect());
    shape();
}

void CardWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shape();  // the desktop may have gained or lost its compositor since the last show
    platform::keepOpacityStated(windowHandle());
}

void CardWindow::setCorner(double radius) {
    corner_ = radius;
    shape();
}

void CardWindow::shape() {
    // A mask cuts along whole pixels and leaves a jagged edge, so it is dropped wherever blending
    // can give smooth corners.
    if (corner_ <= 0 || platform::blends()) {
        clearMask();
        return;
    }
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), corner_, corner_);
    setMask(QRegion(card.toFillPolygon().toPolygon()));
}

void CardWindow::centerOnScreen() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect r(QPoint(0, 0), size());
    r.moveCenter(area.center());
    move(r.topLeft());
}

void CardWindow::bringToFront() {
    centerOnScreen();
    show();
    raise();
    activateWindow();
}

void CardWindow::mousePressEvent(QMouseEvent* event) {
    // Controls take their own presses; what arrives here fell on the background.
    if (event->button() == Qt::LeftButton && startMove()) {
        ++drags_;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

bool CardWindow::startMove() {
    QWindow* w = windowHandle();
    return w && w->startSystemMove();
}

}  // namespace sv
