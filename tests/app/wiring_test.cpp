// The root wires each component once: what the panel shows comes from the real monitor.
#include "app_fixture.h"
#include "panel/PanelController.h"
#include "panel/SettingRow.h"
#include "panel/SettingsPage.h"
#include "panel/Widgets.h"

#include <QComboBox>

namespace sv::test {
namespace {

class WiringTest : public AppTest {};

TEST_F(WiringTest, LearnedLineCountsANeckWithoutAMeasuredWidthAsShoulders) {
    // A neck was learned, the torso width was not (it needs a mask in most frames).
    const struct {
        std::optional<double> neck;
        bool faceOnly;
    } cases[] = {{12.0, false}, {std::nullopt, true}};
    for (const auto& c : cases) {
        Baseline b;
        b.eyeDistance = 50;
        b.learnedAt = clock().now();
        b.neck = c.neck;
        Store::setBaseline(b);
        make().present(panel::Page::settings);
        auto* page = app->panel()->window()->findChild<SettingsPage*>();
        ASSERT_NE(page, nullptr);
        const QString line = page->row(u"바른 자세 다시 알려 주기"_s)->detail();
        EXPECT_EQ(line.endsWith(u" · 얼굴만 인식"_s), c.faceOnly) << line.toStdString();
        EXPECT_EQ(line, SettingsPage::learnedLine(BaselineFacts::of(b)));
        app.reset();
    }
}

TEST_F(WiringTest, SettingsWrittenByThePageReachTheMonitor) {
    storeBaseline();
    make().present(panel::Page::settings);
    auto* page = app->panel()->window()->findChild<SettingsPage*>();
    ASSERT_NE(page, nullptr);
    Q_EMIT page->sensitivityPicker()->activated(0);
    EXPECT_EQ(app->monitor().sensitivity(), Sensitivity::strict);
    page->toggle(u"enabled"_s)->click();
    EXPECT_FALSE(app->monitor().enabled());
}

}  // namespace
}  // namespace sv::test
