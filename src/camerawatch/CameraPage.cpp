/*
 * Builds the camera page from a status card, a history list and a footnote, all reading one shared
 * CameraWatch and keeping no copy of its events. When the watch signals a change, CameraPage::sync
 * refreshes the switch, resizes the list to its rows and picks the footnote. User actions go the
 * other way, into setNotify, sweep and clear, and most come back as another change signal. The
 * list is painted rather than built from child widgets, so drawing, hover help, clicks and the
 * keyboard stop must share the geometry of rowRect.
 */
#include "camerawatch/CameraPage.h"

#include "camerawatch/CameraWatch.h"
#include "panel/PageTitle.h"
#include "panel/Widgets.h"
#include "system/Fmt.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/PaintedStop.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QEvent>
#include <algorithm>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

// The label beside the notification switch, drawn and read to assistive technology.
const QString kNotifyLabel = u"켜지면 알림"_s;

void card(QPainter& p, const QRectF& r) {
    QPainterPath path;
    path.addRoundedRect(r, 24, 24);
    p.fillPath(path, Ink::card());
}

// Draws the icon centred in the box. The pixmap counts device pixels, so its size is divided by
// its own ratio: 60 pixels at ratio 2 are drawn 30 wide. An icon that cannot be made leaves the
// place empty.
void symbol(QPainter& p, const QString& name, const QColor& color, const QRectF& box, int size) {
    const qreal dpr = p.device()->devicePixelRatioF();
    const QPixmap pm = ui::icon(name, color, size, dpr);
    if (pm.isNull()) return;
    const QSizeF s(pm.width() / pm.devicePixelRatio(), pm.height() / pm.devicePixelRatio());
    p.drawPixmap(QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s), pm, pm.rect());
}

QString kindSymbol(WatchEvent::Kind k) {
    switch (k) {
        case WatchEvent::Kind::cameraOn:
            return QStringLiteral("video.fill");
        case WatchEvent::Kind::request:
            return QStringLiteral("hand.raised.fill");
        case WatchEvent::Kind::check:
            return QStringLiteral("checkmark.shield");
    }
    // The switch has no default, so a compiler can warn when a new kind is added without a symbol.
    // A value outside the enum gets an empty name.
    return {};
}

}  // namespace

QString pathTip(const QString& path) {
    // In lines of a readable length, broken after a slash where one is near; a path of many
    // lines keeps its start and its end.
    constexpr qsizetype kLine = 72, kLines = 12;
    QStringList lines;
    // Each pass but the last takes at least 37 characters, since a slash counts only past the
    // middle of the line, so the loop always moves on.
    for (qsizetype at = 0; at < path.size();) {
        qsizetype len = std::min(kLine, path.size() - at);
        if (at + len < path.size()) {
            // The slash stays at the end of its line. With one at index 60 the first line takes 61
            // characters and the next starts at 61; with the last one at 36 or before, the line is
            // cut at 72.
            const qsizetype slash = path.lastIndexOf(u'/', at + len - 1);
            if (slash > at + kLine / 2) len = slash + 1 - at;
            // Never between the halves of a pair.
            if (path[at + len - 1].isHighSurrogate()) --len;
        }
        lines << path.mid(at, len);
        at += len;
    }
    // The first 6 lines, the mark and the last 5 make 12 again: of 20 lines, 0 to 5 and 15 to 19
    // stay.
    if (lines.size() > kLines)
        lines = lines.mid(0, kLines / 2) + QStringList{u"…"_s} +
                lines.mid(lines.size() - (kLines / 2 - 1));
    // Added after the cut, so the hint is never dropped and a long tip has 13 lines in all.
    lines << u"누르면 이름과 위치를 모두 볼 수 있어요"_s;
    return plainTip(lines.join(u'\n'));
}

// Page ------------------------------------------------------------------------------------------

