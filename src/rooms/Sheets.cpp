/*
 * Builds the sheets for creating a group, joining one by code, inviting friends and editing one's
 * own character. Creating and joining are one flow, groupSheet, told apart by a flag. Each
 * function fills a frame from sheetFrame and returns it, and it reports back only through the
 * callback it was given. State that the handlers need after the function has returned is held in
 * shared pointers, and objects that may be gone by then are held weakly.
 */
#include "rooms/Texts.h"
#include "rooms/Views.h"
#include "ui/FlowLayout.h"
#include "ui/Ink.h"
#include "ui/Opacity.h"
#include "ui/Theme.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace sv::rooms {
namespace {

// A text field that shows its placeholder whenever it is empty. Qt leaves a centred field's
// placeholder out while the field has the keyboard, and the code field has it from the start.
class Field : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // The base class paints first, and the placeholder is added only where Qt leaves it out:
    // focused, centred, empty and with no text being composed. Dropping the focus test would draw
    // it twice.
    void paintEvent(QPaintEvent* e) override {
        QLineEdit::paintEvent(e);
        if (!hasFocus() || !(alignment() & Qt::AlignHCenter) || !text().isEmpty() || composing_ ||
            placeholderText().isEmpty())
            return;
        // Where Qt draws it without the keyboard: the contents less the text margins, a line
        // as tall as the font or the placeholder centred in their height, two pixels in.
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect r = style()
                            ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                            .marginsRemoved(textMargins());
        const QFontMetrics fm = fontMetrics();
        const int h = std::max(fm.boundingRect(placeholderText()).height(), fm.height());
        // The added 1 rounds an odd remainder up: a line of 30 in a height of 41 starts 6 down, in
        // a height of 40 it starts 5 down. The width loses 4, two pixels on each side.
        const QRect line(r.x() + 2, r.y() + (r.height() - h + 1) / 2, r.width() - 4, h);
        QPainter p(this);
        p.setPen(palette().placeholderText().color());
        p.drawText(line, Qt::AlignCenter,
                   fm.elidedText(placeholderText(), Qt::ElideRight, line.width()));
    }
    // text() leaves out what an input method is still composing, so without this flag paintEvent
    // would take the field for empty and draw the placeholder over the syllable. An event with no
    // composed text clears the flag again.
    void inputMethodEvent(QInputMethodEvent* e) override {
        composing_ = !e->preeditString().isEmpty();  // a syllable being composed shows instead
        QLineEdit::inputMethodEvent(e);
    }

private:
    bool composing_ = false;
};

QLineEdit* field(const QString& placeholder, const QFont& font, double height, double radius,
                 QWidget* parent) {
    auto* e = new Field(parent);
    e->setPlaceholderText(placeholder);
    e->setFont(font);
    e->setFixedHeight(int(height));
    // The last number in rgba() is on a scale of 0 to 255, so 18 is a faint white of about 7
    // percent.
    e->setStyleSheet(QStringLiteral("QLineEdit{border:none;border-radius:%1px;padding:0 14px;"
                                    "background:rgba(255,255,255,18);color:white;}")
                         .arg(radius));
    return e;
}

// The error line: a symbol and a text in orange, hidden until there is a text.
QWidget* problemLine(QWidget* parent, QLabel** label) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    h->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.circle.fill"), Theme::orange(), 13, 13, w));
    *label = plainLabel(QString(), Theme::system(12.5), Theme::orange(), w);
    h->addWidget(*label);
    h->addStretch(1);
    // A hidden widget takes no room in a layout, so the sheet has no gap until there is an error.
    // The caller sets the text through `label` and then shows the returned widget.
    w->hide();
    return w;
}

Capsule* plainButton(const QString& s, QWidget* parent) {
    auto* b = new Capsule(s, QString(), {}, parent);
    b->look.font = Theme::system(13, QFont::DemiBold);
    b->look.foreground = Ink::sub();
    b->look.padding = 12;
    return b;
}

