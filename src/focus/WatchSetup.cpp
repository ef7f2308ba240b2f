/*
 * Leads the user through three screens before a watch: framing the camera, choosing habits and
 * posture, and an upright calibration. The engine does the measuring; its changed() signal and the
 * feed's both lead to sync(), which redraws the controls from the current state and closes the
 * sheet once the watch runs or is stopped. Choices live in habits_ and posture_ until start()
 * saves them in a copy of the preset and passes them to the engine. The engine's setup begins with
 * the first show event, not in the constructor.
 */
#include "focus/WatchSetup.h"

#include "focus/FocusWidgets.h"
#include "panel/CameraPreview.h"
#include "panel/Widgets.h"
#include "ui/Controls.h"
#include "ui/Fade.h"
#include "ui/FlowLayout.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Theme.h"
#include "vision/LiveFeed.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace sv::focus {

namespace {

// One readiness item: a green check or a dotted circle before its label.
class CheckItem : public QWidget {
public:
    // The label never changes, so a frame of the motion repaints just the 22-pixel square that
    // holds the icon.
    CheckItem(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label)) {
        setFixedHeight(22);
        setMinimumWidth(120);
        level_.onFrame([this] { update(QRect(0, 0, 22, 22)); });
    }
    // Each item turns with a short spring of its own.
    void setOn(bool on) {
        // sync() calls this on every engine change, so an unchanged value must not restart the
        // spring.
        if (on == on_) return;
        on_ = on;
        level_.to(on ? 1 : 0, Anim::spring(0.17, 1.0));
    }
    bool on() const { return on_; }
    double level() const { return level_.value(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The dotted circle gives way to the check as the item turns on.
        const double on = std::clamp(level_.value(), 0.0, 1.0);
        // Both icons are drawn while the spring is under way, with opacities that add up to 1; at
        // either end one of them is skipped.
        if (on < 1) {
            p.setOpacity(1 - on);
            p.drawPixmap(QPointF(0, 2), ui::icon(QStringLiteral("circle.dotted"), Ink::faint(), 18,
                                                 devicePixelRatioF()));
        }
        if (on > 0) {
            p.setOpacity(on);
            p.drawPixmap(QPointF(0, 2), ui::icon(QStringLiteral("checkmark.circle.fill"),
                                                 Theme::green(), 18, devicePixelRatioF()));
        }
        // Without this the label would be drawn with the opacity of the last icon.
        p.setOpacity(1);
        p.setPen(Qt::white);
        p.setFont(Theme::system(13.5, QFont::DemiBold));
        p.drawText(QRectF(26, 0, width() - 26, height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
    }

private:
    QString label_;
    bool on_ = false;
    MotionValue<double> level_;
};

// The dashed guides and the border over the camera image.
class Guides : public QWidget {
public:
    explicit Guides(QWidget* parent) : QWidget(parent) {
        // The guides lie over the camera picture and must not take its mouse events.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        ok.onFrame([this] { update(); });
    }
    // The border turns green as the framing becomes good: 0 … 1.
    MotionValue<double> ok{0};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        QPen dash(colorHex(0xFFFFFF, 0.5), 1.5, Qt::CustomDashLine);
        // Qt counts dash lengths in pen widths, so dividing by the width of 1.5 gives dashes of 6
        // pixels and gaps of 5.
        dash.setDashPattern({6 / 1.5, 5 / 1.5});
        p.setPen(dash);
        p.setBrush(Qt::NoBrush);
        // The upper box is centred for the face. In the 320 by 240 frame it starts at x 115, and
        // the lower box runs from y 164 to 224 with 26 pixels left free on each side.
        p.drawRoundedRect(QRectF(r.center().x() - 45, 18, 90, 90), 12, 12);
        dash.setColor(colorHex(0xFFFFFF, 0.35));
        p.setPen(dash);
        p.drawRoundedRect(QRectF(26, r.height() - 16 - 60, r.width() - 52, 60), 12, 12);
        p.setPen(QPen(mixColor(colorHex(0xFFFFFF, 0.1), Theme::green(), ok.value()), 3));
        // Half the pen's width is kept inside, so the 3-pixel border is not cut off at the
        // widget's edge.
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 20, 20);
    }
};

// The calibration ring around the round camera image.
class CalibrationRing : public QWidget {
public:
    CalibrationRing(QColor tint, Capture& capture, QWidget* parent)
        : QWidget(parent), tint_(std::move(tint)) {
        setFixedSize(200, 200);
        auto* preview = new CameraPreview(capture, this);
        // Leaves 14 pixels on each side for the ring, which makes the preview 172 square. The mask
        // below is built from that size, so the geometry has to be set first.
        preview->setGeometry(rect().adjusted(14, 14, -14, -14));
        QPainterPath circle;
        circle.addEllipse(QRectF(preview->rect()));
        preview->setMask(QRegion(circle.toFillPolygon().toPolygon()));
        progress_.onFrame([this] { update(); });
    }
    // The calibration's share moves linearly over 0.17 s to each new value.
    void setProgress(double p) {
        // Compared with the target, not the current value: a repeated call with the same share
        // during the motion would otherwise start it again.
        if (p != progress_.target()) progress_.to(p, Anim::linear(0.17));
    }
    double progress() const { return progress_.value(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half of the 8-pixel pen, so the stroke stays inside the widget.
        const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
        p.setPen(QPen(colorHex(0xFFFFFF, 0.08), 8));
        p.drawEllipse(r);
        p.setPen(QPen(tint_, 8, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arcs in sixteenths of a degree, from three o'clock and counterclockwise. The
        // start of 90 * 16 is therefore the top, and the minus sign turns clockwise: a share of
        // 0.5 spans -2880. The minimum of 0.001 still spans 6 units, so the round cap shows a dot
        // at zero.
        p.drawArc(r, 90 * 16, -int(std::lround(360 * 16 * std::max(progress_.value(), 0.001))));
    }

private:
    QColor tint_;
    MotionValue<double> progress_;
};

// The three step marks at the header's right.
class StepMarks : public QWidget {
public:
    StepMarks(QColor tint, QWidget* parent) : QWidget(parent), tint_(std::move(tint)) {
        // One long mark of 20, two short ones of 8 and two gaps of 5: 46 pixels.
        setFixedSize(20 + 8 + 8 + 10, 8);
        step.onFrame([this] { update(); });
    }
    // The step as it moves: the long mark slides on and the colour follows it.
    MotionValue<double> step{0};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double at = step.value();
        double x = 0;
        for (int i = 0; i < 3; ++i) {
            // A mark is 20 wide at its own step and shrinks to 8 one step away. Halfway between
            // the first two, at 0.5, the widths are 14, 14 and 8, so the total stays 36 and the
            // row does not shift.
            const double w = 8 + 12 * std::clamp(1 - std::abs(at - i), 0.0, 1.0);
            // The weight of the tint is 1 or more for the current step and those passed, and 0 or
            // less for those still to come. At step 1 the three weights are 2, 1 and 0.
            p.setBrush(mixColor(colorHex(0xFFFFFF, 0.15), tint_, at - i + 1));
            p.drawRoundedRect(QRectF(x, 0, w, 8), 4, 4);
            x += w + 5;
        }
    }

private:
    QColor tint_;
};

// Looks the same on both screens that offer it; the caller connects the click and places the
// button.
QPushButton* makeQuit(QWidget* parent) {
    auto* b = new QPushButton(u"그만두기"_s, parent);
    b->setFlat(true);
    b->setFont(Theme::system(13, QFont::DemiBold));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }")
                         .arg(Ink::sub().name(QColor::HexArgb)));
    return b;
}
}  // namespace

