/*
 * Builds the ranking page, which puts period, measure and group controls over a podium, a list of
 * members and an invite card. A control writes week, focusMetric or groupID and asks for a
 * rebuild, and build() then reads them back, so the widgets hold no choice of their own. Each
 * build makes its widgets anew except the list, whose rows are carried over through list_, rows_
 * and rowOf_ so that they can glide. order_ holds the ranked ids of the last build, and comparing
 * it with the new ids decides whether the podium and the rows move at all.
 */
#include "panel/PanelModel.h"
#include "rooms/Texts.h"
#include "rooms/Views.h"
#include "ui/Sheet.h"
#include "ui/Column.h"
#include "ui/Fade.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace sv::rooms {
namespace {

// The podium and the list move on it when the ranked members or their order change.
constexpr Anim kOrderSpring = Anim::spring(0.29, 1.0);

// Places count from 1, so place 2 reads c[1]. The clamp gives a place outside 1 to 3 the nearest
// colour instead of reading past the array: 0 gets the first colour and 5 the third.
const QColor& placeColor(int place) {
    static const QColor c[] = {colorHex(0xF5B82E), colorHex(0xC0C7D2), colorHex(0xD99467)};
    return c[std::clamp(place, 1, 3) - 1];
}

// The bar behind a list row's value.
class Bar : public QWidget {
public:
    Bar(double value, double top, QColor fill, QWidget* parent)
        : QWidget(parent), value_(value), top_(top), fill_(fill) {
        setFixedHeight(8);
        setMinimumWidth(40);
    }
    // Worked out from the current width at each paint, so the filled part follows when the layout
    // stretches the bar.
    double filled() const { return barWidth(value_, top_, width()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath track;
        track.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(track, QColor(255, 255, 255, 15));
        QPainterPath bar;
        // The radius is half the fixed height of 8, which makes both ends round. The track above
        // uses the same radius, so the two shapes line up at the left edge.
        bar.addRoundedRect(QRectF(0, 0, filled(), height()), 4, 4);
        p.fillPath(bar, fill_);
    }

private:
    double value_, top_;
    QColor fill_;
};

// Colours are settled here once from `on`. Nothing repaints a segment later, because a click
// rebuilds the page and makes new segments.
Capsule* segment(const QString& label, bool on, QWidget* parent) {
    auto* s = new Capsule(label, QString(), {}, parent);
    s->look.font = Theme::system(12.5, QFont::DemiBold);
    s->look.height = 30;
    s->setFixedHeight(30);
    s->look.fill = on ? QColor(255, 255, 255, 41) : Qt::transparent;
    s->look.foreground = on ? QColor(Qt::white) : Ink::sub();
    return s;
}

}  // namespace

RankingPage::RankingPage(PanelModel& model, cloud::CloudAuth& auth, cloud::Social& social,
                         QWidget* parent)
    : SocialPage(model, auth, social, 18, true, parent) {
    // The constructor body runs after the members are initialised, so what the build reads (list_,
    // rowOf_, order_, podium_) is already in its starting state.
    rebuild();
}

// The order of the steps matters: note the old order, work out the new one, picture the old
// podium, let signedInContent() replace the content, take the list out of the old content, then
// fill the new layout. The new order is worked out before any widget is made because the dissolve
// has to be decided while the old podium still exists.
void RankingPage::build() {
    // Kept to tell whether the order of the ranked members changed.
    QPointer<QWidget> oldPodium = podium_;
    const QStringList oldOrder = order_;
    // Stays null unless the ranked branch below makes a podium, so a build after a signed-out,
    // waiting or empty one has nothing to dissolve.
    podium_ = nullptr;
    order_.clear();
    auto* self0 = this;
    // The podium dissolves on its own spring when the order or the members change; made
    // before the old content goes, so it pictures it. The list's rows glide instead.
    auto orderMoves = [self0, oldPodium, oldOrder] {
        // Only ids and their order count, not values. Going from a, b to a, b with new minutes
        // shows no dissolve, while going from a, b to b, a does.
        if (self0->order_ == oldOrder) return;
        if (oldPodium) Ghost::over(oldPodium, kOrderSpring, self0);
    };
    // This runs ahead of signedInContent(), so it can't lean on the null check of its layout below
    // and tests the services and the sign-in itself.
    if (social_ && auth_ && auth_->signedIn()) {
        // The order the new content will show.
        std::vector<Member> source;
        if (groupID) {
            // at() throws for a missing key, so a group with no entry in members() is tested first
            // and gives an empty ranking.
            if (social_->members().count(*groupID)) source = social_->members().at(*groupID);
        } else {
            source = social_->friends();
        }
        // Must use the same source, week and focusMetric as the ranking further down, or order_
        // would describe another list than the one shown.
        for (const Ranked& r : ranking(source, week, focusMetric)) order_ << r.member.id;
        orderMoves();
    }
    QVBoxLayout* v = signedInContent(18);
    // The list leaves the old content (on its way out) before that is deleted.
    if (list_) list_->setParent(this);
    auto dropList = [this] {
        // Deleting the list takes rows_ and its rows with it, and deleting null does nothing.
        // list_ then reads null by itself, which makes the next ranked build create a new list and
        // a new rows_. The map is emptied too, so no row of the old list is looked up again.
        delete list_.data();
        rowOf_.clear();
    };
    if (!v) return dropList();
    // From here on the services and the user are dereferenced without a check, which relies on a
    // non-null layout meaning that both services exist and someone is signed in.
    cloud::CloudAuth& auth = *auth_;
    cloud::Social& social = *social_;
    const QString me = auth.user()->uid;
    QPointer<RankingPage> self(this);
    // Switching period or measure moves on the segments' spring; picking a group has no
    // motion of its own (only the podium and the list move, when their members change).
    auto later = [self] {
        if (self) self->rebuildSoon(Anim::spring(0.21, 1.0));
    };
    auto picked = [self] {
        if (self) self->rebuildSoon(Anim::none());
    };

    // Controls.
    auto* controls = new QWidget(content_);
    auto* ch = new QHBoxLayout(controls);
    ch->setContentsMargins(0, 0, 0, 0);
    ch->setSpacing(10);
    auto segmented = [&](const QStringList& labels, int selected, std::function<void(int)> pick) {
        // A segment is 30 high and the margins add 2 above and 2 below, which makes 34, so the
        // radius of 17 gives the track fully round ends.
        auto* bar = new Surface(QColor(255, 255, 255, 15), 17, controls);
        auto* h = new QHBoxLayout(bar);
        h->setContentsMargins(2, 2, 2, 2);
        h->setSpacing(2);
        for (int i = 0; i < labels.size(); ++i) {
            auto* s = segment(labels[i], i == selected, bar);
            // `pick` and `i` are captured by copy because the click comes after this helper and
            // its loop have ended.
            connect(s, &QAbstractButton::clicked, this, [pick, i] { pick(i); });
            h->addWidget(s);
        }
        return bar;
    };
    // Index 1 means the week both where the lit segment is chosen and where the click is read, so
    // the labels and the two tests have to change together. The measure control below pairs index
    // 1 with focusMetric in the same way.
    ch->addWidget(segmented({QStringLiteral("오늘"), QStringLiteral("이번 주")}, week ? 1 : 0,
                            [self, later](int i) {
                                if (self) {
                                    self->week = i == 1;
                                    later();
                                }
                            }));
    ch->addWidget(segmented({QStringLiteral("바른 자세"), QStringLiteral("집중 시간")},
                            focusMetric ? 1 : 0, [self, later](int i) {
                                if (self) {
                                    self->focusMetric = i == 1;
                                    later();
                                }
                            }));
    ch->addStretch(1);
    // Points into the service's own list, so it is used only during this build. It stays null when
    // no group is picked or no group has the picked id.
    const cloud::StudyGroup* chosen = nullptr;
    for (const auto& g : social.groups())
        if (groupID && g.id == *groupID) {
            chosen = &g;
            break;
        }
    auto* picker = new QToolButton(controls);
    picker->setText(chosen ? chosen->name : QStringLiteral("모든 친구"));
    picker->setIcon(ui::qicon(QStringLiteral("person.2.fill"), Qt::white, 24));
    picker->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    picker->setFont(Theme::system(12.5, QFont::DemiBold));
    picker->setAutoRaise(true);
    picker->setPopupMode(QToolButton::InstantPopup);
    picker->setStyleSheet(QStringLiteral(
        "QToolButton{color:white;border:none;}QToolButton::menu-indicator{image:none;}"));
    auto* menu = new QMenu(picker);
    menu->addAction(QStringLiteral("모든 친구"), this, [self, picked] {
        if (self) {
            self->groupID.reset();
            picked();
        }
    });
    for (const auto& g : social.groups()) {
        // The id is copied for the handler, since `g` is a reference that ends with the loop turn.
        const QString id = g.id;
        QAction* a = menu->addAction(QString(), this, [self, picked, id] {
            if (self) {
                self->groupID = id;
                picked();
            }
        });
        // A menu takes a single & as the mark of a shortcut letter and hides it, so it is doubled:
        // a group called R&D is set as R&&D and reads R&D. replace() works in place, hence the
        // copy of the name.
        a->setText(QString(g.name).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
    picker->setMenu(menu);
    ch->addWidget(picker);
    v->addWidget(controls);
    // The ranking stands as last read while the service cannot be read: said where it is seen.
    if (social.problem()) v->addWidget(problemLine(*social.problem(), content_));

    // Ranking.
    std::vector<Member> source;
    if (groupID) {
        if (social.members().count(*groupID)) source = social.members().at(*groupID);
    } else {
        source = social.friends();
    }
    const std::vector<Ranked> ranked = ranking(source, week, focusMetric);
    auto nameOf = [&](const Member& m, QWidget* parent) {
        return outsideLabel(m.name, Theme::system(14, QFont::Bold), Qt::white, parent, QString(),
                            m.id == me ? QStringLiteral(" (나)") : QString());
    };
    // Both conditions are needed: a ranking that is in hand is shown even when the groups have not
    // been read. An empty one counts as "no friends yet" only once they have.
    if (ranked.empty() && !social.groupsKnown()) {
        // Groups never read are no word that there are no friends to rank.
        dropList();
        v->addWidget(waitingBlock(content_));
    } else if (ranked.empty()) {
        dropList();
        auto* empty = new Surface(Ink::card(), 26, content_);
        auto* e = new QVBoxLayout(empty);
        e->setContentsMargins(40, 40, 40, 40);
        e->setSpacing(12);
        e->addWidget(plainLabel(QStringLiteral("같이 겨룰 친구가 아직 없어요"), Theme::rounded(20),
                                Qt::white, empty),
                     0, Qt::AlignHCenter);
        e->addWidget(plainLabel(QStringLiteral("모임을 만들어 친구를 부르면 여기서 순위가 보여요."),
                                Theme::system(13), Ink::sub(), empty),
                     0, Qt::AlignHCenter);
        v->addWidget(empty);
    } else {
        auto* podium = new Surface(Ink::card(), 26, content_);
        auto* ph = new QHBoxLayout(podium);
        ph->setContentsMargins(0, 18, 0, 18);
        ph->setSpacing(14);
        ph->addStretch(1);
        // At most three places are asked for, and fewer when fewer members are ranked, so
        // ranked[place - 1] stays in range. Places count from 1: place 3 reads ranked[2].
        for (int place : podiumOrder(std::min<size_t>(3, ranked.size()))) {
            const Ranked& r = ranked[size_t(place - 1)];
            auto* col = new QWidget(podium);
            auto* cv = new QVBoxLayout(col);
            cv->setContentsMargins(0, 0, 0, 0);
            cv->setSpacing(6);
            // The pose stands for the place and not for what the member is doing now. The live
            // state is shown in the list rows.
            auto* fig = new MateFigure(
                r.member.look, place == 1 ? MateState::focus : MateState::desk, true, true, col);
            fig->setFixedSize(150, 140);
            cv->addWidget(fig, 0, Qt::AlignHCenter);
            cv->addWidget(nameOf(r.member, col), 0, Qt::AlignHCenter);
            cv->addWidget(plainLabel(rankValue(r.value, focusMetric), Theme::rounded(20),
                                     placeColor(place), col),
                          0, Qt::AlignHCenter);
            // Indexed by place - 1. The columns are aligned at the bottom, so the blocks share a
            // ground line and first place is lifted 24 above second (86 - 62) and 40 above third
            // (86 - 46).
            const int heights[] = {86, 62, 46};
            auto* block = new Surface(withAlpha(placeColor(place), 0.22), 12, col);
            block->setFixedSize(140, heights[place - 1]);
            auto* bv = new QVBoxLayout(block);
            bv->setContentsMargins(0, 8, 0, 0);
            bv->addWidget(plainLabel(QString::number(place), Theme::rounded(26, QFont::Black),
                                     placeColor(place), block),
                          0, Qt::AlignHCenter | Qt::AlignTop);
            bv->addStretch(1);
            cv->addWidget(block, 0, Qt::AlignHCenter);
            ph->addWidget(col, 0, Qt::AlignBottom);
        }
        ph->addStretch(1);
        v->addWidget(podium);
        // Remembered so that the next build can picture this podium before it goes.
        podium_ = podium;

        // Made only when there is none: on the first ranked build, or after dropList() removed it.
        // Otherwise the list from the last build is used again with its rows inside.
        if (!list_) {
            auto* list = new Surface(Ink::card(), 22, content_);
            auto* lv = new QVBoxLayout(list);
            lv->setContentsMargins(0, 0, 0, 0);
            lv->setSpacing(0);
            rows_ = new MovingColumn(0, MovingColumn::Entry::fade, list);
            lv->addWidget(rows_);
            list_ = list;
        }
        list_->setParent(content_);
        v->addWidget(list_);
        // On screen before the rows move, or they would only jump.
        if (isVisible()) content_->show();
        // setParent() hides a widget even if it was visible before, so a list carried over from
        // the old content has to be shown again.
        list_->show();
        // This branch is reached only with a non-empty ranking, so front() is valid. Every bar
        // below is measured against this value.
        const double top = ranked.front().value;
        // As wide as the widest value: a long one is never cut at its leading digits.
        const QFont valueFont = Theme::system(14, QFont::Bold);
        // One width for all rows, measured with the very font the value labels use, so the bars
        // end at the same x in each row.
        const int valueWidth = rankValueWidth(ranked, focusMetric, valueFont, 92);
        std::vector<QWidget*> shownRows;
        // Filled with the members ranked now and put in place of rowOf_ after the loop. A member
        // who dropped out is not carried over and gets a new row on returning.
        std::map<QString, QPointer<QWidget>> rowOf;
        for (size_t i = 0; i < ranked.size(); ++i) {
            const Ranked& r = ranked[i];
            const bool mine = r.member.id == me;
            // A member keeps its row (the list glides it); what it shows is built anew.
            QWidget* holder = nullptr;
            // The entry may outlive its widget. The weak pointer then reads null, and a new row is
            // made below.
            if (const auto kept = rowOf_.find(r.member.id); kept != rowOf_.end() && kept->second)
                holder = kept->second;
            if (holder) {
                // Direct children only: deleting one deletes everything inside it, so a recursive
                // search would hand back widgets that are already gone. The holder's layout is no
                // widget, so it survives and takes the new content.
                for (auto* old :
                     holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                    delete old;
            } else {
                holder = new QWidget(rows_);
                holder->setObjectName(QStringLiteral("rank-row"));
                holder->setFixedHeight(58);
                auto* hl = new QVBoxLayout(holder);
                hl->setContentsMargins(0, 0, 0, 0);
            }
            holder->setProperty("member", r.member.id);
            rowOf[r.member.id] = holder;
            shownRows.push_back(holder);
            auto* row = new Surface(mine ? withAlpha(Theme::blue(), 0.1) : QColor(Qt::transparent),
                                    0, holder);
            holder->layout()->addWidget(row);
            row->setFixedHeight(58);
            auto* rh = new QHBoxLayout(row);
            rh->setContentsMargins(16, 0, 16, 0);
            rh->setSpacing(12);
            // The number is the position in the list, so members with equal values still get
            // different numbers.
            auto* rank = plainLabel(QString::number(i + 1), Theme::rounded(15, QFont::Black),
                                    i < 3 ? colorHex(0xF5B82E) : Ink::sub(), row);
            rank->setFixedWidth(26);
            rank->setAlignment(Qt::AlignCenter);
            rh->addWidget(rank);
            auto* avatar = new Surface(colorHex(0xF3F0EA), 20, row);
            avatar->setFixedSize(40, 40);
            auto* face = new MateFigure(r.member.look, MateState::desk, true, false, avatar);
            face->setGeometry(2, 2, 36, 36);
            rh->addWidget(avatar);
            auto* names = new QWidget(row);
            names->setFixedWidth(150);
            auto* nv = new QVBoxLayout(names);
            nv->setContentsMargins(0, 0, 0, 0);
            nv->setSpacing(2);
            nv->addWidget(nameOf(r.member, names));
            const MateState live = r.member.live();
            nv->addWidget(plainLabel(stateText(r.member), Theme::system(11.5),
                                     cloud::Mate::tint(live), names));
            rh->addWidget(names);
            // The bar is the only stretching item. With a value column of 92, the margins (32),
            // gaps (48), rank (26), avatar (40) and names (150) bring the rest to 388, so a row
            // 600 wide leaves the bar 212.
            rh->addWidget(new Bar(r.value, top, mine ? Theme::blue() : Theme::green(), row), 1);
            auto* value = plainLabel(rankValue(r.value, focusMetric), valueFont, Qt::white, row);
            value->setFixedWidth(valueWidth);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            rh->addWidget(value);
        }
        rowOf_ = std::move(rowOf);
        // The rows are handed over in ranking order. They move on the spring only if the ids or
        // their order changed, so a refresh that alters only values swaps the content in place.
        rows_->setRows(shownRows, order_ == oldOrder ? Anim::none() : kOrderSpring);
    }

    // Invite card.
    auto* invite = new Surface(Ink::card(), 22, content_);
    auto* ih = new QHBoxLayout(invite);
    ih->setContentsMargins(16, 16, 16, 16);
    ih->setSpacing(14);
    auto* badge = new Surface(withAlpha(Theme::blue(), 0.18), 22, invite);
    badge->setFixedSize(44, 44);
    auto* bl = new QVBoxLayout(badge);
    bl->addWidget(new SymbolView(QStringLiteral("person.badge.plus"), Theme::blue(), 20, 20, badge),
                  0, Qt::AlignCenter);
    ih->addWidget(badge);
    auto* words = new QWidget(invite);
    auto* wv = new QVBoxLayout(words);
    wv->setContentsMargins(0, 0, 0, 0);
    wv->setSpacing(2);
    wv->addWidget(plainLabel(QStringLiteral("친구를 불러 같이 겨뤄요"),
                             Theme::system(14, QFont::Bold), Qt::white, words));
    wv->addWidget(plainLabel(QStringLiteral("모임 초대 코드를 보내면 같은 랭킹에 올라와요"),
                             Theme::system(12), Ink::sub(), words));
    ih->addWidget(words);
    ih->addStretch(1);
    // The picked group comes first, else the first group there is. With no groups the card is
    // shown without its button.
    const cloud::StudyGroup* target =
        chosen ? chosen : (social.groups().empty() ? nullptr : &social.groups().front());
    if (target) {
        auto* button = pillButton(QStringLiteral("초대 코드 보기"), Theme::blue(), 140, 36, invite);
        button->setObjectName(QStringLiteral("invite"));
        // Copied because `target` points into the service's list, which may have changed by the
        // time of the click.
        const cloud::StudyGroup g = *target;
        connect(button, &QAbstractButton::clicked, this, [self, g] {
            if (!self) return;
            sheet::open(self, [g](std::function<void()> close, QWidget* parent) {
                return inviteSheet(g, close, parent);
            });
        });
        ih->addWidget(button);
    }
    v->addWidget(invite);
    v->addStretch(1);
}

}  // namespace sv::rooms
