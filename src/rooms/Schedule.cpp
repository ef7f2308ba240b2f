/*
 * Builds the sheet in which a group's study sessions are listed, deleted and added. All edits go
 * to a private copy of the sessions, shared by the handlers, and reach the service only when the
 * save button is clicked; cancelling just drops the copy. Deleting and adding both change the copy
 * and then run refill, which rebuilds the rows from it. The state lives in shared pointers because
 * the handlers run long after the function has returned.
 */
#include "rooms/Texts.h"
#include "rooms/Views.h"
#include "system/Clock.h"
#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTimer>

namespace sv::rooms {
namespace {

// A session row's delete button: a filled red disc with its minus cut out, so the list's
// ground shows through, on a square the pointer can hit around it. Dims while pressed.
class DeleteButton : public QAbstractButton {
public:
    // The disc is 20 wide in a square of 32, which leaves 6 pixels on each side that still take a
    // click.
    static constexpr int kDisc = 20, kSide = 32;
    explicit DeleteButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(kSide, kSide);
        setCursor(Qt::PointingHandCursor);
        ui::setFocusShape(this, ui::kCapsule);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Taken from a QRectF because the integer centre of a 32-pixel square is rounded to 15,
        // while this gives the true 16.
        const QPointF c = QRectF(rect()).center();
        QPainterPath disc;
        disc.addEllipse(c, kDisc / 2.0, kDisc / 2.0);
        QPainterPath bar;
        // With a disc of 20 the bar is 10 wide and 2.4 high, and its radius of 1.2 rounds the ends
        // fully.
        const double w = kDisc * 0.5, h = kDisc * 0.12;
        bar.addRoundedRect(QRectF(c.x() - w / 2, c.y() - h / 2, w, h), h / 2, h / 2);
        p.setOpacity(isDown() ? 0.55 : 1);
        p.fillPath(disc.subtracted(bar), Theme::red());
    }
};

}  // namespace

