#pragma once
// A wrapping row layout: children at their own ideal sizes, left to right, `spacing` apart,
// starting a new row when the next child would pass the width offered (600 points when none
// is offered). A child is never narrowed; one wider than the width sits alone on its row.
#include <QLayout>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace sv {

class FlowLayout : public QLayout {
    Q_OBJECT
public:
    static constexpr double kDefaultSpacing = 8;
    static constexpr double kUnboundedWidth = 600;

    explicit FlowLayout(QWidget* parent = nullptr, double spacing = kDefaultSpacing);
    explicit FlowLayout(double spacing) : FlowLayout(nullptr, spacing) {}
    ~FlowLayout() override;

    double flowSpacing() const { return spacing_; }

    // The pure walk both passes share. `fit` gives the block's size for a width (none: 600);
    // `place` gives every child's frame inside bounds.
    static QSizeF fit(const std::vector<QSizeF>& sizes, std::optional<double> width,
                      double spacing);
    static std::vector<QRectF> place(const std::vector<QSizeF>& sizes, const QRectF& bounds,
                                     double spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> idealSizes() const;
    double spacing_;
    QList<QLayoutItem*> items_;
};

}  // namespace sv
