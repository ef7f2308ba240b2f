/*
 * Paints the navigation column as one widget and turns clicks, keys and the wheel into page
 * changes. Geometry is worked out on demand: headerRect() applies the scroll offset,
 * sectionLayout() stacks titles and rows beneath it, and rowRect() serves painting, hit tests,
 * tooltips and reveal() alike. Footer rows hang from the bottom edge and do not scroll. A click,
 * Enter or Space calls the model's navigate(), and its pageChanged signal moves the keyboard's
 * row. Hover and the keyboard's row are separate states.
 */
#include "panel/Sidebar.h"

#include "character/PillCharacter.h"
#include "panel/Widgets.h"
#include "system/Store.h"
#include "ui/FocusRing.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace sv {

using panel::Page;

namespace {

constexpr double kPad = 12;
constexpr double kRowH = 36;
constexpr double kRowGap = 2;
constexpr double kTile = 24;

// Layout and painting share these font functions, so the heights reserved for the header and
// titles match the drawn text.
QFont headerFont() { return Theme::rounded(24, QFont::Bold); }
QFont sectionFont() { return Theme::system(11.5, QFont::Bold); }
QFont titleFont(bool selected) {
    return Theme::system(13.5, selected ? QFont::DemiBold : QFont::Medium);
}
QFont hintFont() { return Theme::rounded(11, QFont::DemiBold); }

// The sections' vertical layout: rows and titles from the top of the scroller.
struct Layout {
    std::vector<std::pair<Page, double>> rows;   // page, top
    std::vector<std::pair<int, double>> titles;  // section index, top of the title text
};

// Walks down from top, adding the gap before each item but the first. With top 100 and a title 15
// high, a titled first section has its title at 114 and its rows at 135 (114 + 15 + 4 + 2), 173
// and so on. An untitled first section starts its first row right at 100.
Layout sectionLayout(double top) {
    Layout l;
    const double titleH = QFontMetricsF(sectionFont()).height();
    double y = top;
    bool first = true;
    for (size_t s = 0; s < panel::sections().size(); ++s) {
        const panel::Section& sec = panel::sections()[s];
        if (sec.title) {
            if (!first) y += kRowGap;
            y += 14;
            l.titles.emplace_back(int(s), y);
            y += titleH + 4;
            first = false;
        }
        for (Page p : sec.pages) {
            if (!first) y += kRowGap;
            l.rows.emplace_back(p, y);
            y += kRowH;
            first = false;
        }
    }
    return l;
}

// The small mascot figure until the mascot's own drawing is wired: the character in the
// chosen ears and the plain look, eyes open while checking is on.
void paintMiniStandIn(QPainter& p, const QRectF& r, PillEars ears, bool awake) {
    PillLook look;
    look.ears = ears;
    // Drawn at the character's design size and scaled down, so the eyes keep their shape; the
    // ears stand above the capsule, which takes the lower part of the frame.
    const QSizeF design(86, 44);
    // The added 22 is room for the ears. For the 16 by 12.5 frame from paintRow() the scales are
    // 16 / 86 = 0.186 and 12.5 / 66 = 0.189; the smaller one wins, so the figure fits both ways.
    const double k = std::min(r.width() / design.width(), r.height() / (design.height() + 22));
    p.save();
    p.translate(r.center().x() - design.width() * k / 2, r.bottom() - design.height() * k);
    p.scale(k, k);
    const QRectF capsule(QPointF(0, 0), design);
    PillCharacter::paint(p, capsule, look, awake ? Mood::looking : Mood::sleep, 0);
    p.restore();
}
}  // namespace

Sidebar::Sidebar(PanelModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedWidth(int(kWidth));
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // A Tab stop (not a click's): the keyboard's row carries its own ring.
    setFocusPolicy(Qt::TabFocus);
    ui::noFocusRing(this);
    setAccessibleName(u"페이지"_s);
    connect(&model_, &PanelModel::changed, this, qOverload<>(&QWidget::update));
    // Another page (a shortcut, a click): the keyboard's row is on it.
    connect(&model_, &PanelModel::pageChanged, this, [this](Page page) {
        // The pages of together() share the groups row, so opening one puts the keyboard there.
        // focusInEvent() and rowState() apply the same mapping.
        const auto& t = panel::together();
        keyRow_ = std::find(t.begin(), t.end(), page) != t.end() ? Page::groups : page;
        update();
    });
    connect(&Store::defaults(), &Defaults::changed, this, [this](const QString& key) {
        // The small figure is drawn from these settings: its ears, and whether its eyes are open.
        if (key == QLatin1String(keys::pillEars) || key == QLatin1String(keys::enabled)) update();
    });
}

