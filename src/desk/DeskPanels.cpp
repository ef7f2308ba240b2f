/*
 * Shows one DeskModel as four views: kind tiles, check cards, tips and the setup form. Data comes
 * down through the model's change signals: a sync or rebuild reads the record or report and
 * updates the widgets that can stay, so that changes can animate. Input goes up through the
 * model's edit, move, edited and releaseGap, and the views hear of the result by the same signals.
 * The form is first described as plain data and then matched to live rows by label; while one of
 * its sliders is held, rows neither come nor go.
 */
#include "desk/DeskPanels.h"

#include "desk/DeskArt.h"
#include "system/Fmt.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Motion.h"
#include "ui/Theme.h"
#include "ui/figure/FigureView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace sv {

namespace {

// A symbol drawn at a fixed size, optionally on a tinted disc; a new symbol or tint can
// cross-fade with the old.
class Symbol : public QWidget {
public:
    // Symbol, tint and disc travel as one value, so a change to any of them fades as a single
    // change of look.
    struct Look {
        QString symbol;
        QColor color;
        QColor disc;
        bool operator==(const Look&) const = default;
    };
    // A box of 0 makes the widget as large as the symbol itself; a larger box leaves room for the
    // disc around it.
    Symbol(QString symbol, QColor color, double size, QColor disc = Qt::transparent, double box = 0,
           QWidget* parent = nullptr)
        : QWidget(parent), size_(size), look_(Look{std::move(symbol), color, disc}) {
        // Rounded up so that a fractional size is not cropped: a 12.5 symbol without a box gets a
        // 13 pixel widget.
        const int b = int(std::ceil(box > 0 ? box : size));
        setFixedSize(b, b);
        // Without this repaint request the cross-fade would advance but not be seen.
        look_.onFrame([this] { update(); });
    }
    // The repaint is asked for here as well, so a look set without animation does not depend on a
    // frame callback.
    void set(const Look& look, Anim anim) {
        look_.set(look, anim);
        update();
    }
    const Look& look() const { return look_.current(); }
    double fade() const { return look_.currentOpacity(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The drawing is written as a function of a look, not of the widget's state, so the
        // cross-fade can run it for whichever look it is showing.
        look_.paint(p, [this](QPainter& q, const Look& l) {
            if (l.disc.alpha() > 0) {
                q.setPen(Qt::NoPen);
                q.setBrush(l.disc);
                q.drawEllipse(QRectF(rect()));
            }
            // Centres the symbol in the box: a 12.5 symbol in a box of 30 starts at 15 - 6.25 =
            // 8.75. The pixmap is asked for at the screen's pixel ratio to stay sharp on dense
            // displays.
            const QRectF r(width() / 2.0 - size_ / 2, height() / 2.0 - size_ / 2, size_, size_);
            q.drawPixmap(r.toRect(),
                         ui::icon(l.symbol, l.color, int(std::ceil(size_)), devicePixelRatioF()));
        });
    }

private:
    double size_;
    CrossFade<Look> look_;
};

// Whole number cut toward zero, as the measured lines write them.
QString cut(double v) {
    // Casting a value that is not finite or does not fit to long long is undefined, so such values
    // read "0". Within the limit 61.9 gives "61", and -0.4 gives "0" with no minus sign, because
    // the integer has none.
    if (!std::isfinite(v) || std::abs(v) > 9.0e15) return QStringLiteral("0");
    return QString::number(static_cast<long long>(std::trunc(v)));
}

}  // namespace

// Card ------------------------------------------------------------------------------------------

DeskCard::DeskCard(double radius, QColor fill, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(std::move(fill)) {}

// Replaces fill and border together. A border of zero width or zero alpha is not drawn, which is
// how a plain card is made.
void DeskCard::setFill(QColor fill, QColor border, double borderWidth) {
    fill_ = fill;
    border_ = border;
    borderWidth_ = borderWidth;
    update();
}

void DeskCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    if (borderWidth_ > 0 && border_.alpha() > 0) {
        p.setPen(QPen(border_, borderWidth_));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the outline is drawn half its width further in to stay
        // inside the widget. With a width of 2 and a radius of 17, the path is inset by 1 and its
        // radius is 16.
        const double h = borderWidth_ / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(h, h, -h, -h), radius_ - h, radius_ - h);
    }
}

// Kinds -------------------------------------------------------------------------------------------

namespace {

// One tile of the kind picker. It keeps its own copy of the marked state and the rounded height,
// and set() compares against these to decide whether anything has to be redrawn.
class KindTile : public DeskCard {
public:
    KindTile(DeskKind kind, std::function<void()> action, QWidget* parent)
        : DeskCard(17, Ink::card(), parent), kind_(kind), action_(std::move(action)) {
        // Shared by the three animated colours. Fill and border have to be copied into the base
        // card, which paints them; the title colour is read directly in paintEvent and just needs
        // the repaint.
        const auto frame = [this] {
            setFill(fill_.value(), border_.value(), 2);
            update();
        };
        fill_.onFrame(frame);
        border_.onFrame(frame);
        title_.onFrame(frame);
        setCursor(Qt::PointingHandCursor);
        setMinimumWidth(40);
        // Top margin 7, picture 64, gap 6, one line of text, bottom margin 7. paintEvent lays out
        // with the same numbers, so a change here must be made there too.
        setFixedHeight(7 + 64 + 6 +
                       int(QFontMetricsF(Theme::system(12.5, QFont::DemiBold)).height()) + 7);
    }
    // The height is part of the comparison because the drawn figure depends on it. height_ starts
    // at -1, which lets the first call through and marks it as the first.
    void set(bool on, double height) {
        if (on == on_ && height == height_) return;  // a tile redraws only when these change
        // The first look is taken at once; a change of the marked tile springs its fill,
        // border and title colour.
        const Anim anim = height_ < 0 ? Anim::none() : Anim::spring(0.23, 0.8);
        // The choice of animation above reads the old height_, so the new values may be stored
        // only after it.
        on_ = on;
        height_ = height;
        fill_.to(on ? QColor(255, 255, 255, int(0.13 * 255)) : Ink::card(), anim);
        // The unmarked border is the same blue at zero alpha, so the spring changes opacity and
        // not hue.
        border_.to(on ? Theme::blue() : withAlpha(Theme::blue(), 0), anim);
        title_.to(on ? QColor(Qt::white) : Ink::sub(), anim);
        update();
    }
    bool on() const { return on_; }
    QColor titleColor() const { return title_.value(); }

protected:
    void paintEvent(QPaintEvent* e) override {
        DeskCard::paintEvent(e);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF art(7, 7, width() - 14, 64);
        StageBackground::paint(p, art, 12);
        // The picture starts from a default record switched to this kind, not from the user's
        // settings. Just the body height is taken from the user, so sliders for the chair or desk
        // do not alter the tiles.
        DeskSetup s = DeskSetup().switched(kind_);
        s.height = height_;
        DeskArt::SideInputs in;
        in.setup = s;
        in.compact = true;
        // The clip is set before the translation because art is in widget coordinates, while
        // drawSide is given only a size and draws from the origin. The restore lifts both,
        // otherwise the title below would be shifted and clipped away.
        p.save();
        p.setClipRect(art);
        p.translate(art.topLeft());
        DeskArt::drawSide(p, art.size(), in);
        p.restore();
        p.setFont(Theme::system(12.5, QFont::DemiBold));
        p.setPen(title_.value());
        // The 13 is the gap of 6 plus the bottom margin of 7. The picture ends at 71, so the text
        // starts at 77 and has exactly the one line that the fixed height reserved.
        p.drawText(QRectF(0, art.bottom() + 6, width(), height() - art.bottom() - 13),
                   Qt::AlignHCenter | Qt::AlignTop, desk::title(kind_));
    }
    // Acts on release, so dragging off the tile before letting go cancels the tap. The marked tile
    // ignores taps.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (rect().contains(e->position().toPoint()) && !on_ && action_) action_();
    }

private:
    DeskKind kind_;
    std::function<void()> action_;
    bool on_ = false;
    // Negative means that set() has not run yet.
    double height_ = -1;
    MotionValue<QColor> fill_{Ink::card()};
    MotionValue<QColor> border_{withAlpha(Theme::blue(), 0)};
    MotionValue<QColor> title_{Ink::sub()};
};

}  // namespace

