/*
 * Draws a floating bar over a shared PanelModel and keeps its child controls in step with it.
 * Model changes, resizes, chip picks and clicks on the switch or start button lead to refresh(),
 * which reads the presets again, places the children, aims the capsule and repaints only when the
 * list from look() has changed. Painting, clicks and hover help take chip positions from the same
 * rectangle functions, so what is drawn and what is hit agree. The active preset's watch flag
 * decides the controls: a watch preset gets the start button, another one the switch and, where it
 * fits, the status pill.
 */
#include "panel/ModeBar.h"

#include "panel/Widgets.h"
#include "system/Store.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Opacity.h"
#include "ui/Shadow.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <algorithm>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

// Horizontal layout in logical pixels: 14 of padding, a 250 wide block for icon and texts and 14
// of spacing put the divider at x 278. It is 1 wide, so the chips' frame starts at 279 + 14 = 293
// and the first chip, 3 further in, at 296.
constexpr double kPad = 14;
constexpr double kSpacing = 14;
constexpr double kBlock = 250;
constexpr double kIcon = 34;
constexpr double kChipH = 32;
constexpr double kChipPad = 3;
constexpr double kButton = 32;
constexpr double kStartW = 140;
constexpr double kPillW = 170;

QFont nameFont() { return Theme::system(13.5, QFont::Bold); }
QFont detailFont() { return Theme::system(11.5, QFont::Normal); }
QFont chipFont() { return Theme::system(12.5, QFont::DemiBold); }
QColor tintOf(const ModePreset& p) { return p.color.isValid() ? p.color : Theme::blue(); }

// The bar's outline never changes: its shadow is blurred once, not on every repaint of a
// label inside it.
QGraphicsEffect* barShadow(QWidget* bar) {
    return new StillShadow(QColor(0, 0, 0, int(0.45 * 255)), 44, QPointF(0, 10), bar);
}
}  // namespace

ModeBar::ModeBar(PanelModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedHeight(int(kHeight));
    setMouseTracking(true);
    setGraphicsEffect(barShadow(this));
    // Runs for each animation frame, so it repaints the chips' area alone. toAlignedRect() rounds
    // out to whole pixels, and 2 more on each side leave room for the capsule's soft edge.
    auto repaintChips = [this] { update(chipsRect().toAlignedRect().adjusted(-2, -2, 2, 2)); };
    highlight_.onFrame(repaintChips);
    highlightTint_.onFrame(repaintChips);

    switch_ = new Switch(Theme::blue(), this, true);
    switch_->setToolTip(u"자세 확인 켜고 끄기"_s);
    switch_->setAccessibleName(u"자세 확인"_s);
    // clicked comes from a user's click but not from setChecked(), so refresh() can set the switch
    // from the monitor without calling back into it.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.monitor.setEnabled(on);
        refresh();
    });

    settings_ = new CircleIconButton(
        QStringLiteral("slider.horizontal.3"),
        [this] {
            model_.dismissHomeCard();
            model_.setPage(PanelModel::Page::focus);
        },
        kButton, Ink::sub(), colorHex(0xFFFFFF, 0.06), this);
    settings_->setToolTip(u"모드 설정"_s);

    PillButtonStyle style;
    style.height = 38;
    start_ = new PillButton(QString(), style, this);
    start_->setLabelFont(Theme::system(14, QFont::DemiBold));
    connect(start_, &QAbstractButton::clicked, this, [this] {
        // Stopping ends the watch and the focus session together. Starting only asks for the
        // setup, so the label changes once watcher.active() does, not because of the click.
        if (model_.watcher.active()) {
            model_.watcher.stop();
            model_.focus.stop();
        } else {
            model_.requestWatchSetup();
        }
        refresh();
    });

    // An unset factory and a null result both leave the bar without a pill. pill_ is a QPointer
    // and turns null if the widget is destroyed elsewhere, which is why placePill() checks it
    // again.
    if (model_.focus.statusPill) {
        pill_ = model_.focus.statusPill(38, this);
        if (pill_) pill_->setParent(this);
    }
    connect(&model_, &PanelModel::changed, this, [this] { refresh(); });
    refresh();
}

