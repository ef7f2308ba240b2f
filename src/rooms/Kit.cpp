#include "rooms/Kit.h"

#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QDialog>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace sv::rooms {

QWidget* sheetFrame(double width, int spacing, QVBoxLayout** layout, QWidget* parent) {
    auto* frame = new Surface(Ink::background(), 0, parent);
    frame->setFixedWidth(int(width));
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(26, 26, 26, 26);
    v->setSpacing(spacing);
    QPalette pal = frame->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Text, Qt::white);
    frame->setPalette(pal);
    *layout = v;
    return frame;
}

QLabel* sheetTitle(const QString& s, QWidget* parent) {
    return plainLabel(s, Theme::rounded(24), Qt::white, parent);
}

QDialog* present(QWidget* over,
                 const std::function<QWidget*(std::function<void()>, QWidget*)>& make) {
    auto* dialog = new QDialog(over ? over->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* v = new QVBoxLayout(dialog);
    v->setContentsMargins(0, 0, 0, 0);
    QPointer<QDialog> guard(dialog);
    QWidget* sheet = make(
        [guard] {
            if (guard) guard->accept();
        },
        dialog);
    if (!sheet) {
        delete dialog;
        return nullptr;
    }
    v->addWidget(sheet);
    dialog->open();
    return dialog;
}

}  // namespace sv::rooms