QString WatchSetup::subtitle(int step) {
    static const char* texts[] = {"화면을 내려 책상과 공부하는 모습이 보이게 해 주세요",
                                  "무엇을 살필지 골라 주세요",
                                  "바르게 앉아 3초만 그대로 있어 주세요"};
    // Clamped, so a step out of range shows the nearest text and does not read past the array.
    return QString::fromUtf8(texts[std::clamp(step, 0, 2)]);
}

// The hint goes first, since a framing can be good enough to go on and still have one, as when the
// hands are missing. The last text covers the time before a first framing has been judged.
QString WatchSetup::statusText(const WatchEngine::Framing& f) {
    if (f.hint) return *f.hint;
    if (f.ok()) return u"공부하는 모습이 잘 보여요"_s;
    return u"카메라 앞에 앉아 주세요"_s;
}

// An empty result tells sync() to hide the line. That is the answer without a reading, for one
// that is not finite, and up to and including 108; 121.7 is shown as 121.
QString WatchSetup::lidHint(std::optional<double> lid) {
    if (!lid || !std::isfinite(*lid) || !(*lid > 108)) return {};
    return u"덮개를 지금 "_s + QString::number(qint64(std::trunc(*lid))) +
           u"도에서 100도쯤으로 내리면 책상까지 보여요"_s;
}

