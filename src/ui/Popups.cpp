#include "ui/Popups.h"

#include "ui/Controls.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>

namespace sv::ui {

namespace {

constexpr const char* kDark = "sv.darkPopups";
constexpr int kTextWidth = 320;

void dressBox(QMessageBox& box) {
    auto* title = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* line = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    // Without an icon Qt still keeps a column for one left of the texts: the texts take it.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid && box.iconPixmap().isNull()) {
        int row = 0, column = 0, rows = 0, columns = 0;
        for (int i = grid->count() - 1; i >= 0; --i) {
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            if (grid->itemAt(i)->spacerItem() && column == 0) delete grid->takeAt(i);
        }
        for (QLabel* text : {title, line}) {
            const int at = text ? grid->indexOf(text) : -1;
            if (at < 0) continue;
            grid->getItemPosition(at, &row, &column, &rows, &columns);
            if (column == 0) continue;
            grid->removeWidget(text);
            grid->addWidget(text, row, 0, rows, column + columns);
        }
    }
    if (title) title->setFont(Theme::system(14, QFont::DemiBold));
    // Qt sizes a box to its title bar's text: a few words a line. Give the texts room.
    if (line) line->setMinimumWidth(kTextWidth);
    if (line) {
        line->setFont(Theme::system(12.5));
        setLabelColor(line, Ink::sub());
    }
}

// Dresses each popup and message box as it is polished and shown, if it opens inside a dark
// host. A popup is a window of its own: it takes no palette from the widget it belongs to, and
// Qt gives some of its parts (a drop-down's list) palettes of their own.
class Dresser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if ((e->type() != QEvent::Polish && e->type() != QEvent::Show) || !o->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(o);
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!w->isWindow() || (w->windowType() != Qt::Popup && !box) || !insideDark(*w))
            return false;
        const QPalette dark = Ink::palette();
        w->setPalette(dark);
        for (QWidget* part : w->findChildren<QWidget*>()) part->setPalette(dark);
        // Qt lays a message box out again after polishing it: the layout is mended on show.
        if (box) dressBox(*box);
        return false;
    }
};

// Names a dialog without a title after the program as it is shown (a window manager would show
// the program's file name).
class Namer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Polish && e->type() != QEvent::Show) return false;
        auto* dialog = qobject_cast<QDialog*>(o);
        if (dialog && dialog->isWindow() && dialog->windowTitle().isEmpty())
            dialog->setWindowTitle(QString::fromUtf16(kProgramName));
        if (auto* box = qobject_cast<QMessageBox*>(o)) keepSafe(*box);
        return false;
    }
};

}  // namespace

void keepSafe(QMessageBox& box) {
    QAbstractButton* risky = nullptr;
    QAbstractButton* safe = box.escapeButton();
    for (QAbstractButton* b : box.buttons()) {
        const QMessageBox::ButtonRole role = box.buttonRole(b);
        if (role == QMessageBox::DestructiveRole)
            risky = b;
        else if (!safe && (role == QMessageBox::RejectRole || role == QMessageBox::NoRole))
            safe = b;
    }
    auto* cancel = qobject_cast<QPushButton*>(safe);
    if (!risky || !cancel || cancel == risky) return;
    // A focused push button in a dialog takes Enter for itself unless it is no auto-default.
    if (auto* push = qobject_cast<QPushButton*>(risky)) {
        push->setAutoDefault(false);
        push->setDefault(false);
    }
    box.setEscapeButton(cancel);
    if (box.defaultButton() != cancel) box.setDefaultButton(cancel);
}

QMessageBox* confirm(QWidget* parent, const QString& question, const QString& detail,
                     const QString& action, bool lasting, const QObject* context,
                     std::function<void()> act) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QString::fromUtf16(kProgramName));
    box->setTextFormat(Qt::PlainText);
    box->setText(question);
    if (!detail.isEmpty()) box->setInformativeText(detail);
    QPushButton* go =
        box->addButton(action, lasting ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("취소"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    box->setDefaultButton(lasting ? cancel : go);
    if (lasting) keepSafe(*box);
    box->setWindowModality(Qt::WindowModal);
    QPointer<const QObject> alive(context);
    const bool guarded = context != nullptr;
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [go, alive, guarded, act = std::move(act)](QAbstractButton* b) {
                         if (b == go && (!guarded || alive) && act) act();
                     });
    box->open();
    return box;
}

void koreanQtTexts() {
    static QPointer<QTranslator> korean;
    if (korean || !qApp) return;
    // Qt's own Korean (qt6-translations-l10n), as the program's texts are Korean whatever the
    // locale; without the file Qt's texts stay English, the rest of the program is unchanged.
    korean = new QTranslator(qApp);
    if (korean->load(QStringLiteral("qtbase_ko"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(korean);
    qApp->installEventFilter(new Namer(qApp));
}

void darkPopups(QWidget& host) {
    host.setProperty(kDark, true);
    static QPointer<Dresser> dresser;
    if (!dresser && qApp) {
        dresser = new Dresser(qApp);
        qApp->installEventFilter(dresser);
    }
}

bool insideDark(const QWidget& w) {
    for (const QWidget* p = &w; p; p = p->parentWidget())
        if (p->property(kDark).toBool()) return true;
    return false;
}

QPalette popupPalette(const QWidget& w) { return insideDark(w) ? Ink::palette() : w.palette(); }

}  // namespace sv::ui