// The request flow shared by the create and join sheets. Requests outlive their sheet: the
// sheet is held weakly, and `done` still reaches the presenter.
struct Request {
    QWidget* frame;
    PillButton* primary;
    QWidget* problem;
    QLabel* problemText;
};

// `done` gets the group on success and nullopt on cancel; a failure does not call it and leaves
// the sheet open for another try. Cancelling does not stop a request that is under way, so a
// caller may get nullopt first and the group later.
QWidget* groupSheet(bool joining, cloud::Social& social,
                    std::function<void(std::optional<cloud::StudyGroup>)> done, QWidget* parent) {
    QVBoxLayout* v = nullptr;
    QWidget* frame = sheetFrame(joining ? 420 : 440, 16, &v, parent);
    v->addWidget(
        sheetTitle(joining ? QStringLiteral("코드로 들어가기") : QStringLiteral("새 모임"), frame));
    auto* hint =
        plainLabel(joining ? QStringLiteral("친구에게 받은 여덟 자리 숫자를 넣어 주세요.")
                           : QStringLiteral("만들면 여덟 자리 초대 코드가 생겨요. 친구에게 "
                                            "보내면 같은 방에서 공부할 수 있어요."),
                   Theme::system(13), Ink::sub(), frame);
    hint->setWordWrap(true);
    v->addWidget(hint);
    QLineEdit* input = joining
                           ? field(QStringLiteral("0000 0000"), Theme::rounded(28), 60, 14, frame)
                           : field(QStringLiteral("모임 이름(예: 아침 스터디)"),
                                   Theme::system(16, QFont::DemiBold), 44, 12, frame);
    input->setObjectName(QStringLiteral("input"));
    // Centring is what brings in the field's own placeholder drawing; the left-aligned name field
    // is left to Qt.
    if (joining) input->setAlignment(Qt::AlignCenter);
    v->addWidget(input);
    QLabel* problemText = nullptr;
    QWidget* problem = problemLine(frame, &problemText);
    v->addWidget(problem);
    auto* buttons = new QWidget(frame);
    auto* h = new QHBoxLayout(buttons);
    h->setContentsMargins(0, 0, 0, 0);
    h->addStretch(1);
    auto* cancel = plainButton(QStringLiteral("취소"), buttons);
    const QString idle = joining ? QStringLiteral("들어가기") : QStringLiteral("만들기");
    const QString waiting = joining ? QStringLiteral("들어가는 중…") : QStringLiteral("만드는 중…");
    auto* primary = pillButton(idle, Theme::blue(), 120, 38, buttons);
    primary->setObjectName(QStringLiteral("primary"));
    h->addWidget(cancel);
    h->addWidget(primary);
    v->addWidget(buttons);

    // Shared, because `refresh` and the click handler each hold their own copy of the captures and
    // must see the same flag.
    auto busy = std::make_shared<bool>(false);
    // The one place that sets the button's text and enabled state, to be run after each change of
    // `busy` or of the code. Joining also asks joinEnabled() about the text, while creating
    // depends on `busy` alone.
    auto refresh = [=] {
        primary->setText(*busy ? waiting : idle);
        primary->setEnabled(!*busy && (!joining || joinEnabled(input->text())));
    };
    if (joining)
        QObject::connect(input, &QLineEdit::textChanged, frame, [input, refresh](const QString& t) {
            // setText() emits textChanged again, so this handler runs a second time inside itself.
            // It ends there only because codeField() gives back its own result unchanged. Setting
            // the text only when it differs also keeps the cursor in place while a code is typed
            // as it should be.
            const QString shown = codeField(t);
            if (shown != t) input->setText(shown);
            refresh();
        });
    refresh();
    // Return in the field is the primary button (nothing while it is disabled).
    QObject::connect(input, &QLineEdit::returnPressed, primary, &QAbstractButton::click);
    QObject::connect(cancel, &QAbstractButton::clicked, frame, [done] { done(std::nullopt); });
    cloud::Social* service = &social;
    QPointer<QWidget> weakFrame(frame);
    QObject::connect(primary, &QAbstractButton::clicked, frame, [=] {
        *busy = true;
        // Disables the button before the request goes out. Done after it, this would undo the
        // state set by a reply that came at once.
        refresh();
        auto finish = [=](cloud::Outcome<cloud::StudyGroup> o) {
            // Tested before the frame, so a group made or joined after the sheet was closed still
            // reaches the caller. `busy` stays set on this path, which keeps the button disabled
            // until the sheet is taken down.
            if (o.succeeded()) return done(*o.value);
            if (!weakFrame) return;  // the sheet is gone: nothing to show
            // The label belongs to the frame, so it may be touched only after the check above.
            problemText->setText(joining ? joinError(*o.failure) : createError(*o.failure));
            problem->show();
            *busy = false;
            refresh();
        };
        // The service outlives the sheet; the reply is checked against the sheet above.
        if (joining)
            service->join(input->text(), nullptr, finish);
        else
            service->create(input->text(), nullptr, finish);
    });
    return frame;
}

}  // namespace