double DeskKinds::tileHeight(double height) {
    // NaN is unequal to itself, so passing it on would defeat the tiles' test for an unchanged
    // height and redraw them at each sync.
    if (!std::isfinite(height)) return 170;
    // Steps of 5 cm keep the tiles still during most of a height drag: 172 becomes 170 and 173
    // becomes 175, and the figures are redrawn only when the step changes.
    return std::round(height / 5) * 5;
}

DeskKinds::DeskKinds(DeskModel& desk, QWidget* parent) : QWidget(parent), desk_(desk) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int col = 0;
    // tiles_ is filled in the order of allKinds(), and sync() pairs the two by index, so both must
    // keep the same order.
    for (DeskKind k : desk::allKinds()) {
        auto* tile = new KindTile(
            k, [this, k] { tap(k); }, this);
        grid->addWidget(tile, 0, col);
        grid->setColumnStretch(col, 1);
        ++col;
        tiles_.push_back(tile);
    }
    connect(&desk_, &DeskModel::setupChanged, this, [this] { sync(); });
    sync();
}

// Hands the model a complete record for the new kind and changes nothing here. The mark moves when
// setupChanged comes back to sync().
void DeskKinds::tap(DeskKind kind) {
    if (desk_.setup().kind == kind) return;
    desk_.move(desk_.setup().switched(kind));
}

void DeskKinds::sync() {
    const double h = tileHeight(desk_.setup().height);
    // The cast holds because the constructor puts nothing but KindTile objects into tiles_.
    for (size_t i = 0; i < tiles_.size(); ++i)
        static_cast<KindTile*>(tiles_[i])->set(desk::allKinds()[i] == desk_.setup().kind, h);
}

// Checks ------------------------------------------------------------------------------------------

QString DeskChecks::symbolFor(const DeskCheck& c) {
    // A passed check shows a tick in place of its own symbol, so a change of status changes the
    // icon as well as the tint.
    return c.status == DeskCheck::Status::good ? QStringLiteral("checkmark") : c.symbol;
}

DeskChecks::DeskChecks(DeskModel& desk, QWidget* parent) : QWidget(parent), desk_(desk) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(10);
    for (int c = 0; c < 3; ++c) grid_->setColumnStretch(c, 1);
    connect(&desk_, &DeskModel::reportChanged, this, [this] { rebuild(); });
    rebuild();
}

// Has two paths: an update in place when the report lists the same checks, which is what lets
// icons fade, and a full rebuild of the grid otherwise.
void DeskChecks::rebuild() {
    const std::vector<DeskCheck>& checks = desk_.report().checks;
    // The same cards as before: each keeps its place and only changes what it shows; an icon
    // whose status changed cross-fades, unless a handle is held (then it follows at once).
    const bool same = std::equal(checks.begin(), checks.end(), cards_.begin(), cards_.end(),
                                 [](const DeskCheck& c, const Card& k) { return c.id == k.id; });
    // The comparison covers length and order as well as ids, so an added, dropped or reordered
    // check goes to the rebuild below. Two empty lists also compare equal; they take the rebuild
    // path, which then makes no cards.
    if (same && !cards_.empty()) {
        const Anim anim = desk_.held() ? Anim::none() : Anim::easeOut(0.13);
        for (size_t i = 0; i < checks.size(); ++i) {
            const DeskCheck& c = checks[i];
            Card& k = cards_[i];
            // A card with a widget that no longer exists is passed over, not dereferenced.
            if (!k.icon || !k.title || !k.value || !k.hint) continue;
            static_cast<Symbol*>(k.icon.data())
                ->set({symbolFor(c), c.tint(), withAlpha(c.tint(), 0.18)}, anim);
            k.title->setText(c.title);
            k.value->setText(c.value);
            k.hint->setText(c.hint);
        }
        return;
    }
    // The grid and cards_ are emptied together, so no entry is left behind for a card that was
    // taken out.
    clearLayout(grid_);
    cards_.clear();
    int i = 0;
    for (const DeskCheck& c : checks) {
        auto* card = new DeskCard(18, Ink::card(), this);
        // Names the card by its check's id so that it can be looked up among the children.
        card->setObjectName(c.id);
        card->setMinimumHeight(92);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(13, 13, 13, 13);
        row->setSpacing(11);
        row->setAlignment(Qt::AlignTop);
        auto* icon = new Symbol(symbolFor(c), c.tint(), 12.5, withAlpha(c.tint(), 0.18), 30, card);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* col = new QVBoxLayout();
        col->setSpacing(3);
        auto* title = plainLabel(c.title, Theme::system(13.5, QFont::Bold), Qt::white, card);
        auto* value = plainLabel(c.value, Theme::system(12, QFont::DemiBold),
                                 QColor(255, 255, 255, int(0.85 * 255)), card);
        auto* hint = plainLabel(c.hint, Theme::system(11.5), Ink::sub(), card, true);
        col->addWidget(title);
        col->addWidget(value);
        col->addWidget(hint);
        col->addStretch(1);
        row->addLayout(col, 1);
        // Three cards to a row: the card with index 4 goes to row 1, column 1.
        grid_->addWidget(card, i / 3, i % 3);
        // Stored in the report's order, which the comparison at the top of the next rebuild relies
        // on.
        cards_.push_back({c.id, icon, title, value, hint});
        ++i;
    }
}

