#pragma once
// One day's sitting spans as capsules on a time axis, each coloured by how well the user sat
// in it (from the posture checks inside it), with hour labels every three hours, a legend and
// a mark at the current time. Pointing at a span raises a small card with its time range, its
// length, its checks and its most frequent posture problem.
#include "posture/PostureLog.h"
#include "ui/Motion.h"
#include "worklife/WorkDay.h"

#include <QColor>
#include <QPointer>
#include <QTimeZone>
#include <QWidget>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace sv {

class Floater;

// The card shown for a hovered span.
struct SpanPopover {
    WorkDay::Span span;
    std::vector<PostureEntry> entries;  // the checks inside the span
    QColor tint;

    struct Texts {
        QString range;   // "오전 9:00 – 오전 10:30"
        QString length;  // "1시간 30분 앉아 있었어요"
        QString checks;  // "바른 자세 75% · 확인 4번 · 알림 1번" or the no-check sentence
        std::optional<QString> problem;  // "가장 잦은 자세 · 거북목 3번"
    };
    Texts texts() const;
    QSizeF size() const;
    void paint(QPainter& p, const QRectF& card) const;
};

class DayStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr double kBarRow = 12;  // the track's height
    static constexpr double kBarHeight = 26;
    static constexpr double kTop = 14;  // room above the bar row for a raised, hovered bar

    // The visible time range: local hours lo…hi of the current day.
    struct Axis {
        int lo = 7, hi = 21;
        double from = 0, to = 0;  // Unix seconds
        double x(double t, double width) const { return width * (t - from) / (to - from); }
    };
    struct Bar {
        double x0 = 0, x1 = 0;  // the span's ends on the strip
        QRectF visible;         // the capsule, in strip coordinates
        QRectF hit;             // where the pointer picks it
    };

    explicit DayStrip(QWidget* parent = nullptr);
    ~DayStrip() override;

    void setSpans(std::vector<WorkDay::Span> spans);
    const std::vector<WorkDay::Span>& spans() const { return spans_; }
    // Where the posture checks come from (any days, any number); unset: none.
    std::function<std::span<const PostureEntry>()> entries;

    std::optional<int> hovered() const { return hovered_; }
    // As the pointer would set it; an index beyond the spans shows no popover.
    void setHovered(std::optional<int> index);
    // Where the popover stands now, in strip coordinates (empty when none shows).
    QRectF popoverRect() const;

    // --- The pure rules.
    static Axis axis(std::span<const WorkDay::Span> spans, double now, const QTimeZone& zone);
    static Bar bar(const WorkDay::Span& span, const Axis& axis, double width);
    // The judged checks from the span's start to 60 s after its end, in the given order.
    static std::vector<PostureEntry> inside(const WorkDay::Span& span,
                                            std::span<const PostureEntry> entries);
    static QColor color(std::span<const PostureEntry> inside);
    // The hour labels: (hour, centre x).
    static std::vector<std::pair<int, double>> hourLabels(const Axis& axis, double width);
    // The popover's leading edge: over the bar's middle, kept within the strip.
    static double popoverLeft(double x0, double x1, double popoverWidth, double width);
    // The topmost bar whose hit area holds the point.
    std::optional<int> barAt(QPointF p) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {200, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void hideEvent(QHideEvent*) override;
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    Axis currentAxis() const;
    void showPopover();
    std::vector<WorkDay::Span> spans_;
    std::optional<int> hovered_;
    std::optional<int> fading_;  // the bar that is settling back after the pointer left it
    MotionValue<double> lift_;
    MotionValue<double> settle_;
    QPointer<Floater> popover_;
};

}  // namespace sv