CameraPage::CameraPage(CameraWatch& watch, QWidget* parent) : QWidget(parent), watch_(watch) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    v->addWidget(
        new PageTitle(u"카메라 감시"_s, u"다른 앱이 카메라를 켜거나 권한을 요청한 기록"_s, this));
    status_ = new CameraStatusCard(watch_, this);
    history_ = new CameraHistoryCard(watch_, this);
    footnote_ = new QLabel(this);
    footnote_->setTextFormat(Qt::PlainText);
    footnote_->setWordWrap(true);
    footnote_->setFont(Theme::system(12));
    QPalette pal = footnote_->palette();
    pal.setColor(QPalette::WindowText, Ink::faint());
    footnote_->setPalette(pal);
    v->addWidget(status_);
    v->addWidget(history_);
    v->addWidget(footnote_);
    // Connected only once both cards and the footnote exist, because sync uses all three. The call
    // after it gives the first height and text without waiting for a change.
    connect(&watch_, &CameraWatch::changed, this, [this] { sync(); });
    sync();
}

// Only the first showing moves the seen mark; later ones just refresh. markSeen signals a change
// itself, so the first showing runs sync twice.
void CameraPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    sync();
    if (seen_) return;
    seen_ = true;
    watch_.markSeen();
}

void CameraPage::sync() {
    status_->sync();
    // Every row keeps its height; the page scrolls instead.
    history_->setFixedHeight(history_->sizeHint().height());
    // A change that leaves the number of rows alone, such as a name found for an event, does not
    // alter the height, so the repaint is asked for separately.
    history_->update();
    // The first state that holds chooses the text, so the order matters: resting is told before
    // stuck, and stuck before stopped. Without a link every test is false and the last text shows.
    footnote_->setText(
        (watch_.readsAppNames()
             ? u"앱 이름은 운영체제 권한 기록에서 읽어요. 솔벨리막이 쓴 카메라 시간은 목록에서 뺐어요. 줄에 마우스를 올리면 실행 파일 위치가 보여요."_s
         : watch_.helperResting()
             ? u"앱 이름을 읽던 도우미가 늦게 응답해 잠시 앱 이름을 읽지 않아요. 그동안은 켜진 시각만 남기고, 조금 뒤 다시 읽어요."_s
         : watch_.helperStuck()
             ? u"앱 이름을 읽던 도우미가 응답하지 않아 지금은 켜진 시각만 남겨요. 다시 응답하면 앱 이름도 다시 보여요."_s
         : watch_.helperStopped()
             ? u"앱 이름을 읽던 도우미가 멈춰 지금은 켜진 시각만 남겨요. 솔벨리막을 다시 열면 앱 이름도 다시 보여요."_s
             : u"권한 기록을 읽지 못해 켜진 시각만 남겨요. 관리자 계정에서는 앱 이름까지 보여요."_s));
}

// Status card -----------------------------------------------------------------------------------

CameraStatusCard::CameraStatusCard(CameraWatch& watch, QWidget* parent)
    : QWidget(parent), watch_(watch) {
    setFixedHeight(116);
    switch_ = new Switch(Theme::green(), this);
    switch_->setAccessibleName(kNotifyLabel);
    PillButtonStyle style;
    style.tint = QColor(255, 255, 255, int(0.12 * 255));
    style.height = 34;
    read_ = new PillButton(u"지금 새로 읽기"_s, style, this);
    clear_ = new PillButton(u"기록 지우기"_s, style, this);
    read_->setFixedSize(118, 34);
    clear_->setFixedSize(100, 34);
    read_->setLabelFont(Theme::system(13, QFont::DemiBold));
    clear_->setLabelFont(Theme::system(13, QFont::DemiBold));
    // setNotify signals a change that returns here through the page's sync. The comparison keeps a
    // value the watch already holds from being stored again.
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != watch_.notify()) watch_.setNotify(on);
    });
    // sweep returns at once when the helper is unavailable, a sweep is already running or the
    // watch is paused, so repeated clicks do not pile up.
    connect(read_, &QAbstractButton::clicked, this, [this] { watch_.sweep(); });
    // An event still live survives the clearing, so the list may keep one row.
    connect(clear_, &QAbstractButton::clicked, this, [this] { watch_.clear(); });
    sync();
}

QString CameraStatusCard::headline() const {
    if (const auto live = watch_.liveEvent())
        return u"지금 "_s + live->app + u"이(가) 카메라를 쓰는 중"_s;
    return u"지금 카메라를 쓰는 다른 앱이 없어요"_s;
}

