#include "panel/PanelView.h"

#include "panel/ModeBar.h"
#include "panel/PageTitle.h"
#include "panel/SettingsPage.h"
#include "panel/Sidebar.h"
#include "system/Timing.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace sv {

using panel::Page;

namespace {

// The gradient under the mode bar that fades the page out; it takes no clicks.
class Fade : public QWidget {
public:
    explicit Fade(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, withAlpha(Ink::background(), 0));
        g.setColorAt(1, withAlpha(Ink::background(), 0.92));
        p.fillRect(rect(), g);
    }
};

// Fades a widget in: an opacity effect that springs from 0 to 1 and then goes away, so the
// widget draws directly again once it has arrived.
void fadeIn(QWidget* w) {
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(0);
    w->setGraphicsEffect(effect);
    auto* spring = new SpringAnimator(0.25, 1.0, 0, effect);
    QPointer<QWidget> target(w);
    QObject::connect(spring, &SpringAnimator::valueChanged, effect,
                     [effect, spring, target](double v) {
                         effect->setOpacity(std::clamp(v, 0.0, 1.0));
                         if (spring->running() || !target) return;
                         // Dropped after the spring's own tick has returned: removing deletes both.
                         QPointer<QGraphicsEffect> done(effect);
                         later(
                             0,
                             [target, done] {
                                 if (target && done && target->graphicsEffect() == done)
                                     target->setGraphicsEffect(nullptr);
                             },
                             target);
                     });
    spring->animateTo(1);
}

// A page whose subsystem is not wired yet: its header alone.
QWidget* headerOnly(Page page, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(new PageTitle(panel::rawValue(page), std::nullopt, w));
    v->addStretch(1);
    return w;
}

}  // namespace

PanelView::PanelView(PanelModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Text, Qt::white);
    pal.setColor(QPalette::Window, Ink::background());
    setPalette(pal);

    sidebar_ = new Sidebar(model_, this);
    main_ = new QWidget(this);
    main_->setObjectName(QStringLiteral("home.stage"));  // home tiles record their frames here
    scroller_ = new QScrollArea(main_);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setWidgetResizable(true);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroller_->viewport()->setAutoFillBackground(false);
    fade_ = new Fade(main_);
    modeBar_ = new ModeBar(model_, main_);

    connect(&barIn_, &SpringAnimator::valueChanged, this, [this] { layoutMain(); });
    connect(&model_, &PanelModel::pageChanged, this, [this] { buildPage(); });
    connect(&model_, &PanelModel::changed, this, [this] { sync(); });
    buildPage();
    sync();
}

bool PanelView::modeBarShown() const { return barIn_.target() > 0.5; }

void PanelView::buildPage() {
    if (page_) page_->deleteLater();
    const Page page = model_.page();
    auto* holder = new QWidget();
    holder->setAutoFillBackground(false);
    auto* v = new QVBoxLayout(holder);
    v->setContentsMargins(kPageSide, kPageTop, kPageSide, kPageBottom);
    QWidget* content = nullptr;
    if (page == Page::settings) content = new SettingsPage(model_, holder);
    if (!content) content = model_.views.page(page, holder);
    if (!content) content = headerOnly(page, holder);
    v->addWidget(content);
    v->addStretch(1);
    // A fresh page every time: its own state starts afresh and the scroll returns to the top.
    delete scroller_->takeWidget();
    scroller_->setWidget(holder);
    holder->setAutoFillBackground(false);  // setWidget turns it on; the window's dark shows
    scroller_->verticalScrollBar()->setValue(0);
    page_ = content;
    fadeIn(holder);
}

void PanelView::sync() {
    CoachSessionLink* s = model_.session();
    if (s != sessionFor_) {
        if (session_) session_->deleteLater();
        sessionFor_ = s;
        if (s && model_.views.session) {
            session_ = model_.views.session(*s, this);
            if (session_) {
                session_->setGeometry(rect());
                fadeIn(session_);
            }
        }
        if (!s) fadeIn(main_), fadeIn(sidebar_);
    }
    // While a session runs it covers the whole window; nothing else shows.
    const bool inSession = s != nullptr;
    sidebar_->setVisible(!inSession);
    main_->setVisible(!inSession);
    if (session_) {
        session_->setVisible(inSession);
        session_->raise();
    }

    if (model_.homeCard() != homeCardFor_) {
        if (homeCard_) homeCard_->deleteLater();
        homeCardFor_ = model_.homeCard();
        if (homeCardFor_) homeCard_ = model_.views.homeCard(*homeCardFor_, main_);
    }
    if (model_.consultOpen() && !consult_ && model_.views.consult)
        consult_ = model_.views.consult(main_);
    if (!model_.consultOpen() && consult_) consult_->deleteLater(), consult_ = nullptr;

    // The bar slides away while an overlay is open and comes back when the last one closes.
    const bool noOverlay = !model_.homeCard() && !model_.consultOpen();
    if (noOverlay != modeBarShown()) barIn_.animateTo(noOverlay ? 1 : 0);
    layoutMain();
    syncSheet();
    update();
}

void PanelView::syncSheet() {
    // Making the sheet may change the model, which syncs again: one sheet at a time.
    if (makingSheet_) return;
    if (model_.watchSetupOpen() && !sheet_ && model_.views.watchSetup) {
        const QScopedValueRollback<bool> making(makingSheet_, true);
        auto* dialog = new QDialog(window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        auto* v = new QVBoxLayout(dialog);
        v->setContentsMargins(0, 0, 0, 0);
        QPointer<PanelModel> model(&model_);
        QWidget* content = model_.views.watchSetup(
            [model] {
                if (model) model->setWatchSetupOpen(false);
            },
            dialog);
        if (!content) {
            delete dialog;
            return;
        }
        v->addWidget(content);
        connect(dialog, &QDialog::finished, this, [this] {
            // However the sheet went away, a watcher left half set up stops.
            if (model_.watcher.phase() == WatchPhase::setup) model_.watcher.stop();
            model_.setWatchSetupOpen(false);
        });
        sheet_ = dialog;
        dialog->open();
    } else if (!model_.watchSetupOpen() && sheet_) {
        sheet_->close();
    }
}

void PanelView::layoutMain() {
    const int sideW = int(Sidebar::kWidth);
    sidebar_->setGeometry(0, 0, sideW, height());
    main_->setGeometry(sideW, 0, std::max(0, width() - sideW), height());
    const QRect area(0, 0, main_->width(), main_->height());
    scroller_->setGeometry(area);
    const int barH = int(ModeBar::kHeight);
    const double out = 1.0 - std::clamp(barIn_.value(), 0.0, 1.0);
    const int drop = int(std::lround(out * (barH + 18 + 12)));
    modeBar_->setGeometry(24, area.height() - 18 - barH + drop, std::max(0, area.width() - 48),
                          barH);
    const int fadeH = barH + 54;
    fade_->setGeometry(0, area.height() - fadeH + drop, area.width(), fadeH);
    const bool barVisible = modeBarShown() || barIn_.value() > 0.01;
    modeBar_->setVisible(barVisible);
    fade_->setVisible(barVisible);
    fade_->raise();
    modeBar_->raise();
    for (QWidget* overlay : {homeCard_.data(), consult_.data()}) {
        if (!overlay) continue;
        overlay->setGeometry(area);
        overlay->show();
        overlay->raise();
    }
    if (session_) session_->setGeometry(rect());
}

void PanelView::resizeEvent(QResizeEvent*) { layoutMain(); }

void PanelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Ink::background());
    if (model_.views.placeGlow) model_.views.placeGlow(p, QRectF(rect()));
}

}  // namespace sv
