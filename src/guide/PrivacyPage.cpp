/*
 * Builds the guide's privacy page: a stage with a looping drawing, a list of rows that explain the
 * permissions, a launch switch in the last row, a note and a button. The view holds the shared
 * state (selected row, its start and end times, login item, login error), and the stage, rows and
 * switch read it from there. A timer or a press on a row ends in showPermission, which writes that
 * state, tells stage and rows to follow and sets the next timer. The timers run between showEvent
 * and hideEvent. One layout closure, place_, is run again whenever the size or a text that affects
 * heights changes.
 */
#include "character/StatusIcon.h"
#include "guide/GuidePages.h"
#include "guide/GuideView.h"
#include "guide/PermissionArt.h"
#include "system/Store.h"
#include "ui/Access.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Paint.h"
#include "vision/LiveFeed.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace sv::guide {

namespace {

// Height limits and margin in pixels: the stage gets at most kStage, a row at least kRowH.
// kRowInset is the margin inside a row and also the amount by which the page's other content is
// indented, so titles and tiles share a left edge.
constexpr double kStage = 228, kRowH = 42, kRowInset = 10;

// Line height for a font size, rounded to a whole pixel: 14 gives 17, 11.5 gives 14, 21 gives 25
// and 12.5 gives 15. Layout and painting both use it, so measured and drawn heights agree.
double line(double size) { return std::round(size * 1.2); }

// Draws one line, shortened with an ellipsis if it is wider than the rectangle. It leaves its font
// and pen set on the painter, so callers that fill shapes afterwards have to set Qt::NoPen again.
void text(QPainter& p, const QRectF& r, const QString& s, const QFont& f, const QColor& c,
          Qt::Alignment a = Qt::AlignLeft | Qt::AlignVCenter) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, a | Qt::TextSingleLine,
               QFontMetricsF(f).elidedText(s, Qt::ElideRight, r.width()));
}

// The illustration stage: the drawing of the selected row at up to 30 frames a second; a new
// row fades in over the old one.
class Stage : public QWidget {
public:
    Stage(GuideView& view, QWidget* parent) : QWidget(parent), view_(view) {
        // Mouse events go past the stage to the widget beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The image is made once here and reused for every frame, so the ear setting is the one in
        // force when the page was built.
        icon_ =
            StatusIcon::image(StatusIcon::Eyes::open, Store::pillEars(), Qt::black, QSize(40, 36));
        shown_ = view_.permission;
    }
    void follow() {
        // Without this return, picking the current row again would make it fade in over itself.
        if (view_.permission == shown_) return;
        old_ = shown_;
        oldSince_ = since_;
        shown_ = view_.permission;
        changedAt_ = clock().awake();
    }
    // Takes the selected row at once: with no outgoing drawing, paintEvent skips the fade and
    // paints at full opacity.
    void restart() {
        shown_ = view_.permission;
        old_ = -1;
    }
    double since_ = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const guide::Ink in = view_.ink();
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 22, 22);
        p.setClipPath(clip);
        p.fillPath(clip, in.primary(0.04));
        const double now = clock().awake();
        // Progress of the 0.32 s fade, then smoothed so that it starts and ends gently. At 0.08 s
        // x is 0.25, which becomes 0.0625 * 2.5 = 0.156. The old drawing gets opacity 1 - x and
        // the new one x.
        double x = std::clamp((now - changedAt_) / 0.32, 0.0, 1.0);
        x = x * x * (3 - 2 * x);
        if (old_ >= 0 && x < 1) {
            p.save();
            p.setOpacity(1 - x);
            PermissionArt::draw(old_, p, size(), std::max(0.0, now - oldSince_), view_.dark(),
                                icon_, now);
            p.restore();
        }
        p.setOpacity(old_ >= 0 ? x : 1);
        PermissionArt::draw(shown_, p, size(), std::max(0.0, now - view_.permissionSince),
                            view_.dark(), icon_, now);
    }

private:
    GuideView& view_;
    QImage icon_;
    int shown_ = 0;
    // Row that is fading out; -1 means there is none. It keeps its value after a fade, when x
    // stays at 1 and the old drawing is no longer painted.
    int old_ = -1;
    double oldSince_ = 0;
    double changedAt_ = -1e9;
};