// Returns -1 when no card has this id or its icon is gone.
double DeskChecks::iconFade(const QString& id) const {
    for (const Card& k : cards_)
        if (k.id == id && k.icon) return static_cast<const Symbol*>(k.icon.data())->fade();
    return -1;
}

// Tips --------------------------------------------------------------------------------------------

bool DeskTips::applies(const DeskReport& r, const DeskSetup& s) {
    // The target is compared with the upright() form of the record, not with the record as it
    // stands. A difference that upright() removes therefore does not bring up the apply button.
    return !(r.target == s.upright());
}

DeskTips::DeskTips(DeskModel& desk, QWidget* parent)
    : DeskCard(22, Ink::card(), parent), desk_(desk) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(18, 18, 18, 18);
    box->setSpacing(0);
    // Two columns are nested: this one holds the card's parts, and tipList_ inside it holds the
    // tips. A tip can thus come or go on its own while the parts around it make room.
    column_ = new MovingColumn(12, MovingColumn::Entry::fade, this);
    box->addWidget(column_);
    box->addStretch(1);
    auto* head = new QWidget(column_);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    symbol_ = new Symbol(QStringLiteral("wand.and.stars"), Qt::white, 16, Qt::transparent, 18, head);
    row->addWidget(symbol_);
    headline_ = plainLabel(QString(), Theme::system(15, QFont::Bold), Qt::white, head);
    row->addWidget(headline_);
    row->addStretch(1);
    head->setObjectName(QStringLiteral("headline"));
    tipList_ = new MovingColumn(8, MovingColumn::Entry::fromTop, column_);
    connect(&desk_, &DeskModel::reportChanged, this, [this] { rebuild(); });
    // The setup is watched as well as the report, because applies() compares the two and the apply
    // button depends on the answer.
    connect(&desk_, &DeskModel::setupChanged, this, [this] { rebuild(); });
    rebuild();
}

std::vector<QWidget*> DeskTips::tipRows() const { return tipList_->rows(); }

// Copies the target before calling the model, since the calls below can replace the report it
// comes from. The current slump is kept: it describes how the user sits, and a recommended setup
// should not overwrite it.
void DeskTips::apply() {
    DeskSetup t = desk_.report().target;
    t.slump = desk_.setup().slump;
    desk_.edited();
    desk_.move(t);
}

void DeskTips::switchToSuggested() {
    // The suggestion is read again at the click and may be absent by then, in which case nothing
    // happens.
    if (const auto k = desk_.report().suggest) desk_.move(desk_.setup().switched(*k));
}

// Runs for both signals, often with nothing new, so it has to be repeatable: widgets are made on
// first need, reused afterwards, and placed by handing the complete list of parts to the column.
void DeskTips::rebuild() {
    const DeskReport& r = desk_.report();
    // The card moves when its list of tips changes (at once while a handle is held); other
    // changes show at once.
    const bool first = !tips_;
    // The order matters twice. first is tested before *tips_ is read, because tips_ is empty until
    // the first pass, and the comparison has to run before tips_ takes the new list below.
    const Anim anim = first || desk_.held() || *tips_ == r.tips ? Anim::none()
                                                                 : Anim::spring(0.26, 0.85);
    tips_ = r.tips;
    const bool good = r.allGood();
    static_cast<Symbol*>(symbol_)->set(
        {good ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("wand.and.stars"),
         good ? Theme::green() : QColor(Qt::white), Qt::transparent},
        anim);
    headline_->setText(good ? QStringLiteral("지금 자리가 좋아요")
                            : QStringLiteral("이렇게 바꿔 보세요"));
    setLabelColor(headline_, good ? Theme::green() : QColor(Qt::white));

    // The tip list stays in the card; empty, it takes no room.
    std::vector<QWidget*> parts{symbol_->parentWidget(), tipList_};
    // Without tips a single sentence stands in. It has two wordings, because an empty list can
    // mean that everything fits or that nothing more can be changed at this place.
    if (r.tips.empty()) {
        const QString text = good
                                 ? QStringLiteral("눈높이·거리·팔 높이가 모두 맞아요. 이 자리를 지켜 주세요.")
                                 : QStringLiteral("이 자리에서는 더 바꿀 수 있는 게 없어요.");
        if (!empty_) empty_ = plainLabel(text, Theme::system(12.5), Ink::sub(), column_, true);
        // Set even on an existing label, which may still carry the other wording from an earlier
        // pass.
        static_cast<QLabel*>(empty_.data())->setText(text);
        parts.push_back(empty_);
    } else {
        // Rows are known by their text: a tip that stays keeps its row and takes its new number.
        std::vector<QWidget*> rows;
        // Collects the rows in use now and then replaces tipRows_, so tips that are no longer
        // listed drop out of the lookup.
        std::map<QString, QPointer<QWidget>> kept;
        int n = 1;
        for (const QString& tip : r.tips) {
            // count() is asked first because operator[] would insert an empty entry for a new tip.
            // A remembered row that has since been deleted reads as null and is made anew.
            QPointer<QWidget> row = tipRows_.count(tip) ? tipRows_[tip] : nullptr;
            if (!row) {
                row = new QWidget(tipList_);
                auto* h = new QHBoxLayout(row);
                h->setContentsMargins(0, 0, 0, 0);
                h->setSpacing(9);
                h->setAlignment(Qt::AlignTop);
                auto* badge = new QLabel(row);
                badge->setObjectName(QStringLiteral("badge"));
                badge->setFixedSize(20, 20);
                badge->setAlignment(Qt::AlignCenter);
                badge->setFont(Theme::rounded(11, QFont::Bold));
                badge->setStyleSheet(
                    QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; }")
                        .arg(Theme::blue().name(),
                             withAlpha(Theme::blue(), 0.18).name(QColor::HexArgb)));
                h->addWidget(badge, 0, Qt::AlignTop);
                auto* label = plainLabel(tip, Theme::system(12.5, QFont::Medium),
                                         QColor(255, 255, 255, int(0.9 * 255)), row, true);
                label->setObjectName(QStringLiteral("tip"));
                h->addWidget(label, 1);
            }
            // Badges are numbered from 1 in the present order, also on kept rows: if the first of
            // three tips goes, the others change from 2 and 3 to 1 and 2. The badge is found by
            // the object name given above.
            row->findChild<QLabel*>(QStringLiteral("badge"))->setText(QString::number(n++));
            kept[tip] = row;
            rows.push_back(row);
        }
        tipRows_ = std::move(kept);
        tipList_->setRows(rows, anim);
        // The button belongs to the case with tips and appears only if taking the target would
        // change something.
        if (applies(r, desk_.setup())) {
            if (!apply_) {
                auto* b = new PillButton(QStringLiteral("추천대로 맞춰 보기"),
                                         PillButtonStyle{Theme::blue(), Qt::white, 38}, column_);
                b->setObjectName(QStringLiteral("apply"));
                connect(b, &QAbstractButton::clicked, this, [this] { apply(); });
                apply_ = b;
            }
            parts.push_back(apply_);
        }
    }
    // Independent of the tips: another kind of place can be suggested below the tips or below the
    // sentence that replaces them.
    if (r.suggest) {
        const QString title = desk::title(*r.suggest) + QStringLiteral("로 바꿔 보기");
        if (!suggest_) {
            auto* b = new PillButton(
                title, PillButtonStyle{QColor(255, 255, 255, int(0.12 * 255)), Qt::white, 38},
                column_);
            b->setObjectName(QStringLiteral("suggest"));
            connect(b, &QAbstractButton::clicked, this, [this] { switchToSuggested(); });
            suggest_ = b;
        }
        // The button is reused, and the suggested kind may differ from the one it was made for.
        static_cast<QAbstractButton*>(suggest_.data())->setText(title);
        parts.push_back(suggest_);
    }
    // The branch with tips has already set its rows; this empties the list in the other case.
    // tipRows_ is left alone, so a tip that returns while its row still exists gets that row back.
    if (r.tips.empty()) tipList_->setRows({}, anim);
    // The order of parts is the order on the card: headline, tips, the sentence or the apply
    // button, then the suggestion.
    column_->setRows(parts, anim);
}

