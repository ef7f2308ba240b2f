// Offscreen renders of the room character, pages and sheets, saved for looking at.
#include "rooms/MateArt.h"

#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

using namespace sv;
using namespace sv::rooms;

namespace {
QString shots() {
    const QString dir = qEnvironmentVariable("SV_SHOTS", QStringLiteral("/tmp/shots-cloud"));
    QDir().mkpath(dir);
    return dir;
}
}  // namespace

TEST(RoomShots, EveryStateAndLook) {
    const auto& states = cloud::Mate::allStates();
    QImage sheet(9 * 160, 3 * 160, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0xF7, 0xF3, 0xEC));
    QPainter p(&sheet);
    for (int row = 0; row < 3; ++row)
        for (int i = 0; i < 9; ++i) {
            p.save();
            p.translate(i * 160, row * 160);
            cloud::MateLook look = row == 0 ? cloud::MateLook() : cloud::MateLook::sample(row);
            if (row == 2) { look.top = 3; look.eyes = 4; look.face = 1; look.item = 9; }
            if (row == 1) { look.top = 1; look.item = 2; look.hair = 9; }
            MateArt::draw(p, QSizeF(160, 160), look, states[size_t(i)], i % 2 == 0, 0);
            p.restore();
        }
    p.end();
    EXPECT_TRUE(sheet.save(shots() + "/figures.png"));
}