// The launch switch. It holds no state of its own: it shows the login item as the system
// reports it, and a click asks the page to switch it (the page then shows what the system
// reports). The knob springs across; green when on. Read as its row's title, "켬" or "끔".
class GuideSwitch : public QAbstractButton {
public:
    GuideSwitch(GuideView& view, const QString& label, QWidget* parent)
        : QAbstractButton(parent), view_(view) {
        ui::readAsSwitch(*this);
        setCheckable(true);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        ui::setFocusShape(this, ui::kCapsule);
        setChecked(view_.loginItem);
        // The knob starts in its final place; only later changes through follow are animated.
        knob_.jump(view_.loginItem ? 1 : 0);
        knob_.onFrame([this] { update(); });
    }
    void follow(Anim anim) {
        setChecked(view_.loginItem);
        knob_.to(view_.loginItem ? 1 : 0, anim);
    }

protected:
    // A checkable button would flip its own checked state on a click. The empty override stops
    // that but still lets clicked go out, so the state changes only when follow copies loginItem.
    void nextCheckState() override {}
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF sw = rect();
        // The colour blend needs a share from 0 to 1, so the spring value is clamped for it. The
        // knob position below uses the raw value and can show an overshoot.
        const double k = std::clamp(knob_.value(), 0.0, 1.0);
        p.setBrush(mixColor(view_.ink().primary(0.14), Theme::green(), k));
        p.drawRoundedRect(sw, 9.5, 9.5);
        const double d = sw.height() - 4;
        // At 32 by 19 the knob is 15 wide and has 32 - 4 - 15 = 13 pixels of travel, so its left
        // edge moves from 2 to 15.
        const QRectF knob(sw.left() + 2 + (sw.width() - 4 - d) * knob_.value(), sw.top() + 2, d, d);
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.25f));
        p.drawEllipse(knob.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
        p.setBrush(Qt::white);
        p.drawEllipse(knob);
    }

private:
    GuideView& view_;
    MotionValue<double> knob_;
};

// The five rows, the highlight that slides between them and the launch switch. A row is 42
// high and grows when its explanation needs more than one line: the whole text always shows.
class Rows : public QWidget {
public:
    Rows(GuideView& view, PrivacyPage& page, QWidget* parent)
        : QWidget(parent), view_(view), page_(page) {
        highlight_.jump(view_.permission);
        highlight_.onFrame([this] { update(); });
        switch_ = new GuideSwitch(view_, PermissionArt::items().back().title, this);
        connect(switch_, &QAbstractButton::clicked, this, [this] { page_.toggleLogin(); });
        setCursor(Qt::PointingHandCursor);
    }
    QAbstractButton* launchSwitch() const { return switch_; }
    static QFont titleFont() { return Theme::system(14, QFont::DemiBold); }
    static QFont detailFont() { return Theme::system(11.5); }
    static int count() { return int(PermissionArt::items().size()); }

