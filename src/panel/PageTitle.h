#pragma once
// The header at the top of every page: a bold 32-point title with an optional 13-point line
// above it. It adds no margins of its own but 4 points below; the page places it.
#include <QWidget>
#include <optional>

namespace sv {

class PageTitle : public QWidget {
    Q_OBJECT
public:
    explicit PageTitle(QString title, std::optional<QString> subtitle = std::nullopt,
                       QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    const std::optional<QString>& subtitle() const { return subtitle_; }
    void setSubtitle(std::optional<QString> s);

    // Where each text is drawn inside the widget (the subtitle's rect is empty without one).
    QRectF subtitleRect() const;
    QRectF titleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    std::optional<QString> subtitle_;
};

}  // namespace sv
