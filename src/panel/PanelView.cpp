#include "panel/PanelView.h"

#include "panel/ModeBar.h"
#include "panel/PageTitle.h"
#include "panel/SettingsPage.h"
#include "panel/Sidebar.h"
#include "system/Timing.h"
#include "ui/Fade.h"
#include "ui/FocusRing.h"
#include "ui/Ink.h"
#include "ui/Opacity.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QDialog>
#include <QGraphicsEffect>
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

// Draws a widget at an opacity, and a scale about its centre, that follow one motion from
// 0 (away) to 1 (in place). Once in place it goes, so the widget draws directly again; once
// away it goes too and runs `gone` (hide or delete the widget). Sent the other way mid-motion,
// it turns from where it is.
class Arrival : public QGraphicsEffect {
public:
    static void move(QWidget* w, bool in, Anim anim, double scale = 1,
                     std::function<void()> gone = {}) {
        auto* a = dynamic_cast<Arrival*>(w->graphicsEffect());
        if (!a) {
            if (in && !anim.moves()) return;
            a = new Arrival(w, in ? 0 : 1);
        }
        a->in_ = in;
        a->scale_ = scale;
        a->gone_ = std::move(gone);
        a->t_.to(in ? 1 : 0, anim);
    }
    double shown() const { return std::clamp(t_.value(), 0.0, 1.0); }

protected:
    // Always through the source's pixmap, even at full opacity (a spring passes it, and the
    // last frame keeps it until the effect goes): drawn straight onto the window instead, an
    // effect inside the widget (the mode bar's shadow) would need a second painter there.
    void draw(QPainter* p) override {
        const double t = shown();
        QPoint offset;
        const QPixmap pm = sourcePixmap(Qt::LogicalCoordinates, &offset);
        p->save();
        p->setOpacity(p->opacity() * t);
        const double s = scale_ + (1 - scale_) * t;
        const QPointF c = QRectF(QPointF(offset), pm.deviceIndependentSize()).center();
        p->translate(c);
        p->scale(s, s);
        p->translate(-c);
        p->drawPixmap(offset, pm);
        p->restore();
    }

private:
    Arrival(QWidget* w, double from) : QGraphicsEffect(w), t_(from) {
        w->setGraphicsEffect(this);
        QPointer<QWidget> target(w);
        t_.onFrame([this, target] {
            update();
            if (t_.moving() || !target) return;
            // Dropped after the frame has returned: removing the effect deletes it.
            QPointer<Arrival> done(this);
            later(
                0,
                [target, done] {
                    if (!target || !done || target->graphicsEffect() != done || done->t_.moving())
                        return;
                    const bool in = done->in_;
                    const auto gone = done->gone_;
                    target->setGraphicsEffect(nullptr);
                    if (!in && gone) gone();
                },
                target);
        });
    }

    bool in_ = true;
    double scale_ = 1;
    std::function<void()> gone_;
    MotionValue<double> t_;
};

// Hands a widget to its leaving fade and deletes it when it has gone.
void leave(QWidget* w, Anim anim, double scale = 1) {
    QPointer<QWidget> target(w);
    Arrival::move(w, false, anim, scale, [target] {
        if (target) target->deleteLater();
    });
}

// A coach session comes and goes with the panel model's spring, the session view scaling from
// 0.98 about its centre.
const Anim kSessionSwitch = Anim::spring(0.29, 0.86);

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
    // The keyboard's control is never brought into view under it.
    ui::floatsOver(modeBar_);

    barIn_.onFrame([this] { layoutMain(); });
    modelLinks_ = {
        connect(&model_, &PanelModel::pageChanged, this, [this] { buildPage(); }),
        connect(&model_, &PanelModel::changed, this, [this] { sync(); }),
    };
    buildPage();
    sync();
}