    // The explanation of a row broken into the lines that fit beside its tile.
    QStringList lines(int i, int width) const {
        // The last row's text ends 8 pixels before the switch. At width 300 that leaves 250 - 49 =
        // 201 pixels, against 241 in the other rows. paintEvent uses the same right edge and must
        // stay in step with this.
        const double right = i == count() - 1 ? switchLeft(width) - 8 : width - kRowInset;
        return wrapped(page_.rowDetail(i), detailFont(), right - textLeft());
    }
    // Takes the width as an argument because the page needs the total height before it gives this
    // widget its new geometry. The result depends on the width, since narrower rows wrap into more
    // lines.
    int heightFor(int width) const {
        int h = 0;
        for (int i = 0; i < count(); ++i) h += rowHeight(i, width);
        return h;
    }
    // Rows are stacked without gaps, each top being the sum of the heights above it. A longer text
    // in one row therefore moves all rows below it.
    QRect rowRect(int i) const {
        int top = 0;
        for (int k = 0; k < i; ++k) top += rowHeight(k, width());
        return QRect(0, top, width(), rowHeight(i, width()));
    }
    QRect switchRect() const {
        const QRect r = rowRect(count() - 1);
        return QRect(int(switchLeft(width())), r.center().y() - 9, 32, 19);
    }
    // Brings highlight and switch in line with the view's state. The switch is placed again here
    // because a changed text can move the last row without a resize event.
    void follow(bool animated) {
        highlight_.to(view_.permission, animated ? kHighlight : Anim::none());
        switch_->follow(kKnob);
        switch_->setGeometry(switchRect());
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override { switch_->setGeometry(switchRect()); }
    void mousePressEvent(QMouseEvent* e) override {
        const QPoint at = e->position().toPoint();
        // Accepts presses up to 4 pixels around the switch, which handles those on itself as a
        // button. toggleLogin selects the last row too, so the row loop must be skipped.
        if (switchRect().adjusted(-4, -4, 4, 4).contains(at)) {
            page_.toggleLogin();
            return;
        }
        for (int i = 0; i < count(); ++i)
            if (rowRect(i).contains(at)) page_.pickPermission(i);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const guide::Ink in = view_.ink();
        const auto& items = PermissionArt::items();
        const int last = count() - 1;
        // The highlight slides from row to row, taking on each row's height on the way.
        const double at = std::clamp(highlight_.value(), 0.0, double(last));
        const int from = int(std::floor(at)), to = std::min(from + 1, last);
        const QRectF a = rowRect(from), b = rowRect(to);
        const double f = at - from;
        p.setPen(Qt::NoPen);
        p.setBrush(in.primary(0.06));
        p.drawRoundedRect(QRectF(0, a.top() + (b.top() - a.top()) * f, width(),
                                 a.height() + (b.height() - a.height()) * f),
                          12, 12);
        const QFont title = titleFont(), detail = detailFont(),
                    tag = Theme::system(10.5, QFont::DemiBold);
        for (int i = 0; i <= last; ++i) {
            const auto& item = items[size_t(i)];
            const QRectF r = rowRect(i);
            const QRectF tile(kRowInset, r.center().y() - 14, 28, 28);
            p.setPen(Qt::NoPen);
            p.setBrush(item.tint);
            p.drawRoundedRect(tile, 8, 8);
            const QPixmap pm = ui::icon(item.symbol, Qt::white, 15, 2.0);
            p.drawPixmap(QRectF(tile.center().x() - 7.5, tile.center().y() - 7.5, 15, 15), pm,
                         QRectF(pm.rect()));
            const double tx = textLeft();
            const double right = i == last ? switchRect().left() - 8 : r.right() - kRowInset;
            const QStringList detailLines = lines(i, width());
            const double th = line(14), dh = line(11.5);
            // Centres title and explanation as one block: with one line it is 17 + 1 + 14 = 32
            // high, which leaves 5 pixels above and below in a 42-pixel row.
            const double top = r.center().y() - (th + 1 + dh * double(detailLines.size())) / 2;
            const double tw = QFontMetricsF(title).horizontalAdvance(item.title);
            text(p, QRectF(tx, top, right - tx, th), item.title, title, in.primary());
            if (i == last) {
                const QString t = QString::fromUtf8("선택");
                const double w = QFontMetricsF(tag).horizontalAdvance(t) + 12;
                const QRectF cap(tx + tw + 6, top + th / 2 - 8, w, 16);
                p.setPen(Qt::NoPen);
                p.setBrush(in.primary(0.07));
                p.drawRoundedRect(cap, 8, 8);
                text(p, cap, t, tag, in.secondary(), Qt::AlignCenter);
            }
            double y = top + th + 1;
            for (const QString& l : detailLines) {
                text(p, QRectF(tx, y, right - tx, dh), l, detail, in.secondary());
                y += dh;
            }
        }
    }

private:
    static double textLeft() { return kRowInset + 28 + 11; }
    static double switchLeft(int width) { return width - kRowInset - 32; }
    // Title line, 1 pixel gap, explanation lines and 5 pixels of padding at top and bottom. One
    // line gives 17 + 1 + 14 + 10 = 42, exactly the minimum; two lines give 56.
    int rowHeight(int i, int width) const {
        const double lines = double(this->lines(i, width).size());
        return std::max(int(kRowH), int(std::ceil(line(14) + 1 + line(11.5) * lines + 2 * 5)));
    }
    // Breaks a text at word boundaries (anywhere inside a word longer than the width).
    static QStringList wrapped(const QString& s, const QFont& font, double width) {
        QStringList out;
        for (const auto& [start, length] : paint::lineBreaks(s, font, width))
            out << s.mid(start, length).trimmed();
        // An empty text still counts as one line, so callers never get an empty list.
        if (out.isEmpty()) out << QString();
        return out;
    }

    GuideView& view_;
    PrivacyPage& page_;
    static constexpr Anim kHighlight = Anim::spring(0.27, 0.86), kKnob = Anim::spring(0.19, 0.8);
    MotionValue<double> highlight_;
    GuideSwitch* switch_;
};

}  // namespace

