#pragma once
// The settings page: every option of the system in eight titled cards, ending with the quit
// button. Rows bind straight to the settings store; options that live components follow go
// through the model's links.
#include "panel/PanelModel.h"

#include <QPointer>
#include <QWidget>
#include <map>
#include <vector>

class QComboBox;
#include <QMessageBox>
class QLabel;
class QTimeEdit;
#include <QDialog>

namespace sv {

class PageTitle;
class SettingRow;
class StatusMark;
class Switch;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(PanelModel& model, QWidget* parent = nullptr);

    // The eight card titles in order.
    QStringList cardTitles() const;
    // The rows of a card, top to bottom (hidden ones included).
    std::vector<SettingRow*> rowsOf(const QString& card) const;
    // A row by its fixed title ("account" for the signed-in account row).
    SettingRow* row(const QString& key) const;
    QWidget* quitButton() const { return quit_; }
    PageTitle* header() const { return title_; }
    // The line that says a change could not be saved; hidden until one could not.
    QLabel* saveError() const { return saveError_; }

    bool loginItem() const { return loginItem_; }
    bool loginError() const { return loginError_; }
    bool askLive() const { return askLive_; }
    bool editingMe() const { return editingMe_; }
    QMessageBox* liveAlert() const { return liveAlert_; }

    QComboBox* checkModePicker() const { return checkMode_; }
    QComboBox* sensitivityPicker() const { return sensitivity_; }
    QComboBox* alertStylePicker() const { return alertStyle_; }
    QTimeEdit* endTimePicker() const { return endTime_; }
    Switch* toggle(const QString& key) const;

    // The learned-at line for a baseline (or its absence).
    static QString learnedLine(const std::optional<BaselineFacts>& b);
    // The account row's detail for a provider.
    static QString accountLine(const QString& provider);
    // Every place name, then " · 지금 " and the current one.
    static QString placesLine(const QStringList& names, const QString& current);
    // The note shown while the settings cannot be written: what it means, why and where.
    static QString saveProblemLine(int error, const QString& path, const QString& keptIn,
                                   bool lockRefused);

    // Reads every bound value again (the store or a wired subsystem changed).
    void refresh();

private:
    QWidget* section(const QString& title, const std::vector<SettingRow*>& rows);
    SettingRow* addRow(const QString& key, const char* symbol, const QColor& tint,
                       const QString& title, const QString& detail, QWidget* trailing,
                       bool last = false);
    QWidget* button(const QString& text, std::function<void()> action);
    // Takes the settings an earlier run kept, or leaves the file's.
    void settleEarlier(bool take);
    Switch* toggle(const QString& key, bool on, std::function<void(bool)> flipped);
    void pickCheckMode(int index);
    void flipLoginItem(bool on);
    void pickEndTime();
    void editMe();

    PanelModel& model_;
    PageTitle* title_ = nullptr;
    QLabel* saveError_ = nullptr;
    // The earlier run's settings on offer, until taken or left.
    QWidget* earlier_ = nullptr;
    QWidget* quit_ = nullptr;
    std::vector<std::pair<QString, std::vector<SettingRow*>>> cards_;
    std::map<QString, SettingRow*> rows_;
    std::map<QString, Switch*> toggles_;
    QComboBox* checkMode_ = nullptr;
    QComboBox* sensitivity_ = nullptr;
    QComboBox* alertStyle_ = nullptr;
    QTimeEdit* endTime_ = nullptr;
    StatusMark* lockMark_ = nullptr;
    bool loginItem_ = false;
    bool loginError_ = false;
    bool loginAsked_ = true;  // what the failed switch asked for
    bool askLive_ = false;
    bool editingMe_ = false;
    bool refreshing_ = false;
    QPointer<QMessageBox> liveAlert_;
    QPointer<QDialog> meSheet_;
};

}  // namespace sv
