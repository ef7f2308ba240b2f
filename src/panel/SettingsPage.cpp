/*
 * Builds the settings page once, as titled cards of rows, and keeps it in step with the stored
 * state. The constructor registers rows and switches under string keys; user input goes to Store,
 * to the model or to the system's login entry. Changes reported by the defaults or the panel model
 * lead to refresh(), which reads the current values back into the widgets. While it does so,
 * refreshing_ stops the switches and the time field from writing those values out again. The keys
 * used in refresh() must match the ones registered during construction, because it uses the
 * looked-up rows and switches without a null check.
 */
#include "panel/SettingsPage.h"

#include "panel/PageTitle.h"
#include "panel/SettingRow.h"
#include "panel/Widgets.h"
#include "posture/Issues.h"
#include "system/Clock.h"
#include "system/Fmt.h"
#include "system/Lockdown.h"
#include "system/LoginItem.h"
#include "system/Store.h"
#include "ui/Controls.h"
#include "ui/Ink.h"
#include "ui/Opacity.h"
#include "ui/Popups.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"
#include "ui/Tray.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

// The position in this list is cast to CheckMode and back, so the order has to follow the enum's
// values.
const QStringList kCheckModeTitles = {u"가볍게"_s, u"실시간"_s};
// The picker's index is cast straight to Sensitivity, so this order must match the enum's values,
// with relaxed as the highest index accepted.
QStringList sensitivityTitles() {
    QStringList out;
    for (Sensitivity s : {Sensitivity::strict, Sensitivity::normal, Sensitivity::relaxed})
        out << title(s);
    return out;
}
// Index 0 or 1 is cast to AlertStyle; reordering the titles would store a different style from the
// one picked.
const QStringList kAlertStyleTitles = {u"빨간 테두리 깜빡임"_s, u"화면 흐리게"_s};

// Made on first use and then shared. It keeps the learning time and the end-of-day field in Korean
// form whatever the system locale is.
const QLocale& korean() {
    static const QLocale l(QLocale::Korean, QLocale::SouthKorea);
    return l;
}

class Card : public CardSurface {
public:
    explicit Card(QWidget* parent = nullptr) : CardSurface(18, parent) {}
};