// The engine and the focus centre are checked for null before each later use. The feed is used
// without such a check, so it has to outlive the sheet.
WatchSetup::WatchSetup(WatchEngine& watcher, FocusCenter& focus, FocusPreset preset, LiveFeed& feed,
                       std::function<void()> close, QWidget* parent)
    : QWidget(parent),
      watcher_(&watcher),
      focus_(&focus),
      preset_(std::move(preset)),
      feed_(feed),
      close_(std::move(close)) {
    setFixedWidth(600);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    // Working copies: the chips and the switch change these, while preset_ keeps its values and
    // supplies the colour.
    habits_ = preset_.habits;
    posture_ = preset_.posture;

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(26, 26, 26, 26);
    v->setSpacing(18);
    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(3);
    setWindowTitle(u"나의 집중코치 준비"_s);
    titles->addWidget(plainLabel(windowTitle(), Theme::rounded(24), Qt::white, this));
    subtitle_ = plainLabel(subtitle(0), Theme::system(13), Ink::sub(), this);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    auto* marks = new StepMarks(preset_.color(), this);
    marks_ = marks;
    header->addWidget(marks, 0, Qt::AlignVCenter);
    v->addLayout(header);
    stack_ = new QStackedLayout();
    // The position in the stack is the step number that setStep() uses, so the order of these
    // calls matters.
    stack_->addWidget(buildFraming());
    stack_->addWidget(buildChoice());
    stack_->addWidget(buildCalibration());
    v->addLayout(stack_);

    // Connected after the screens are built, because sync() touches widgets from all three of
    // them.
    connect(&watcher, &WatchEngine::changed, this, [this] { sync(); });
    connect(&feed, &LiveFeed::changed, this, [this] { sync(); });
    setStep(0);
}

QWidget* WatchSetup::buildFraming() {
    auto* screen = new QWidget(this);
    auto* v = new QVBoxLayout(screen);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    auto* row = new QHBoxLayout();
    row->setSpacing(18);
    auto* frame = new QWidget(screen);
    frame->setFixedSize(320, 240);
    // Only the box itself is black: an unscoped rule would also fill the guides drawn over
    // the picture.
    frame->setObjectName(QStringLiteral("framingBox"));
    frame->setStyleSheet(QStringLiteral("#framingBox { background: black; border-radius: 20px; }"));
    auto* preview = new CameraPreview(feed_.capture(), frame);
    preview->setGeometry(frame->rect());
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(frame->rect()), 20, 20);
    // A style sheet's rounded corners do not clip child widgets, so the preview gets a mask of the
    // same radius.
    preview->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    auto* guides = new Guides(frame);
    guides->setGeometry(frame->rect());
    frame_ = guides;
    row->addWidget(frame, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(12);
    // sync() addresses these by index: face, shoulders, then hands.
    for (const char* label : {"얼굴", "어깨", "손과 책상"}) {
        auto* item = new CheckItem(QString::fromUtf8(label), screen);
        checks_.push_back(item);
        column->addWidget(item);
    }
    // The lid hint and the status line, each a symbol on the middle of its text's first line,
    // however many lines the text wraps to and however tall its box is laid out.
    const auto iconLine = [screen, column](QLabel* text, QLabel*& icon) {
        auto* holder = new QWidget(screen);
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        icon = new QLabel(holder);
        icon->setFixedSize(16, 16);
        icon->setAlignment(Qt::AlignCenter);
        auto* iconColumn = new QVBoxLayout();
        const double line = QFontMetricsF(text->font()).height();
        iconColumn->setContentsMargins(0, std::max(0, int(std::lround((line - 16) / 2))), 0, 0);
        iconColumn->addWidget(icon);
        iconColumn->addStretch(1);
        h->addLayout(iconColumn);
        // The label moves into the holder, so hiding the holder hides the icon and the text
        // together.
        text->setParent(holder);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        h->addWidget(text, 1);
        column->addWidget(holder);
        return holder;
    };
    lid_ = plainLabel(QString(), Theme::system(12), Ink::sub(), screen, true);
    lidLine_ = iconLine(lid_, lidIcon_);
    lidIcon_->setPixmap(ui::icon(u"laptopcomputer"_s, Ink::sub(), 14, devicePixelRatioF()));
    status_ = plainLabel(QString(), Theme::system(12.5, QFont::DemiBold), Ink::sub(), screen, true);
    iconLine(status_, statusIcon_);
    column->addStretch(1);
    column->addWidget(plainLabel(u"영상은 숫자로만 바뀌고 저장하거나 보내지 않아요."_s,
                                 Theme::system(11), Ink::faint(), screen, true));
    row->addLayout(column, 1);
    v->addLayout(row);
    v->addWidget(new BatteryNotice(
        u"나의 집중코치는 공부하는 동안 카메라와 사람 인식을 계속 돌려서, 자세만 확인할 때보다 "
        u"배터리를 "
        "훨씬 많이 써요. 전원에 연결해 쓰는 걸 권해요. 배터리로 쓰는 동안은 조금 덜 쓰도록 맞춰요."_s,
        screen));

    auto* buttons = new QHBoxLayout();
    auto* quit = makeQuit(screen);
    connect(quit, &QPushButton::clicked, this, [this] { this->quit(); });
    quit0_ = quit;
    buttons->addWidget(quit);
    buttons->addStretch(1);
    PillButtonStyle style;
    style.height = 40;
    style.tint = colorHex(0xFFFFFF, 0.12);
    next0_ = new PillButton(u"다음"_s, style, screen);
    next0_->setFixedSize(140, 40);
    // Its tint follows the border: the preset's colour once the framing is good.
    guides->ok.onFrame([this, guides] {
        guides->update();
        // Starts from the button's present style, so the height set above is kept and just the
        // tint changes.
        PillButtonStyle st = next0_->style();
        st.tint = mixColor(colorHex(0xFFFFFF, 0.12), preset_.color(), guides->ok.value());
        next0_->setStyle(st);
    });
    connect(next0_, &QAbstractButton::clicked, this, [this] { next(); });
    buttons->addWidget(next0_);
    v->addLayout(buttons);
    return screen;
}