QWidget* createSheet(cloud::Social& social,
                     std::function<void(std::optional<cloud::StudyGroup>)> done, QWidget* parent) {
    return groupSheet(false, social, std::move(done), parent);
}

QWidget* joinSheet(cloud::Social& social,
                   std::function<void(std::optional<cloud::StudyGroup>)> done, QWidget* parent) {
    return groupSheet(true, social, std::move(done), parent);
}

// Shows the group's code and offers the invitation as text for the clipboard. Nothing here talks
// to the service, so the sheet works from the group it was handed.
QWidget* inviteSheet(const cloud::StudyGroup& group, std::function<void()> close, QWidget* parent) {
    QVBoxLayout* v = nullptr;
    QWidget* frame = sheetFrame(420, 16, &v, parent);
    v->setAlignment(Qt::AlignHCenter);
    v->addWidget(sheetTitle(QStringLiteral("친구 초대"), frame), 0, Qt::AlignHCenter);
    // The group's name breaks to a line of its own, brackets and all, rather than inside.
    const QFont hintFont = Theme::system(13);
    const QMargins pad = v->contentsMargins();
    // Only the hint gets the adjusted name. The code and the text for the clipboard come from the
    // untouched group.
    StudyGroup shown = group;
    // The brackets and the syllable after them sit on the same line as the name, so their width is
    // taken off first. In a frame of 420 with margins of 20 and 39 for those characters, the name
    // may take 420 - 40 - 39 = 341. The frame is not on screen yet, so this relies on sheetFrame
    // having set its width.
    shown.name = keptWhole(group.name, hintFont,
                           frame->width() - pad.left() - pad.right() -
                               QFontMetrics(hintFont).horizontalAdvance(QStringLiteral("「」에")));
    auto* hint = plainLabel(inviteHint(shown), hintFont, Ink::sub(), frame);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter);
    v->addWidget(hint);
    auto* codeBox = new Surface(QColor(255, 255, 255, 18), 18, frame);
    auto* c = new QVBoxLayout(codeBox);
    c->setContentsMargins(0, 16, 0, 16);
    QFont big = Theme::rounded(40, QFont::Black);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    auto* code = plainLabel(group.codeText(), big, Qt::white, codeBox);
    code->setAlignment(Qt::AlignHCenter);
    code->setObjectName(QStringLiteral("code"));
    c->addWidget(code);
    v->addWidget(codeBox);
    auto* buttons = new QWidget(frame);
    auto* h = new QHBoxLayout(buttons);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* copy = pillButton(QStringLiteral("초대 글 복사"), Theme::blue(), 0, 40, buttons);
    auto* shut = pillButton(QStringLiteral("닫기"), QColor(255, 255, 255, 31), 0, 40, buttons);
    copy->setObjectName(QStringLiteral("copy"));
    h->addWidget(copy);
    h->addWidget(shut);
    v->addWidget(buttons);
    const QString message = inviteMessage(group);
    QObject::connect(copy, &QAbstractButton::clicked, frame, [copy, message] {
        // Replaces whatever the clipboard held, in every format.
        auto* data = new QMimeData;
        data->setText(message);
        // The clipboard takes ownership of the data, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
        // Each click fills the clipboard, but only the first changes the label. The old label is
        // pictured before the new text is set, or there would be nothing to dissolve.
        if (copy->text() != QStringLiteral("복사했어요")) {
            Ghost::over(copy, Anim::spring(0.17, 1.0));
            copy->setText(QStringLiteral("복사했어요"));
        }
    });
    QObject::connect(shut, &QAbstractButton::clicked, frame, [close] { close(); });
    return frame;
}