PrivacyPage::PrivacyPage(GuideView& view) : QWidget(&view), view_(view) {
    const Ink in = view.ink();
    stage_ = new Stage(view, this);
    auto* heading = plainLabel(QString::fromUtf8("솔벨리막이 쓰는 권한"),
                               Theme::system(21, QFont::Bold), in.primary(), this);
    heading->setObjectName(QStringLiteral("heading"));
    auto* sub = plainLabel(QString::fromUtf8("꼭 필요한 것만, 필요할 때만 써요."),
                           Theme::system(12.5), in.secondary(), this);
    sub->setObjectName(QStringLiteral("subheading"));
    rows_ = new Rows(view, *this, this);
    auto* note = new QWidget(this);
    note->setObjectName(QStringLiteral("note"));
    auto* noteLabel =
        plainLabel(QString::fromUtf8("영상은 숫자로만 바뀌고 저장하지도 보내지도 않아요."),
                   Theme::system(11.5), in.secondary(), note);
    auto* lock = new QLabel(note);
    lock->setPixmap(ui::icon(QStringLiteral("lock.fill"), in.secondary(), 10, 2.0));
    button_ = new PillButton(QString(), {}, this);
    // The button calls allowCamera whichever text it shows; refreshButton changes its label, not
    // its action.
    connect(button_, &QAbstractButton::clicked, &view.model(), &GuideModel::allowCamera);

    // The page reaches 10 pt past the card's content edges so the rows' highlight can too;
    // everything else keeps to the content width.
    setProperty("bleed", int(kRowInset));
    // Lays out the page from both ends: button and note are fixed to the bottom, stage, titles and
    // rows run down from the top. It captures plain pointers to child widgets, which live as long
    // as the page that owns them.
    auto place = [this, heading, sub, note, noteLabel, lock] {
        const int b = int(kRowInset), w = width() - 2 * b;
        const int nh = int(line(11.5));
        const int noteTop = height() - 50 - 12 - nh;
        const int rowsH = static_cast<Rows*>(rows_)->heightFor(width());
        const int titles = 14 + int(line(21)) + 3 + int(line(12.5)) + 10;
        // Rows that wrap take their room from the stage; the note and button stay put.
        const int stage = std::clamp(noteTop - 9 - rowsH - titles, 120, int(kStage));
        stage_->setGeometry(b, 0, w, stage);
        int y = stage + 14;
        heading->setGeometry(b, y, w, int(line(21)));
        y += int(line(21)) + 3;
        sub->setGeometry(b, y, w, int(line(12.5)));
        y += int(line(12.5)) + 10;
        rows_->setGeometry(0, y, width(), rowsH);
        button_->setGeometry(b, height() - 50, w, 50);
        note->setGeometry(b, noteTop, w, nh);
        // isVisibleTo gives the lock's own setting even while the page is hidden, as during
        // construction, when isVisible would be false. The 15 pixels are the 10-pixel lock and a
        // gap of 5; without the lock the text is centred alone.
        const int icon = lock->isVisibleTo(note) ? 15 : 0;
        const int tw = std::min(noteLabel->sizeHint().width(), w - icon);
        const int total = icon + tw;
        lock->setGeometry(w / 2 - total / 2, nh / 2 - 5, 10, 10);
        noteLabel->setGeometry(w / 2 - total / 2 + icon, 0, tw, nh);
    };
    // Has to be stored before the first refreshButton call below, which lays out the page through
    // it.
    place_ = place;
    const QColor plain = in.secondary();
    auto refreshButton = [this, note, noteLabel, lock, plain] {
        button_->setText(view_.feed().authorized() ? QString::fromUtf8("다음")
                                                   : QString::fromUtf8("카메라 허용하기"));
        // After a refusal the note line says why instead.
        const auto& why = view_.model().cameraNote();
        noteLabel->setText(
            why ? *why : QString::fromUtf8("영상은 숫자로만 바뀌고 저장하지도 보내지도 않아요."));
        setLabelColor(noteLabel, why ? Theme::orange() : plain);
        lock->setVisible(!why);
        // Runs after the note text and the lock's visibility are set, because the layout measures
        // both to centre the line.
        if (place_) place_();
        note->update();
    };
    connect(&view.feed(), &LiveFeed::changed, this, refreshButton);
    connect(&view.model(), &GuideModel::changed, this, refreshButton);
    refreshButton();
}

PrivacyPage::~PrivacyPage() = default;

void PrivacyPage::resizeEvent(QResizeEvent*) {
    if (place_) place_();
}

