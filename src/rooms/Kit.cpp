/*
 * Makes the shared pieces of the study-room sheets and pages: a padded frame, a heading, a problem
 * line and a busy indicator. The widgets are created under the given parent, which owns them.
 */
#include "rooms/Kit.h"

#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QDialog>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>

namespace sv::rooms {

// `layout` must not be null: the frame's layout is handed back through it for the caller to fill.
// A fractional width is cut down, 420.9 to 420.
QWidget* sheetFrame(double width, int spacing, QVBoxLayout** layout, QWidget* parent) {
    auto* frame = new Surface(Ink::background(), 0, parent);
    frame->setFixedWidth(int(width));
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(26, 26, 26, 26);
    v->setSpacing(spacing);
    // Children that take their text colour from the palette would otherwise use the system's,
    // which may be dark on this background.
    QPalette pal = frame->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Text, Qt::white);
    frame->setPalette(pal);
    *layout = v;
    return frame;
}

QLabel* sheetTitle(const QString& s, QWidget* sheet) {
    sheet->setWindowTitle(s);
    return plainLabel(s, Theme::rounded(24), Qt::white, sheet);
}

QWidget* problemLine(const QString& problem, QWidget* parent, const QString& symbol) {
    QHBoxLayout* h = nullptr;
    QWidget* line = row(parent, 4, &h);
    line->setObjectName(QStringLiteral("problem"));
    h->addWidget(new SymbolView(symbol, Theme::orange(), 13, 13, line));
    h->addWidget(plainLabel(problem, Theme::system(12.5), Theme::orange(), line));
    h->addStretch(1);
    return line;
}

QWidget* spinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // An empty range puts QProgressBar into its busy mode, with no value to set.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    return bar;
}

QWidget* waitingBlock(QWidget* parent) {
    auto* wait = new QWidget(parent);
    wait->setMinimumHeight(200);
    auto* c = new QVBoxLayout(wait);
    c->addWidget(spinner(wait), 0, Qt::AlignCenter);
    return wait;
}

}  // namespace sv::rooms
