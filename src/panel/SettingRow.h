#pragma once
// A settings row: icon tile, title, wrapping detail line and a trailing control, with a
// divider under it unless it is the last row of its card.
#include <QWidget>

namespace sv {

class SettingRow : public QWidget {
    Q_OBJECT
public:
    SettingRow(QString symbol, QColor tint, QString title, QString detail, bool last,
               QWidget* trailing, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    const QString& title() const { return title_; }
    const QString& detail() const { return detail_; }
    bool last() const { return last_; }
    QWidget* trailing() const { return trailing_; }
    void setTitle(const QString& t);
    void setDetail(const QString& d);

    // Layout at the current width.
    QRectF tileRect() const;
    QRectF titleRect() const;
    QRectF detailRect() const;
    // Empty for the last row of a card.
    QRectF dividerRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {200, 64}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    double textWidth(int w) const;
    double rowHeight(int w) const;  // without the divider
    double detailHeight(int w) const;
    void placeTrailing();

    QString symbol_;
    QColor tint_;
    QString title_;
    QString detail_;
    bool last_;
    QWidget* trailing_;
};

}  // namespace sv