QRectF Sidebar::headerRect() const {
    // The scroll offset enters the layout only here. Titles and rows are stacked from this
    // rectangle's bottom, so subtracting it again further down would shift them twice.
    return QRectF(kPad + 10, 50 - scroll_, kWidth - 2 * kPad - 20,
                  QFontMetricsF(headerFont()).height());
}

QRectF Sidebar::sectionTitleRect(int section) const {
    const Layout l = sectionLayout(headerRect().bottom() + 12);
    for (const auto& [s, top] : l.titles)
        if (s == section)
            return QRectF(kPad + 10, top, kWidth - 2 * kPad - 20,
                          QFontMetricsF(sectionFont()).height());
    return {};
}

QRectF Sidebar::dividerRect() const {
    // Two footer rows and their gap take 36 * 2 + 2 = 74, plus 12 of padding. At height 700 the
    // footer starts at 614 and the divider lies at 607. rowRect() repeats this sum, so change both
    // together.
    const double footerTop = height() - kPad - (kRowH * 2 + kRowGap);
    return QRectF(kPad + 8, footerTop - 6 - 1, kWidth - 2 * kPad - 16, 1);
}

QRectF Sidebar::rowRect(Page page) const {
    const auto& foot = panel::footer();
    const auto it = std::find(foot.begin(), foot.end(), page);
    if (it != foot.end()) {
        const double footerTop = height() - kPad - (kRowH * 2 + kRowGap);
        return QRectF(kPad, footerTop + double(it - foot.begin()) * (kRowH + kRowGap),
                      kWidth - 2 * kPad, kRowH);
    }
    const Layout l = sectionLayout(headerRect().bottom() + 12);
    for (const auto& [p, top] : l.rows)
        if (p == page) return QRectF(kPad, top, kWidth - 2 * kPad, kRowH);
    return {};
}

std::optional<Page> Sidebar::pageAt(const QPointF& pos) const {
    const auto& foot = panel::footer();
    for (Page p : panel::ordered()) {
        // A row scrolled under the footer's divider is not there to be clicked.
        const bool footer = std::find(foot.begin(), foot.end(), p) != foot.end();
        if (!footer && pos.y() >= dividerRect().top()) continue;
        if (rowRect(p).contains(pos)) return p;
    }
    return std::nullopt;
}

double Sidebar::maxScroll() const {
    // Starts from the unscrolled header position: headerRect() already contains scroll_, and the
    // limit would shift as the column scrolls.
    const Layout l = sectionLayout(50 + QFontMetricsF(headerFont()).height() + 12);
    const double bottom = l.rows.empty() ? 0 : l.rows.back().second + kRowH;
    // Leaves 8 between the last row and the divider. With that row ending at 640 and the divider
    // at 607 the limit is 41; a column that fits gives a negative number, raised to 0.
    return std::max(0.0, bottom + 8 - dividerRect().top());
}

void Sidebar::scrollTo(double y) {
    const double to = std::clamp(y, 0.0, maxScroll());
    if (to == scroll_) return;
    scroll_ = to;
    // Rows can move under a resting pointer without a mouse event, so the hovered row is looked up
    // again. This must follow the new scroll_, which pageAt() depends on.
    setHovered(pageAt(mapFromGlobal(QCursor::pos())));
    update();
}

void Sidebar::reveal(Page page) {
    const auto& foot = panel::footer();
    if (std::find(foot.begin(), foot.end(), page) != foot.end()) return;
    const QRectF r = rowRect(page);
    // The same margin of 8 as in maxScroll(), so the last row can just reach it at full scroll.
    // With the divider at 607, a row ending at 630 scrolls the column 630 - 599 = 31 further.
    const double room = dividerRect().top() - 8;
    if (r.bottom() > room)
        scrollTo(scroll_ + r.bottom() - room);
    else if (r.top() < 8)
        scrollTo(scroll_ - (8 - r.top()));
}

std::optional<Page> Sidebar::keyRow() const {
    return hasFocus() && keyRing_ ? keyRow_ : std::nullopt;
}

void Sidebar::wheelEvent(QWheelEvent* e) {
    if (maxScroll() <= 0) return QWidget::wheelEvent(e);
    const QPoint pixels = e->pixelDelta();
    // Pixel deltas are used as they come; otherwise one wheel notch of 120 units moves 40 pixels.
    // A positive delta means scrolling up, so it is subtracted.
    scrollTo(scroll_ - (pixels.isNull() ? e->angleDelta().y() / 120.0 * 40 : pixels.y()));
    e->accept();
}

// A taller window lowers maxScroll(), so the present offset is clamped again; otherwise an empty
// stretch would stay open below the last row.
void Sidebar::resizeEvent(QResizeEvent*) { scrollTo(scroll_); }

