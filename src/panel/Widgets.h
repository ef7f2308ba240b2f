#pragma once
// Small controls of the panel's rows: the on/off switch, the menu picker, the on/off mark and
// the icon tile.
#include <QAbstractButton>
#include <QComboBox>
#include <QWidget>

namespace sv {

// A switch-style toggle: a capsule track with a round knob, tinted while on. Assistive
// technology reads it as its accessible name (the label of its row: its owner sets it) with the
// value "켬" or "끔".
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QColor tint, QWidget* parent = nullptr, bool mini = false);
    QSize sizeHint() const override;
    void setTint(const QColor& c) {
        tint_ = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor tint_;
    bool mini_;
};

// Tooltip text that shows outside text exactly as written: tooltips take markup when a text
// merely looks like it, so the text is escaped into a rich-text tip.
QString plainTip(const QString& text);

// A menu-style picker at its natural size.
QComboBox* makePicker(const QStringList& items, QWidget* parent);

// An on/off mark: a green check when on, a red cross when off, at the trailing edge of a
// 76-point frame.
class StatusMark : public QWidget {
    Q_OBJECT
public:
    explicit StatusMark(bool on, QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    void setOn(bool on) {
        on_ = on;
        update();
    }
    QString symbol() const;
    QSize sizeHint() const override { return {76, 24}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool on_;
};

// Paints a symbol in white on a rounded tile filled with tint.
void paintIconTile(QPainter& p, const QRectF& rect, double radius, const QColor& tint,
                   const QString& symbol, double symbolSize, bool gradient = false);

}  // namespace sv
