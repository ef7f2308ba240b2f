/*
 * Turns a symbol name and a colour into a drawn pixmap. The name is looked up in a fixed table
 * that gives an SVG file's base name, the file is sought in one icon folder, and its text is
 * recoloured before Qt's SVG renderer paints it. The folder is chosen once per process, while
 * finished pixmaps go into Qt's application-wide pixmap cache, so a repeated request there skips
 * the table and the disk. Since it makes pixmaps and uses that cache, drawing belongs on the GUI
 * thread, once the application object exists.
 */
#include "ui/Icons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace sv::ui {

namespace {

// Symbol name → icon file (without .svg).
const QHash<QString, QString>& table() {
    // Built on the first call and only read afterwards. Entries are inserted in order, so when a
    // name is listed twice the later one replaces the earlier: "moon.zzz.fill" appears with "moon"
    // and further down with "bed", and looks up as "bed". Several names may share one file, as
    // "gearshape" and "gearshape.fill" both give "settings".
    static const QHash<QString, QString> t = {
        // Study rooms.
        {"flame.fill", "flame"},
        {"apple.logo", "apple"},
        {"globe", "globe"},
        {"exclamationmark.circle.fill", "circle-alert"},
        {"moon.zzz.fill", "moon"},
        {"person.badge.plus", "user-plus"},
        {"square.and.arrow.up", "share"},
        {"ellipsis", "ellipsis"},
        {"trash", "trash-2"},
        {"pencil", "pencil"},
        {"doc.on.doc", "copy"},
        {"link", "link"},
        {"shuffle", "shuffle"},
        {"crown.fill", "crown"},
        {"rectangle.portrait.and.arrow.right", "log-out"},
        {"calendar.badge.plus", "calendar-plus"},
        {"wifi.exclamationmark", "wifi-off"},
        {"minus.circle.fill", "circle-minus"},
        {"figure.stand", "person-standing"},
        {"figure.walk", "footprints"},
        {"figure.mind.and.body", "person-standing"},
        {"figure.cooldown", "accessibility"},
        {"figure.flexibility", "accessibility"},
        {"house.fill", "house"},
        {"books.vertical.fill", "library-big"},
        {"building.2.fill", "building-2"},
        {"graduationcap.fill", "graduation-cap"},
        {"location.fill", "navigation"},
        {"location", "locate"},
        {"location.circle", "locate-fixed"},
        {"location.slash", "locate-off"},
        {"display", "monitor"},
        {"shoeprints.fill", "footprints"},
        {"figure.seated.side", "armchair"},
        {"checkmark.seal.fill", "badge-check"},
        {"wand.and.stars", "wand-sparkles"},
        {"hand.draw.fill", "pointer"},
        {"exclamationmark.circle.fill", "circle-alert"},
        {"house", "house"},
        {"gearshape", "settings"},
        {"gearshape.fill", "settings"},
        {"camera", "camera"},
        {"camera.fill", "camera"},
        {"video.fill", "video"},
        {"video.slash.fill", "video-off"},
        {"eye", "eye"},
        {"eye.fill", "eye"},
        {"eye.slash", "eye-off"},
        {"bell", "bell"},
        {"bell.fill", "bell"},
        {"bell.slash", "bell-off"},
        {"pause.fill", "pause"},
        {"play.fill", "play"},
        {"play.circle.fill", "circle-play"},
        {"eyes", "scan-eye"},
        {"arrow.uturn.up", "undo-2"},
        {"arrow.uturn.up.circle.fill", "undo-2"},
        {"bubble.left.and.text.bubble.right.fill", "messages-square"},
        {"stop.fill", "square"},
        {"xmark", "x"},
        {"checkmark", "check"},
        {"checkmark.circle.fill", "circle-check"},
        {"exclamationmark.triangle.fill", "triangle-alert"},
        {"info.circle", "info"},
        {"lock.fill", "lock"},
        {"lock.shield", "shield"},
        {"checkmark.shield", "shield-check"},
        {"checkmark.shield.fill", "shield-check"},
        {"battery.25", "battery-low"},
        {"battery.100", "battery-full"},
        {"bolt.fill", "zap"},
        {"moon.fill", "moon"},
        {"sun.max.fill", "sun"},
        {"clock", "clock"},
        {"clock.fill", "clock"},
        {"timer", "timer"},
        {"chart.bar.fill", "chart-column"},
        {"calendar", "calendar"},
        {"person.2.fill", "users"},
        {"person.fill", "user"},
        {"trophy.fill", "trophy"},
        {"heart.fill", "heart"},
        {"heart.text.square", "heart-pulse"},
        {"stethoscope", "stethoscope"},
        {"cross.vial.fill", "test-tubes"},
        {"cross.case.fill", "briefcase-medical"},
        {"waveform.path.ecg", "activity"},
        {"circle.hexagongrid.fill", "grip"},
        {"sunrise.fill", "sunrise"},
        {"arrow.triangle.2.circlepath", "refresh-cw"},
        {"arrow.up.right", "arrow-up-right"},
        {"arrow.down.right", "arrow-down-right"},
        {"arrow.up", "arrow-up"},
        {"arrow.left", "arrow-left"},
        {"arrow.right", "arrow-right"},
        {"chevron.down", "chevron-down"},
        {"desktopcomputer", "monitor"},
        {"laptopcomputer", "laptop"},
        {"brain.head.profile", "brain"},
        {"sparkles", "sparkles"},
        {"wind", "wind"},
        {"arrow.clockwise", "rotate-cw"},
        {"arrow.counterclockwise", "rotate-ccw"},
        {"chevron.right", "chevron-right"},
        {"chevron.left", "chevron-left"},
        {"power", "power"},
        {"hand.raised.fill", "hand"},
        {"iphone", "smartphone"},
        {"book.fill", "book-open"},
        {"cup.and.saucer.fill", "coffee"},
        {"leaf.fill", "leaf"},
        {"pawprint.fill", "paw-print"},
        {"face.smiling", "smile"},
        {"scope", "scan-eye"},
        {"viewfinder", "scan"},
        {"ruler", "ruler"},
        {"arrow.up.and.down", "move-vertical"},
        {"arrow.left.and.right", "move-horizontal"},
        {"circle", "circle"},
        {"plus", "plus"},
        {"minus", "minus"},
        {"tortoise.fill", "turtle"},
        {"moon.zzz.fill", "bed"},
        {"mouth.fill", "mouth"},
        {"checklist", "list-checks"},
        {"target", "target"},
        {"eye.slash.fill", "eye-off"},
        {"flame.fill", "flame"},
        {"arrow.down.right", "arrow-down-right"},
        {"exclamationmark.circle.fill", "circle-alert"},
        {"circle.dotted", "circle-dashed"},
        {"person.crop.circle.badge.questionmark", "circle-help"},
        {"arrow.down.forward", "arrow-down-right"},
        {"arrow.down.to.line", "arrow-down-to-line"},
        {"arrow.down.circle.fill", "circle-arrow-down"},
        {"line.diagonal", "slash"},
        {"arrow.left.arrow.right", "arrow-left-right"},
        {"arrow.turn.up.right", "corner-up-right"},
        {"arrow.uturn.left", "undo-2"},
        {"arrow.up", "arrow-up"},
        {"arrow.right", "arrow-right"},
        {"backward.fill", "skip-back"},
        {"forward.fill", "skip-forward"},
        {"hourglass", "hourglass"},
        {"chair.fill", "armchair"},
        {"camera.viewfinder", "scan-face"},
        {"macwindow", "app-window"},
        {"list.bullet", "list"},
        // Main panel and settings.
        {"person.3.fill", "users-round"},
        {"table.furniture.fill", "lamp-desk"},
        {"video.badge.checkmark", "cctv"},
        {"slider.horizontal.3", "sliders-horizontal"},
        {"person.crop.circle.fill", "circle-user-round"},
        {"theatermasks.fill", "drama"},
        {"mappin.and.ellipse", "map-pin"},
        {"dial.medium.fill", "gauge"},
        {"rectangle.dashed", "square-dashed"},
        {"play.rectangle.fill", "square-play"},
        {"moon.stars.fill", "moon-star"},
        {"person.crop.circle.badge.checkmark", "user-round-check"},
        {"list.bullet.rectangle", "clipboard-list"},
        {"battery.75", "battery-medium"},
        {"externaldrive.badge.xmark", "hard-drive"},
        {"arrow.up.arrow.down", "arrow-up-down"},
        {"rectangle.dashed.badge.record", "screen-share-off"},
        {"xmark.circle.fill", "circle-x"},
        {"info", "info"},
        {"questionmark", "question-mark"},
        {"exclamationmark", "exclamation-mark"},
        {"wifi", "wifi"},
        {"battery.75percent", "battery-medium"},
        {"magnifyingglass", "search"},
        {"web.camera.fill", "webcam"},
        {"keyboard.fill", "keyboard"},
        {"bell.badge.fill", "bell-dot"},
        {"chevron.up.chevron.down", "chevrons-up-down"},
        {"chart.line.uptrend.xyaxis", "trending-up"},
        {"chart.line.downtrend.xyaxis", "trending-down"},
        {"clock.badge.exclamationmark", "clock-alert"},
        {"checkmark.seal", "badge-check"},
        {"hourglass", "hourglass"},
        {"arrow.up.right", "arrow-up-right"},
        {"arrow.down.right", "arrow-down-right"},
        {"moon.zzz", "moon-star"},
        {"sunrise", "sunrise"},
    };
    return t;
}

}  // namespace