// Controls ----------------------------------------------------------------------------------------

namespace {

// One row as plain data; type decides which fields count. A slider uses field, the limits, unit,
// sign, after and gapButton; a picker uses options, selected and pick; a measured row uses
// measuredText and symbol.
struct RowDef {
    enum Type { slider, picker, measured } type = slider;
    QString label;
    // Says which number of a record the slider stands for, so one row can read it from and write
    // it to the live record. It is null for the other types and must not be followed there.
    double DeskSetup::*field = nullptr;
    double lo = 0, hi = 0;
    QString unit;
    bool sign = false;
    // A second change to the record after the slider's own, for a mark that depends on the user
    // having set the value.
    std::function<void(DeskSetup&)> after;
    std::vector<std::pair<QString, int>> options;
    int selected = 0;
    std::function<void(DeskModel&, int)> pick;
    QString measuredText, symbol;
    // Shows the link that calls releaseGap beside the slider.
    bool gapButton = false;
};

struct GroupDef {
    QString title;
    std::optional<QString> note;
    std::vector<RowDef> rows;
};

RowDef sliderRow(QString label, double DeskSetup::*field, double lo, double hi, QString unit,
                  std::function<void(DeskSetup&)> after = nullptr, bool sign = false) {
    RowDef r;
    r.type = RowDef::slider;
    r.label = std::move(label);
    r.field = field;
    r.lo = lo;
    r.hi = hi;
    r.unit = std::move(unit);
    r.after = std::move(after);
    r.sign = sign;
    return r;
}

RowDef measuredRow(QString label, QString value, QString symbol) {
    RowDef r;
    r.type = RowDef::measured;
    r.label = std::move(label);
    r.measuredText = std::move(value);
    r.symbol = std::move(symbol);
    return r;
}

int feetSelected(const DeskSetup& s) {
    // An explicit choice wins. Without one the footrest's height decides: 6 gives 1 and 0.4 gives
    // 0. The numbers match the options of the feet picker.
    if (s.feet) return static_cast<int>(*s.feet);
    return s.footrest > 0.5 ? 1 : 0;
}

// Describes the form for a record without touching widgets, so sync() and layoutFor() share one
// set of rules. The measured group is optional and comes first; the other two are present for
// every kind, and sync() counts on that order. Labels must differ within a group, because rows are
// found by them.
std::vector<GroupDef> groupsFor(const DeskSetup& s, bool lidLive) {
    std::vector<GroupDef> out;
    const DeskKind k = s.kind;
    const bool analyzed = s.analyzedAt.has_value();
    const QString cm = QStringLiteral("센티");
    if (analyzed || lidLive) {
        GroupDef g;
        g.title = analyzed ? QStringLiteral("분석한 값") : QStringLiteral("센서가 잰 값");
        if (s.analyzedAt) g.note = Fmt::clock(*s.analyzedAt) + QStringLiteral("에 카메라로 쟀어요");
        // Needs both measurements. The side is told by a word and the number has no sign: -6.7
        // reads as 6 below the top edge of the screen, and exactly 0 counts as above.
        if (s.eyeAbove && s.eyeAhead)
            g.rows.push_back(measuredRow(
                QStringLiteral("눈 자리"),
                QStringLiteral("화면 위끝보다 ") + cut(std::abs(*s.eyeAbove)) +
                    QStringLiteral("센티 ") +
                    (*s.eyeAbove < 0 ? QStringLiteral("아래") : QStringLiteral("위")) +
                    QStringLiteral(" · ") + cut(*s.eyeAhead) + QStringLiteral("센티 앞"),
                QStringLiteral("web.camera.fill")));
        if (analyzed && k != DeskKind::standing) {
            // A missing slump counts as 0. From 8 up it reads as a strong lean, from 3 up as a
            // slight one, so 5 is slight. A negative value fails both tests and reads as upright.
            const double sl = s.slump.value_or(0);
            const QString n = desk::num(std::abs(sl));
            g.rows.push_back(measuredRow(QStringLiteral("앉은 자세"),
                                         sl >= 8 ? QStringLiteral("많이 숙였어요 · 눈이 ") + n +
                                                       QStringLiteral("센티 낮아요")
                                         : sl >= 3 ? QStringLiteral("조금 숙였어요 · 눈이 ") + n +
                                                         QStringLiteral("센티 낮아요")
                                                   : QStringLiteral("곧게 앉았어요"),
                                         QStringLiteral("figure.seated.side")));
        }
        if (analyzed && k == DeskKind::standing) {
            // deskKnown is set when the user moves the desk height slider. The row then shows the
            // screen's lower edge instead, since the desk height was given and not measured. An
            // unset mark counts as not known.
            const bool known = s.deskKnown == true;
            g.rows.push_back(measuredRow(
                known ? QStringLiteral("화면 높이") : QStringLiteral("책상 높이"),
                known ? QStringLiteral("아래끝 ") + cut(s.stand) + cm : cut(s.desk) + cm,
                QStringLiteral("web.camera.fill")));
        }
        // While the sensor is live the lid angle is shown here, and the lid slider in the last
        // group is left out.
        if (lidLive)
            g.rows.push_back(measuredRow(QStringLiteral("덮개 각도"),
                                         cut(s.lid) + QStringLiteral("도"),
                                         QStringLiteral("laptopcomputer")));
        out.push_back(g);
    }
    {
        GroupDef g;
        g.title =
            k == DeskKind::standing ? QStringLiteral("몸과 자리") : QStringLiteral("몸과 의자");
        g.note = QStringLiteral("카메라로 못 보는 것이라 알려 주면 정확해져요");
        // A new body height clears sitFit, so that a fit stored for the old height is not kept.
        g.rows.push_back(sliderRow(QStringLiteral("키"), &DeskSetup::height, 140, 200, cm,
                                   [](DeskSetup& r) { r.sitFit.reset(); }));
        // At most one of these rows appears, and seat has different limits for a chair and a sofa.
        // Kinds outside the three cases get no row here.
        if (desk::adjustableSeat(k))
            g.rows.push_back(sliderRow(QStringLiteral("의자 높이"), &DeskSetup::seat, 35, 70, cm));
        else if (k == DeskKind::cafe)
            g.rows.push_back(sliderRow(QStringLiteral("방석"), &DeskSetup::cushion, 0, 12, cm));
        else if (k == DeskKind::sofa)
            g.rows.push_back(sliderRow(QStringLiteral("앉는 높이"), &DeskSetup::seat, 30, 55, cm));
        if (desk::chair(k)) {
            RowDef feet;
            feet.type = RowDef::picker;
            feet.label = QStringLiteral("발");
            for (Feet f : desk::allFeet())
                feet.options.push_back({desk::title(f), static_cast<int>(f)});
            feet.selected = feetSelected(s);
            // Works on a copy and hands it to move, since the choice can change two fields at
            // once. Choosing the footrest when it is lower than 1 raises it to 6, so the height
            // slider, which starts at 1, has a usable value; a height of 10 stays 10.
            feet.pick = [](DeskModel& m, int v) {
                DeskSetup c = m.setup();
                c.feet = v == 2 ? Feet::dangle : v == 1 ? Feet::footrest : Feet::floor;
                if (v == 1 && c.footrest < 1.0) c.footrest = 6.0;
                m.move(c);
            };
            g.rows.push_back(feet);
            // This row depends on the choice above it, which is why sync() compares the feet
            // choice to decide on the spring.
            if (feet.selected == 1)
                g.rows.push_back(
                    sliderRow(QStringLiteral("발받침 높이"), &DeskSetup::footrest, 1, 25, cm));
        }
        if (k != DeskKind::standing)
            g.rows.push_back(sliderRow(QStringLiteral("등 기울기"), &DeskSetup::recline, 0, 30,
                                       QStringLiteral("도")));
        if (k != DeskKind::sofa) {
            RowDef gap = sliderRow(QStringLiteral("책상과 몸 사이"), &DeskSetup::gap, 0, 45, cm,
                                    [](DeskSetup& r) { r.gapKnown = true; });
            // Handing the gap back to the camera is offered only after an analysis and while the
            // gap is marked as set by hand, a mark that moving this slider makes.
            gap.gapButton = analyzed && s.gapKnown == true;
            g.rows.push_back(gap);
        }
        out.push_back(g);
    }
    {
        GroupDef g;
        g.title = QStringLiteral("책상과 화면");
        // Moving the screen nearer or further takes back the mark that the gap was set by hand,
        // and with it the releaseGap link.
        const auto unknownGap = [](DeskSetup& r) { r.gapKnown.reset(); };
        if (k != DeskKind::sofa)
            g.rows.push_back(sliderRow(
                QStringLiteral("책상 높이"), &DeskSetup::desk, k == DeskKind::standing ? 70 : 55,
                k == DeskKind::standing ? 130 : 95, cm, [](DeskSetup& r) { r.deskKnown = true; }));
        if (desk::usesMonitor(k)) {
            RowDef shape;
            shape.type = RowDef::picker;
            shape.label = QStringLiteral("모양");
            for (ScreenShape sh : desk::allShapes())
                shape.options.push_back({desk::title(sh), static_cast<int>(sh)});
            shape.selected = static_cast<int>(s.shape);
            // Edits the one field in place. A value other than 1 or 2 falls back to the wide
            // shape.
            shape.pick = [](DeskModel& m, int v) {
                m.edit([v](DeskSetup& r) {
                    r.shape = v == 1   ? ScreenShape::ultra
                              : v == 2 ? ScreenShape::vertical
                                       : ScreenShape::wide;
                });
            };
            g.rows.push_back(shape);
            g.rows.push_back(sliderRow(QStringLiteral("모니터 크기"), &DeskSetup::monitorSize, 19,
                                       49, QStringLiteral("인치")));
            g.rows.push_back(
                sliderRow(QStringLiteral("아래끝 높이"), &DeskSetup::stand, 0, 45, cm));
            g.rows.push_back(sliderRow(QStringLiteral("책상 앞에서"), &DeskSetup::depth, 30, 95, cm,
                                       unknownGap));
            g.rows.push_back(sliderRow(QStringLiteral("뒤로 젖힘"), &DeskSetup::tilt, -5, 30,
                                       QStringLiteral("도")));
            // The offset is signed, and the last argument makes its text name a side: negative is
            // left, positive is right.
            if (desk::lateral(k))
                g.rows.push_back(sliderRow(QStringLiteral("옆 위치"), &DeskSetup::offset, -70, 70,
                                           cm, nullptr, true));
            if (k == DeskKind::dualMonitor) {
                RowDef primary;
                primary.type = RowDef::picker;
                primary.label = QStringLiteral("주로 보는 화면");
                // The option values are stored in the record unchanged, so -1, 0 and 1 must stay
                // in step with what primary means there.
                primary.options = {{QStringLiteral("왼쪽"), -1},
                                   {QStringLiteral("둘 다"), 0},
                                   {QStringLiteral("오른쪽"), 1}};
                primary.selected = s.primary;
                primary.pick = [](DeskModel& m, int v) {
                    m.edit([v](DeskSetup& r) { r.primary = v; });
                };
                g.rows.push_back(primary);
            }
        }
        if (desk::hasLaptop(k)) {
            g.rows.push_back(sliderRow(QStringLiteral("노트북 크기"), &DeskSetup::laptopSize, 11,
                                       17, QStringLiteral("인치")));
            // stand is one field with several meanings: the monitor's lower edge above, the laptop
            // stand here and the lap support on a sofa. The label and limits therefore depend on
            // the kind.
            if (k == DeskKind::laptopStand)
                g.rows.push_back(
                    sliderRow(QStringLiteral("거치대 높이"), &DeskSetup::stand, 0, 40, cm));
            if (k == DeskKind::sofa)
                g.rows.push_back(
                    sliderRow(QStringLiteral("무릎 받침"), &DeskSetup::stand, 0, 25, cm));
            // The kinds are named one by one because a sofa has a laptop but no desk edge to
            // measure from.
            if (k == DeskKind::laptop || k == DeskKind::laptopStand || k == DeskKind::cafe)
                g.rows.push_back(sliderRow(QStringLiteral("책상 앞에서"), &DeskSetup::depth, 20, 75,
                                           cm, unknownGap));
            if (!lidLive)
                g.rows.push_back(sliderRow(QStringLiteral("덮개 각도"), &DeskSetup::lid, 80, 140,
                                           QStringLiteral("도")));
        }
        out.push_back(g);
    }
    return out;
}

QFont labelFont() { return Theme::system(13, QFont::DemiBold); }
QFont valueFont() {
    QFont f = Theme::system(12.5, QFont::DemiBold);
    return f;
}

// The segmented picker: one capsule per option; the highlight slides to a new choice.
class Segments : public QWidget {
public:
    Segments(std::vector<std::pair<QString, int>> options, int selected,
             std::function<void(int)> pick, QWidget* parent)
        : QWidget(parent), options_(std::move(options)), pick_(std::move(pick)) {
        setFixedHeight(32);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        at_.onFrame([this] { update(); });
        set(options_, selected, Anim::none());
    }
    // New options make the highlight jump, since positions in the old list mean nothing in the new
    // one.
    void set(std::vector<std::pair<QString, int>> options, int selected, Anim anim) {
        if (options != options_) {
            options_ = std::move(options);
            anim = Anim::none();
        }
        selected_ = selected;
        // The highlight works with positions, not option values: in a list with the values -1, 0
        // and 1, the value -1 sits at position 0.
        at_.to(index(selected), anim);
        update();
    }
    double highlight() const { return at_.value(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, int(0.06 * 255)));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        const double at = at_.value();
        // A negative position means that no option matches the selected value, so no highlight is
        // drawn.
        if (at >= 0) {
            // One step is a segment's width plus the gap of 2. Fractions are valid while sliding:
            // with segments 64 wide, 0.5 puts the highlight at 2 + 33 = 35.
            const QRectF r = segment(0).translated(at * (segment(0).width() + 2), 0);
            p.setBrush(QColor(255, 255, 255, int(0.16 * 255)));
            p.drawRoundedRect(r, 14, 14);
        }
        p.setFont(Theme::system(12, QFont::DemiBold));
        for (size_t i = 0; i < options_.size(); ++i) {
            // White under the highlight, fading to the quiet colour as it slides away.
            const double on = std::clamp(1 - std::abs(at - double(i)), 0.0, 1.0);
            const QColor off = Ink::sub();
            // Moves a channel towards 1 by the share the highlight covers: 0.6 becomes 0.8 at half
            // cover and 1 at full cover. Alpha goes the same way, so the text also becomes opaque.
            const auto toWhite = [on](float c) { return float(c + (1 - c) * on); };
            p.setPen(QColor::fromRgbF(toWhite(off.redF()), toWhite(off.greenF()),
                                      toWhite(off.blueF()), toWhite(off.alphaF())));
            p.drawText(segment(i), Qt::AlignCenter, options_[i].first);
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        for (size_t i = 0; i < options_.size(); ++i)
            if (segment(i).contains(e->position())) {
                // The choice can change the record and so replace options_ during the call;
                // returning at once keeps the loop from going on over a changed list.
                pick_(options_[i].second);
                return;
            }
    }

private:
    double index(int value) const {
        for (size_t i = 0; i < options_.size(); ++i)
            if (options_[i].second == value) return double(i);
        return -1;
    }
    QRectF segment(size_t i) const {
        // Takes off the margins of 2 at both ends and the gaps of 2 between segments. With a width
        // of 200 and three options this is (200 - 4 - 4) / 3 = 64, so the segments start at 2, 68
        // and 134.
        const double w = (width() - 4 - 2.0 * (options_.size() - 1)) / options_.size();
        return {2 + i * (w + 2), 2, w, 28};
    }
    std::vector<std::pair<QString, int>> options_;
    int selected_ = 0;
    std::function<void(int)> pick_;
    MotionValue<double> at_{-1};
};

QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, labelFont(), Qt::white, parent);
    // One width for all labels lines up the controls of the rows below each other.
    label->setFixedWidth(96);
    return label;
}