// Returns the frame without showing it. `close` is called on cancel and after a successful save; a
// failed save leaves the sheet open with the edits kept.
QWidget* scheduleSheet(cloud::Social& social, const cloud::StudyGroup& group,
                       std::function<void()> close, QWidget* parent) {
    QVBoxLayout* v = nullptr;
    QWidget* frame = sheetFrame(480, 16, &v, parent);
    frame->setWindowTitle(QStringLiteral("「") + group.name + QStringLiteral("」 일정"));
    v->addWidget(outsideLabel(group.name, Theme::rounded(24), Qt::white, frame,
                              QStringLiteral("「"), QStringLiteral("」 일정")));
    auto sessions = std::make_shared<std::vector<GroupSession>>(group.sessions);

    auto* box = new Surface(QColor(255, 255, 255, 13), 14, frame);
    auto* bv = new QVBoxLayout(box);
    bv->setContentsMargins(14, 14, 14, 14);
    bv->setSpacing(10);
    v->addWidget(box);
    // Lists the sessions; rows that come or go dissolve with `motion`.
    auto refill = std::make_shared<std::function<void(Anim)>>();
    // refill needs itself for the delete buttons it creates. Holding itself strongly would form a
    // cycle that is never freed, so it captures a weak pointer, and the strong one is kept by the
    // handler of the add button, which lasts as long as the sheet.
    std::weak_ptr<std::function<void(Anim)>> weakRefill = refill;
    auto listed = std::make_shared<QSet<QString>>();  // the session ids on show
    *refill = [box, bv, sessions, weakRefill, frame, listed](Anim motion) {
        // Has to come before the layout is cleared, since it pictures the rows as they are now.
        Ghost::over(box, motion, frame);
        // The ids shown so far are set aside before the set is refilled. With a and b on show and
        // c added, only c is missing from `before` and fades in.
        const QSet<QString> before = *listed;
        listed->clear();
        clearLayout(bv);
        if (sessions->empty())
            bv->addWidget(plainLabel(QStringLiteral("아직 일정이 없어요"), Theme::system(12.5),
                                     Ink::sub(), box));
        for (const GroupSession& s : *sessions) {
            auto* row = new QWidget(box);
            auto* rh = new QHBoxLayout(row);
            rh->setContentsMargins(0, 0, 0, 0);
            auto* words = new QWidget(row);
            auto* wv = new QVBoxLayout(words);
            wv->setContentsMargins(0, 0, 0, 0);
            wv->setSpacing(1);
            wv->addWidget(
                outsideLabel(s.title, Theme::system(13.5, QFont::DemiBold), Qt::white, words));
            wv->addWidget(plainLabel(sessionDetail(s), Theme::system(12), Ink::sub(), words));
            rh->addWidget(words);
            rh->addStretch(1);
            // Copied because `s` refers into the vector that the click below erases from.
            const QString id = s.id;
            auto* remove = new DeleteButton(row);
            QObject::connect(
                remove, &QAbstractButton::clicked, box, [sessions, id, weakRefill, box] {
                    sessions->erase(
                        std::remove_if(sessions->begin(), sessions->end(),
                                       [&](const GroupSession& x) { return x.id == id; }),
                        sessions->end());
                    // After the click has returned: the button is among the rows let go.
                    QTimer::singleShot(0, box, [weakRefill] {
                        // With the sheet gone, lock() gives null and nothing is redrawn. The box
                        // is the timer's context too, so its deletion cancels the call.
                        if (auto refill = weakRefill.lock()) (*refill)(Anim::spring(0.17, 1.0));
                    });
                });
            remove->setObjectName(QStringLiteral("delete"));
            rh->addWidget(remove);
            bv->addWidget(row);
            listed->insert(id);
            if (!before.contains(id)) fadeIn(row, motion);
        }
    };
    (*refill)(Anim::none());

    v->addWidget(
        plainLabel(QStringLiteral("새 일정"), Theme::system(12, QFont::Bold), Ink::sub(), frame));
    auto* title = new QLineEdit(frame);
    title->setObjectName(QStringLiteral("title"));
    title->setText(QStringLiteral("같이 공부"));
    title->setPlaceholderText(QStringLiteral("이름"));
    title->setFont(Theme::system(14, QFont::DemiBold));
    title->setFixedHeight(36);
    title->setStyleSheet(
        QStringLiteral("QLineEdit{border:none;border-radius:10px;padding:0 "
                       "12px;background:rgba(255,255,255,18);color:white;}"));
    v->addWidget(title);
    auto* timeRow = new QWidget(frame);
    auto* th = new QHBoxLayout(timeRow);
    th->setContentsMargins(0, 0, 0, 0);
    th->setSpacing(12);
    // The clock counts in seconds and Qt in milliseconds. The product is taken before the cast, so
    // a start of 1.5 seconds becomes 1500 and not 1000. The add handler divides by 1000.0 to get
    // back to seconds.
    auto* when =
        new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(qint64(defaultStart(clock().now()) * 1000),
                                                         clock().timeZone()),
                          timeRow);
    when->setLocale(QLocale(QLocale::Korean, QLocale::SouthKorea));
    when->setDisplayFormat(QStringLiteral("yyyy. M. d. a h:mm"));
    when->setCalendarPopup(true);
    th->addWidget(when);
    auto* length = new Stepper(timeRow);
    // Minutes: starting from 60, one step leads to 45 or 75, and the ends of the range are
    // multiples of 15 as well.
    length->setRange(15, 300);
    length->setSingleStep(15);
    length->setValue(60);
    length->setSuffix(QStringLiteral("분"));
    length->setFont(Theme::system(13, QFont::DemiBold));
    th->addWidget(length);
    th->addStretch(1);
    when->setStyleSheet(
        QStringLiteral("QDateTimeEdit{border:none;border-radius:8px;padding:4px "
                       "8px;background:rgba(255,255,255,18);"
                       "color:white;min-height:26px;}"));
    when->setFont(Theme::system(13, QFont::DemiBold));
    v->addWidget(timeRow);
    auto* repeatRow = new QWidget(frame);
    auto* rh = new QHBoxLayout(repeatRow);
    rh->setContentsMargins(0, 0, 0, 0);
    rh->setSpacing(2);
    auto repeat = std::make_shared<GroupSession::Repeat>(GroupSession::Repeat::none);
    std::vector<Capsule*> segments;
    // Created empty because the click handlers need to hold it while the segments are still being
    // made. Its body is set once the list of segments is complete, and it does not capture itself,
    // so no cycle arises.
    auto paint = std::make_shared<std::function<void()>>();
    for (GroupSession::Repeat r : GroupSession::allRepeats()) {
        auto* s = new Capsule(GroupSession::repeatTitle(r), QString(), {}, repeatRow);
        s->look.font = Theme::system(12.5, QFont::DemiBold);
        s->look.height = 30;
        s->setFixedHeight(30);
        QObject::connect(s, &QAbstractButton::clicked, frame, [repeat, r, paint] {
            *repeat = r;
            (*paint)();
        });
        segments.push_back(s);
        rh->addWidget(s);
    }
    rh->addStretch(1);
    *paint = [segments, repeat] {
        // segments[i] belongs to allRepeats()[i] because the loop above added them in that order.
        // Skipping a repeat there would light the wrong segment here.
        for (size_t i = 0; i < segments.size(); ++i) {
            const bool on = GroupSession::allRepeats()[i] == *repeat;
            segments[i]->look.fill = on ? QColor(255, 255, 255, 41) : QColor(255, 255, 255, 10);
            segments[i]->look.foreground = on ? QColor(Qt::white) : Ink::sub();
            // The look is a plain field, so changing it does not repaint the button by itself.
            segments[i]->update();
        }
    };
    (*paint)();
    v->addWidget(repeatRow);
    auto* add = pillButton(QStringLiteral("일정 넣기"), QColor(255, 255, 255, 31), 120, 34, frame);
    add->setObjectName(QStringLiteral("add"));
    // Appends to the private copy at the end of the list and sends nothing. The form keeps its
    // values, so a second click adds another session with the same details.
    QObject::connect(add, &QAbstractButton::clicked, frame, [=] {
        sessions->push_back(GroupSession::make(newSessionTitle(title->text()),
                                               when->dateTime().toMSecsSinceEpoch() / 1000.0,
                                               length->value(), *repeat));
        (*refill)(Anim::spring(0.17, 1.0));
    });
    v->addWidget(add);
    QLabel* problemText = plainLabel(QStringLiteral("저장하지 못했어요"), Theme::system(12.5),
                                     Theme::orange(), frame);
    problemText->hide();
    v->addWidget(problemText);
    auto* footer = new QWidget(frame);
    auto* fh = new QHBoxLayout(footer);
    fh->setContentsMargins(0, 0, 0, 0);
    fh->addStretch(1);
    auto* cancel = new Capsule(QStringLiteral("취소"), QString(), {}, footer);
    cancel->look.font = Theme::system(13, QFont::DemiBold);
    cancel->look.foreground = Ink::sub();
    cancel->look.padding = 12;
    auto* save = pillButton(QStringLiteral("저장"), Theme::blue(), 110, 38, footer);
    save->setObjectName(QStringLiteral("save"));
    fh->addWidget(cancel);
    fh->addWidget(save);
    v->addWidget(footer);
    QObject::connect(cancel, &QAbstractButton::clicked, frame, [close] { close(); });
    QPointer<QWidget> alive(frame);
    // A pointer, because the handler below captures by value and would otherwise try to copy the
    // service itself.
    cloud::Social* service = &social;
    // The group as it was when the sheet opened. The edited sessions are passed beside it, not
    // written into it.
    const cloud::StudyGroup base = group;
    // The button is disabled while a save is under way, so a second click can't send it twice. A
    // failure enables it again for another try.
    QObject::connect(save, &QAbstractButton::clicked, frame, [=] {
        save->setText(QStringLiteral("저장하는 중…"));
        save->setEnabled(false);
        // The save outlives the sheet; a late answer only reaches a sheet still open.
        service->save(base, std::nullopt, *sessions, nullptr,
                      [=](cloud::Outcome<cloud::Nothing> o) {
                          // Comes before everything else in the reply, because the label and the
                          // button belong to the frame and are gone with it.
                          if (!alive) return;
                          if (o.succeeded()) return close();
                          problemText->show();
                          save->setText(QStringLiteral("저장"));
                          save->setEnabled(true);
                      });
    });
    return frame;
}

}  // namespace sv::rooms