// An editor over two drafts: `look`, which is kept on save, and `preview`, which only picks the
// state the figure is shown in and is never stored. A chip writes its value into a draft and runs
// redraw, which brings the figure and the chips in line with the drafts.
QWidget* meSheet(cloud::CloudAuth& auth, cloud::Social& social, std::function<void()> close,
                 QWidget* parent) {
    QVBoxLayout* v = nullptr;
    QWidget* frame = sheetFrame(640, 18, &v, parent);
    v->addWidget(sheetTitle(QStringLiteral("내 캐릭터"), frame));
    // A copy, so cancelling leaves the stored look as it was.
    auto look = std::make_shared<MateLook>(MateLook::mine());
    auto preview = std::make_shared<MateState>(MateState::focus);

    auto* nameRow = new QWidget(frame);
    auto* nr = new QHBoxLayout(nameRow);
    nr->setContentsMargins(0, 0, 0, 0);
    auto* label =
        plainLabel(QStringLiteral("별명"), Theme::system(12, QFont::Bold), Ink::sub(), nameRow);
    label->setFixedWidth(40);
    nr->addWidget(label);
    QLineEdit* name = field(QStringLiteral("친구에게 보일 이름"),
                            Theme::system(15, QFont::DemiBold), 36, 10, nameRow);
    name->setObjectName(QStringLiteral("name"));
    name->setText(auth.user() ? auth.user()->name : QString());
    nr->addWidget(name);
    // Only the name needs an account. The look below can still be edited and stored while signed
    // out.
    if (!auth.signedIn()) {
        nameRow->setEnabled(false);
        setOpacity(nameRow, 0.4);
    }
    v->addWidget(nameRow);

    // The editor: preview, preview states and shuffle on the left; the option sections right.
    auto* editor = new QWidget(frame);
    auto* eh = new QHBoxLayout(editor);
    eh->setContentsMargins(0, 0, 0, 0);
    eh->setSpacing(20);
    auto* left = new QWidget(editor);
    left->setFixedWidth(220);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(10);
    auto* stage = new Surface(QColor(), 22, left);
    stage->setFill(Surface::gradient({colorHex(0xFFFFFF), colorHex(0xEEF1F6)}));
    stage->setFixedSize(220, 220);
    auto* figure = new MateFigure(*look, *preview, true, true, stage);
    // The stage is 220 square, so a figure of 200 at 10, 10 has the same margin all round.
    figure->setGeometry(10, 10, 200, 200);
    figure->setObjectName(QStringLiteral("preview"));
    lv->addWidget(stage);
    auto* states = new QWidget(left);
    auto* sg = new QGridLayout(states);
    sg->setContentsMargins(0, 0, 0, 0);
    sg->setSpacing(6);
    std::vector<Capsule*> stateChips;
    const MateState offered[] = {MateState::focus,  MateState::desk,   MateState::phone,
                                 MateState::turtle, MateState::drowsy, MateState::away};
    auto* sections = new QWidget(editor);
    auto* rv = new QVBoxLayout(sections);
    rv->setContentsMargins(0, 0, 0, 0);
    rv->setSpacing(14);
    // One function per chip that sets its colours from the drafts. All of them run on each redraw,
    // since a choice changes two chips, the old and the new, and shuffling may change every
    // section.
    std::vector<std::function<void()>> repaint;
    // Shows the look and the preview state; the editor's old picture dissolves into the new.
    auto redraw = std::make_shared<std::function<void(Anim)>>();
    // The bound is the length of `offered` and has to change with it.
    for (int i = 0; i < 6; ++i) {
        const MateState s = offered[i];
        auto* chip = new Capsule(cloud::Mate::title(s), cloud::Mate::symbol(s), {}, states);
        chip->look.font = Theme::system(11.5, QFont::DemiBold);
        chip->look.height = 28;
        chip->look.padding = 6;
        chip->setFixedHeight(28);
        // Captures the shared holder and not the function inside, which is still empty here. Its
        // body is set after the last chip is made, because it takes a copy of the finished
        // `repaint` list.
        QObject::connect(chip, &QAbstractButton::clicked, frame, [preview, s, redraw] {
            *preview = s;
            (*redraw)(Anim::spring(0.17, 1.0));
        });
        repaint.push_back([chip, s, preview] {
            const bool on = *preview == s;
            chip->look.fill = on ? withAlpha(cloud::Mate::tint(s), 0.8) : QColor(255, 255, 255, 15);
            chip->look.foreground = on ? QColor(Qt::white) : Ink::sub();
            chip->update();
        });
        // Two to a row: the fourth chip, i = 3, lands in row 1, column 1.
        sg->addWidget(chip, i / 2, i % 2);
    }
    lv->addWidget(states);
    auto* shuffle = new Capsule(QStringLiteral("섞어 보기"), QStringLiteral("shuffle"), {}, left);
    shuffle->look.font = Theme::system(12, QFont::DemiBold);
    shuffle->look.foreground = Ink::sub();
    shuffle->look.fill = QColor(255, 255, 255, 10);
    shuffle->setFixedSize(220, 30);
    // Replaces the whole draft, so a choice made by hand is lost as well. The previewed state
    // stays.
    QObject::connect(shuffle, &QAbstractButton::clicked, frame, [look, redraw] {
        *look = MateLook::random();
        (*redraw)(Anim::spring(0.21, 1.0));
    });
    lv->addWidget(shuffle);
    lv->addStretch(1);
    eh->addWidget(left, 0, Qt::AlignTop);

    // One row of the editor. `field` names the member of the look that the section edits, and that
    // member holds the index of the chosen option. Exactly one of `names` and `colors` is filled,
    // and an empty `colors` is what marks a section of text chips.
    struct Section {
        const char* title;
        qint64 MateLook::*field;
        QStringList names;
        std::vector<uint32_t> colors;
    };
    // The titles are plain UTF-8 literals and are decoded with fromUtf8 where they are shown.
    const Section all[] = {{"피부", &MateLook::skin, {}, MateLook::skins()},
                           {"머리 모양", &MateLook::hair, MateLook::hairs(), {}},
                           {"머리 색", &MateLook::hairColor, {}, MateLook::hairColors()},
                           {"옷 모양", &MateLook::top, MateLook::tops(), {}},
                           {"옷 색", &MateLook::shirt, {}, MateLook::shirts()},
                           {"꾸미기", &MateLook::item, MateLook::items(), {}},
                           {"얼굴", &MateLook::face, MateLook::faces(), {}},
                           {"눈", &MateLook::eyes, MateLook::eyeStyles(), {}}};
    for (const Section& sec : all) {
        // A section: its title over its options, which wrap as the column's width needs.
        auto* section = new QWidget(sections);
        auto* sv = new QVBoxLayout(section);
        sv->setContentsMargins(0, 0, 0, 0);
        sv->setSpacing(7);
        sv->addWidget(plainLabel(QString::fromUtf8(sec.title), Theme::system(12, QFont::Bold),
                                 Ink::sub(), section));
        auto* options = new QWidget(section);
        auto* flow = new FlowLayout(options, sec.colors.empty() ? 6 : 8);
        flow->setContentsMargins(0, 0, 0, 0);
        // Taken from whichever list is filled. Stored looks keep an index, so reordering the
        // options would change what an already chosen number shows.
        const int count = sec.colors.empty() ? int(sec.names.size()) : int(sec.colors.size());
        for (int i = 0; i < count; ++i) {
            auto* chip =
                new Capsule(sec.colors.empty() ? sec.names[i] : QString(), QString(), {}, options);
            if (sec.colors.empty()) {
                chip->look.font = Theme::system(12, QFont::DemiBold);
                chip->look.height = 28;
                chip->look.padding = 11;
                chip->look.fitted = true;
                chip->setFixedHeight(28);
            } else {
                chip->setFixedSize(24, 24);
            }
            // Copied out of the section, because `all` is a local array and is gone when the chip
            // is clicked.
            const auto field = sec.field;
            const bool swatch = !sec.colors.empty();
            const QColor color = swatch ? colorHex(sec.colors[size_t(i)]) : QColor();
            QObject::connect(chip, &QAbstractButton::clicked, frame, [look, field, i, redraw] {
                // Writes through the member pointer: the third chip under the hair styles sets
                // look->hair to 2.
                look.get()->*field = i;
                (*redraw)(Anim::spring(0.17, 1.0));
            });
            repaint.push_back([chip, look, field, i, swatch, color] {
                // If the stored index lies outside the options, no chip matches and the section
                // shows none as chosen.
                const bool on = look.get()->*field == i;
                if (swatch) {
                    chip->look.fill = color;
                    chip->setStyleSheet(QString());
                    chip->setToolTip(QString());
                    chip->look.foreground = on ? QColor(Qt::white) : QColor(255, 255, 255, 31);
                    // A swatch keeps its colour whether chosen or not, so the tick is what marks
                    // the choice; text chips show it by their fill.
                    chip->setText(on ? QStringLiteral("✓") : QString());
                } else {
                    chip->look.fill = on ? Theme::blue() : QColor(255, 255, 255, 18);
                    chip->look.foreground = on ? QColor(Qt::white) : Ink::sub();
                }
                chip->update();
            });
            flow->addWidget(chip);
        }
        sv->addWidget(options);
        rv->addWidget(section);
    }
    eh->addWidget(sections, 1);
    v->addWidget(editor);
    *redraw = [repaint, figure, look, preview, editor, frame](Anim motion) {
        // Must come before the figure and the chips change, since it pictures the editor as it
        // was. The first run, just below, has no motion and gives the chips their starting
        // colours.
        Ghost::over(editor, motion, frame);
        figure->setLook(*look);
        figure->setState(*preview);
        for (const auto& r : repaint) r();
    };
    (*redraw)(Anim::none());

    auto* buttons = new QWidget(frame);
    auto* h = new QHBoxLayout(buttons);
    h->setContentsMargins(0, 0, 0, 0);
    h->addStretch(1);
    auto* cancel = plainButton(QStringLiteral("취소"), buttons);
    auto* save = pillButton(QStringLiteral("저장"), Theme::blue(), 110, 38, buttons);
    save->setObjectName(QStringLiteral("save"));
    h->addWidget(cancel);
    h->addWidget(save);
    v->addWidget(buttons);
    // Both services are held weakly, so a save after one of them is gone skips that part and still
    // stores the look and closes the sheet.
    QPointer<cloud::CloudAuth> weakAuth(&auth);
    QPointer<cloud::Social> weakSocial(&social);
    QObject::connect(cancel, &QAbstractButton::clicked, frame, [close] { close(); });
    QObject::connect(save, &QAbstractButton::clicked, frame, [=] {
        // saveMine() is handed nothing, so the new look and the new name are put in place before
        // it is called.
        MateLook::setMine(*look);
        // Spaces and tabs are cut from the ends only: "  Min Ji " becomes "Min Ji". A name of
        // nothing but blanks ends up empty, and the old name is then kept.
        QString n = name->text();
        while (!n.isEmpty() && (n.front() == u' ' || n.front() == u'\t')) n.remove(0, 1);
        while (!n.isEmpty() && (n.back() == u' ' || n.back() == u'\t')) n.chop(1);
        if (!n.isEmpty() && weakAuth) weakAuth->rename(n);
        if (weakSocial) weakSocial->saveMine();
        // Closes at once, without waiting for word from the service.
        close();
    });
    return frame;
}

}  // namespace sv::rooms