// One row of the form, kept while its label stays and updated in place.
class FormRow : public QWidget {
public:
    FormRow(const RowDef& r, QWidget* parent) : QWidget(parent), def_(r) {
        // rowShown() finds rows by this name, including those that have left the lookup but are
        // still moving out.
        setObjectName(QStringLiteral("row ") + r.label);
    }
    virtual void set(const RowDef& r, const DeskSetup& s, Anim anim) = 0;
    // Shows the live record's values (a slider follows it unless held).
    virtual void show(const DeskSetup&) {}
    const RowDef& def() const { return def_; }

protected:
    // The latest definition, replaced at each set(). Handlers read it when an event arrives, so a
    // kept row acts on current limits and actions, not on those it was built with.
    RowDef def_;
};

class MeasuredRow : public FormRow {
public:
    MeasuredRow(const RowDef& r, QWidget* parent) : FormRow(r, parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        setFixedHeight(22);
        row->addWidget(rowLabel(r.label, this));
        symbol_ = new Symbol(r.symbol, Theme::green(), 11, Qt::transparent, 14, this);
        row->addWidget(symbol_);
        row->addStretch(1);
        value_ = plainLabel(r.measuredText, valueFont(), QColor(255, 255, 255, int(0.85 * 255)),
                            this);
        row->addWidget(value_);
    }
    // The record is not needed here, because groupsFor has already put the value into the text.
    void set(const RowDef& r, const DeskSetup&, Anim anim) override {
        def_ = r;
        symbol_->set({r.symbol, Theme::green(), Qt::transparent}, anim);
        value_->setText(r.measuredText);
    }

private:
    Symbol* symbol_;
    QLabel* value_;
};

