/*
 * Builds the sheet for one focus preset and keeps the edits in preset_, a copy the constructor
 * takes by value. Chip clicks and switch toggles write straight into that copy. The chips are then
 * set from it again by syncChips(), so their look follows the data, while a switch carries its own
 * checked state and passes it on. Nothing reaches the owner before pressSave() hands the whole
 * copy to the save callback; pressCancel() runs its callback and leaves the copy unused.
 */
#include "focus/PresetEditor.h"

#include "focus/FocusWidgets.h"
#include "panel/Widgets.h"
#include "ui/Controls.h"
#include "ui/FlowLayout.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace sv::focus {

namespace {

// One switch of the sheet. The member pointer names the bool it edits, so one loop can build the
// rows without a branch per field; the two text pairs serve watch mode and the other modes.
struct SwitchRow {
    bool FocusPreset::*field;
    const char* watchTitle;
    const char* laptopTitle;
    const char* watchLine;
    const char* laptopLine;
};
// The order here is the order of the rows on the sheet and of the pairs from switchTexts(). The
// texts are plain UTF-8 bytes, so they have to go through QString::fromUtf8.
const std::array<SwitchRow, 3> kSwitches{{
    {&FocusPreset::posture, "자세도 살피기", "자세 확인",
     "시작할 때 바르게 앉은 3초를 기준으로 고개 숙임·거북목을 짚어요",
     "정해 둔 간격마다 자세를 살펴요"},
    {&FocusPreset::stretch, "스트레칭 알려 주기", "스트레칭 알려 주기",
     "오래 앉아 있으면 포미로가 말풍선으로 권해요", "오래 앉아 있으면 포미로가 말풍선으로 권해요"},
    {&FocusPreset::share, "친구에게 내 상태 보이기", "친구에게 내 상태 보이기",
     "모임 방에 지금 상태와 오늘 숫자가 보여요", "모임 방에 지금 상태와 오늘 숫자가 보여요"},
}};

// The icon tile and the title of a sheet about one preset.
class Header : public QWidget {
public:
    // The preset is copied because paintEvent() needs its colour and symbol long after the
    // constructor has returned.
    Header(const FocusPreset& p, const QString& title, QWidget* parent) : QWidget(parent), preset_(p) {
        auto* row = new QHBoxLayout(this);
        // The tile is painted, not laid out, so the left margin keeps its place free: 44 for the
        // tile and 12 for the gap, 56 in all.
        row->setContentsMargins(44 + 12, 0, 0, 0);
        auto* column = new QVBoxLayout();
        column->setSpacing(2);
        column->addWidget(plainLabel(title, Theme::system(20, QFont::Bold), Qt::white, this));
        column->addWidget(
            plainLabel(mode::detail(p.mode), Theme::system(12), Ink::sub(), this, true));
        row->addLayout(column, 1);
        setMinimumHeight(44);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Centres the tile vertically: a header 60 high puts its top at 8. The minimum height of
        // 44 keeps that offset from going negative.
        paintIconTile(p, QRectF(0, (height() - 44) / 2.0, 44, 44), 12, preset_.color(),
                      preset_.symbol, 18, true);
    }

private:
    FocusPreset preset_;
};
}  // namespace

// A goal of 0 stands for no goal and gets a word of its own; 25 becomes "25분".
QString PresetEditor::goalLabel(int minutes) {
    return minutes == 0 ? u"없음"_s : QString::number(minutes) + u"분"_s;
}