// The rows work in their own coordinates; adding their position gives page coordinates. The result
// is valid for the latest layout.
QRect PrivacyPage::rowRect(int index) const {
    auto* rows = static_cast<Rows*>(rows_);
    return rows->rowRect(index).translated(rows->pos());
}

QRect PrivacyPage::switchRect() const {
    auto* rows = static_cast<Rows*>(rows_);
    return rows->switchRect().translated(rows->pos());
}

QAbstractButton* PrivacyPage::launchSwitch() const {
    return static_cast<Rows*>(rows_)->launchSwitch();
}

// Uses the same line breaking as the painting, at the rows' current width, so it returns the lines
// as drawn.
QStringList PrivacyPage::rowLines(int index) const {
    return static_cast<Rows*>(rows_)->lines(index, rows_->width());
}

// After a failed switch of the login item, the last row tells the user where to turn it on by
// hand. Rows measures and paints through this method, so the replaced text also changes the row's
// height.
QString PrivacyPage::rowDetail(int index) const {
    const auto& items = PermissionArt::items();
    if (index == int(items.size()) - 1 && view_.loginError)
        return QString::fromUtf8("데스크톱 설정의 자동 시작 프로그램에서 켜 주세요");
    return items[size_t(index)].detail;
}

// Each showing starts over at the first row. The state is written first because restart, follow
// and schedule read it; the highlight jumps there instead of sliding.
void PrivacyPage::showEvent(QShowEvent*) {
    const double now = clock().awake();
    view_.permission = 0;
    view_.permissionSince = now;
    view_.permissionUntil = now + PermissionArt::cycle;
    ++view_.permissionTick;
    static_cast<Stage*>(stage_)->restart();
    static_cast<Rows*>(rows_)->follow(false);
    schedule();
    frames_ = scheduler().every(1.0 / 30, this, [this] { stage_->update(); });
}

// Stops the row change and the 30 repaints a second while the page is hidden; showEvent starts
// both again.
void PrivacyPage::hideEvent(QHideEvent*) {
    cycle_.cancel();
    frames_.cancel();
}

// Sets a single timer for the next row, replacing the pending one so that two cannot advance the
// page together. The callback goes through showPermission, which calls this again and keeps the
// cycle going; after the last row, (4 + 1) % 5 leads back to row 0.
void PrivacyPage::schedule() {
    cycle_.cancel();
    if (!isVisible()) return;
    const double wait = std::max(0.0, view_.permissionUntil - clock().awake());
    cycle_ = scheduler().after(wait, this, [this] {
        showPermission((view_.permission + 1) % int(PermissionArt::items().size()), 1);
    });
}

// Selects a row and keeps it for the given number of loops, counted from when the row was first
// shown. If the row is already selected, its start time stays, so the drawing runs on without a
// jump.
void PrivacyPage::showPermission(int index, double laps) {
    if (index != view_.permission) {
        view_.permission = index;
        view_.permissionSince = clock().awake();
    }
    view_.permissionUntil = view_.permissionSince + laps * PermissionArt::cycle;
    ++view_.permissionTick;
    static_cast<Stage*>(stage_)->follow();
    static_cast<Rows*>(rows_)->follow(true);
    schedule();
    update();
}

void PrivacyPage::pickPermission(int index) {
    const double elapsed = clock().awake() - view_.permissionSince;
    // A picked row stays longer than the single loop of the automatic cycle. A new row gets two
    // loops, 6.4 s. The current one finishes its loop and plays one more: 4 s in, floor(4 / 3.2) +
    // 2 = 3 loops, so it ends at 9.6 s, on a loop boundary.
    const double laps =
        index == view_.permission ? std::floor(elapsed / PermissionArt::cycle) + 2 : 2;
    showPermission(index, laps);
}

// Selects the last row first, so its explanation is highlighted, then asks for the opposite of the
// state shown.
void PrivacyPage::toggleLogin() {
    pickPermission(int(PermissionArt::items().size()) - 1);
    const bool ok = view_.login().setEnabled(!view_.loginItem);
    view_.loginError = !ok;
    // Show what the system reports after the attempt, not what was asked.
    view_.loginItem = view_.login().enabled();
    // The explanation may have changed its length: the rows take their new heights.
    if (place_) place_();
    // pickPermission already called follow, but with the old login state. This second call moves
    // the knob to the state just read and places the switch for the new row heights.
    static_cast<Rows*>(rows_)->follow(true);
    rows_->update();
}

}  // namespace sv::guide
