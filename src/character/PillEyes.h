#pragma once
// The character's two eyes: eleven moods, blinking, idle wander and face following. Every
// frame is a function of the time since the mood began, so the view keeps no state.
#include "character/PillLook.h"
#include "system/Clock.h"
#include "ui/FrameTicker.h"

#include <QPainterPath>
#include <QWidget>
#include <optional>

namespace sv {

class PillEyes : public QWidget {
    Q_OBJECT
public:
    enum class Mood {
        looking,
        focus,
        happy,
        curious,
        sleepy,
        love,
        sleep,
        wink,
        surprised,
        dizzy,
        pout
    };
    static constexpr std::array<Mood, 11> kMoods{
        Mood::looking, Mood::focus, Mood::happy,     Mood::curious, Mood::sleepy, Mood::love,
        Mood::sleep,   Mood::wink,  Mood::surprised, Mood::dizzy,   Mood::pout};

    // start: seconds since the Unix epoch (default now); still freezes the eyes at time 0;
    // follow makes them look at the shared gaze target while it is fresh.
    explicit PillEyes(Mood mood, std::optional<double> start = std::nullopt, bool still = false,
                      PillEyeColor color = PillEyeColor::sky, bool follow = false,
                      QWidget* parent = nullptr);

    Mood mood() const { return mood_; }
    double start() const { return start_; }
    bool still() const { return still_; }
    PillEyeColor color() const { return color_; }
    bool follows() const { return follow_; }

    // Draws both eyes centred in a surface of `size` (never enlarged past 70 × 28), t seconds
    // after the mood began. Without a gaze the mood's own gaze is used.
    static void draw(QPainter& p, QSizeF size, double t, Mood mood, PillEyeColor color,
                     std::optional<QPointF> gaze = std::nullopt);
    // The idle-wander gaze at time t.
    static QPointF look(double t);
    // The heart outline filling r.
    static QPainterPath heart(const QRectF& r);
    // How far the eyes are open (1 = fully) t seconds into the mood.
    static double openness(Mood mood, double t);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Mood mood_;
    double start_;
    bool still_;
    PillEyeColor color_;
    bool follow_;
    FrameTicker* tick_;
};

using Mood = PillEyes::Mood;

}  // namespace sv