QWidget* WatchSetup::buildChoice() {
    auto* screen = new QWidget(this);
    auto* v = new QVBoxLayout(screen);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(14);
    v->addWidget(
        plainLabel(u"고치고 싶은 습관"_s, Theme::system(12, QFont::Bold), Ink::sub(), screen));
    auto* holder = new QWidget(screen);
    auto* flow = new FlowLayout(holder, 6);
    Capsule::Look look;
    look.fitted = true;
    look.font = Theme::system(12.5, QFont::DemiBold);
    look.height = 32;
    look.padding = 12;
    look.onFill = preset_.color();
    look.fill = colorHex(0xFFFFFF, 0.07);
    look.foreground = Ink::sub();
    for (WatchHabit h : kPickable) {
        auto* chip = new Capsule(habit::title(h), habit::symbol(h), look, holder);
        // Changes the working list alone; sync() then redraws the chips from it. Nothing is stored
        // before start().
        connect(chip, &QAbstractButton::clicked, this, [this, h] {
            if (std::find(habits_.begin(), habits_.end(), h) != habits_.end())
                std::erase(habits_, h);
            else
                habits_.push_back(h);
            sync();
        });
        // Same order as kPickable, since sync() pairs chips and habits by index.
        chips_.push_back(chip);
        flow->addWidget(chip);
    }
    v->addWidget(holder);
    v->addWidget(plainLabel(u"잡히면 포미로가 화면 위에서 말풍선으로 살짝 알려 줘요."_s,
                            Theme::system(12), Ink::sub(), screen, true));
    auto* card = new QWidget(screen);
    card->setObjectName(QStringLiteral("postureCard"));
    card->setStyleSheet(QStringLiteral("#postureCard { background: %1; border-radius: 16px; }")
                            .arg(Ink::card().name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(
        plainLabel(u"자세도 살필까요?"_s, Theme::system(14, QFont::Bold), Qt::white, card));
    texts->addWidget(plainLabel(u"켜면 지금 바르게 앉은 3초를 기준으로 고개 숙임·거북목을 짚어요"_s,
                                Theme::system(12), Ink::sub(), card, true));
    row->addLayout(texts, 1);
    postureSwitch_ = new Switch(preset_.color(), card);
    postureSwitch_->setAccessibleName(u"자세도 살필까요?"_s);
    // Must come before the connection: a toggled signal at this point would run sync() while
    // next1_ and the calibration ring do not exist yet.
    postureSwitch_->setChecked(posture_);
    connect(postureSwitch_, &QAbstractButton::toggled, this, [this](bool on) {
        posture_ = on;
        sync();
    });
    row->addWidget(postureSwitch_, 0, Qt::AlignVCenter);
    v->addWidget(card);
    v->addStretch(1);
    auto* buttons = new QHBoxLayout();
    auto* quit = makeQuit(screen);
    connect(quit, &QPushButton::clicked, this, [this] { this->quit(); });
    quit1_ = quit;
    buttons->addWidget(quit);
    buttons->addStretch(1);
    PillButtonStyle style;
    style.height = 40;
    style.tint = preset_.color();
    next1_ = new PillButton(u"다음"_s, style, screen);
    next1_->setFixedSize(140, 40);
    connect(next1_, &QAbstractButton::clicked, this, [this] { next(); });
    buttons->addWidget(next1_);
    v->addLayout(buttons);
    return screen;
}

QWidget* WatchSetup::buildCalibration() {
    auto* screen = new QWidget(this);
    auto* v = new QVBoxLayout(screen);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    auto* ring = new CalibrationRing(preset_.color(), feed_.capture(), screen);
    // Kept as a plain widget and cast back in sync(), because the ring's class is private to these
    // sources. The step marks and the guides are handled the same way.
    ring_ = ring;
    v->addWidget(ring, 0, Qt::AlignHCenter);
    auto* line = plainLabel(u"허리를 펴고 공부하는 자세 그대로 계세요"_s,
                            Theme::system(14, QFont::DemiBold), Qt::white, screen);
    line->setAlignment(Qt::AlignHCenter);
    v->addWidget(line);
    v->addStretch(1);
    return screen;
}

// Null during calibration, whose screen has no buttons; quitButton() answers the same way.
PillButton* WatchSetup::mainButton() const {
    return step_ == 0 ? next0_ : step_ == 1 ? next1_ : nullptr;
}
double WatchSetup::stepShown() const { return static_cast<StepMarks*>(marks_)->step.value(); }
double WatchSetup::framingShown() const { return static_cast<Guides*>(frame_)->ok.value(); }
QAbstractButton* WatchSetup::quitButton() const {
    return step_ == 0 ? quit0_ : step_ == 1 ? quit1_ : nullptr;
}

void WatchSetup::setStep(int s) {
    // A new step springs in once the sheet is up: the screen and the subtitle that go fade out
    // over the ones that come, which fade in; the step marks slide.
    const Anim anim = shown_ && s != step_ ? Anim::spring(0.25, 1.0) : Anim::none();
    step_ = s;
    const int shown = std::clamp(s, 0, 2);
    // Taken before the switch. The ghosts below have to be made while the old screen and the old
    // subtitle are still in place, because sync() replaces the subtitle's text.
    QWidget* going = stack_->currentWidget();
    if (anim.moves() && going && stack_->currentIndex() != shown) {
        Ghost::over(going, anim, this);
        Ghost::over(subtitle_, anim, this);
    }
    static_cast<StepMarks*>(marks_)->step.to(s, anim);
    // Only the shown screen takes room, so the sheet is as tall as that screen.
    for (int i = 0; i < stack_->count(); ++i)
        stack_->widget(i)->setSizePolicy(
            QSizePolicy::Preferred, i == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    stack_->setCurrentIndex(shown);
    // Follows the new size policies and the new current screen, so the window takes its height
    // from the screen that is now shown.
    if (window()) window()->adjustSize();
    // Puts in the new step's subtitle, which the fade below then brings in.
    sync();
    if (anim.moves() && going != stack_->currentWidget()) {
        fadeIn(stack_->currentWidget(), anim);
        fadeIn(subtitle_, anim);
    }
}

void WatchSetup::next() {
    if (step_ == 0) {
        // The framing is read again at the click, so the step depends on the engine's present
        // verdict and not just on the button being enabled.
        if (watcher_ && watcher_->framing().ok()) setStep(1);
        return;
    }
    if (step_ == 1) start();
}

// Stopping an active engine signals changed(), and sync() then closes the sheet and sets closed_.
// The block below covers the cases where that did not happen, such as an engine that is gone or
// was not active; closed_ keeps close_ from running twice.
void WatchSetup::quit() {
    if (watcher_) watcher_->stop();
    if (!closed_ && close_) {
        closed_ = true;
        close_();
    }
}

void WatchSetup::start() {
    FocusPreset copy = preset_;
    copy.habits = habits_;
    copy.posture = posture_;
    // Saved before calibrate(): without posture the engine starts running inside that call, and
    // sync() closes the sheet at once.
    if (focus_) focus_->save(copy);
    // The ring is shown before the engine enters calibration, so progress is visible from its
    // start.
    if (posture_) setStep(2);
    if (watcher_) watcher_->calibrate(habits_, posture_);
}

void WatchSetup::sync() {
    if (!watcher_) return;
    const WatchEngine::Phase phase = watcher_->phase();
    // The watch runs: done. Stopped from elsewhere: nothing left to set up here.
    const bool stopped = wasActive_ && !watcher_->active();
    wasActive_ = watcher_->active();
    if (!closed_ && (phase.kind == WatchEngine::PhaseKind::running || stopped)) {
        // Set before the callback, so a change signalled while the sheet closes does not close it
        // a second time.
        closed_ = true;
        if (close_) close_();
        return;
    }
    subtitle_->setText(subtitle(step_));
    const WatchEngine::Framing& f = watcher_->framing();
    static_cast<CheckItem*>(checks_[0])->setOn(f.face);
    static_cast<CheckItem*>(checks_[1])->setOn(f.shoulders);
    static_cast<CheckItem*>(checks_[2])->setOn(f.hands);
    // A new framing springs: the border's colour, the main button's tint and the status line,
    // whose old words fade out over the new ones.
    const Anim framingAnim = shown_ ? Anim::spring(0.21, 1.0) : Anim::none();
    auto& ok = static_cast<Guides*>(frame_)->ok;
    // Compared with the target, so the frequent calls during the motion do not restart it.
    if (ok.target() != (f.ok() ? 1 : 0)) ok.to(f.ok() ? 1 : 0, framingAnim);
    const QString lid = lidHint(feed_.lid());
    lidLine_->setVisible(!lid.isEmpty());
    lid_->setText(lid);
    // The ghost copies the old line, so it has to come before setText(). The first text has
    // nothing to replace and appears without one.
    if (status_->text() != statusText(f) && !status_->text().isEmpty())
        Ghost::over(status_->parentWidget(), framingAnim, this);
    status_->setText(statusText(f));
    // A hint may wrap: the nested rows do not pass the label's height for its width up, so it
    // asks for its lines' height itself.
    if (status_->width() > 0) status_->setMinimumHeight(status_->heightForWidth(status_->width()));
    // Same order as statusText(): a hint gives orange even when the framing is good enough to go
    // on. The symbol below follows the same order, so words, colour and icon agree.
    const QColor statusColor = f.hint ? Theme::orange() : f.ok() ? Theme::green() : Ink::sub();
    QPalette pal = status_->palette();
    pal.setColor(QPalette::WindowText, statusColor);
    status_->setPalette(pal);
    const QString symbol = f.hint   ? u"exclamationmark.circle.fill"_s
                           : f.ok() ? u"checkmark.circle.fill"_s
                                    : u"person.crop.circle.badge.questionmark"_s;
    statusIcon_->setPixmap(ui::icon(symbol, statusColor, 15, devicePixelRatioF()));
    next0_->setEnabled(f.ok());
    // With posture off there is no calibration to follow, so the button starts the watch directly
    // and says so.
    next1_->setText(posture_ ? u"다음"_s : u"시작"_s);
    for (size_t i = 0; i < chips_.size(); ++i)
        chips_[i]->setOn(std::find(habits_.begin(), habits_.end(), kPickable[i]) != habits_.end(),
                         Anim::spring(0.17, 1.0));
    // Outside calibration the ring goes back to zero, whatever the phase carries.
    static_cast<CalibrationRing*>(ring_)->setProgress(
        phase.kind == WatchEngine::PhaseKind::calibrating ? phase.progress : 0);
}

void WatchSetup::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A sheet that is hidden and shown again goes on where it was instead of beginning another
    // setup.
    if (shown_ || !watcher_) return;
    // The framing check starts when the sheet appears, not while its window is still being
    // made (the engine's hold reaches the window that is making it).
    shown_ = true;
    watcher_->beginSetup();
    // Remembers that the engine is active from here on, so that a later stop from elsewhere is
    // noticed by sync().
    wasActive_ = watcher_->active();
    sync();
}

void WatchSetup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Ink::background());
}

}  // namespace sv::focus