// The quit button: red text across the full width of a card.
class QuitButton : public QAbstractButton {
public:
    explicit QuitButton(QWidget* parent) : QAbstractButton(parent) {
        setText(u"솔벨리막 종료"_s);
        setFixedHeight(48);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {300, 48}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The pressed state shows only through this lighter fill, since the button paints itself
        // completely.
        p.setBrush(isDown() ? colorHex(0xFFFFFF, 0.10) : Ink::card());
        p.drawRoundedRect(QRectF(rect()), 18, 18);
        p.setPen(Theme::red());
        p.setFont(Theme::system(14, QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

// Without a baseline there is no time to format. A baseline learned without shoulders gets an
// added note that only the face is recognised.
QString SettingsPage::learnedLine(const std::optional<BaselineFacts>& b) {
    if (!b) return u"아직 학습하지 않았어요"_s;
    const QString when =
        korean().toString(clock().local(b->learnedAt), QStringLiteral("M월 d일 AP h:mm"));
    return when + u"에 학습했어요"_s + (b->hasShoulders ? QString() : u" · 얼굴만 인식"_s);
}

// Only the exact string "apple" selects the first label; any other provider value gets the second.
QString SettingsPage::accountLine(const QString& provider) {
    return (provider == QLatin1String("apple") ? u"애플"_s : u"구글"_s) +
           u" 계정으로 로그인했어요. 친구에게는 이름·캐릭터·상태 숫자만 보여요"_s;
}

// Builds the warning in two steps: first the reason for the failure, then a message chosen by the
// error and by whether a copy of this run's state exists. An empty keptIn means there is no such
// copy, and the text then warns that the changes go when the application ends.
QString SettingsPage::saveProblemLine(int error, const QString& path, const QString& keptIn,
                                      bool lockRefused) {
    // The lock's own refusal is tested before the error code, so it is explained as a refusal and
    // not as an ordinary permission problem. The messages for an unreadable or externally changed
    // file do not use this reason.
    QString why;
    if (lockRefused)
        why =
            u"개인정보 잠금은 로그인할 때 읽히는 자리(홈 폴더의 숨김 파일, 자동 실행 폴더)에 쓰지 않아요"_s;
    else if (error == EACCES || error == EPERM)
        why = u"그 자리에 쓸 권한이 없어요"_s;
    else if (error == EROFS)
        why = u"읽기 전용으로 연결된 자리예요"_s;
    else if (error == ENOSPC || error == EDQUOT)
        why = u"디스크에 빈 자리가 없어요"_s;
    else if (error == EFBIG)
        why = u"파일이 읽을 수 있는 크기를 넘게 돼요"_s;
    else if (error == ENOENT || error == ENOTDIR)
        why = u"그 폴더가 없어요"_s;
    else if (error == EEXIST)
        why = u"파일 자리에 다른 것이 있어 그대로 두었어요"_s;
    else
        why = u"파일을 쓰지 못했어요"_s;
    // A long path keeps its two ends.
    const auto shown = [](const QString& path) {
        // A 100-character path becomes 38 + 1 + 38 = 77 characters, so both the start of the
        // folder and the file name's end stay readable. Paths of up to 80 are shown whole.
        return path.size() > 80 ? path.left(38) + u"…"_s + path.right(38) : path;
    };
    // Nothing is lost while the run's state waits in the settings folder (`keptIn`), and the
    // file is left as it was put there.
    const QString kept = u"이번 실행의 설정과 기록은 따로 두었다가 다음에 시작할 때 합쳐요"_s;
    // The order of these tests matters: an unreadable or externally changed file has its own
    // wording, and would otherwise be caught by the general message for a kept copy further down.
    // An unreadable file with no kept copy drops through to the last message.
    if (error == EBADMSG && !keptIn.isEmpty())
        return u"설정 파일을 읽지 못해(병합 충돌 표시나 깨진 내용) 그 파일에 덮어쓰지 않았어요. "_s +
               kept + u"\n"_s + shown(keptIn);
    if (error == ESTALE && !keptIn.isEmpty())
        return u"설정 파일이 앱 밖에서 바뀌어 그 파일에 덮어쓰지 않았어요. "_s + kept + u"\n"_s +
               shown(keptIn);
    // Reached only when there is no kept copy, so the path shown is the settings file's own.
    if (error == ESTALE)
        return u"설정 파일이 앱 밖에서 바뀌어 그 파일에 덮어쓰지 않았어요. 따로 둘 자리도 없어 "_s
               u"앱을 끝내면 이번에 바꾼 설정과 기록이 사라져요\n"_s +
               shown(path);
    if (!keptIn.isEmpty())
        return u"설정 파일에 저장하지 못했어요. "_s + kept + u"\n"_s + why + u" · "_s +
               shown(keptIn);
    return u"바꾼 설정을 저장하지 못했어요. 앱을 끝내면 이전 설정으로 돌아가요\n"_s + why +
           u" · "_s + shown(path);
}

QString SettingsPage::placesLine(const QStringList& names, const QString& current) {
    // With places A and B and the user at B, the line reads A · B · 지금 B.
    return names.join(u" · "_s) + u" · 지금 "_s + current;
}

// Creates the widgets section by section in display order. Rows whose text depends on state are
// made with an empty detail, and the refresh() at the end fills them in.
SettingsPage::SettingsPage(PanelModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_StyledBackground, false);
    // Read once and kept in a field that refresh() displays. A change made outside the application
    // shows up when the page is next built or after the switch is flipped.
    loginItem_ = LoginItem(model_.shell.autostartFolder).enabled();

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(30);

    title_ = new PageTitle(u"설정"_s, std::nullopt, this);
    page->addWidget(title_);

    // Shown while changes cannot be written to the settings file, until a write succeeds.
    saveError_ = new QLabel(this);
    // Plain text, because the message contains a file path whose characters must not be read as
    // markup.
    saveError_->setTextFormat(Qt::PlainText);
    saveError_->setWordWrap(true);
    saveError_->setFont(Theme::system(13, QFont::DemiBold));
    {
        QPalette pal = saveError_->palette();
        pal.setColor(QPalette::WindowText, Theme::orange());
        saveError_->setPalette(pal);
    }
    const auto showSaveProblem = [this] {
        // Nothing here looks at the file system: the settings folder may not answer.
        const Defaults& d = Store::defaults();
        // The refusal counts only if it concerns the file now being written; the test for an empty
        // value keeps two empty paths from passing as a match.
        const QString refused = Lockdown::settingsFileRefused;
        saveError_->setText(saveProblemLine(d.writeError(), d.writtenPath(), d.sessionCopy(),
                                            !refused.isEmpty() && d.writtenPath() == refused));
        // The text is set even when nothing is failing; visibility alone decides whether the user
        // sees it.
        saveError_->setVisible(d.writeFailing());
    };
    // Run once by hand, because a failure that began before this page existed sends no new signal.
    showSaveProblem();
    page->addWidget(saveError_);
    connect(&Store::defaults(), &Defaults::writeFailingChanged, saveError_, showSaveProblem);

    // Settings an earlier run could not write to the file and that differ from the file's: the
    // file's stand until the user takes them.
    if (const int offered = int(Store::defaults().earlierRuns().offered.size()); offered > 0) {
        // Two rows settle the same offer in opposite ways, and both buttons end in
        // settleEarlier(), which hides this card.
        std::vector<SettingRow*> rows;
        rows.push_back(addRow(
            u"earlierTake"_s, "arrow.triangle.2.circlepath", Theme::blue(),
            u"그때 설정 가져오기"_s,
            QStringLiteral("설정 파일에 쓰지 못했던 지난 실행의 설정 %1개가 지금과 달라요. 지금은 "
                           "설정 파일의 값을 써요")
                .arg(offered),
            button(u"가져오기"_s, [this] { settleEarlier(true); })));
        rows.push_back(addRow(u"earlierLeave"_s, "checkmark", Theme::gray(),
                              u"지금 설정 그대로 두기"_s,
                              u"지난 실행의 설정은 버리고 설정 파일의 값을 그대로 써요"_s,
                              button(u"그대로"_s, [this] { settleEarlier(false); }), true));
        earlier_ = section(u"지난 실행의 설정"_s, rows);
        page->addWidget(earlier_);
    }

    // Its buttons switch pages with the standard motion played 1.56 times as fast.
    const auto goTo = [this](PanelModel::Page p) {
        // The returned action holds its own copy of the target page, since it runs long after the
        // constructor has returned.
        return [this, p] { model_.navigate(p, Anim::standard(1.56)); };
    };

    // 계정과 친구
    {
        std::vector<SettingRow*> rows;
        // Title and detail stay empty here: refresh() fills them from the signed-in user, or hides
        // the row when there is none. The key is therefore a fixed word and not the title.
        rows.push_back(addRow("account", "person.crop.circle.fill", Theme::blue(), QString(),
                              QString(),
                              button(u"로그아웃"_s, [this] { model_.account.signOut(); })));
        rows.push_back(addRow(u"내 캐릭터"_s, "theatermasks.fill", Theme::pink(), u"내 캐릭터"_s,
                              u"모임 방 책상에 앉는 내 모습을 꾸며요"_s,
                              button(u"꾸미기"_s, [this] { editMe(); })));
        rows.push_back(addRow(
            u"친구에게 내 상태 보이기"_s, "eye.fill", Theme::green(), u"친구에게 내 상태 보이기"_s,
            u"끄면 모임 방에서 늘 자리 비움으로 보여요. 모드마다 따로 끌 수도 있어요"_s,
            toggle(u"shareStatus"_s, Store::shareStatus(), [this](bool on) {
                // Stored before republishing, so a republish that reads the setting finds the new
                // value. The place switch below keeps the same order.
                Store::setShareStatus(on);
                model_.account.republish();
            })));
        rows.push_back(addRow(
            u"장소 이름 보이기"_s, "mappin.and.ellipse", Theme::orange(), u"장소 이름 보이기"_s,
            u"집·독서실 같은 이름만 보여요. 위치 좌표는 이 컴퓨터 밖으로 나가지 않아요"_s,
            toggle(u"sharePlace"_s, Store::sharePlace(), [this](bool on) {
                Store::setSharePlace(on);
                model_.account.republish();
            })));
        // The last row of a card passes true, which drops its divider. Its detail depends on the
        // account's places, so refresh() supplies it.
        rows.push_back(addRow(u"내 장소"_s, "house.fill", Theme::coral(), u"내 장소"_s, QString(),
                              button(u"관리"_s, goTo(PanelModel::Page::desk)), true));
        page->addWidget(section(u"계정과 친구"_s, rows));
    }

    // 자세 확인
    {
        std::vector<SettingRow*> rows;
        // This switch reads and sets the monitor and not Store directly. refresh() also disables
        // it while no baseline has been learned.
        rows.push_back(addRow(u"자세 확인"_s, "figure.stand", Theme::green(), u"자세 확인"_s,
                              QString(),
                              toggle(u"enabled"_s, model_.monitor.enabled(),
                                     [this](bool on) { model_.monitor.setEnabled(on); })));
        checkMode_ = makePicker(kCheckModeTitles, this);
        // activated fires for the user's choice and not for setCurrentIndex(), so refresh() can
        // move the pickers without a guard. The switches report both, which is why they need
        // refreshing_.
        connect(checkMode_, &QComboBox::activated, this, [this](int i) { pickCheckMode(i); });
        rows.push_back(
            addRow(u"확인 방식"_s, "timer", Theme::green(), u"확인 방식"_s, QString(), checkMode_));
        rows.push_back(addRow(u"배터리일 때 멈추기"_s, "battery.25", Theme::orange(),
                              u"배터리일 때 멈추기"_s,
                              u"전원을 뽑으면 자세 확인을 쉬어요. 다시 꽂으면 이어서 봐요"_s,
                              toggle(u"pauseOnBattery"_s, Store::pauseOnBattery(),
                                     [this](bool on) { Store::setPauseOnBattery(on); })));
        sensitivity_ = makePicker(sensitivityTitles(), this);
        connect(sensitivity_, &QComboBox::activated, this, [this](int i) {
            // A combo box uses -1 for no selection; the range check keeps that and any index past
            // the last level from being cast to the enum.
            if (i >= 0 && i <= static_cast<int>(Sensitivity::relaxed))
                Store::setSensitivity(static_cast<Sensitivity>(i));
        });
        rows.push_back(addRow(u"민감도"_s, "dial.medium.fill", Theme::blue(), u"민감도"_s,
                              u"예민할수록 작은 흐트러짐에도 알려요"_s, sensitivity_));
        alertStyle_ = makePicker(kAlertStyleTitles, this);
        connect(alertStyle_, &QComboBox::activated, this, [](int i) {
            // Only the two styles listed in kAlertStyleTitles are stored; -1 for no selection is
            // ignored.
            if (i == 0 || i == 1) Store::setAlertStyle(static_cast<AlertStyle>(i));
        });
        rows.push_back(addRow(u"알림 방식"_s, "rectangle.dashed", Theme::red(), u"알림 방식"_s,
                              u"흐리게는 자세가 좋아지는 만큼 천천히 걷혀요"_s, alertStyle_));
        // The style is read when the button is clicked, so the preview follows a choice just made
        // in the picker above.
        rows.push_back(addRow(u"알림 미리 보기"_s, "play.rectangle.fill", Theme::red(),
                              u"알림 미리 보기"_s, u"지금 고른 방식을 잠깐 보여 드려요"_s,
                              button(u"보기"_s,
                                     [this] {
                                         // A damaged stored style previews the border.
                                         model_.previewAlert(Store::alertStyle());
                                     }),
                              true));
        page->addWidget(section(u"자세 확인"_s, rows));
    }

    // 포미로
    page->addWidget(section(
        u"포미로"_s,
        {addRow(u"포미로 꾸미기와 행동"_s, "face.smiling", Theme::green(),
                u"포미로 꾸미기와 행동"_s, u"귀·꾸미기·색과 나오는 때는 포미로 메뉴에서 바꿔요"_s,
                button(u"열기"_s, goTo(PanelModel::Page::pomiro)), true)}));

    // 건강한 워킹라이프
    {
        std::vector<SettingRow*> rows;
        rows.push_back(addRow(u"50분마다 일어나기"_s, "figure.walk", Theme::coral(),
                              u"50분마다 일어나기"_s,
                              u"이어서 50분 앉아 있으면 물 한 잔·스트레칭을 권해요"_s,
                              toggle(u"sittingNudge"_s, Store::sittingNudge(),
                                     [](bool on) { Store::setSittingNudge(on); })));
        // A row takes a single trailing widget, so the time field and its switch share this
        // wrapper. SettingRow still finds both inside it and gives them the row's title as their
        // accessible name.
        auto* wrap = new QWidget(this);
        auto* h = new QHBoxLayout(wrap);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        endTime_ = new QTimeEdit(wrap);
        endTime_->setLocale(korean());
        endTime_->setDisplayFormat(QStringLiteral("AP h:mm"));
        endTime_->setButtonSymbols(QAbstractSpinBox::NoButtons);
        endTime_->setFont(Theme::system(13, QFont::Medium));
        endTime_->setStyleSheet(QStringLiteral(
            "QTimeEdit { color: white; background: rgba(255,255,255,0.10); border: none;"
            " border-radius: 6px; padding: 3px 8px; }"));
        // timeChanged also fires when refresh() sets the time; pickEndTime() checks refreshing_ to
        // tell that from an edit by the user.
        connect(endTime_, &QTimeEdit::timeChanged, this, [this] { pickEndTime(); });
        h->addWidget(endTime_, 0, Qt::AlignVCenter);
        h->addWidget(toggle(u"wrapUp"_s, Store::wrapUp(), [](bool on) { Store::setWrapUp(on); }), 0,
                     Qt::AlignVCenter);
        // Has to come after both controls are added and styled, because the hint is computed from
        // them. The fixed size gives the row a steady width to subtract from its text.
        wrap->setFixedSize(wrap->sizeHint());
        rows.push_back(addRow(u"하루 마무리 알림"_s, "moon.stars.fill", Theme::blue(),
                              u"하루 마무리 알림"_s,
                              u"정한 시각에 오늘 앉은 시간과 바른 자세 비율을 알려요"_s, wrap));
        rows.push_back(addRow(u"1분 호흡"_s, "wind", Theme::green(), u"1분 호흡"_s,
                              u"알약이 커졌다 작아지는 대로 숨을 쉬어요"_s,
                              button(u"시작"_s, [this] { model_.breathe(); }), true));
        page->addWidget(section(u"건강한 워킹라이프"_s, rows));
    }

    // 학습과 자리
    {
        std::vector<SettingRow*> rows;
        // The detail is left empty for refresh(), which puts in the time of learning or a line
        // saying that nothing has been learned yet.
        rows.push_back(addRow(u"바른 자세 다시 알려 주기"_s, "person.crop.circle.badge.checkmark",
                              Theme::blue(), u"바른 자세 다시 알려 주기"_s, QString(),
                              button(u"학습"_s, [this] { model_.openGuide(GuideStep::learn); })));
        rows.push_back(addRow(u"카메라로 자리 맞추기"_s, "laptopcomputer", Theme::blue(),
                              u"카메라로 자리 맞추기"_s, u"화면 각도·거리를 카메라로 재서 맞춰요"_s,
                              button(u"열기"_s, [this] { model_.openGuide(GuideStep::setup); })));
        rows.push_back(addRow(u"내 자리"_s, "table.furniture.fill", colorHex(0x14A3A8),
                              u"내 자리"_s, u"의자·책상·화면 높이를 그림으로 맞춰 봐요"_s,
                              button(u"열기"_s, goTo(PanelModel::Page::desk)), true));
        page->addWidget(section(u"학습과 자리"_s, rows));
    }

    // 카메라 감시
    page->addWidget(
        section(u"카메라 감시"_s,
                {addRow(u"다른 앱이 카메라를 켜면 알림"_s, "video.badge.checkmark", Theme::orange(),
                        u"다른 앱이 카메라를 켜면 알림"_s, QString(),
                        toggle(u"notifyCamera"_s, model_.watch.notify(),
                               [this](bool on) { model_.watch.setNotify(on); })),
                 addRow(u"카메라 사용 기록"_s, "list.bullet.rectangle", Theme::orange(),
                        u"카메라 사용 기록"_s, u"켜진 시각과 앱, 권한 요청을 모두 남겨요"_s,
                        button(u"보기"_s, goTo(PanelModel::Page::camera)), true)}));

    // 일반
    page->addWidget(
        section(u"일반"_s,
                {addRow(u"로그인할 때 자동 실행"_s, "power", Theme::gray(),
                        u"로그인할 때 자동 실행"_s, QString(),
                        toggle(u"loginItem"_s, loginItem_, [this](bool on) { flipLoginItem(on); })),
                 addRow(u"배터리 아끼기"_s, "battery.75", Theme::green(), u"배터리 아끼기"_s,
                        u"배터리가 적거나 저전력 모드일 때는 더 드물게 살펴 배터리를 아껴요"_s,
                        new StatusMark(true, this), true)}));

    // 보안
    lockMark_ = new StatusMark(model_.shell.sandboxed(), this);
    // refresh() comes back to the first and third rows to show the real state of the lock and the
    // capture shield; the middle row's text and mark are set here for good.
    page->addWidget(section(
        u"보안"_s, {addRow(u"사진·영상 저장 차단"_s, "externaldrive.badge.xmark", Theme::green(),
                           u"사진·영상 저장 차단"_s, QString(), lockMark_),
                    addRow(u"보내는 것은 숫자뿐"_s, "arrow.up.arrow.down", Theme::green(),
                           u"보내는 것은 숫자뿐"_s,
                           u"로그인하면 자리 상태·바른 자세 비율·집중 시간만 친구 서버로 보내요. "
                           "사진·영상·위치는 보내지 않아요"_s,
                           new StatusMark(true, this)),
                    addRow(u"화면 녹화에서 카메라 가리기"_s, "rectangle.dashed.badge.record",
                           Theme::green(), u"화면 녹화에서 카메라 가리기"_s,
                           u"카메라 화면이 보이는 창은 화면 녹화·캡처에 찍히지 않아요"_s,
                           toggle(u"hideCameraFromCapture"_s, Store::hideCameraFromCapture(),
                                  [this](bool on) {
                                      // Stored first: the shield reads the new value.
                                      Store::setHideCameraFromCapture(on);
                                      model_.shell.applyCaptureShield();
                                  }),
                           true)}));

    // Sections that features add.
    for (const PanelViews::Make& make : model_.views.settingsSections())
        if (QWidget* extra = make(this)) page->addWidget(extra);

    // Added after the feature sections so that it stays below them; the stretch that follows takes
    // up spare height and keeps the cards from spreading apart.
    auto* quit = new QuitButton(this);
    connect(quit, &QAbstractButton::clicked, this, [this] { model_.quit(); });
    quit_ = quit;
    page->addWidget(quit);
    page->addStretch(1);

    // Both sources run the same full refresh, so a handler that changes a setting need not know
    // which rows show it. The direct call must stay after the last row is built, since refresh()
    // looks rows up by key.
    connect(&Store::defaults(), &Defaults::changed, this, [this] { refresh(); });
    connect(&model_, &PanelModel::changed, this, [this] { refresh(); });
    refresh();
}

SettingRow* SettingsPage::addRow(const QString& key, const char* symbol, const QColor& tint,
                                 const QString& title, const QString& detail, QWidget* trailing,
                                 bool last) {
    auto* r =
        new SettingRow(QString::fromLatin1(symbol), tint, title, detail, last, trailing, this);
    // The key is separate from the visible title, which may change later. A key used twice would
    // leave only the later row reachable through row().
    rows_[key] = r;
    return r;
}

// Makes the small heading with a card of rows under it. Adding a row to the card's layout moves it
// from the page to the card, so the card owns it from then on.
QWidget* SettingsPage::section(const QString& title, const std::vector<SettingRow*>& rows) {
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto* label = new QLabel(title, box);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::system(13, QFont::DemiBold));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Ink::sub());
    label->setPalette(pal);
    label->setContentsMargins(4, 0, 0, 0);
    v->addWidget(label);
    auto* card = new Card(box);
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);
    for (SettingRow* r : rows) cv->addWidget(r);
    v->addWidget(card);
    // Remembers the title with its rows in build order; cardTitles() and rowsOf() answer from this
    // list and not from the widget tree.
    cards_.emplace_back(title, rows);
    return box;
}