// Only the name is shortened. If the width is 400 and the fixed words take 240, the name gets 160.
// When less than three ellipses of room is left, the whole sentence is cut at its end instead.
QString CameraStatusCard::headlineWithin(double width) const {
    const QFontMetricsF fm(headlineFont());
    const auto live = watch_.liveEvent();
    if (!live) return fm.elidedText(headline(), Qt::ElideRight, width);
    // A long name gives way in its middle: the words around it, which say what happens, stay.
    const QString before = u"지금 "_s, after = u"이(가) 카메라를 쓰는 중"_s;
    const double room = width - fm.horizontalAdvance(before) - fm.horizontalAdvance(after);
    if (room < fm.horizontalAdvance(u"…"_s) * 3)
        return fm.elidedText(headline(), Qt::ElideRight, width);
    return before + fm.elidedText(live->app, Qt::ElideMiddle, room) + after;
}

// Measuring in headlineWithin and drawing in paintEvent both take the font from here; with
// different fonts the shortened text would not fit its room.
QFont CameraStatusCard::headlineFont() { return Theme::rounded(22); }

void CameraStatusCard::sync() {
    // Signals stay blocked until the function ends, so setting the switch from the watch is not
    // taken for a press by the user.
    const QSignalBlocker block(switch_);
    switch_->setChecked(watch_.notify());
    update();
}

// Places the controls from the right edge. At width 600 the right limit is 578, the clear button
// starts at 478 and the read button at 352. Both buttons sit at y 60 and end at 94, leaving 22
// below in the card's height of 116.
void CameraStatusCard::resizeEvent(QResizeEvent*) {
    const double right = width() - 22;
    clear_->move(int(right - 100), 22 + 22 + 8 + 8);
    read_->move(int(right - 100 - 8 - 118), 22 + 22 + 8 + 8);
    switch_->move(int(right - switch_->width()), 22 + 8);
}

void CameraStatusCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    card(p, QRectF(rect()));
    const bool live = watch_.liveEvent().has_value();
    const QColor tint = live ? Theme::orange() : Theme::green();
    const QRectF badge(22, (height() - 72) / 2.0, 72, 72);
    QColor fill = tint;
    fill.setAlphaF(0.2);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(badge);
    symbol(p, live ? QStringLiteral("video.fill") : QStringLiteral("checkmark.shield.fill"), tint,
           badge, 30);

    // The trailing controls: "켜지면 알림" sits left of the switch.
    const double controlsLeft = width() - 22 - 118 - 8 - 100;
    const double textLeft = badge.right() + 18;
    const double textWidth = std::max(40.0, controlsLeft - 18 - textLeft);
    const QFont head = headlineFont();
    const QFont line = Theme::system(13);
    const QFontMetricsF hm(head), lm(line);
    // The headline and status line are centred as one block, with a gap of 5 between them.
    const double total = hm.height() + 5 + lm.height();
    double y = (height() - total) / 2;
    p.setPen(Theme::primary());
    p.setFont(head);
    p.drawText(QRectF(textLeft, y, textWidth, hm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               headlineWithin(textWidth));
    y += hm.height() + 5;
    p.setPen(Ink::sub());
    p.setFont(line);
    p.drawText(QRectF(textLeft, y, textWidth, lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               lm.elidedText(watch_.statusLine(), Qt::ElideRight, textWidth));

    const QFont label = Theme::system(13, QFont::DemiBold);
    p.setFont(label);
    p.setPen(Theme::primary());
    // Taken from the switch itself, so the label follows wherever resizeEvent put it, ending 8
    // before its left edge.
    const QRectF sw = switch_->geometry();
    p.drawText(QRectF(sw.left() - 8 - 120, sw.top(), 120, sw.height()),
               Qt::AlignRight | Qt::AlignVCenter, kNotifyLabel);
}

// History card ----------------------------------------------------------------------------------

CameraHistoryCard::CameraHistoryCard(CameraWatch& watch, QWidget* parent)
    : QWidget(parent), watch_(watch) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMouseTracking(true);
    rowStop_ = new ui::PaintedStop(this, QString(), 12, [this] { showWhole(keyRow_); });
    // Moves one row per key press whatever the size of dy, and stops at either end. The inner max
    // keeps the upper bound from falling to -1 on an empty list, which std::clamp does not allow.
    rowStop_->onArrow([this](int, int dy) {
        if (dy == 0) return;
        keyRow_ = std::clamp(keyRow_ + (dy > 0 ? 1 : -1), 0, std::max(0, rowCount() - 1));
        // Must come before the scrolling below, which goes by the stop's new geometry.
        placeKeyRow();
        // The row moved to stays in view in the page's scroller.
        for (QWidget* p = parentWidget(); p; p = p->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(p)) {
                area->ensureWidgetVisible(rowStop_, 8, 24);
                break;
            }
    });
}