class PickerRow : public FormRow {
public:
    PickerRow(const RowDef& r, std::function<void(RowDef, int)> pick, QWidget* parent)
        : FormRow(r, parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(rowLabel(r.label, this));
        segments_ = new Segments(
            r.options, r.selected,
            [this, pick](int v) {
                // A copy: the action changes the record, which updates this row's definition.
                const RowDef def = def_;
                pick(def, v);
            },
            this);
        segments_->setObjectName(r.label);
        row->addWidget(segments_, 1);
    }
    void set(const RowDef& r, const DeskSetup&, Anim anim) override {
        def_ = r;
        segments_->set(r.options, r.selected, anim);
    }
    const Segments* segments() const { return segments_; }

private:
    Segments* segments_;
};

class SliderRow : public FormRow {
public:
    // held is called with true when the handle is pressed and with false when it is let go; the
    // form uses this to keep its rows in place meanwhile.
    SliderRow(const RowDef& r, DeskModel& desk, std::function<void(bool)> held, QWidget* parent)
        : FormRow(r, parent), desk_(desk) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(rowLabel(r.label, this));
        slider_ = new QSlider(Qt::Horizontal, this);
        slider_->setStyleSheet(
            QStringLiteral(
                "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,40); "
                "border-radius: 2px; }"
                "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
                "QSlider::handle:horizontal { background: white; width: 16px; height: 16px; "
                "margin: -6px 0;"
                " border-radius: 8px; }")
                .arg(Theme::blue().name()));
        slider_->setMinimumHeight(22);
        row->addWidget(slider_, 1);
        gap_ = new QLabel(QStringLiteral("카메라에 맡기기"), this);
        gap_->setFont(Theme::system(11.5, QFont::DemiBold));
        gap_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(Theme::blue().name()));
        gap_->setCursor(Qt::PointingHandCursor);
        gap_->setObjectName(QStringLiteral("releaseGap"));
        // A label has no click signal, so its mouse release is caught in eventFilter.
        gap_->installEventFilter(this);
        row->addWidget(gap_);
        value_ = plainLabel(QString(), valueFont(), QColor(255, 255, 255, int(0.85 * 255)), this);
        value_->setFixedWidth(76);
        value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(value_);
        QObject::connect(slider_, &QSlider::sliderPressed, this, [held] { held(true); });
        QObject::connect(slider_, &QSlider::sliderReleased, this, [held] { held(false); });
        QObject::connect(slider_, &QSlider::valueChanged, this, [this](int raw) {
            // field and after are copied first: the edits below signal a change, which leads
            // through sync() to set() and replaces def_ while this handler is still running.
            const auto field = def_.field;
            const auto after = def_.after;
            desk_.edited();
            // The slider counts in hundredths, but the record takes whole units: a raw 7260 is
            // 72.6 and is stored as 73.
            const double whole = std::round(raw / 100.0);
            desk_.edit([field, whole](DeskSetup& s) { s.*field = whole; });
            // Runs as a separate edit after the value is in, so the follow-up sees the record with
            // its new number.
            if (after) desk_.edit(after);
        });
        set(r, desk.setup(), Anim::none());
    }
    void set(const RowDef& r, const DeskSetup& s, Anim) override {
        def_ = r;
        {
            // A new range can push the slider's value inside it and emit valueChanged, which would
            // write the limited number into the record as if the user had chosen it.
            const QSignalBlocker block(slider_);
            slider_->setRange(int(std::round(r.lo * 100)), int(std::round(r.hi * 100)));
        }
        gap_->setVisible(r.gapButton);
        show(s);
    }
    void show(const DeskSetup& s) override {
        const double v = s.*(def_.field);
        // The text shows the record's own number, even where it lies outside the slider's limits.
        value_->setText(DeskControls::valueText(v, def_.unit, def_.sign));
        // A held handle is not pulled from under the pointer, and a value that is not finite
        // leaves it where it is.
        if (!slider_->isSliderDown() && std::isfinite(v)) {
            const QSignalBlocker block(slider_);
            // The clamp keeps the product within int: 1e6 times 100 is 1e8. The slider itself then
            // limits the value to its range. Signals are blocked so that following the record does
            // not write back to it.
            slider_->setValue(int(std::round(std::clamp(v, -1e6, 1e6) * 100)));
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == gap_ && e->type() == QEvent::MouseButtonRelease) desk_.releaseGap();
        // The event is not consumed and still reaches the label.
        return false;
    }

