#pragma once
// The camera page: whether another application uses the camera now, the day's counts, the
// switch for announcing camera use, reading and clearing, and the newest 150 events.
#include <QDialog>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace sv {

class CameraWatch;
class PageTitle;
class Switch;
class PillButton;

class CameraStatusCard;
class CameraHistoryCard;
namespace ui {
class PaintedStop;
}

// A row's hover help: its path in lines of a readable length, a long one cut in the middle.
QString pathTip(const QString& path);

class CameraPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShown = 150;

    explicit CameraPage(CameraWatch& watch, QWidget* parent = nullptr);

    CameraStatusCard* statusCard() const { return status_; }
    CameraHistoryCard* historyCard() const { return history_; }
    QLabel* footnote() const { return footnote_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void sync();
    CameraWatch& watch_;
    CameraStatusCard* status_;
    CameraHistoryCard* history_;
    QLabel* footnote_;
    bool seen_ = false;
};

class CameraStatusCard : public QWidget {
    Q_OBJECT
public:
    CameraStatusCard(CameraWatch& watch, QWidget* parent);
    QString headline() const;
    // The headline as drawn in `width`: a long application name elided in its middle.
    QString headlineWithin(double width) const;
    static QFont headlineFont();
    Switch* notifySwitch() const { return switch_; }
    PillButton* readButton() const { return read_; }
    PillButton* clearButton() const { return clear_; }
    QSize sizeHint() const override { return {600, 116}; }
    void sync();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    CameraWatch& watch_;
    Switch* switch_;
    PillButton* read_;
    PillButton* clear_;
};

class CameraHistoryCard : public QWidget {
    Q_OBJECT
public:
    static constexpr double kRowHeight = 56;
    CameraHistoryCard(CameraWatch& watch, QWidget* parent);
    int rowCount() const;
    int dividerCount() const { return std::max(0, rowCount() - 1); }
    QRectF rowRect(int row) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Shows a row's whole name and path in a sheet (a click on the row does).
    void showWhole(int row);
    QDialog* details() const { return details_; }
    // The row the keyboard stands on (one Tab stop; the arrows move it, Space or Enter opens it).
    int keyRow() const { return keyRow_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void placeKeyRow();

    CameraWatch& watch_;
    QPointer<QDialog> details_;
    ui::PaintedStop* rowStop_;
    int keyRow_ = 0;
};

}  // namespace sv
