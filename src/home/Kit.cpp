#include "home/Kit.h"

#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace sv::home {

Panel::Panel(double radius, QColor fill, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(std::move(fill)) {}

void Panel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, radius_, radius_);
    if (gradient.size() >= 2) {
        QLinearGradient g(r.topLeft(), r.bottomRight());
        for (size_t i = 0; i < gradient.size(); ++i)
            g.setColorAt(double(i) / double(gradient.size() - 1), gradient[i]);
        p.fillPath(path, g);
    } else {
        p.fillPath(path, fill_);
    }
    if (border_.alpha() > 0) {
        p.setPen(QPen(border_, 1));
        p.drawPath(path);
    }
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
              bool wrap) {
    QLabel* l = plainLabel(text, font, color, parent);
    l->setWordWrap(wrap);  // home's wrapping labels keep their own size policy
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

SymbolDisc::SymbolDisc(QString symbol, QColor symbolColor, QColor disc, double size,
                       double symbolSize, QWidget* parent)
    : QWidget(parent),
      symbol_(std::move(symbol)),
      color_(std::move(symbolColor)),
      disc_(std::move(disc)),
      symbolSize_(symbolSize) {
    setFixedSize(int(size), int(size));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolDisc::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(disc_);
    p.drawEllipse(QRectF(rect()));
    if (symbol_.isEmpty()) return;  // a plain disc (the headline's halo)
    const int s = int(symbolSize_ * 1.2);
    const QPixmap pm = ui::icon(symbol_, color_, s, devicePixelRatioF());
    p.drawPixmap(QRectF((width() - s) / 2.0, (height() - s) / 2.0, s, s), pm, QRectF(pm.rect()));
}

QVBoxLayout* column(QWidget* w, double spacing, double margin) {
    auto* v = new QVBoxLayout(w);
    v->setSpacing(int(spacing));
    const int m = int(margin);
    v->setContentsMargins(m, m, m, m);
    return v;
}

QWidget* row(const std::vector<QWidget*>& children, double spacing, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(int(spacing));
    for (QWidget* c : children) {
        if (c)
            h->addWidget(c, 1);
        else
            h->addStretch(1);
    }
    return w;
}

QWidget* block(const QString& title, QWidget* content, QWidget* parent) {
    auto* p = new Panel(20, withAlpha(Qt::white, 0.05), parent);
    auto* v = column(p, 12, 20);
    v->addWidget(label(title, Theme::system(14, QFont::Bold), Ink::sub(), p));
    content->setParent(p);
    v->addWidget(content);
    return p;
}

QWidget* statCell(const Stat& s, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* v = column(w, 3);
    v->addWidget(label(s.value, Theme::rounded(24), s.color, w));
    v->addWidget(label(s.label, Theme::system(12), Ink::faint(), w));
    return w;
}

QWidget* statRow(const std::vector<Stat>& stats, QWidget* parent) {
    std::vector<QWidget*> cells;
    for (const auto& s : stats) cells.push_back(statCell(s));
    return row(cells, 14, parent);
}

Live::Live(Fill fill, QWidget* parent) : QWidget(parent), fill_(std::move(fill)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void Live::followAny(QObject* model) {
    if (model) connect(model, SIGNAL(changed()), this, SLOT(rebuild()));
}

void Live::rebuild() {
    if (key && inner_) {
        QString k = key();
        if (k == lastKey_) return;
        lastKey_ = std::move(k);
    } else if (key) {
        lastKey_ = key();
    }
    if (inner_) {
        inner_->hide();
        layout()->removeWidget(inner_);
        inner_->deleteLater();
    }
    inner_ = new QWidget(this);
    auto* v = new QVBoxLayout(inner_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    fill_(v, inner_);
    layout()->addWidget(inner_);
}

}  // namespace sv::home
