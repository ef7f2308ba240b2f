#pragma once
// The home page: the date header, the status headline, the mode and friends section, the
// today tiles, the sitting card, the desk and routine row, the insights and issues cards.
#include "home/HomeCards.h"
#include "home/Kit.h"
#include "ui/Motion.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

namespace sv {
class RollingLabel;
}  // namespace sv

namespace sv::home {

// "3월 5일 목요일" in Korean whatever the system language.
QString homeDate(double t, const QTimeZone& zone);

// The headline's disc: a pale halo, the tint and the state's symbol. A new state springs the
// colour over, cross-fades the symbol with a shrink-and-grow, and gives the disc a small spring
// pulse whenever the title changes (also when colour and symbol stay the same).
class HeroDisc : public QWidget {
    Q_OBJECT
public:
    static inline const Anim kSpring = Anim::spring(0.26, 0.8);
    explicit HeroDisc(QWidget* parent = nullptr);
    // The first state shows at once; later ones move.
    void setState(const QColor& tint, const QString& symbol, const QString& title);
    QColor tint() const { return tint_.value(); }
    double scale() const { return scale_.value(); }
    const CrossFade<QString>& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MotionValue<QColor> tint_;
    MotionValue<double> scale_{1.0};
    CrossFade<QString> symbol_;
    QString title_;
    bool shown_ = false;
};

class StatusHero : public Live {
    Q_OBJECT
public:
    explicit StatusHero(const Sources& s, QWidget* parent = nullptr);
    static HeroInput input(const Monitor& m, const WatcherLink& watcher);
};

class TodayTiles : public Live {
    Q_OBJECT
public:
    explicit TodayTiles(const Sources& s, QWidget* parent = nullptr);
};

class IssuesCard : public Live {
    Q_OBJECT
public:
    explicit IssuesCard(PostureLog& log, QWidget* parent = nullptr);
};

// The desk card: the lid angle read once a second while shown. A new whole degree (or the
// sensor coming or going) springs in: the number rolls its digits, the caption cross-fades.
class DeskCard : public Surface {
    Q_OBJECT
public:
    static constexpr Anim kLid = Anim::spring(0.32, 0.85);
    DeskCard(PanelModel& model, LidSensor* lid, QWidget* parent = nullptr);
    std::optional<double> lid() const { return lid_; }
    // Takes one reading as the timer would.
    void take(std::optional<double> angle);
    QString angleText() const;
    QString captionText() const;
    RollingLabel* angle() const { return angle_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void read();
    LidSensor* sensor_;
    std::optional<double> lid_;
    RollingLabel* angle_;
    QLabel* caption_;
    Timer timer_;
};

// A number whose changed digits roll upward when it changes (today's focus minutes).
class RollingNumber : public QWidget {
    Q_OBJECT
public:
    RollingNumber(QFont font, QColor color, QWidget* parent = nullptr);
    // The first text shows at once; later ones roll in.
    void setText(const QString& text);
    const RollingText& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void followWidth();
    QFont font_;
    QColor color_;
    RollingText text_;
    bool shown_ = false;
    QSize laidOut_;  // the size hint the layout last had
};

class HomeTogether : public Live {
    Q_OBJECT
public:
    explicit HomeTogether(const Sources& s, QWidget* parent = nullptr);

private:
    HomeTogether(const Sources& s, std::shared_ptr<QPointer<RollingNumber>> minutes,
                 QWidget* parent);
};

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(const Sources& s, QWidget* parent = nullptr);
    // The surface of each tile and wrapped card.
    HomeCardSurface* surface(HomeCard card) const;

private:
    std::vector<HomeCardSurface*> surfaces_;
};

}  // namespace sv::home