ModePreset ModeBar::active() const {
    return activeOf(model_.focus.presets(), model_.focus.activeID());
}

ModePreset ModeBar::activeOf(const std::vector<ModePreset>& all, const QString& id) {
    for (const ModePreset& p : all)
        if (p.id == id) return p;
    if (!all.empty()) return all.front();
    ModePreset plain;
    plain.color = Theme::blue();
    return plain;
}

bool ModeBar::running() const {
    if (active().watch) return model_.watcher.active();
    return model_.monitor.enabled() && model_.monitor.baseline().has_value();
}

QString ModeBar::watchDetail(const WatcherLink& watcher) {
    // Paused and blind are tested before the phase, since a watch in its running phase would
    // otherwise claim to be watching while it gets no pictures. The off phase leaves the switch
    // and reaches the line that asks for a start.
    if (watcher.paused()) return u"다른 기능이 카메라를 쓰는 중"_s;
    if (watcher.blind()) return u"카메라 화면을 받지 못하는 중"_s;
    switch (watcher.phase()) {
        case WatchPhase::off:
            break;
        case WatchPhase::running:
            return u"지켜보는 중 · "_s + watcher.stateTitle();
        case WatchPhase::setup:
        case WatchPhase::calibrating:
            return u"화면을 맞추는 중"_s;
    }
    return u"시작하기를 누르면 지켜봐요"_s;
}

QString ModeBar::detail(const ModePreset& preset) const {
    if (preset.watch) return watchDetail(model_.watcher);
    // The first matching state wins. A missing baseline comes before the off state because
    // refresh() disables the switch without one, so telling the user that checking is off would
    // not help.
    if (!model_.monitor.baseline()) return u"자세를 먼저 학습해 주세요"_s;
    if (!model_.monitor.enabled()) return u"자세 확인 꺼짐"_s;
    if (model_.monitor.isHeld()) return u"자세 확인 · 잠시 쉬는 중"_s;
    if (Store::checkMode() == CheckMode::live) return u"자세 확인 · 실시간"_s;
    return u"자세 확인 켜짐"_s;
}

QString ModeBar::chipHelp(const ModePreset& preset, bool selected) {
    if (selected) return u"지금 모드"_s;
    return preset.name + u"(으)로 바꾸기 · "_s + preset.modeDetail;
}

QRectF ModeBar::iconRect() const { return QRectF(kPad, (kHeight - kIcon) / 2, kIcon, kIcon); }

// The dot hangs 3 pixels over the tile's lower right corner: the tile spans 14 to 48 both ways, so
// the dot spans 42 to 51.
QRectF ModeBar::dotRect() const {
    const QRectF i = iconRect();
    return QRectF(i.right() - 9 + 3, i.bottom() - 9 + 3, 9, 9);
}

QColor ModeBar::dotColor() const {
    // A watch that gets no pictures runs, but sees nothing: not shown as running well.
    if (blind()) return Theme::orange();
    return running() ? Theme::green() : Ink::faint();
}

bool ModeBar::blind() const { return active().watch && model_.watcher.blind(); }

QRectF ModeBar::nameRect() const {
    const double x = iconRect().right() + 10;
    // The switch takes its width and a gap of 10 from the text. At a switch width of 40 the right
    // edge is 264 - 50 = 214, and from x 58 that leaves 156 for the name; a watch preset has 206.
    const double right = kPad + kBlock - (active().watch ? 0 : switch_->width() + 10);
    const double nameH = QFontMetricsF(nameFont()).height();
    const double detailH = QFontMetricsF(detailFont()).height();
    const double top = (kHeight - nameH - 1 - detailH) / 2;
    return QRectF(x, top, right - x, nameH);
}

QRectF ModeBar::detailRect() const {
    const QRectF n = nameRect();
    return QRectF(n.left(), n.bottom() + 1, n.width(), QFontMetricsF(detailFont()).height());
}