private:
    DeskModel& desk_;
    QSlider* slider_;
    QLabel* gap_;
    QLabel* value_;
};

}  // namespace

QString DeskControls::valueText(double v, const QString& unit, bool sign) {
    // A signed value names its side from 0.5 up: -12 reads as left 12. Smaller values, and those
    // that are not finite, read as 0 with no side.
    if (sign && std::isfinite(v) && std::abs(v) >= 0.5)
        return (v > 0 ? QStringLiteral("오른쪽 ") : QStringLiteral("왼쪽 ")) +
               desk::num(std::abs(v)) + unit;
    if (sign) return QStringLiteral("0") + unit;
    return desk::num(v) + unit;
}

// Gives the form as text without any widgets. For a picker the value is the title of the selected
// option and stays empty if none matches; limits are meaningful for sliders only.
std::vector<DeskControls::Group> DeskControls::layoutFor(const DeskSetup& s, bool lidLive) {
    std::vector<Group> out;
    for (const GroupDef& g : groupsFor(s, lidLive)) {
        Group group{g.title, g.note, {}};
        for (const RowDef& r : g.rows) {
            Row row{r.label, {}, r.lo, r.hi};
            if (r.type == RowDef::slider)
                row.value = valueText(s.*(r.field), r.unit, r.sign);
            else if (r.type == RowDef::measured)
                row.value = r.measuredText;
            else
                for (const auto& [title, v] : r.options)
                    if (v == r.selected) row.value = title;
            group.rows.push_back(row);
        }
        out.push_back(group);
    }
    return out;
}

// The form's groups, each a header over a list of rows; rows are known by their label.
struct DeskControls::Parts {
    // title, note and rows are children of widget, so these plain pointers are valid only while
    // the guarded widget is not null.
    struct GroupView {
        QPointer<QWidget> widget;
        QLabel* title = nullptr;
        QLabel* note = nullptr;
        MovingColumn* rows = nullptr;
        std::map<QString, QPointer<FormRow>> byLabel;
    };
    MovingColumn* groups = nullptr;
    std::map<QString, GroupView> byRole;
    // These three remember what the last pass put on screen; sync() compares them with the new
    // record to choose an animation.
    bool built = false;
    bool analyzed = false;
    int feet = 0;

    // Skips rows that are leaving. Groups are searched in the order of their role names, so a
    // label used twice, such as the desk height while standing, yields the slider in "desk" before
    // the row in "measured".
    FormRow* find(const QString& label) const {
        for (const auto& [role, g] : byRole)
            if (g.widget && g.byLabel.count(label) && g.byLabel.at(label) &&
                g.rows->shown(g.byLabel.at(label)) >= 0)
                return g.byLabel.at(label);
        return nullptr;
    }
};

DeskControls::DeskControls(DeskModel& desk, QWidget* parent)
    : DeskCard(22, Ink::card(), parent), desk_(desk), parts_(std::make_unique<Parts>()) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(18, 18, 18, 18);
    box->setSpacing(0);
    parts_->groups = new MovingColumn(18, MovingColumn::Entry::fade, this);
    box->addWidget(parts_->groups);
    box->addStretch(1);
    connect(&desk_, &DeskModel::setupChanged, this, [this] { sync(); });
    connect(&desk_, &DeskModel::lidLiveChanged, this, [this] { sync(); });
    sync();
}

// Defined here because the unique_ptr needs the complete Parts type to delete it.
DeskControls::~DeskControls() = default;