// Brings the keyboard stop in line with the current list. keyRow_ is an index, not an event, so
// the name is read afresh each time and the index is clamped: row 9 becomes 2 when 3 rows remain.
// An empty list gives the stop an empty rectangle.
void CameraHistoryCard::placeKeyRow() {
    const auto events = watch_.shown(CameraPage::kShown);
    const int rows = int(events.size());
    keyRow_ = std::clamp(keyRow_, 0, std::max(0, rows - 1));
    if (rows > 0) rowStop_->setAccessibleName(events[size_t(keyRow_)].app);
    rowStop_->place(rows > 0 ? rowRect(keyRow_).adjusted(6, 2, -6, -2) : QRectF());
}

void CameraHistoryCard::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeKeyRow();
}

// Each call makes shown filter, sort and copy the events again, so loops are better off holding
// the result.
int CameraHistoryCard::rowCount() const {
    return int(watch_.shown(CameraPage::kShown).size());
}

// Row 2 runs from y 120 to 176: 8 of padding, then 56 for each row above it.
QRectF CameraHistoryCard::rowRect(int row) const {
    return QRectF(0, 8 + row * kRowHeight, width(), kRowHeight);
}

// Three rows need 8 + 168 + 8 = 184. An empty list gets one text line with 30 above and below
// inside the same padding, the margins paintEvent uses for its message.
QSize CameraHistoryCard::sizeHint() const {
    const int rows = rowCount();
    if (rows == 0) return {600, int(8 + 30 + QFontMetricsF(Theme::system(13)).height() + 30 + 8)};
    return {600, int(8 + rows * kRowHeight + 8)};
}

void CameraHistoryCard::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    card(p, QRectF(rect()));
    // The events can change with no resize, so the stop's row and spoken name are also brought up
    // to date with each painting.
    placeKeyRow();
    const int rows = rowCount();
    if (rows == 0) {
        p.setFont(Theme::system(13));
        p.setPen(Ink::sub());
        p.drawText(QRectF(rect()).adjusted(30, 8 + 30, -30, -(8 + 30)), Qt::AlignCenter,
                   u"아직 기록이 없어요"_s);
        return;
    }
    const QFont appFont = Theme::system(13.5, QFont::DemiBold);
    const QFont small = Theme::system(12);
    // The UI font's digits are of equal width already, so the times keep one column.
    const QFont digits = small;
    const QFontMetricsF am(appFont), sm(small);
    const auto events = watch_.shown(CameraPage::kShown);
    // rows and events come from separate calls to shown, whose answer depends on the clock, so the
    // loop keeps to both bounds.
    for (int i = 0; i < rows && i < int(events.size()); ++i) {
        const QRectF r = rowRect(i);
        if (!r.intersects(e->rect())) continue;
        const WatchEvent& ev = events[size_t(i)];
        // A reason for suspicion turns both the symbol and the summary orange.
        const bool warn = ev.suspicious.has_value();
        const QRectF content = r.adjusted(18, 10, -18, -10);
        // Kind symbol on its small circle.
        const QRectF dot(content.left(), content.center().y() - 15, 30, 30);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, int(0.07 * 255)));
        p.drawEllipse(dot);
        symbol(p, kindSymbol(ev.kind), warn ? Theme::orange() : Ink::sub(), dot, 14);
        // Time at the trailing edge.
        const QString when = Fmt::full(ev.time);
        p.setFont(digits);
        const double whenWidth = QFontMetricsF(digits).horizontalAdvance(when) + 2;
        p.setPen(Ink::faint());
        p.drawText(QRectF(content.right() - whenWidth, content.top(), whenWidth, content.height()),
                   Qt::AlignRight | Qt::AlignVCenter, when);
        // Name and summary, drawn as plain text.
        const double left = dot.right() + 14;
        // The name gets what the time leaves. At width 600 the content ends at 582 and text starts
        // at 62, so a time 120 wide leaves 386 after the gap of 14.
        const double width = std::max(20.0, content.right() - whenWidth - 14 - left);
        const double total = am.height() + 2 + sm.height();
        const double top = content.center().y() - total / 2;
        p.setFont(appFont);
        p.setPen(Theme::primary());
        p.drawText(QRectF(left, top, width, am.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   am.elidedText(ev.app, Qt::ElideRight, width));
        p.setFont(small);
        p.setPen(warn ? Theme::orange() : Ink::sub());
        p.drawText(QRectF(left, top + am.height() + 2, width, sm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   sm.elidedText(ev.summary(), Qt::ElideRight, width));
        if (i < rows - 1) {
            p.setPen(QPen(QColor(255, 255, 255, int(0.06 * 255)), 1));
            // 62 is where the names start: 18 of margin, the circle of 30 and a gap of 14. The
            // half pixel puts the thin line on the middle of a pixel row.
            p.drawLine(QPointF(62, r.bottom() - 0.5), QPointF(rect().width(), r.bottom() - 0.5));
        }
    }
}

