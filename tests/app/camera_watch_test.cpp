// The camera watch wired into the root: another process opening a capture node brings the
// camera-use pill and a row on the camera page.
#include "app_fixture.h"

#include "panel/PanelModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

using CameraWatchWiring = AppTest;

TEST_F(CameraWatchWiring, AnotherUseOfACaptureNodeIsAnnounced) {
    QTemporaryDir devices;
    QFile(devices.path() + "/video0").open(QIODevice::WriteOnly);
    qputenv("SORVELIMAK_VIDEO_DIR", devices.path().toUtf8());
    storeBaseline();
    make();
    qunsetenv("SORVELIMAK_VIDEO_DIR");
    app->launch({});
    EXPECT_TRUE(app->panelModel().views.hasPage(panel::Page::camera));
    EXPECT_EQ(app->panelModel().watch.statusLine(),
              u"지난 하루 다른 앱 · 카메라 켜짐 0회 · 권한 요청 0건"_s);

    // Without a helper link the watch still sees the node held, from the node's side, by
    // another process (this one's own use is not another application's).
    QProcess holder;
    holder.start("/bin/sh",
                 {"-c", "exec 3<\"$1\"; exec sleep 30", "sh", devices.path() + "/video0"});
    ASSERT_TRUE(holder.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (pillTitle().isEmpty() && t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        time.advance(0.1);
    }
    EXPECT_EQ(pillTitle(), u"다른 앱이 카메라를 켰어요"_s);
    EXPECT_EQ(app->panelModel().watch.statusLine(),
              u"지금 다른 앱이 카메라 사용 중 · 알 수 없음"_s);
    holder.kill();
    holder.waitForFinished();
}

}  // namespace
}  // namespace sv::test
