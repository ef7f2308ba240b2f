#include "ui/Popups.h"

#include "ui/Controls.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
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

// Korean for the texts of Qt's own that the program can show, by Qt's context and source text.
// Without Qt's translations installed Qt would show them in English.
class KoreanQt : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        const auto it = table().constFind(QByteArray(context) + '\n' + source);
        return it == table().constEnd() ? QString() : *it;
    }

private:
    static const QHash<QByteArray, QString>& table() {
        static const QHash<QByteArray, QString> t = [] {
            struct Row {
                const char* context;
                const char* source;
                const char16_t* korean;
            };
            static const Row rows[] = {
                // A dialog's standard buttons.
                {"QPlatformTheme", "OK", u"확인"},
                {"QPlatformTheme", "Save", u"저장"},
                {"QPlatformTheme", "Save All", u"모두 저장"},
                {"QPlatformTheme", "Open", u"열기"},
                {"QPlatformTheme", "&Yes", u"예(&Y)"},
                {"QPlatformTheme", "Yes to &All", u"모두 예(&A)"},
                {"QPlatformTheme", "&No", u"아니요(&N)"},
                {"QPlatformTheme", "N&o to All", u"모두 아니요(&O)"},
                {"QPlatformTheme", "Abort", u"중단"},
                {"QPlatformTheme", "Retry", u"다시 시도"},
                {"QPlatformTheme", "Ignore", u"무시"},
                {"QPlatformTheme", "Close", u"닫기"},
                {"QPlatformTheme", "Cancel", u"취소"},
                {"QPlatformTheme", "Discard", u"버리기"},
                {"QPlatformTheme", "Help", u"도움말"},
                {"QPlatformTheme", "Apply", u"적용"},
                {"QPlatformTheme", "Reset", u"재설정"},
                {"QPlatformTheme", "Restore Defaults", u"기본값으로 되돌리기"},
                // The same under GNOME.
                {"QGnomeTheme", "&OK", u"확인(&O)"},
                {"QGnomeTheme", "&Save", u"저장(&S)"},
                {"QGnomeTheme", "&Cancel", u"취소(&C)"},
                {"QGnomeTheme", "&Close", u"닫기(&C)"},
                {"QGnomeTheme", "Close without Saving", u"저장하지 않고 닫기"},
                // A text field's menu, and a number field's.
                {"QLineEdit", "&Undo", u"실행 취소(&U)"},
                {"QLineEdit", "&Redo", u"다시 실행(&R)"},
                {"QLineEdit", "Cu&t", u"잘라내기(&T)"},
                {"QLineEdit", "&Copy", u"복사(&C)"},
                {"QLineEdit", "&Paste", u"붙여넣기(&P)"},
                {"QLineEdit", "Delete", u"삭제"},
                {"QLineEdit", "Select All", u"모두 선택"},
                {"QAbstractSpinBox", "&Select All", u"모두 선택(&S)"},
                {"QAbstractSpinBox", "&Step up", u"한 단계 올리기(&S)"},
                {"QAbstractSpinBox", "Step &down", u"한 단계 내리기(&D)"},
                {"QUnicodeControlCharacterMenu", "Insert Unicode control character",
                 u"유니코드 제어 문자 넣기"},
                {"QUnicodeControlCharacterMenu", "LRM Left-to-right mark",
                 u"LRM 왼쪽에서 오른쪽 표시"},
                {"QUnicodeControlCharacterMenu", "RLM Right-to-left mark",
                 u"RLM 오른쪽에서 왼쪽 표시"},
                {"QUnicodeControlCharacterMenu", "ZWJ Zero width joiner", u"ZWJ 폭 없는 결합자"},
                {"QUnicodeControlCharacterMenu", "ZWNJ Zero width non-joiner",
                 u"ZWNJ 폭 없는 비결합자"},
                {"QUnicodeControlCharacterMenu", "ZWSP Zero width space", u"ZWSP 폭 없는 공백"},
                {"QUnicodeControlCharacterMenu", "LRE Start of left-to-right embedding",
                 u"LRE 왼쪽에서 오른쪽 포함 시작"},
                {"QUnicodeControlCharacterMenu", "RLE Start of right-to-left embedding",
                 u"RLE 오른쪽에서 왼쪽 포함 시작"},
                {"QUnicodeControlCharacterMenu", "LRO Start of left-to-right override",
                 u"LRO 왼쪽에서 오른쪽 재정의 시작"},
                {"QUnicodeControlCharacterMenu", "RLO Start of right-to-left override",
                 u"RLO 오른쪽에서 왼쪽 재정의 시작"},
                {"QUnicodeControlCharacterMenu", "PDF Pop directional formatting",
                 u"PDF 방향 서식 끝"},
                {"QUnicodeControlCharacterMenu", "LRI Left-to-right isolate",
                 u"LRI 왼쪽에서 오른쪽 격리"},
                {"QUnicodeControlCharacterMenu", "RLI Right-to-left isolate",
                 u"RLI 오른쪽에서 왼쪽 격리"},
                {"QUnicodeControlCharacterMenu", "FSI First strong isolate",
                 u"FSI 첫 강한 방향 격리"},
                {"QUnicodeControlCharacterMenu", "PDI Pop directional isolate",
                 u"PDI 방향 격리 끝"},
            };
            QHash<QByteArray, QString> out;
            for (const Row& r : rows)
                out.insert(QByteArray(r.context) + '\n' + r.source, QString::fromUtf16(r.korean));
            return out;
        }();
        return t;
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
        return false;
    }
};

}  // namespace

void koreanQtTexts() {
    static QPointer<KoreanQt> korean;
    if (korean || !qApp) return;
    korean = new KoreanQt(qApp);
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
