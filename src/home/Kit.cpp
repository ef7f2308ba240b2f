/*
 * Builds titled panels, stat cells and the Live container whose content is thrown away and filled
 * again when a followed model changes. Live keeps one inner widget in its own layout and compares
 * a short key to decide between a rebuild and a refresh in place.
 */
#include "home/Kit.h"

#include "ui/FocusRing.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QBoxLayout>

using namespace Qt::StringLiterals;

namespace sv::home {

QLabel* fitted(QLabel* wrapping) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    wrapping->setSizePolicy(policy);
    return wrapping;
}

QWidget* block(const QString& title, QWidget* content, QWidget* parent) {
    auto* p = new Surface(withAlpha(Qt::white, 0.05), 20, parent);
    auto* v = vbox(p, 12, 20);
    v->addWidget(plainLabel(title, Theme::system(14, QFont::Bold), Ink::sub(), p));
    content->setParent(p);
    v->addWidget(content);
    return p;
}

QWidget* statCell(const Stat& s, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* v = vbox(w, 3);
    v->addWidget(plainLabel(s.value, Theme::rounded(24), s.color, w));
    v->addWidget(plainLabel(s.label, Theme::system(12), Ink::faint(), w));
    return w;
}

QWidget* statRow(const std::vector<Stat>& stats, QWidget* parent) {
    std::vector<QWidget*> cells;
    for (const auto& s : stats) cells.push_back(statCell(s));
    return evenRow(cells, 14, parent);
}

// The first fill runs here, before a subclass's own members exist, so it must not use them. key is
// still unset too, and a key assigned later is first compared on the next change.
Live::Live(Fill fill, QWidget* parent) : QWidget(parent), fill_(std::move(fill)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// The signal is connected by name, so a model without changed() fails only at run time, not when
// compiling.
void Live::followAny(QObject* model) {
    if (model) connect(model, SIGNAL(changed()), this, SLOT(rebuild()));
}

void Live::rebuild() {
    if (key && inner_) {
        QString k = key();
        if (k == lastKey_) {
            if (refresh) refresh();
            return;
        }
        lastKey_ = std::move(k);
    } else if (key) {
        lastKey_ = key();
    }
    if (inner_) {
        // Deletion waits for the event loop, so the old content is hidden and taken out of the
        // layout now to keep it from sharing space with the new.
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
    ui::keepTabPlace(this, inner_);
}

}  // namespace sv::home
