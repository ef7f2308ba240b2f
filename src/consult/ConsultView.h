#pragma once
// The consult sheet: a fixed header, a row of progress dots and one page per step of the
// conversation (area, side, feeling, timing, result), and the overlay that grows it out of the
// launcher, dims the page behind it and shrinks it back.
#include "consult/Decor.h"
#include "consult/DoctorChat.h"
#include "consult/Kit.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

class QScrollArea;
class QLineEdit;

namespace sv {
class PanelModel;
namespace sheet {
class KeyboardHold;
}
namespace consult {

class ConsultView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHeaderHeight = 104;

    // A figure look: how an area's tile shows the body.
    struct Look {
        Stage stage;
        Pose pose;
        std::vector<Focus> focus;
        double zoom;
        QPointF anchor;
    };
    static Look look(Consult::Area area);

    ConsultView(PanelModel& model, DoctorChat& chat, const Kit& kit, QWidget* parent = nullptr);

    // The title of the tile whose action is pending; none otherwise.
    const std::optional<QString>& picked() const { return picked_; }
    // A tile tap: marks it and runs its action 0.15 s later; ignored while one is pending.
    void tap(const QString& title, std::function<void()> action);

    QWidget* header() const { return header_; }
    QWidget* progress() const { return progress_; }
    QWidget* page() const { return page_; }
    QString subtitle() const;
    // Moves the progress row and the page down (the header stays).
    void setBodyOffset(double offset);
    // Index of the wide dot, or the number of steps on the result page.
    int current() const;

Q_SIGNALS:
    void pickedChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPage();
    QWidget* question(const QString& title, const QString& hint, QWidget* content, QWidget* parent);
    QWidget* areaGrid(QWidget* parent);
    QWidget* choices(QWidget* parent);
    void sync();
    // Scrolls the chat's newest line into view with the question field under it.
    void showNewest();

    PanelModel& model_;
    DoctorChat& chat_;
    const Kit& kit_;
    std::optional<QString> picked_;
    QWidget* header_ = nullptr;
    QWidget* progress_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    QPointer<QWidget> page_;
    DoctorChat::Step shown_ = DoctorChat::Step::area;
    QWidget* back_ = nullptr;
    QWidget* spacer_ = nullptr;
    // A chat line was added and the user has not scrolled since: the page keeps the newest
    // line in view as it is laid out.
    bool followChat_ = false;
};

// The result page: the headline cause, the causes, the stretches to do now, everyday tips,
// the signs that call for a doctor, the chat where a model answers, and the footer.
class ResultPage : public QWidget {
    Q_OBJECT
public:
    ResultPage(PanelModel& model, DoctorChat& chat, const Kit& kit, QWidget* parent = nullptr);
    // The headline: the second cause when there are two or more, else the only one, else empty.
    static QString headline(const Consult::Answer& answer);
    // "좌우 30초" for a two-sided stretch, "30초" otherwise.
    static QString duration(const StretchCard& s);
    QStringList cardTitles() const { return cards_; }
    QStringList tiles() const { return tiles_; }
    QWidget* chatSection() const { return chatBox_; }
    QLineEdit* field() const { return field_; }
    // The last line of the chat: the newest message or the waiting line; null when empty.
    QWidget* newest() const { return newest_; }

Q_SIGNALS:
    // A message or the waiting line was added after the page was built.
    void chatGrew();

private:
    void start(const QStringList& ids);
    void syncChat();

    PanelModel& model_;
    DoctorChat& chat_;
    const Kit& kit_;
    QStringList cards_;
    QStringList tiles_;
    QWidget* chatBox_ = nullptr;
    QWidget* bubbles_ = nullptr;
    QLineEdit* field_ = nullptr;
    QWidget* newest_ = nullptr;
    size_t shownMessages_ = size_t(-1);
    bool shownThinking_ = false;
};

// The overlay over the main area while the consult is open.
class ConsultHost : public QWidget {
    Q_OBJECT
public:
    ConsultHost(PanelModel& model, DoctorChat& chat, const Kit& kit, QWidget* parent = nullptr);

    // 26 in from the sides, 40 from the top, 24 from the bottom, at least 200 × 200.
    static QRectF fullFrame(const QSizeF& size);
    // The launcher's frame, or the middle 40 % of the full frame without one.
    static QRectF compactFrame(const QSizeF& size, const std::optional<QRectF>& launcher);
    // The sheet's frame now (between compact and full as it grows).
    QRectF currentFrame() const;
    double growth() const { return grow_.value(); }
    double contentOpacity() const { return fade_.value(); }
    ConsultView* sheet() const { return sheet_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void sync();
    void place();
    void applyFade();

    PanelModel& model_;
    QWidget* clip_ = nullptr;
    ConsultView* sheet_ = nullptr;
    sheet::KeyboardHold* hold_ = nullptr;
    MotionValue<double> grow_{0.0};
    MotionValue<double> fade_{0.0};
    bool expanded_ = false;
};

}  // namespace consult
}  // namespace sv