// Asks the table alone and never touches the disk: true means the name is known, not that its SVG
// file exists. iconPath() tests for the file too.
bool hasIcon(const QString& symbol) { return table().contains(symbol); }

QStringList iconNames() {
    QStringList l = table().keys();
    // A QHash hands out its keys in no dependable order, so they are sorted to give callers the
    // same list on every run. A name entered twice in the table comes out once, being a single
    // key.
    l.sort();
    return l;
}

// Gives the absolute path of the icon folder, or an empty string when no candidate exists.
QString iconDir() {
    // The lambda runs on the first call only and its answer, even an empty one, holds until the
    // process ends. Changing the environment variable or creating the folder later has no effect,
    // and a first call made before the application object exists can find only the folder named by
    // the variable.
    static const QString dir = [] {
        QStringList candidates;
        const QString env = qEnvironmentVariable("SORVELIMAK_ICONS");
        if (!env.isEmpty()) candidates << env;
        // Under the prefix's share folder, installed or in the build tree.
        if (QCoreApplication::instance())
            candidates << QCoreApplication::applicationDirPath() + "/../share/sorvelimak/icons";
        // The first folder that exists wins, so the environment variable overrides the share
        // folder; if it names a folder that is not there, the search goes on to the next
        // candidate.
        for (const QString& c : candidates)
            if (!c.isEmpty() && QDir(c).exists()) return QDir(c).absolutePath();
        return QString();
    }();
    return dir;
}