QRectF ModeBar::dividerRect() const {
    return QRectF(kPad + kBlock + kSpacing, (kHeight - 30) / 2, 1, 30);
}

std::vector<double> ModeBar::chipWidths(const std::vector<ModePreset>& presets) const {
    std::vector<double> out;
    const QFontMetricsF fm(chipFont());
    // Left padding, icon space, gap, text and right padding: a 40 wide name makes an 85 wide chip.
    // paintEvent() places icon and text with the same 14, 11 and 6, so they must change together.
    for (const ModePreset& p : presets)
        out.push_back(14 + 11 + 6 + fm.horizontalAdvance(p.name) + 14);
    return out;
}

std::vector<QRectF> ModeBar::chipRects() const { return chipRects(model_.focus.presets()); }

std::vector<QRectF> ModeBar::chipRects(const std::vector<ModePreset>& presets) const {
    std::vector<QRectF> out;
    double x = dividerRect().right() + kSpacing + kChipPad;
    const double y = (kHeight - kChipH) / 2;
    for (double w : chipWidths(presets)) {
        out.emplace_back(x, y, w, kChipH);
        // Chips sit 2 apart: widths of 85 and 95 start at 296 and 383.
        x += w + 2;
    }
    return out;
}

QRectF ModeBar::chipsRect() const {
    const std::vector<QRectF> chips = chipRects();
    const double left = dividerRect().right() + kSpacing;
    // Measured over the chips without the padding: those two chips give 182, so the frame is 188
    // wide and ends at 481. With no presets front() and back() are not touched and an empty 6 wide
    // frame remains.
    const double inner = chips.empty() ? 0 : chips.back().right() - chips.front().left();
    return QRectF(left, (kHeight - kChipH) / 2 - kChipPad, inner + 2 * kChipPad,
                  kChipH + 2 * kChipPad);
}

void ModeBar::refresh() {
    const ModePreset a = active();
    const bool watch = a.watch;
    switch_->setVisible(!watch);
    switch_->setTint(tintOf(a));
    switch_->setChecked(model_.monitor.enabled());
    switch_->setEnabled(model_.monitor.baseline().has_value());

    const double chipsRight = chipsRect().right();
    settings_->move(int(chipsRight + kSpacing), int((kHeight - kButton) / 2));
    switch_->move(int(kPad + kBlock - switch_->width()), int((kHeight - switch_->height()) / 2));

    // The selected chip's capsule slides to a newly activated preset with the activation's
    // spring; a new layout just puts it in place.
    const std::vector<ModePreset> all = model_.focus.presets();
    const std::vector<QRectF> rects = chipRects();
    for (size_t i = 0; i < rects.size() && i < all.size(); ++i) {
        if (all[i].id != a.id) continue;
        // Slides only from one known preset to another; on the first pass highlightId_ is empty.
        // With the same preset, the target test keeps frequent refreshes from cutting a running
        // slide short with Anim::none().
        const bool slide = !highlightId_.isEmpty() && highlightId_ != a.id;
        const Anim anim = slide ? Anim::spring(0.25, 1.0) : Anim::none();
        if (slide || highlight_.target() != rects[i]) highlight_.to(rects[i], anim);
        if (slide || highlightTint_.target() != tintOf(a)) highlightTint_.to(tintOf(a), anim);
        highlightId_ = a.id;
    }

    start_->setVisible(watch);
    if (watch) {
        const bool activeWatch = model_.watcher.active();
        start_->setText(activeWatch ? u"끝내기"_s : u"시작하기"_s);
        PillButtonStyle style = start_->style();
        style.tint = activeWatch ? colorHex(0xFFFFFF, 0.12) : tintOf(a);
        start_->setStyle(style);
        start_->setGeometry(int(width() - kPad - kStartW), int((kHeight - 38) / 2), int(kStartW),
                            38);
    }
    // Comes after settings_->move(), because the room for the pill is measured from that button's
    // right edge.
    placePill();
    // The model changes far more often than what the bar draws (the focus tick, every check):
    // its children repaint themselves.
    QStringList now = look(a, all);
    if (now == shown_) return;
    shown_ = std::move(now);
    update();
}