PresetEditor::PresetEditor(FocusPreset preset, std::function<void(const FocusPreset&)> save,
                           std::function<void()> cancel, QWidget* parent)
    : QWidget(parent),
      preset_(std::move(preset)),
      save_(std::move(save)),
      cancel_(std::move(cancel)) {
    setFixedWidth(560);
    QPalette pal = palette();
    // Child widgets inherit this palette, so text that sets no colour of its own stays readable on
    // the dark background.
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    const QColor tint = preset_.color();
    const bool watch = preset_.mode == UseMode::watch;

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(26, 26, 26, 26);
    v->setSpacing(18);
    // The heading also names the sheet's window.
    setWindowTitle(preset_.name + u" 설정"_s);
    v->addWidget(new Header(preset_, windowTitle(), this));

    // In the other modes this section is skipped: habitChips_ stays empty, the habit loop in
    // syncChips() does nothing, and the preset's habits are saved as they came.
    if (watch) {
        v->addWidget(new BatteryNotice(
            u"나의 집중코치는 켜 둔 동안 카메라와 사람 인식을 계속 돌려서 배터리를 평소보다 많이 써요."_s,
            this));
        auto* picker = new QVBoxLayout();
        picker->setSpacing(8);
        picker->addWidget(
            plainLabel(u"고치고 싶은 습관"_s, Theme::system(12, QFont::Bold), Ink::sub(), this));
        auto* holder = new QWidget(this);
        auto* flow = new FlowLayout(holder, 6);
        Capsule::Look look;
        look.fitted = true;
        look.font = Theme::system(12, QFont::DemiBold);
        look.height = 30;
        look.padding = 11;
        look.onFill = tint;
        look.fill = colorHex(0xFFFFFF, 0.07);
        look.foreground = Ink::sub();
        for (WatchHabit h : kPickable) {
            auto* chip = new Capsule(habit::title(h), habit::symbol(h), look, holder);
            // A click adds a missing habit at the end or removes a present one, so the list is in
            // click order, not in the order of the chips. The habit is captured by value because
            // the loop variable is gone by the time of the click.
            connect(chip, &QAbstractButton::clicked, this, [this, h] {
                auto& list = preset_.habits;
                if (std::find(list.begin(), list.end(), h) != list.end())
                    std::erase(list, h);
                else
                    list.push_back(h);
                syncChips(Anim::spring(0.17, 1.0));
            });
            flow->addWidget(chip);
            // Must follow the order of kPickable: syncChips() finds the habit of a chip by its
            // index alone.
            habitChips_.push_back(chip);
        }
        picker->addWidget(holder);
        v->addLayout(picker);
    }

    auto* switches = new QVBoxLayout();
    switches->setSpacing(10);
    for (const SwitchRow& s : kSwitches) {
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        texts->addWidget(plainLabel(QString::fromUtf8(watch ? s.watchTitle : s.laptopTitle),
                                    Theme::system(13.5, QFont::DemiBold), Qt::white, this));
        texts->addWidget(plainLabel(QString::fromUtf8(watch ? s.watchLine : s.laptopLine),
                                    Theme::system(11.5), Ink::sub(), this, true));
        row->addLayout(texts, 1);
        auto* toggle = new Switch(tint, this, true);
        toggle->setAccessibleName(QString::fromUtf8(watch ? s.watchTitle : s.laptopTitle));
        // Set before the connection below, so the starting state does not come back as an edit.
        toggle->setChecked(preset_.*(s.field));
        // Copies the member pointer, so the lambda keeps that alone and not the whole row of
        // texts.
        auto field = s.field;
        connect(toggle, &QAbstractButton::toggled, this,
                [this, field](bool on) { preset_.*field = on; });
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        switches->addLayout(row);
    }
    v->addLayout(switches);

    auto* goal = new QVBoxLayout();
    goal->setSpacing(8);
    goal->addWidget(plainLabel(u"집중 목표"_s, Theme::system(12, QFont::Bold), Ink::sub(), this));
    auto* chips = new QHBoxLayout();
    chips->setSpacing(6);
    Capsule::Look goalLook;
    goalLook.fitted = true;
    goalLook.font = Theme::system(12.5, QFont::DemiBold);
    goalLook.height = 30;
    goalLook.width = 64;
    goalLook.onFill = tint;
    goalLook.fill = colorHex(0xFFFFFF, 0.07);
    goalLook.foreground = Ink::sub();
    for (int minutes : goals) {
        auto* chip = new Capsule(goalLabel(minutes), QString(), goalLook, this);
        // Goals exclude each other: the click overwrites the one value, and syncChips() turns on
        // the chip that matches and turns off the others.
        connect(chip, &QAbstractButton::clicked, this, [this, minutes] {
            preset_.goal = minutes;
            syncChips();
        });
        chips->addWidget(chip);
        goalChips_.push_back(chip);
    }
    chips->addStretch(1);
    goal->addLayout(chips);
    v->addLayout(goal);

    auto* footer = new QHBoxLayout();
    footer->addStretch(1);
    auto* cancelButton = new QPushButton(u"취소"_s, this);
    cancelButton->setFlat(true);
    cancelButton->setFont(Theme::system(13, QFont::DemiBold));
    cancelButton->setCursor(Qt::PointingHandCursor);
    cancelButton->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 0 12px; }")
            .arg(Ink::sub().name(QColor::HexArgb)));
    connect(cancelButton, &QPushButton::clicked, this, [this] { pressCancel(); });
    footer->addWidget(cancelButton);
    PillButtonStyle style;
    style.tint = tint;
    style.height = 38;
    auto* saveButton = new PillButton(u"저장"_s, style, this);
    saveButton->setFixedSize(120, 38);
    connect(saveButton, &QAbstractButton::clicked, this, [this] { pressSave(); });
    footer->addWidget(saveButton);
    v->addLayout(footer);
    // Runs once every chip exists. The default argument means no motion, so the sheet opens with
    // the chips already in their state.
    syncChips();
}

// Sets the chips from preset_. The animation applies to the habit chips.
void PresetEditor::syncChips(Anim anim) {
    for (size_t i = 0; i < habitChips_.size(); ++i) {
        const WatchHabit h = kPickable[i];
        habitChips_[i]->setOn(
            std::find(preset_.habits.begin(), preset_.habits.end(), h) != preset_.habits.end(),
            anim);
    }
    // A goal changes without motion.
    for (size_t i = 0; i < goalChips_.size(); ++i) goalChips_[i]->setOn(preset_.goal == goals[i]);
}

// Reads the table, not the labels on screen, so its choice by mode has to stay the same as the
// constructor's.
std::vector<std::pair<QString, QString>> PresetEditor::switchTexts() const {
    const bool watch = preset_.mode == UseMode::watch;
    std::vector<std::pair<QString, QString>> out;
    for (const SwitchRow& s : kSwitches)
        out.emplace_back(QString::fromUtf8(watch ? s.watchTitle : s.laptopTitle),
                         QString::fromUtf8(watch ? s.watchLine : s.laptopLine));
    return out;
}

// An empty callback is allowed and skipped, since calling an empty std::function throws.
void PresetEditor::pressSave() {
    if (save_) save_(preset_);
}

void PresetEditor::pressCancel() {
    if (cancel_) cancel_();
}

void PresetEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Ink::background());
}

}  // namespace sv::focus