void SettingsPage::settleEarlier(bool take) {
    if (take)
        Store::defaults().takeOffered();
    else
        Store::defaults().leaveOffered();
    // Hidden and not deleted: the click being handled came from a button inside this section, and
    // rows_ still points at its rows. The pointer is null when nothing was offered.
    if (earlier_) earlier_->hide();
    // Taking the offer can change many settings at once, so the whole page is read again.
    refresh();
}

QWidget* SettingsPage::button(const QString& text, std::function<void()> action) {
    PillButtonStyle style;
    style.tint = colorHex(0xFFFFFF, 0.12);
    style.foreground = Qt::white;
    style.height = 30;
    auto* b = new PillButton(text, style, this);
    b->setLabelFont(Theme::system(13, QFont::DemiBold));
    // One width for every button made here, so they line up down the page whatever their label.
    b->setFixedWidth(76);
    connect(b, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    return b;
}

// Creates a switch and registers it under its key. The callback hears about flips by the user, but
// not about changes made while refresh() is running.
Switch* SettingsPage::toggle(const QString& key, bool on, std::function<void(bool)> flipped) {
    auto* s = new Switch(Theme::green(), this);
    // Set before the signal is connected, so the starting value does not count as a flip.
    s->setChecked(on);
    connect(s, &QAbstractButton::toggled, this, [this, flipped = std::move(flipped)](bool v) {
        if (!refreshing_) flipped(v);
    });
    toggles_[key] = s;
    return s;
}

// Gives null for a key that was never registered.
Switch* SettingsPage::toggle(const QString& key) const {
    const auto it = toggles_.find(key);
    return it == toggles_.end() ? nullptr : it->second;
}

QStringList SettingsPage::cardTitles() const {
    QStringList out;
    for (const auto& c : cards_) out << c.first;
    return out;
}

// An unknown title gives an empty list; if two cards shared a title, the first one built would
// answer.
std::vector<SettingRow*> SettingsPage::rowsOf(const QString& card) const {
    for (const auto& c : cards_)
        if (c.first == card) return c.second;
    return {};
}

SettingRow* SettingsPage::row(const QString& key) const {
    const auto it = rows_.find(key);
    return it == rows_.end() ? nullptr : it->second;
}

// Stores the picked mode, except that a change to live goes through a question first. With the
// light mode stored and live picked, the picker jumps back to light while the box is open;
// agreeing stores live, and the refresh that follows moves the picker.
void SettingsPage::pickCheckMode(int index) {
    if (index < 0 || index > 1) return;
    const CheckMode picked = static_cast<CheckMode>(index);
    if (picked == CheckMode::live && Store::checkMode() != CheckMode::live) {
        // Live keeps the camera on: ask first, and keep showing the stored mode meanwhile.
        checkMode_->setCurrentIndex(static_cast<int>(Store::checkMode()));
        // One question at a time: another pick while the box is open only puts the picker back.
        if (askLive_) return;
        askLive_ = true;
        // Live mode can be turned back any time: its action stays the default.
        QMessageBox* box = ui::confirm(this, u"실시간으로 바꿀까요?"_s,
                                       u"실시간은 카메라를 계속 켜 두고 봐서, 가볍게 보는 방식보다 "
                                       "배터리를 훨씬 많이 써요. 전원에 연결해 쓰는 걸 권해요."_s,
                                       u"실시간으로 바꾸기"_s, false, this,
                                       [] { Store::setCheckMode(CheckMode::live); });
        // Runs whichever way the box is closed, so a refusal also clears askLive_; without that,
        // live could not be picked again on this page.
        connect(box, &QMessageBox::finished, this, [this] {
            askLive_ = false;
            refresh();
        });
        liveAlert_ = box;
        return;
    }
    // Reached for the light mode, and for live when it is already stored; neither needs a
    // question.
    Store::setCheckMode(picked);
}

// Tries to change the login entry, then reads it back. If switching on fails and the entry is
// still absent, the switch returns to off and the row tells the user to turn it on in the
// desktop's settings.
void SettingsPage::flipLoginItem(bool on) {
    LoginItem item(model_.shell.autostartFolder);
    loginError_ = !item.setEnabled(on);
    // Kept because the failure text differs between a failed switch-on and a failed switch-off,
    // and loginItem_ alone cannot tell what was asked.
    loginAsked_ = on;
    // The switch always ends showing the real state, whatever was asked.
    loginItem_ = item.enabled();
    // Moving the switch back happens under refreshing_, so it does not call this method again.
    refresh();
}

// Stores the end of the day as minutes since midnight: 17:45 becomes 17 * 60 + 45 = 1065. An
// invalid time is stored as 18:30, which is 1110.
void SettingsPage::pickEndTime() {
    if (refreshing_) return;
    const QTime t = endTime_->time();
    const int h = t.isValid() ? t.hour() : 18;
    const int m = t.isValid() ? t.minute() : 30;
    Store::setWorkEndMinutes(h * 60 + m);
}

void SettingsPage::editMe() {
    // Ignores a second click while the sheet is open, and does nothing when no maker for the sheet
    // has been set.
    if (editingMe_ || !model_.account.meSheet) return;
    // Set before the sheet opens, so a click that arrives during opening is already turned away.
    // The closing callback clears it.
    editingMe_ = true;
    meSheet_ = sheet::open(
        this,
        [this](std::function<void()> close, QWidget* parent) {
            return model_.account.meSheet(std::move(close), parent);
        },
        [this] { editingMe_ = false; });
    // If no sheet came up there is nothing to close later, so the flag is cleared here; otherwise
    // the button would stay dead.
    if (!meSheet_) editingMe_ = false;
}

// Reads the current state into the widgets and can be run at any time after construction.
void SettingsPage::refresh() {
    // Setting a switch or the time below emits the same signals as a user's edit. The flag has to
    // be cleared again at the end: a return in between would leave later edits by the user
    // ignored.
    refreshing_ = true;
    const QString power = model_.shell.powerLabel();
    // An empty power label removes the subtitle instead of leaving a blank one.
    title_->setSubtitle(power.isEmpty() ? std::nullopt : std::optional<QString>(power));

    const std::optional<CloudUser> user = model_.account.user();
    SettingRow* account = row("account");
    // Signed out, the row is only hidden and keeps its old text; the next sign-in overwrites both
    // title and detail.
    account->setVisible(bool(user));
    if (user) {
        account->setTitle(user->name.isEmpty() ? u"로그인했어요"_s : user->name);
        account->setDetail(accountLine(user->provider));
    }
    row(u"내 장소"_s)
        ->setDetail(placesLine(model_.account.placeNames(), model_.account.currentPlace()));

    const std::optional<BaselineFacts> baseline = model_.monitor.baseline();
    // The missing baseline comes first, because the switch cannot be used until one is learned.
    // After that the hint depends on whether a tray icon is there to click.
    row(u"자세 확인"_s)
        ->setDetail(!baseline ? u"바른 자세를 먼저 학습해 주세요"_s
                    : ui::trayShown()
                        ? u"트레이 아이콘을 눌러도 켜고 꺼요"_s
                        : u"창을 닫으면 프로그램 메뉴에서 솔벨리막을 다시 열어 켜고 꺼요"_s);
    Switch* enabled = toggle(u"enabled"_s);
    // Without a baseline the switch is greyed out but still shows the monitor's own value.
    enabled->setEnabled(bool(baseline));
    enabled->setChecked(model_.monitor.enabled());

    const CheckMode mode = Store::checkMode();
    checkMode_->setCurrentIndex(static_cast<int>(mode));
    // A camera file that stopped being read is said on the row about the camera.
    const QString ending = model_.feed.cameraEnding();
    // A message about the camera's ending replaces the description of either mode; the mode itself
    // can still be seen in the picker.
    row(u"확인 방식"_s)
        ->setDetail(!ending.isEmpty()         ? ending
                    : mode == CheckMode::live ? u"카메라를 켜 두고 계속 봐요. 흐트러지면 바로 알려요"_s
                                              : u"필요할 때만 카메라를 켜요. 배터리를 가장 적게 써요"_s);
    toggle(u"pauseOnBattery"_s)->setChecked(Store::pauseOnBattery());
    // Shown from the monitor, although the picker writes the choice to Store.
    sensitivity_->setCurrentIndex(static_cast<int>(model_.monitor.sensitivity()));
    alertStyle_->setCurrentIndex(static_cast<int>(Store::alertStyle()));

    toggle(u"shareStatus"_s)->setChecked(Store::shareStatus());
    toggle(u"sharePlace"_s)->setChecked(Store::sharePlace());
    toggle(u"sittingNudge"_s)->setChecked(Store::sittingNudge());
    const bool wrap = Store::wrapUp();
    toggle(u"wrapUp"_s)->setChecked(wrap);
    const qint64 minutes = Store::workEndMinutes();
    // Valid values run from 0 to 1439, so 1110 gives 18:30. Anything outside, such as 1440, shows
    // the current local time; that is display only, since refreshing_ keeps it from being stored.
    const QTime end = minutes >= 0 && minutes < 24 * 60
                          ? QTime(int(minutes / 60), int(minutes % 60))
                          : clock().local(clock().now()).time();
    // An edit is stored and can lead straight back here. Skipping an equal time leaves the field
    // alone while the user is still working in it.
    if (endTime_->time() != end) endTime_->setTime(end);
    // With the reminder off its time has no use, so the field is locked and dimmed but keeps its
    // value for when the switch goes back on.
    endTime_->setEnabled(wrap);
    setOpacity(endTime_, wrap ? 1.0 : 0.4);

    row(u"바른 자세 다시 알려 주기"_s)->setDetail(learnedLine(baseline));
    row(u"다른 앱이 카메라를 켜면 알림"_s)->setDetail(model_.watch.statusLine());
    toggle(u"notifyCamera"_s)->setChecked(model_.watch.notify());

    // The failure text stays until a later flip succeeds, because loginError_ changes only in
    // flipLoginItem().
    row(u"로그인할 때 자동 실행"_s)
        ->setDetail(loginError_
                        ? (loginAsked_ ? u"데스크톱 설정의 자동 시작 프로그램에서 켜 주세요"_s
                                       : u"데스크톱 설정의 자동 시작 프로그램에서 꺼 주세요"_s)
                    : ui::trayShown()
                        ? u"컴퓨터를 켜면 트레이에서 조용히 시작해요"_s
                        : u"컴퓨터를 켜면 창 없이 조용히 시작해요. 프로그램 메뉴에서 열어요"_s);
    toggle(u"loginItem"_s)->setChecked(loginItem_);

    // Asked again on each refresh, so the mark and the sentence beside it come from the same
    // answer and cannot disagree.
    const bool locked = model_.shell.sandboxed();
    lockMark_->setOn(locked);
    row(u"사진·영상 저장 차단"_s)
        ->setDetail(locked ? u"운영체제 잠금으로 파일을 쓸 수 없어요"_s
                           : u"잠금을 걸지 못했어요"_s);

    // Without an effect on this desktop the switch would claim a protection it does not
    // give: it shows off and cannot be flipped.
    Switch* shield = toggle(u"hideCameraFromCapture"_s);
    const bool works = model_.shell.captureShieldWorks();
    shield->setEnabled(works);
    // With a stored value of true on a desktop without the effect, the switch shows off while the
    // stored value stays true, because refreshing_ blocks the write.
    shield->setChecked(works && Store::hideCameraFromCapture());
    refreshing_ = false;
}

}  // namespace sv