void ModeBar::placePill() {
    if (!pill_) return;
    // In a narrow window (a large scale) the status gives way to the mode button before it
    // would lie under it: narrower, and gone where not even a short status fits.
    const int room = int(width() - kPad - (settings_->geometry().right() + kSpacing));
    // With the settings button ending at 526, a 640 wide bar has 640 - 14 - 540 = 86 for the pill
    // and can show it; a 600 wide one has 46 and hides it. Room can be negative, so the width is
    // held at 0 or more.
    const int w = std::min({int(kPillW), pill_->sizeHint().width(), room});
    pill_->setGeometry(int(width() - kPad - w), int((kHeight - 38) / 2), std::max(w, 0), 38);
    pill_->setVisible(!active().watch && w >= 72);
}

// The switch's width counts only where it narrows the text. A new value that paintEvent() draws
// has to join this list too, or a change in it alone would not repaint the bar.
QStringList ModeBar::look(const ModePreset& a, const std::vector<ModePreset>& all) const {
    QStringList out{a.id,   a.symbol, tintOf(a).name(QColor::HexArgb), a.name, detail(a),
                    dotColor().name(QColor::HexArgb), QString::number(width())};
    if (!a.watch) out << QString::number(switch_->width());
    for (const ModePreset& p : all) out << p.id << p.name << p.symbol;
    return out;
}

void ModeBar::resizeEvent(QResizeEvent*) { refresh(); }

void ModeBar::setFade(double opacity) {
    if (opacity >= 1) {
        // Repeated calls at 1 keep the shadow already there. A widget holds one graphics effect at
        // a time, so the shadow has to be made anew after a fade has replaced it.
        if (!qobject_cast<StillShadow*>(graphicsEffect()))
            setGraphicsEffect(barShadow(this));
        return;
    }
    // While it fades the opacity effect stands in for the shadow (kept just below whole, so
    // one of the two is always there).
    sv::setOpacity(this, std::min(opacity, 0.99));
}

void ModeBar::pickChip(int index) {
    const std::vector<ModePreset> all = model_.focus.presets();
    if (index < 0 || index >= int(all.size())) return;
    const ModePreset& p = all[size_t(index)];
    // p points into the local copy, so it stays valid if activating changes the model's presets.
    // Picking an active watch chip again skips the activation but still asks for the setup.
    if (model_.focus.activeID() != p.id) model_.focus.activate(p.id);
    if (p.watch) model_.requestWatchSetup();
    refresh();
}

void ModeBar::mouseReleaseEvent(QMouseEvent* e) {
    const std::vector<QRectF> chips = chipRects();
    for (size_t i = 0; i < chips.size(); ++i) {
        QPainterPath capsule;
        capsule.addRoundedRect(chips[i], kChipH / 2, kChipH / 2);
        if (capsule.contains(e->position())) {
            pickChip(int(i));
            return;
        }
    }
    QWidget::mouseReleaseEvent(e);
}

