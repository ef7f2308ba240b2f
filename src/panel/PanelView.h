#pragma once
// The root view of the main window: the dark background and the place glow, then either the
// coach session filling the window or the sidebar beside the main area (the current page in
// a scroller, the floating mode bar, the home-card and consult overlays).
#include "panel/PanelModel.h"
#include "ui/Motion.h"

#include <QPointer>
#include <QWidget>
#include <vector>

#include <QDialog>
class QScrollArea;

namespace sv {

class ModeBar;
class Sidebar;

class PanelView : public QWidget {
    Q_OBJECT
public:
    // The page's inset inside the scroller; the bottom keeps the last content clear of the bar.
    static constexpr int kPageSide = 34;
    static constexpr int kPageTop = 44;
    static constexpr int kPageBottom = 62 + 34 + 18;

    explicit PanelView(PanelModel& model, QWidget* parent = nullptr);
    ~PanelView() override;

    Sidebar* sidebar() const { return sidebar_; }
    ModeBar* modeBar() const { return modeBar_; }
    QWidget* mainArea() const { return main_; }
    QScrollArea* scroller() const { return scroller_; }
    // The page widget shown now (built anew on every change of page).
    QWidget* pageView() const { return page_; }
    QWidget* sessionView() const { return session_; }
    QWidget* homeCardView() const { return homeCard_; }
    QWidget* consultView() const { return consult_; }
    QDialog* watchSetupSheet() const { return sheet_; }
    bool modeBarShown() const;
    // How far a widget that arrives or leaves with a fade has come (1: in place, or no fade
    // on it).
    static double arrival(const QWidget* w);
    // How far the page shown has arrived (its arrival plays on the scroller's view).
    double pageArrival() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void buildPage();
    void sync();
    void layoutMain();
    void syncSheet();
    bool makingSheet_ = false;

    PanelModel& model_;
    Sidebar* sidebar_ = nullptr;
    QWidget* main_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    QWidget* fade_ = nullptr;
    ModeBar* modeBar_ = nullptr;
    QPointer<QWidget> page_;
    QPointer<QWidget> session_;
    CoachSessionLink* sessionFor_ = nullptr;
    QPointer<QWidget> homeCard_;
    std::optional<HomeCard> homeCardFor_;
    QPointer<QWidget> consult_;
    QPointer<QDialog> sheet_;
    std::vector<QMetaObject::Connection> modelLinks_;
    // 1 while the mode bar is in place, 0 while it has slid out below.
    MotionValue<double> barIn_{1.0};
};

}  // namespace sv
