#include "system/LoginItem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace sv {
namespace {

QString read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(LoginItem, TurningOnWritesAnEntryWithTheMarkerAndOffRemovesIt) {
    QTemporaryDir dir;
    LoginItem item(dir.path() + "/autostart", "/opt/sv/sorvelimak");
    EXPECT_FALSE(item.enabled());
    EXPECT_TRUE(item.setEnabled(false));  // nothing to remove

    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.enabled());
    const QString text = read(item.path());
    EXPECT_TRUE(text.contains("Exec=\"/opt/sv/sorvelimak\" --login-item\n")) << qPrintable(text);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));

    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(QFile::exists(item.path()));
    EXPECT_FALSE(item.enabled());
}

TEST(LoginItem, AnEntrySwitchedOffByTheDesktopReadsOff) {
    QTemporaryDir dir;
    LoginItem item(dir.path(), "/bin/sv");
    const QByteArray base = "[Desktop Entry]\nType=Application\nExec=/bin/sv --login-item\n";
    const struct {
        QByteArray extra;
        bool on;
    } cases[] = {
        {"", true},
        {"Hidden=true\n", false},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"X-GNOME-Autostart-enabled=true\n", true},
        {"[Other]\nHidden=true\n", true},  // another group does not count
    };
    for (const auto& c : cases) {
        write(item.path(), base + c.extra);
        EXPECT_EQ(item.enabled(), c.on) << c.extra.constData();
    }
    write(item.path(), "[Desktop Entry]\nType=Application\n");  // nothing to run
    EXPECT_FALSE(item.enabled());
}

TEST(LoginItem, AnUnwritableFolderFailsWithoutEnabling) {
    QTemporaryDir dir;
    // A file where the folder should be.
    write(dir.path() + "/autostart", "x");
    LoginItem item(dir.path() + "/autostart", "/bin/sv");
    EXPECT_FALSE(item.setEnabled(true));
    EXPECT_FALSE(item.enabled());
}

TEST(LoginItem, ProgramPathsAreQuotedSoTheyStayOneArgument) {
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/usr/bin/sorvelimak", R"("/usr/bin/sorvelimak" --login-item)"},
        {"/home/a b/sv", R"("/home/a b/sv" --login-item)"},
        {"/x/$HOME/`id`/sv", R"("/x/\\$HOME/\\`id\\`/sv" --login-item)"},
        {"/x/100%/sv", R"("/x/100%%/sv" --login-item)"},
        {"/x/\"q\"/sv", R"("/x/\\"q\\"/sv" --login-item)"},
        {"/x/back\\slash", R"("/x/back\\\\slash" --login-item)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginItem::execLine(QString::fromUtf8(c.program)), QString::fromUtf8(c.exec));
}

// A line break in the program path would end the Exec line and start a key of its own (a
// second Exec=, run at the next login); other control characters have no place in an entry
// either. Such a path is refused and an entry already there stays as it was.
TEST(LoginItem, AProgramPathWithAControlCharacterIsRefused) {
    const char16_t* const programs[] = {
        u"/opt/sv\nExec=/tmp/evil", u"/opt/sv\r",   u"/opt/s\tv",
        u"/opt/sv\x1b[2J",          u"/opt/sv\x7f", u"/opt/sv\u0085",
    };
    for (const char16_t* program : programs) {
        const QString path = QString::fromUtf16(program);
        SCOPED_TRACE(path.toUtf8().toPercentEncoding().constData());
        QTemporaryDir dir;
        EXPECT_FALSE(LoginItem(dir.path(), path).setEnabled(true));
        EXPECT_FALSE(QFile::exists(dir.path() + "/sorvelimak.desktop"));

        LoginItem good(dir.path(), "/opt/sv/sorvelimak");
        ASSERT_TRUE(good.setEnabled(true));
        const QString before = read(good.path());
        EXPECT_FALSE(LoginItem(dir.path(), path).setEnabled(true));
        EXPECT_EQ(read(good.path()), before);
    }
}

// Entries hold a command to run at login: only their owner may read or change them.
TEST(LoginItem, TheEntryIsTheOwnersOnly) {
    QTemporaryDir dir;
    LoginItem item(dir.path(), "/opt/sv/sorvelimak");
    ASSERT_TRUE(item.setEnabled(true));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(item.path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LoginItem, TellsALoginLaunch) {
    EXPECT_TRUE(LoginItem::launchedAtLogin({"sv", "--login-item"}));
    EXPECT_FALSE(LoginItem::launchedAtLogin({"sv"}));
    EXPECT_FALSE(LoginItem::launchedAtLogin({"--login-item"}));  // the program name itself
}

}  // namespace
}  // namespace sv