bool ModeBar::event(QEvent* e) {
    // The status pill asks for another width as its text changes: it is placed anew at once,
    // never left cutting its text until the bar's next refresh.
    if (e->type() == QEvent::LayoutRequest) placePill();
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const std::vector<ModePreset> all = model_.focus.presets();
        const std::vector<QRectF> chips = chipRects();
        const QString activeId = active().id;
        for (size_t i = 0; i < chips.size() && i < all.size(); ++i) {
            if (chips[i].contains(help->pos())) {
                QToolTip::showText(help->globalPos(),
                                   plainTip(chipHelp(all[i], all[i].id == activeId)), this);
                return true;
            }
        }
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

void ModeBar::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The bar itself is kept as a picture: a child's repaint (the status pill's fade) would
    // otherwise fill and stroke the whole rounded bar on every frame for a few pixels of it.
    const qreal dpr = devicePixelRatioF();
    const QColor surface = Ink::surface();
    if (body_.size() != size() * dpr || body_.devicePixelRatio() != dpr || bodyColor_ != surface) {
        body_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        body_.setDevicePixelRatio(dpr);
        body_.fill(Qt::transparent);
        bodyColor_ = surface;
        QPainter bp(&body_);
        bp.setRenderHint(QPainter::Antialiasing);
        const QRectF bar = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        bp.setPen(Qt::NoPen);
        bp.setBrush(surface);
        bp.drawRoundedRect(bar, 22, 22);
        bp.setPen(QPen(colorHex(0xFFFFFF, 0.08), 1));
        bp.setBrush(Qt::NoBrush);
        bp.drawRoundedRect(bar, 22, 22);
    }
    // The source is in device pixels, the target in logical ones: at a scale of 2 an area at x 10,
    // 20 wide, is copied from x 20, 40 wide.
    p.drawImage(QRectF(e->rect()), body_, QRectF(QRectF(e->rect()).topLeft() * dpr,
                                                 QRectF(e->rect()).size() * dpr));

    // A child's repaint (the status pill's fade, a button's press) reaches the bar too: only
    // the parts it touches are drawn.
    const QRectF dirty = QRectF(e->rect()).adjusted(-1, -1, 1, 1);
    const QRectF name = nameRect(), det = detailRect();
    const bool head = dirty.intersects(iconRect().united(dotRect()).united(name).united(det));
    const bool chipsPart = dirty.left() < (settings_ ? settings_->x() : width()) &&
                           dirty.right() > dividerRect().left();
    if (!head && !chipsPart) return;
    const std::vector<ModePreset> all = model_.focus.presets();
    const ModePreset a = activeOf(all, model_.focus.activeID());

    if (head) {
        paintIconTile(p, iconRect(), 10, tintOf(a), a.symbol, 13, true);
        const QRectF dot = dotRect();
        p.setPen(QPen(Ink::surface(), 2));
        p.setBrush(dotColor());
        p.drawEllipse(dot);

        p.setPen(Qt::white);
        p.setFont(nameFont());
        p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(nameFont()).elidedText(a.name, Qt::ElideRight, name.width()));
        p.setPen(blind() ? Theme::orange() : Ink::sub());
        p.setFont(detailFont());
        p.drawText(det, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(detailFont()).elidedText(detail(a), Qt::ElideRight, det.width()));
    }
    if (!chipsPart) return;

    p.fillRect(dividerRect(), colorHex(0xFFFFFF, 0.08));

    if (!all.empty()) {
        const std::vector<QRectF> rects = chipRects(all);
        const double left = dividerRect().right() + kSpacing;
        // The same frame as chipsRect(), built from the list already fetched. Change both
        // together, as the layout and the animation's repaint area use that one.
        const QRectF chips(left, (kHeight - kChipH) / 2 - kChipPad,
                           rects.back().right() - rects.front().left() + 2 * kChipPad,
                           kChipH + 2 * kChipPad);
        p.setPen(Qt::NoPen);
        p.setBrush(colorHex(0xFFFFFF, 0.06));
        p.drawRoundedRect(chips, chips.height() / 2, chips.height() / 2);
        for (size_t i = 0; i < rects.size(); ++i) {
            const ModePreset& preset = all[i];
            const bool selected = preset.id == a.id;
            const QRectF r = rects[i];
            // Drawn once, before the first label: the capsule lies over the frame but under the
            // names, also those it slides across.
            if (i == 0 && !highlightId_.isEmpty()) {
                const QRectF h = highlight_.value();
                p.setPen(Qt::NoPen);
                p.setBrush(highlightTint_.value());
                p.drawRoundedRect(h, kChipH / 2, kChipH / 2);
            }
            const QColor fg = selected ? QColor(Qt::white) : Ink::sub();
            p.drawPixmap(QPointF(r.left() + 14, r.center().y() - 6.5),
                         ui::icon(preset.symbol, fg, 13, devicePixelRatioF()));
            p.setPen(fg);
            p.setFont(chipFont());
            p.drawText(QRectF(r.left() + 14 + 11 + 6, r.top(), r.width() - 14 - 11 - 6, r.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, preset.name);
        }
    }
}

}  // namespace sv
