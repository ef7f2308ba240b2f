#pragma once
// Changes of a built view shown as motion: a part that is built anew leaves a picture of
// itself that fades out over its successor (a dissolve: what did not change stays still), and
// a holder whose height follows its content on a motion.
#include "ui/Motion.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace sv {

// A picture of a widget that was replaced, fading out where it stood, above its successor.
// It takes no clicks and deletes itself once clear.
class Ghost : public QWidget {
    Q_OBJECT
public:
    // Pictures `leaving` (before it is hidden or deleted) and fades that picture out with
    // `anim` over the same place, as a child of `host` (by default `leaving`'s parent; give an
    // ancestor that outlives the rebuild); null when nothing was to be seen or the anim moves
    // nothing. `rise`: the picture also moves up by this many points as it goes.
    static Ghost* over(QWidget* leaving, Anim anim, QWidget* host = nullptr, double rise = 0);
    double opacity() const { return fade_.value(); }

protected:
    void paintEvent(QPaintEvent*) override;
    // Stays above whatever the host gains meanwhile (the successor is built after it).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ghost(QWidget* parent, QPixmap picture, QRect at, double rise);
    QPixmap picture_;
    QRect at_;
    double rise_;
    MotionValue<double> fade_;
};

// Brings a widget in on `anim`: it fades in while its content slides `offset` points into place
// (positive: up from below, negative: down from above). Nothing happens when the anim moves
// nothing.
void fadeIn(QWidget* widget, Anim anim, double offset = 0);

// Holds one content widget at the top, at the content's own height, and is as tall as its
// height motion says: the content is uncovered or cut off while the height moves, never
// squeezed.
class HeightHolder : public QWidget {
    Q_OBJECT
public:
    explicit HeightHolder(QWidget* parent = nullptr);
    // Replaces the content (the old one is deleted); the height moves from where it is now
    // (or from `from`) to the new content's height with `anim`.
    void setContent(QWidget* content, Anim anim, std::optional<double> from = std::nullopt);
    QWidget* content() const { return content_; }
    double shownHeight() const { return height_.value(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* event) override;
    // The content's own height changing (its layout, or margins that slide it in) is followed.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int contentHeight(int width) const;
    void measure();
    QPointer<QWidget> content_;
    MotionValue<double> height_;
    Anim anim_;
};

// One line of text whose changed characters roll when it changes (a number counting). It is
// as wide as its text, its width moving from the old text's to the new one's while it rolls;
// the text lines up at the end of that width, so what leaves stays inside.
class RollingLabel : public QWidget {
    Q_OBJECT
public:
    RollingLabel(const QString& text, const QFont& font, const QColor& color,
                 QWidget* parent = nullptr);
    // `up`: the value grew (new characters come from below).
    void setText(const QString& text, bool up, Anim anim);
    const QString& text() const { return text_.text(); }
    double progress() const { return text_.progress(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void frame();
    RollingText text_;
    QFont font_;
    QColor color_;
    int width_ = 0;
};

}  // namespace sv