bool CameraHistoryCard::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const auto events = watch_.shown(CameraPage::kShown);
        for (int i = 0; i < int(events.size()); ++i) {
            if (!rowRect(i).contains(help->pos())) continue;
            const QString path = events[size_t(i)].path;
            // A row without a path has nothing to tell, so it is treated like a place outside the
            // rows: any open tip is hidden.
            if (path.isEmpty()) break;
            // The path is outside text: escaped, never read as markup.
            QToolTip::showText(help->globalPos(), pathTip(path), this, rowRect(i).toRect());
            return true;
        }
        QToolTip::hideText();
        // Left unaccepted, so a parent widget may still answer the help request.
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

void CameraHistoryCard::mouseReleaseEvent(QMouseEvent* e) {
    QWidget::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton) return;
    // A point on a shared edge, such as y 64 between rows 0 and 1, lies in both. The first call
    // opens its sheet, and details_ then turns the second away.
    for (int i = 0; i < rowCount(); ++i)
        if (rowRect(i).contains(e->position())) showWhole(i);
}

void CameraHistoryCard::showWhole(int row) {
    const auto events = watch_.shown(CameraPage::kShown);
    // One sheet at a time: details_ is a QPointer and becomes null again once the dialog is
    // destroyed. The range check also covers the keyboard stop's row 0 on an empty list.
    if (details_ || row < 0 || row >= int(events.size())) return;
    const WatchEvent ev = events[size_t(row)];
    // The whole name and path, as plain text that wraps anywhere and can be copied: a row
    // shows only what fits its line.
    QString text = u"이름\n"_s + ev.app + u"\n\n"_s;
    if (!ev.path.isEmpty()) text += u"위치\n"_s + ev.path + u"\n\n"_s;
    text += ev.summary() + u"\n"_s + Fmt::full(ev.time);
    // The text is captured by value, so the sheet keeps showing the event as it was when opened,
    // even if the list changes or is cleared meanwhile.
    details_ = sheet::open(this, [text](std::function<void()> close, QWidget* parent) -> QWidget* {
        auto* view = new QWidget(parent);
        view->setWindowTitle(u"기록 자세히"_s);
        auto* v = new QVBoxLayout(view);
        v->setContentsMargins(20, 20, 20, 20);
        v->setSpacing(14);
        auto* body = new QPlainTextEdit(view);
        body->setObjectName(u"wholeName"_s);
        body->setReadOnly(true);
        body->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        body->setPlainText(text);
        body->setFont(Theme::system(13));
        body->setFrameShape(QFrame::NoFrame);
        body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QPalette pal = body->palette();
        pal.setColor(QPalette::Base, Ink::card());
        pal.setColor(QPalette::Text, Theme::primary());
        body->setPalette(pal);
        v->addWidget(body, 1);
        PillButtonStyle style;
        style.height = 34;
        auto* done = new PillButton(u"닫기"_s, style, view);
        done->setFixedSize(100, 34);
        // With the view as context, the connection ends with it, and the handler holds its own
        // copy of close because the builder has returned by then.
        QObject::connect(done, &QAbstractButton::clicked, view, [close] { close(); });
        v->addWidget(done, 0, Qt::AlignRight);
        view->setMinimumSize(520, 300);
        return view;
    });
}

}  // namespace sv