void Sidebar::focusInEvent(QFocusEvent* e) {
    // The ring shows when the keyboard brought it here, as every control's does; a window's
    // first focus (or its activation) shows none until a key moves the row.
    const Qt::FocusReason why = e->reason();
    // Reactivating the window keeps the flag as it was, which works because focusOutEvent() leaves
    // it alone. A mouse click or other reason turns it off.
    keyRing_ = why == Qt::TabFocusReason || why == Qt::BacktabFocusReason ||
               why == Qt::ShortcutFocusReason || (why == Qt::ActiveWindowFocusReason && keyRing_);
    // The keyboard comes in on the page shown.
    keyRow_ = model_.page();
    const auto& t = panel::together();
    if (std::find(t.begin(), t.end(), *keyRow_) != t.end()) keyRow_ = Page::groups;
    const auto rows = panel::ordered();
    if (std::find(rows.begin(), rows.end(), *keyRow_) == rows.end()) keyRow_ = rows.front();
    reveal(*keyRow_);
    update();
    QWidget::focusInEvent(e);
}

void Sidebar::focusOutEvent(QFocusEvent* e) {
    // keyRow() checks hasFocus(), so a repaint is enough to take the ring away.
    update();
    QWidget::focusOutEvent(e);
}

void Sidebar::keyPressEvent(QKeyEvent* e) {
    const std::vector<Page> rows = panel::ordered();
    if (!keyRow_ || rows.empty()) return QWidget::keyPressEvent(e);
    const auto at = std::find(rows.begin(), rows.end(), *keyRow_);
    const int i = at == rows.end() ? 0 : int(at - rows.begin());
    int to = i;
    switch (e->key()) {
        case Qt::Key_Up:
            // The arrows stop at the ends instead of wrapping, and move only the ring; the page
            // opens on Space or Enter.
            to = std::max(0, i - 1);
            break;
        case Qt::Key_Down:
            to = std::min(int(rows.size()) - 1, i + 1);
            break;
        case Qt::Key_Home:
            to = 0;
            break;
        case Qt::Key_End:
            to = int(rows.size()) - 1;
            break;
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            e->accept();
            model_.navigate(*keyRow_);
            return;
        default:
            return QWidget::keyPressEvent(e);
    }
    e->accept();
    keyRing_ = true;
    keyRow_ = rows[size_t(to)];
    reveal(*keyRow_);
    update();
}

QString Sidebar::shortcutHint(Page page) {
    // Numbers above 9 have no single digit key, so they give an empty hint; 3 gives Ctrl+3.
    const int n = panel::shortcut(page);
    // The menus bind Ctrl with the digit on this desktop.
    return n <= 9 ? u"Ctrl+"_s + QString::number(n) : QString();
}

QString Sidebar::tooltip(Page page) {
    return panel::rawValue(page) + u" · "_s + panel::caption(page);
}

Sidebar::RowState Sidebar::rowState(Page page) const {
    RowState s;
    const Page current = model_.page();
    s.selected = current == page;
    if (page == Page::groups) {
        const auto& t = panel::together();
        s.selected = std::find(t.begin(), t.end(), current) != t.end();
    }
    if (page == Page::pomiro) s.badge = model_.mascot.hasNews();
    if (page == Page::camera) s.badge = model_.watch.unseen() > 0;
    s.awake = model_.monitor.enabled();
    const auto it = hover_.find(page);
    // A row that was never hovered has no entry and counts as 0. The clamp keeps the level usable
    // as an opacity factor in paintRow().
    s.hover = it == hover_.end() ? 0.0 : std::clamp(it->second->value(), 0.0, 1.0);
    // The hint stays while it fades out after the pointer has left.
    if (!s.badge && !s.selected && (hovered_ == page || s.hover > 0)) s.hint = shortcutHint(page);
    return s;
}

void Sidebar::setHovered(std::optional<Page> page) {
    if (page == hovered_) return;
    const Anim ease = Anim::easeOut(0.08);
    // The entry exists: hovered_ is set only in this function, which also creates the level for
    // the page it sets.
    if (hovered_) hover_.at(*hovered_)->to(0, ease);
    hovered_ = page;
    if (page) {
        auto& level = hover_[*page];
        // Levels stay in the map after the pointer leaves, so the old row can ease out while the
        // new one eases in. The map belongs to the widget, so the captured pointer outlives the
        // callbacks.
        if (!level) level = std::make_unique<MotionValue<double>>(0.0, [this] { update(); });
        level->to(1, ease);
    }
    update();
}

