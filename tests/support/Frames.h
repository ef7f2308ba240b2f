#pragma once
// A strip of frames to look at: while SV_FRAMES_DIR names a folder, each call renders the
// widget (or a part of it) to "<folder>/<name>-<nn>.png", numbering the frames of one name in
// order. Without the variable it does nothing, so tests may call it freely.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <map>

namespace sv::test {

inline void saveFrame(QWidget& w, const QString& name, QRect part = {}) {
    const QString dir = qEnvironmentVariable("SV_FRAMES_DIR");
    if (dir.isEmpty()) return;
    static std::map<QString, int> count;
    if (part.isEmpty()) part = w.rect();
    QImage img(part.size() * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(QColor(0x1B, 0x1E, 0x24));
    QPainter p(&img);
    w.render(&p, QPoint(), QRegion(part), QWidget::DrawChildren);
    p.end();
    QDir().mkpath(dir);
    img.save(QStringLiteral("%1/%2-%3.png").arg(dir, name).arg(count[name]++, 2, 10, QChar('0')));
}

}  // namespace sv::test