PanelView::~PanelView() {
    // The sheet goes with this widget's children, when the view is no longer whole, and its
    // going changes the model: the model's news must not reach the view from then on.
    for (const QMetaObject::Connection& link : modelLinks_) disconnect(link);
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
    // The old page, as it stood in view, fades out over the new one fading in. Pictured in the
    // scroller, so it stays under the mode bar and the overlays.
    if (scroller_->widget()) Ghost::over(scroller_->viewport(), model_.pageMotion(), scroller_);
    // A fresh page every time: its own state starts afresh and the scroll returns to the top.
    delete scroller_->takeWidget();
    scroller_->setWidget(holder);
    holder->setAutoFillBackground(false);  // setWidget turns it on; the window's dark shows
    scroller_->verticalScrollBar()->setValue(0);
    // Tab goes from the sidebar into the page and on to the mode bar, though the page is made
    // after the bar.
    ui::keepTabPlace(scroller_, holder);
    page_ = content;
    // With the motion of whatever switched pages; on the scroller's view rather than the page,
    // so that each frame pictures what the screen holds of it, not the whole page however
    // tall. The earlier page's arrival, if it still moves, goes with that page.
    QWidget* view = scroller_->viewport();
    if (dynamic_cast<Arrival*>(view->graphicsEffect())) view->setGraphicsEffect(nullptr);
    Arrival::move(view, true, model_.pageMotion());
}

double PanelView::arrival(const QWidget* w) {
    const auto* a = w ? dynamic_cast<const Arrival*>(w->graphicsEffect()) : nullptr;
    return a ? a->shown() : 1;
}

double PanelView::pageArrival() const { return arrival(scroller_->viewport()); }

void PanelView::sync() {
    CoachSessionLink* s = model_.session();
    if (s != sessionFor_) {
        // The last session view fades out over whatever comes back.
        if (session_) leave(session_, kSessionSwitch, 0.98), session_ = nullptr;
        sessionFor_ = s;
        if (s && model_.views.session) {
            session_ = model_.views.session(*s, this);
            if (session_) {
                session_->setGeometry(rect());
                Arrival::move(session_, true, kSessionSwitch, 0.98);
            }
        }
        // The two columns fade out under an arriving session and hide once it is in place;
        // they come back with a fade when it closes.
        for (QWidget* w : {static_cast<QWidget*>(sidebar_), main_}) {
            QPointer<QWidget> column(w);
            if (s && session_)
                Arrival::move(w, false, kSessionSwitch, 1, [column] {
                    if (column) column->hide();
                });
            else if (!s)
                w->show(), Arrival::move(w, true, kSessionSwitch);
        }
    }
    // While a session runs it covers the whole window; nothing else shows.
    const bool inSession = s != nullptr;
    if (inSession && !session_) sidebar_->hide(), main_->hide();
    if (session_) {
        session_->show();
        session_->raise();
    }

    // The overlays leave with a short fade (a home card once it has shrunk onto its tile).
    if (model_.homeCard() != homeCardFor_) {
        if (homeCard_) leave(homeCard_, model_.homeCardExit()), homeCard_ = nullptr;
        homeCardFor_ = model_.homeCard();
        if (homeCardFor_) homeCard_ = model_.views.homeCard(*homeCardFor_, main_);
    }
    if (model_.consultOpen() && !consult_ && model_.views.consult)
        consult_ = model_.views.consult(main_);
    if (!model_.consultOpen() && consult_) leave(consult_, Anim::easeOut(0.1)), consult_ = nullptr;

    // The bar slides away while an overlay is open and comes back when the last one closes.
    const bool noOverlay = !model_.homeCard() && !model_.consultOpen();
    if (noOverlay != modeBarShown()) barIn_.to(noOverlay ? 1 : 0, Anim::spring(0.21, 1.0));
    layoutMain();
    syncSheet();
    update();
}

void PanelView::syncSheet() {
    // Making the sheet may change the model, which syncs again: one sheet at a time.
    if (makingSheet_) return;
    if (model_.watchSetupOpen() && !sheet_ && model_.views.watchSetup) {
        const QScopedValueRollback<bool> making(makingSheet_, true);
        QPointer<PanelModel> model(&model_);
        sheet_ = sheet::open(
            this,
            [this, model](std::function<void()>, QWidget* parent) {
                return model_.views.watchSetup(
                    [model] {
                        if (model) model->setWatchSetupOpen(false);
                    },
                    parent);
            },
            [model] {
                // However the sheet went away, a watcher left half set up stops, and the
                // model no longer asks for it. Also when the sheet goes with this view, which
                // is no longer whole by then: only the model is reached.
                if (!model) return;
                if (model->watcher.phase() == WatchPhase::setup) model->watcher.stop();
                model->setWatchSetupOpen(false);
            });
    }
    // Also when the model let go of the sheet while it was being made.
    if (!model_.watchSetupOpen() && sheet_) sheet_->close();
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
    // The bar fades as it moves; in place it draws as it always does.
    const double shown = std::clamp(barIn_.value(), 0.0, 1.0);
    modeBar_->setFade(shown);
    setOpacity(fade_, shown);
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
