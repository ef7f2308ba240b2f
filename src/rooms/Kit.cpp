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

Capsule::Capsule(QString label, QString symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setText(label);
    font = Theme::system(13, QFont::DemiBold);
    setCursor(Qt::PointingHandCursor);
}

namespace {
double fontSize(const QFont& f) { return f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize(); }
}  // namespace

QSize Capsule::sizeHint() const {
    const QFontMetricsF fm(font);
    const double icon = symbol_.isEmpty() ? 0 : fontSize(font) + 6;
    return QSize(int(std::ceil(fm.horizontalAdvance(text()) + icon + 2 * padding)), int(height));
}

void Capsule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = QRectF(rect());
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(path, fill);
    const QFontMetricsF fm(font);
    const double icon = symbol_.isEmpty() ? 0 : fontSize(font) + 6;
    double x = (r.width() - fm.horizontalAdvance(text()) - icon) / 2;
    if (!symbol_.isEmpty()) {
        const int px = int(std::ceil(fontSize(font)));
        p.drawPixmap(QRectF(x, (r.height() - px) / 2, px, px),
                     ui::icon(symbol_, foreground, px * 2), QRectF(0, 0, px * 2, px * 2));
        x += icon;
    }
    p.setFont(font);
    p.setPen(foreground);
    p.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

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
