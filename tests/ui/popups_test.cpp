// Qt's own texts a user meets (a dialog's standard buttons and title, a field's menu) read in
// Korean.
#include "ui/Popups.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimer>
#include <QWindow>

using namespace sv;

namespace {

// A text as shown: mnemonics and the shortcut after a tab left out.
QString shown(QString text) {
    text = text.section(QLatin1Char('\t'), 0, 0);
    return text.remove(QRegularExpression(QStringLiteral("\\(&.\\)"))).remove(QLatin1Char('&'));
}

bool hasLatinWord(const QString& text) {
    return text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")));
}

// Every entry of a menu and its submenus, as shown.
QStringList entries(const QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator()) continue;
        out << shown(a->text());
        if (a->menu()) out << entries(*a->menu());
    }
    return out;
}

// The entries of the menu a right click on `w` opens.
QStringList contextMenu(QWidget* w) {
    QStringList out;
    QTimer::singleShot(0, [&out] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            out = entries(*menu);
            menu->close();
        }
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w, &click);
    QApplication::processEvents();  // a text field's menu pops up without waiting
    return out;
}

}  // namespace

TEST(KoreanQtTexts, EveryStandardButtonAndAnUntitledDialogsTitle) {
    ui::koreanQtTexts();
    QMessageBox box;
    box.setText(QStringLiteral("계속할까요?"));
    const QMessageBox::StandardButtons all =
        QMessageBox::Ok | QMessageBox::Save | QMessageBox::SaveAll | QMessageBox::Open |
        QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll |
        QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Close |
        QMessageBox::Cancel | QMessageBox::Discard | QMessageBox::Help | QMessageBox::Apply |
        QMessageBox::Reset | QMessageBox::RestoreDefaults;
    box.setStandardButtons(all);
    box.show();
    QApplication::processEvents();
    ASSERT_EQ(box.buttons().size(), 18);
    for (QAbstractButton* b : box.buttons())
        EXPECT_FALSE(hasLatinWord(shown(b->text()))) << b->text().toStdString();
    EXPECT_EQ(shown(box.button(QMessageBox::Cancel)->text()), "취소");
    EXPECT_EQ(shown(box.button(QMessageBox::Ok)->text()), "확인");
    ASSERT_TRUE(box.windowHandle());
    EXPECT_EQ(box.windowHandle()->title(), "솔벨리막");

    // A dialog that names itself keeps its name.
    QMessageBox named;
    named.setWindowTitle(QStringLiteral("실시간으로 바꿀까요?"));
    named.show();
    QApplication::processEvents();
    EXPECT_EQ(named.windowHandle()->title(), "실시간으로 바꿀까요?");
}

TEST(KoreanQtTexts, TheMenusOfTextAndNumberFields) {
    ui::koreanQtTexts();
    QLineEdit field;
    field.setText(QStringLiteral("1234"));
    QSpinBox number;
    for (QWidget* w : {static_cast<QWidget*>(&field), static_cast<QWidget*>(&number)}) {
        w->show();
        QApplication::processEvents();
        const QStringList texts = contextMenu(w);
        EXPECT_GE(texts.size(), 7);
        for (QString t : texts) {
            // A control character keeps its standard abbreviation ("LRM …").
            t.remove(QRegularExpression(QStringLiteral("^[A-Z]{3,4} ")));
            EXPECT_FALSE(hasLatinWord(t)) << t.toStdString();
        }
    }
}

namespace {

// What a key does to a shown question: the button it pressed (none while the box stays up).
// Keys go where the keyboard is, as a user's would.
QString press(QMessageBox& box, const std::vector<int>& keys) {
    QString pressed;
    QObject::connect(&box, &QMessageBox::buttonClicked, &box,
                     [&pressed](QAbstractButton* b) { pressed = shown(b->text()); });
    for (int key : keys) {
        QWidget* target = box.focusWidget() ? box.focusWidget() : &box;
        const Qt::KeyboardModifiers mods =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QKeyEvent down(QEvent::KeyPress, key, mods);
        QKeyEvent up(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(target, &down);
        QApplication::sendEvent(target, &up);
        QApplication::processEvents();
    }
    return pressed;
}

}  // namespace

// A question before what cannot be undone stands on its safe button: Return, the keypad's
// Enter and Escape cancel, the action takes Tab and then Space. A question whose action can be
// turned back keeps the action as its default. So does a message box made elsewhere with a
// destructive button, once shown.
TEST(Confirmations, OnlyADeliberateKeyTakesALastingAction) {
    ui::koreanQtTexts();
    const struct {
        bool lasting;
        std::vector<int> keys;
        const char* pressed;
    } rows[] = {
        {true, {Qt::Key_Return}, "취소"},
        {true, {Qt::Key_Enter}, "취소"},
        {true, {Qt::Key_Escape}, "취소"},
        {true, {Qt::Key_Space}, "취소"},
        // Tab to the action: Return still cancels, Space takes it.
        {true, {Qt::Key_Tab, Qt::Key_Return}, "취소"},
        {true, {Qt::Key_Tab, Qt::Key_Space}, "지우기"},
        {false, {Qt::Key_Return}, "지우기"},
        {false, {Qt::Key_Escape}, "취소"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << (row.lasting ? "lasting" : "undoable") << ", "
                                          << row.keys.size() << " keys, first " << row.keys[0]);
        QWidget window;
        window.show();
        int acted = 0;
        QPointer<QMessageBox> box =
            ui::confirm(&window, QStringLiteral("기록을 지울까요?"), QString(),
                        QStringLiteral("지우기"), row.lasting, &window, [&acted] { ++acted; });
        QApplication::processEvents();
        ASSERT_TRUE(box && box->isVisible());
        EXPECT_EQ(box->windowHandle()->title(), "솔벨리막");
        EXPECT_EQ(press(*box, row.keys), QString::fromUtf8(row.pressed));
        EXPECT_EQ(acted, QByteArray(row.pressed) == "지우기" ? 1 : 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(box);
    }

    for (const auto& keys : {std::vector<int>{Qt::Key_Return}, std::vector<int>{Qt::Key_Escape}}) {
        QMessageBox made(QMessageBox::NoIcon, QString(), QStringLiteral("나갈까요?"),
                         QMessageBox::Cancel);
        made.addButton(QStringLiteral("나가기"), QMessageBox::DestructiveRole);
        made.show();
        QApplication::processEvents();
        EXPECT_EQ(press(made, keys), "취소");
    }
}
