/*
 * Gives marked buttons the accessible interface of a check box. readAsSwitch() sets a property on
 * the button, switchFactory() recognises that property when Qt asks for an interface, and
 * SwitchAccess then reads the button's live state.
 */
#include "ui/Access.h"

#include <QAbstractButton>
#include <QAccessibleWidget>

namespace sv::ui {

namespace {

constexpr const char* kSwitch = "sv.switch";

class SwitchAccess : public QAccessibleWidget {
public:
    explicit SwitchAccess(QAbstractButton* b) : QAccessibleWidget(b, QAccessible::CheckBox) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name: {
                const QString name = widget()->accessibleName();
                return name.isEmpty() ? button()->text() : name;
            }
            case QAccessible::Value:
                return switchValue(button()->isChecked());
            default:
                return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override {
        return button()->isEnabled() ? QStringList{toggleAction()} : QStringList();
    }
    void doAction(const QString& action) override {
        // Goes through click(), so the button's own signals fire as for a mouse click, and a
        // disabled button stays as it is.
        if (action == toggleAction() || action == pressAction()) button()->click();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* switchFactory(const QString&, QObject* o) {
    auto* b = qobject_cast<QAbstractButton*>(o);
    // Null for unmarked objects lets Qt go on to other factories.
    return b && b->property(kSwitch).toBool() ? new SwitchAccess(b) : nullptr;
}

}  // namespace

QString switchValue(bool on) { return on ? QStringLiteral("켬") : QStringLiteral("끔"); }

void readAsSwitch(QAbstractButton& button) {
    // The static initialiser runs once, so a second switch does not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(switchFactory);
        return true;
    }();
    (void)installed;
    button.setProperty(kSwitch, true);
    QObject::connect(&button, &QAbstractButton::toggled, &button, [b = &button](bool on) {
        // toggled also fires when code calls setChecked() with a new state, so those changes are
        // announced too.
        if (!QAccessible::isActive()) return;
        QAccessibleValueChangeEvent e(b, switchValue(on));
        QAccessible::updateAccessibility(&e);
    });
}

}  // namespace sv::ui