void Sidebar::mouseMoveEvent(QMouseEvent* e) { setHovered(pageAt(e->position())); }
void Sidebar::leaveEvent(QEvent*) { setHovered(std::nullopt); }

void Sidebar::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (const auto page = pageAt(e->position())) model_.navigate(*page);
}

bool Sidebar::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        // Qt hides the tip once the pointer leaves the rectangle passed here, so moving to another
        // row does not keep the old text.
        if (const auto page = pageAt(help->pos()))
            QToolTip::showText(help->globalPos(), tooltip(*page), this, rowRect(*page).toRect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

void Sidebar::paintRow(QPainter& p, Page page) {
    const QRectF r = rowRect(page);
    const RowState s = rowState(page);
    p.setPen(Qt::NoPen);
    if (s.selected) {
        p.setBrush(colorHex(0xFFFFFF, 0.10));
        p.drawRoundedRect(r, 10, 10);
    } else if (s.hover > 0) {
        p.setBrush(colorHex(0xFFFFFF, 0.045 * s.hover));
        p.drawRoundedRect(r, 10, 10);
    }
    const QRectF tile(r.left() + 8, r.center().y() - kTile / 2, kTile, kTile);
    if (page == Page::pomiro) {
        paintIconTile(p, tile, 7, panel::tint(page), QString(), 0, true);
        const QRectF mini(tile.center().x() - 8, tile.center().y() - 6.25 + 1, 16, 12.5);
        if (model_.mascot.drawMini)
            model_.mascot.drawMini(p, mini, Store::pillEars(), s.awake);
        else
            paintMiniStandIn(p, mini, Store::pillEars(), s.awake);
    } else {
        paintIconTile(p, tile, 7, panel::tint(page), panel::symbol(page), 11, true);
    }
    const double textX = tile.right() + 10;
    // Marks where the title must end. A row spans 12 to 208, so this starts at 200; a badge moves
    // it to 191, leaving a title that starts at 54 with 137 pixels instead of 146.
    double right = r.right() - 8;
    if (s.badge) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::orange());
        p.drawEllipse(QRectF(right - 7, r.center().y() - 3.5, 7, 7));
        right -= 7 + 2;
    } else if (!s.hint.isEmpty()) {
        p.setFont(hintFont());
        p.setPen(Ink::faint());
        const double w = QFontMetricsF(hintFont()).horizontalAdvance(s.hint);
        const double base = p.opacity();
        // The hint fades through the painter's opacity, which is put back afterwards so that the
        // title keeps its full strength.
        p.setOpacity(base * s.hover);
        p.drawText(QRectF(right - w, r.top(), w, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                   s.hint);
        p.setOpacity(base);
        right -= w + 2;
    }
    p.setFont(titleFont(s.selected));
    p.setPen(s.selected ? QColor(Qt::white) : colorHex(0xFFFFFF, 0.78));
    p.drawText(QRectF(textX, r.top(), right - textX, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               panel::rawValue(page));
    if (keyRow() == page) {
        // The keyboard's row wears the program's focus ring, just inside the column.
        const double mid = ui::kRingWidth / 2;
        p.setPen(QPen(ui::focusRingColor(), ui::kRingWidth));
        p.setBrush(Qt::NoBrush);
        // The pen straddles its path, so the path moves in by half the ring width. The stroke's
        // outer edge then meets the row's top and bottom and lies kRingGap beyond its sides.
        p.drawRoundedRect(r.adjusted(-ui::kRingGap + mid, mid, ui::kRingGap - mid, -mid), 11, 11);
    }
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Ink::sidebar());
    p.setPen(Qt::white);
    p.setFont(headerFont());
    p.drawText(headerRect(), Qt::AlignLeft | Qt::AlignVCenter, u"솔벨리막"_s);
    p.setFont(sectionFont());
    p.setPen(Ink::faint());
    for (size_t s = 0; s < panel::sections().size(); ++s)
        if (const auto& t = panel::sections()[s].title)
            p.drawText(sectionTitleRect(int(s)), Qt::AlignLeft | Qt::AlignVCenter, *t);
    // The sections stay above the footer even in a short window.
    p.save();
    // The clip ends at the divider's top, the limit pageAt() also uses, so a partly covered row
    // can be clicked just where it shows. Footer rows lie below it and are painted after
    // restore().
    p.setClipRect(QRectF(0, 0, kWidth, dividerRect().top()));
    for (const panel::Section& sec : panel::sections())
        for (Page page : sec.pages) paintRow(p, page);
    p.restore();
    p.fillRect(dividerRect(), colorHex(0xFFFFFF, 0.06));
    for (Page page : panel::footer()) paintRow(p, page);
}

}  // namespace sv
