// What the start's pill says of a settings file left in a merge conflict, start after start as
// the user meets it: with nothing whole to start from the run looks fresh, and the pill says the
// history is in the file still; the next start goes on from the copy that run kept, one whose
// own side reads from that side; once the conflict is resolved no conflict is said.
#include "app_fixture.h"
#include "support/Wait.h"

#include <QFile>

namespace sv::test {
namespace {

constexpr char16_t kHistoryInFile[] =
    u"지난 기록과 설정은 파일에 그대로 있어요 · 충돌이 풀리면 다시 보이고 이번 실행과 합쳐요";
constexpr char16_t kFromCopy[] =
    u"앱이 보관한 최근 사본으로 시작해요 · 파일은 그대로 두고 충돌이 풀리면 합쳐요";
constexpr char16_t kFromOurs[] =
    u"이 컴퓨터 쪽 설정으로 시작해요 · 파일은 그대로 두고 충돌이 풀리면 합쳐요";

class SettingsPillTest : public AppTest {
protected:
    // A start on `bytes` as the settings file: the detail of the pill it shows once its writes
    // have come back, or "" for none. The run before it ended first, its writes done.
    QString startOn(const QByteArray& bytes) {
        app.reset();
        PillCenter::shared().hide();
        {
            QFile f(store.path());
            EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        store.reopen();
        make().launch({"sorvelimak", LoginItem::kMarker});
        bool written = false;
        Store::defaults().whenWritten(app.get(), [&written] { written = true; });
        // Called after the program's own call for the same writes, which shows the pill.
        EXPECT_TRUE(waitUntil([&] { return written; }));
        return pill() ? pill()->detail.value_or(QString()) : QString();
    }
    static QByteArray conflict(const QByteArray& ours) {
        return "<<<<<<< HEAD\n" + ours + "\n=======\n{\"sensitivity\": 4}\n>>>>>>> laptop\n";
    }
};

TEST_F(SettingsPillTest, AFileInConflictSaysWhatTheRunStartsFrom) {
    // This machine's side does not read (an edit half done) and no copy is kept yet.
    const QByteArray blind = conflict("{\"sensitivity\": 2,");
    EXPECT_EQ(startOn(blind), QString::fromUtf16(kHistoryInFile));
    EXPECT_TRUE(Store::defaults().inConflict());
    // The run kept its state in a copy: the next start goes on from it.
    EXPECT_EQ(startOn(blind), QString::fromUtf16(kFromCopy));
    // A side of its own that reads comes first.
    EXPECT_EQ(startOn(conflict("{\"sensitivity\": 2}")), QString::fromUtf16(kFromOurs));
    // Resolved: no conflict is said, and the user's resolution stands.
    const QString resolved = startOn("{\"sensitivity\": 4}\n");
    for (const char16_t* said : {kHistoryInFile, kFromCopy, kFromOurs})
        EXPECT_NE(resolved, QString::fromUtf16(said));
    EXPECT_FALSE(Store::defaults().inConflict());
    EXPECT_EQ(Store::defaults().integerForKey("sensitivity"), 4);
}

// A file that does not read whole without a conflict is not said to be in one.
TEST_F(SettingsPillTest, ABrokenFileIsNoConflict) {
    const QString detail = startOn("{\"sensitivity\": 2,");
    for (const char16_t* said : {kHistoryInFile, kFromCopy, kFromOurs})
        EXPECT_NE(detail, QString::fromUtf16(said));
    EXPECT_FALSE(Store::defaults().inConflict());
}

}  // namespace
}  // namespace sv::test