// The result is empty both for a name the table lacks and for a known name whose file is not on
// disk; icon() calls hasIcon() to tell the two apart.
QString iconPath(const QString& symbol) {
    const auto it = table().find(symbol);
    if (it == table().end()) return {};
    const QString p = iconDir() + "/" + it.value() + ".svg";
    return QFile::exists(p) ? p : QString();
}

// `size` is the side in logical units and `dpr` the device pixels per unit. Whatever fails, the
// caller gets a transparent pixmap of the right size rather than a null one, so layouts keep their
// space.
QPixmap icon(const QString& symbol, const QColor& color, int size, qreal dpr) {
    // Rounded to whole device pixels, and at least 1 so that the pixmap is never null: size 15 at
    // dpr 1.5 is 22.5, which gives 23.
    const int px = std::max(1, int(std::lround(size * dpr)));
    // Animated drawings ask for the same few icons on every frame: each look is read and
    // drawn once, then shared.
    const QString key = u"sv.icon/"_s + symbol + u'/' + QString::number(color.rgba(), 16) +
                        u'/' + QString::number(size) + u'/' + QString::number(dpr);
    // The key holds everything that changes the picture, alpha included: "xmark" in opaque
    // #112233, size 16, dpr 2, is "sv.icon/xmark/ff112233/16/2". A new parameter that affects the
    // drawing must join the key, or calls would share the wrong picture.
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    QPixmap pm(px, px);
    // A new pixmap's contents are undefined until filled, and the SVG paints only its own shapes.
    pm.fill(Qt::transparent);
    // Set before painting, so that the painter below works in logical units: at size 16 and dpr 2,
    // a 16 by 16 rectangle covers all 32 by 32 pixels.
    pm.setDevicePixelRatio(dpr);
    const QString path = iconPath(symbol);
    if (path.isEmpty()) {
        // Only an unknown name is reported; a known one without a file stays silent. Neither blank
        // pixmap is cached, so each later call looks again, and warns again for an unknown name.
        if (!hasIcon(symbol)) qWarning("icon: no symbol named \"%s\"", qPrintable(symbol));
        return pm;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return pm;
    QByteArray svg = f.readAll();
    // Only parts of the SVG that use currentColor take the colour; fixed colours in the file stay.
    // HexRgb leaves alpha out, so it is applied as the painter's opacity instead: alpha 128 gives
    // "#rrggbb" here and about 0.5 there.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer r(svg);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(color.alphaF());
    r.render(&p, QRectF(0, 0, size, size));
    // The painter must let go of the pixmap before the cache and the caller take copies of it.
    p.end();
    QPixmapCache::insert(key, pm);
    return pm;
}

QIcon qicon(const QString& symbol, const QColor& color, int size) {
    // Drawn at twice the logical size, so size 16 holds 32 by 32 pixels. It is the icon's only
    // pixmap, and QIcon scales it down where fewer pixels are needed.
    return QIcon(icon(symbol, color, size, 2.0));
}

}  // namespace sv::ui