QWidget* DeskControls::row(const QString& label) const { return parts_->find(label); }

double DeskControls::rowShown(const QString& label) const {
    // Also a row on its way out; a row in a group that comes or goes shows as much as it.
    double shown = -1;
    // Several widgets can share the name while an old row leaves and its successor arrives; the
    // most visible one counts. -1 means there is none.
    for (QWidget* w : findChildren<QWidget*>(QStringLiteral("row ") + label)) {
        double part = 1;
        for (QWidget* c = w; c && c != this; c = c->parentWidget())
            if (auto* list = qobject_cast<MovingColumn*>(c->parentWidget()))
                part *= std::max(0.0, list->shown(c));
        // The shares of the nested columns multiply: a row half shown in a group half shown counts
        // as 0.25.
        shown = std::max(shown, part);
    }
    return shown;
}

double DeskControls::pickerHighlight(const QString& label) const {
    // The cast gives null for a missing row and for one of another type, so both cases return -1.
    const auto* r = dynamic_cast<const PickerRow*>(parts_->find(label));
    return r ? r->segments()->highlight() : -1;
}

// Matches the form's description to the live widgets: groups by role, rows by label. What is found
// is updated, what is missing is made, and what is left over is dropped by handing the columns
// their new lists.
void DeskControls::sync() {
    Parts& P = *parts_;
    // A copy, so that every row of this pass is filled from the same record.
    const DeskSetup snapshot = desk_.setup();
    const bool analyzed = snapshot.analyzedAt.has_value();
    const int feet = feetSelected(snapshot);
    // Rows that come or go with an analysis or a new choice for the feet move with the card's
    // spring; a picker's own change with its tap's spring; anything else shows at once.
    Anim anim = Anim::none();
    if (P.built && (analyzed != P.analyzed || feet != P.feet))
        anim = Anim::spring(0.26, 0.85);
    else if (P.built && tapAnim_)
        anim = *tapAnim_;
    // Rows never come or go under a slider the user holds: that waits for its release.
    const bool keepRows = sliding_ && P.built;
    // While rows are frozen the old values stay, so the pass after the release still sees the
    // difference and moves the waiting rows with the spring.
    if (!keepRows) {
        P.analyzed = analyzed;
        P.feet = feet;
    }
    P.built = true;

    const std::vector<GroupDef> defs = groupsFor(snapshot, desk_.lidLive());
    static const QString roles[] = {QStringLiteral("measured"), QStringLiteral("body"),
                                    QStringLiteral("desk")};
    std::vector<QWidget*> groups;
    std::map<QString, Parts::GroupView> byRole;
    for (size_t gi = 0; gi < defs.size(); ++gi) {
        const GroupDef& g = defs[gi];
        // Counted from the end because the measured group is the optional first one. With three
        // groups the index is used as it is; with two, 0 and 1 become "body" and "desk".
        const QString role = roles[gi + 3 - defs.size()];
        Parts::GroupView view = P.byRole.count(role) ? P.byRole[role] : Parts::GroupView{};
        if (!view.widget) {
            if (keepRows) continue;
            // Clears the title, note and row pointers that may remain from a group widget that has
            // been deleted.
            view = {};
            auto* group = new QWidget(P.groups);
            auto* v = new QVBoxLayout(group);
            v->setContentsMargins(0, 0, 0, 0);
            v->setSpacing(10);
            auto* header = new QHBoxLayout();
            header->setSpacing(8);
            view.title = plainLabel(g.title, Theme::system(13, QFont::Bold), Ink::sub(), group);
            view.note = plainLabel(QString(), Theme::system(11.5), Ink::faint(), group);
            header->addWidget(view.title);
            header->addWidget(view.note);
            header->addStretch(1);
            v->addLayout(header);
            view.rows = new MovingColumn(10, MovingColumn::Entry::fade, group);
            v->addWidget(view.rows);
            view.widget = group;
        }
        view.title->setText(g.title);
        view.note->setText(g.note.value_or(QString()));
        view.note->setVisible(g.note.has_value());
        std::vector<QWidget*> rows;
        std::map<QString, QPointer<FormRow>> byLabel;
        for (const RowDef& r : g.rows) {
            QPointer<FormRow> row = view.byLabel.count(r.label) ? view.byLabel[r.label] : nullptr;
            // A row that is already on its way out is not taken back; a new one is made for the
            // label.
            if (row && view.rows->shown(row) < 0) row = nullptr;
            // A row of another type under the same label is a new row.
            if (row && row->def().type != r.type) row = nullptr;
            if (row) {
                row->set(r, snapshot, anim);
            } else {
                if (keepRows) continue;
                if (r.type == RowDef::measured) {
                    row = new MeasuredRow(r, view.rows);
                } else if (r.type == RowDef::picker) {
                    QPointer<DeskControls> self(this);
                    row = new PickerRow(
                        r,
                        [self](RowDef def, int value) {
                            if (!self || !def.pick) return;
                            self->desk_.edited();
                            // Set only around the pick. The change signals sync() during that
                            // call, which reads this spring; the reset afterwards keeps later
                            // changes from animating as if they were taps.
                            self->tapAnim_ = Anim::spring(0.32, 0.85);
                            def.pick(self->desk_, value);
                            // Checked again because the action changes the model, and the form may
                            // be gone when it returns.
                            if (self) self->tapAnim_.reset();
                        },
                        view.rows);
                } else {
                    QPointer<DeskControls> self(this);
                    row = new SliderRow(
                        r, desk_,
                        [self](bool held) {
                            if (!self) return;
                            self->sliding_ = held;
                            if (held) return;
                            // Deferred to the event loop so that the slider has finished handling
                            // its release before a pass that may remove its row. By then sliding_
                            // is false, so the rows held back are added and dropped.
                            QTimer::singleShot(0, self, [self] {
                                if (self) self->sync();
                            });
                        },
                        view.rows);
                }
            }
            byLabel[r.label] = row;
            rows.push_back(row);
        }
        if (keepRows) {
            // Rows not listed now stay until the slider is let go.
            for (auto& [label, w] : view.byLabel)
                if (w && !byLabel.count(label)) byLabel[label] = w;
        } else {
            view.rows->setRows(rows, anim);
        }
        view.byLabel = std::move(byLabel);
        // Written to a new map and not to P.byRole, which the loop still reads for the groups that
        // follow.
        byRole[role] = view;
        groups.push_back(view.widget);
    }
    // Groups missing from this pass stay known while the slider is held, so their rows can still
    // be found and the pass after the release can deal with them. The column itself is not
    // touched.
    if (keepRows) {
        for (auto& [role, view] : P.byRole)
            if (!byRole.count(role)) byRole[role] = view;
    } else {
        P.groups->setRows(groups, anim);
    }
    P.byRole = std::move(byRole);
}

}  // namespace sv
