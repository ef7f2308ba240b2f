#pragma once
// The one view model of the main window: which page shows, the stretch coach session that
// takes over the window, the two overlays of the main area, the mascot's face-follow and the
// five callbacks through which pages ask the shell for things only it can do.
#include "panel/Links.h"
#include "panel/Pages.h"
#include "system/Clock.h"
#include "system/StoreTypes.h"
#include "ui/Motion.h"

#include <QObject>
#include <QRectF>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace sv {

class LiveFeed;
class Lockdown;
class Monitor;
class PostureLog;

// The steps of the first-run guide, by raw value.
enum class GuideStep { welcome = 0, privacy = 1, posture = 2, setup = 3, learn = 4, done = 5 };

// The home tiles that open into cards.
enum class HomeCard { posture, alerts, stretch, worklife, insights, issues };

// A running stretch coach session as the panel holds it. close() ends it and calls onClose
// (every call calls it again); begin() moves past its introduction as its start button does.
class CoachSessionLink {
public:
    virtual ~CoachSessionLink() = default;
    virtual void close() = 0;
    virtual void begin() {}
    std::function<void()> onClose;
};
using SessionMaker = std::function<std::shared_ptr<CoachSessionLink>()>;

class PanelModel;

// The views of features the panel hosts but does not build: registries that each feature's
// install() adds to. A page or card without a view shows its header only; an overlay without
// one stays empty.
class PanelViews {
public:
    using Make = std::function<QWidget*(QWidget* parent)>;

    // One view per page and per home card; a second registration replaces the first.
    void addPage(panel::Page page, Make make) { pages_[page] = std::move(make); }
    void addHomeCard(HomeCard card, Make make) { cards_[card] = std::move(make); }
    // A section at the end of the settings page, in the order added.
    void addSettingsSection(Make make) { settings_.push_back(std::move(make)); }

    bool hasPage(panel::Page page) const { return pages_.count(page) > 0; }
    QWidget* page(panel::Page page, QWidget* parent) const {
        auto it = pages_.find(page);
        return it == pages_.end() ? nullptr : it->second(parent);
    }
    QWidget* homeCard(HomeCard card, QWidget* parent) const {
        auto it = cards_.find(card);
        return it == cards_.end() ? nullptr : it->second(parent);
    }
    const std::vector<Make>& settingsSections() const { return settings_; }

    // Single overlays, each set by the one feature that owns it.
    std::function<QWidget*(CoachSessionLink&, QWidget* parent)> session;
    Make consult;
    // The study-watch setup sheet; it calls close to ask to be closed.
    std::function<QWidget*(std::function<void()> close, QWidget* parent)> watchSetup;
    // Paints the current place's glow behind everything.
    std::function<void(QPainter&, const QRectF&)> placeGlow;

private:
    std::map<panel::Page, Make> pages_;
    std::map<HomeCard, Make> cards_;
    std::vector<Make> settings_;
};

class PanelModel : public QObject {
    Q_OBJECT
public:
    using Page = panel::Page;

    // The shell link starts on the real power state, capture shield and camera permission;
    // the rest stays unwired until the composition root fills it.
    explicit PanelModel(QObject* parent = nullptr);
    ~PanelModel() override;

    // The posture monitor the panel drives; its changes redraw the panel.
    void attachMonitor(Monitor& monitor);
    // Face-follow drives this feed and moves the character's shared gaze target.
    void attachFeed(LiveFeed& feed);
    // The settings page shows whether this lock is in force.
    void setLock(const Lockdown& lock);

    // The subsystems, wired by the composition root.
    MonitorLink monitor;
    FeedLink feed;
    ShellLink shell;
    WatcherLink watcher;
    FocusLink focus;
    CameraWatchLink watch;
    AccountLink account;
    MascotLink mascot;
    PanelViews views;
    // The recommended stretch routine as a session maker; null when the coach is not wired.
    SessionMaker routine;

    // The five callbacks into the shell; each does nothing until set.
    std::function<void(GuideStep)> openGuide = [](GuideStep) {};
    std::function<void(AlertStyle)> previewAlert = [](AlertStyle) {};
    std::function<void()> breathe = [] {};
    std::function<void()> previewBuddy = [] {};
    std::function<void()> quit = [] {};

    // The posture history every page reads.
    PostureLog& log() const;

    Page page() const { return page_; }
    // `motion`: how the new page fades in (a sidebar row's short ease-out unless told). Another
    // page closes the overlays of the one left.
    void setPage(Page p, Anim motion = Anim::easeOut(0.13));
    Anim pageMotion() const { return pageMotion_; }

    CoachSessionLink* session() const { return session_.get(); }
    // Starts a coach session unless one runs: stops face-follow, holds the monitor as
    // "coach" until the session closes.
    void start(const SessionMaker& make);
    // Closes the running session, if any; its close callback clears it.
    void stopSession();

    bool following() const { return following_; }
    void follow(bool on);

    std::optional<HomeCard> homeCard() const { return homeCard_; }
    bool homeCardOpen() const { return homeCardOpen_; }
    bool homeCardCover() const { return homeCardCover_; }
    std::map<HomeCard, QRectF> homeCardFrames;
    std::map<HomeCard, double> homeCardRadius;
    void openHomeCard(HomeCard card);
    void expandHomeCard();
    void closeHomeCard(std::function<void()> then = nullptr);
    void dismissHomeCard();
    // How the card's host leaves once the card is cleared: a short fade after a close, the
    // overlays' fade when the card is dismissed.
    Anim homeCardExit() const { return homeCardExit_; }

    bool consultOpen() const { return consultOpen_; }
    bool consultExpanded() const { return consultExpanded_; }
    std::optional<QRectF> consultFrame;
    void openConsult();
    void expandConsult();
    void closeConsult(std::function<void()> then = nullptr);

    bool watchSetupOpen() const { return watchSetupOpen_; }
    void requestWatchSetup();
    void setWatchSetupOpen(bool open);

    // A sidebar click: closes both overlays at once and shows the page.
    void navigate(Page p, Anim motion = Anim::easeOut(0.13));

    // Whether the main window is on screen (kept by the window controller).
    bool visible() const { return visible_; }
    void setVisible(bool v);

    // The composition root calls this whenever a wired subsystem changes what the panel
    // shows (the monitor, the watcher, the focus presets, the account, the mascot).
    void notifyLinksChanged() { Q_EMIT changed(); }

    // Seconds the spring that shrinks a card or the consult needs to finish logically.
    static constexpr double kCloseSpring = 0.27;

Q_SIGNALS:
    // Any published field changed.
    void changed();
    void pageChanged(panel::Page page);
    void sessionChanged();

private:
    Anim pageMotion_ = Anim::easeOut(0.13);
    bool appActive() const;
    void checkFollow();
    void endSession(CoachSessionLink* which);
    // Closes both overlays at once, without their closing motions.
    void dropOverlays();

    Page page_ = Page::home;
    std::shared_ptr<CoachSessionLink> session_;
    bool consultOpen_ = false;
    bool consultExpanded_ = false;
    std::optional<HomeCard> homeCard_;
    bool homeCardOpen_ = false;
    bool homeCardCover_ = false;
    Anim homeCardExit_ = Anim::easeOut(0.13);
    bool watchSetupOpen_ = false;
    bool following_ = false;
    bool visible_ = false;
    Timer followTimer_;
};

}  // namespace sv
