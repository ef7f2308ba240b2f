#pragma once
// One place's desk record: the user's height, the chair, the desk, the screens and the values
// the camera analysis measured. Lengths in cm, angles in degrees, screen sizes in inches.
#include "system/StoredKeys.h"
#include "vision/Records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cmath>
#include <optional>
#include <vector>

namespace sv {

// Body lengths as fixed fractions of the standing height.
struct BodySize {
    double height = 170;
    static constexpr double shoe = 2.5;
    double eyeSit() const { return 0.452 * height; }
    double shoulderSit() const { return 0.34 * height; }
    double elbowSit() const { return 0.14 * height; }
    double popliteal() const { return 0.252 * height; }
    double femur() const { return 0.245 * height; }
    double shin() const { return 0.252 * height - 3; }
    double upperArm() const { return 0.186 * height; }
    double forearm() const { return 0.19 * height; }
    double eyeStand() const { return 0.936 * height; }
    double shoulderStand() const { return 0.82 * height; }
    double elbowStand() const { return 0.63 * height; }
    double hipStand() const { return 0.53 * height; }
    double kneeStand() const { return 0.285 * height; }
};

enum class DeskKind {
    laptop,
    laptopStand,
    monitor,
    dualMonitor,
    laptopMonitor,
    standing,
    cafe,
    sofa
};
enum class ScreenShape { wide, ultra, vertical };
enum class Feet { floor, footrest, dangle };

namespace desk {
const std::vector<DeskKind>& allKinds();
QString title(DeskKind k);
bool usesLaptop(DeskKind k);   // the laptop's own screen is the main screen
bool usesMonitor(DeskKind k);  // a monitor is the main screen
bool seated(DeskKind k);
bool chair(DeskKind k);  // sits on a chair (not standing, not a sofa)
bool adjustableSeat(DeskKind k);
bool raisable(DeskKind k);
bool lateral(DeskKind k);    // the screen may sit to one side
bool keyboard(DeskKind k);   // a separate keyboard
bool hasLaptop(DeskKind k);  // a laptop stands on the desk (its lid has a sensor)
bool hasMonitor(DeskKind k);
std::optional<DeskKind> kindOf(qint64 raw);

const std::vector<ScreenShape>& allShapes();
QString title(ScreenShape s);
double heightPerInch(ScreenShape s);
double widthPerInch(ScreenShape s);

const std::vector<Feet>& allFeet();
QString title(Feet f);

// Whole number as the desk texts write it: halves away from zero; 0 for a value that is
// not finite (never converted to an integer).
long long whole(double v);
// A whole number in decimal digits with a minus sign when negative.
QString num(double v);
}  // namespace desk

struct DeskSetup {
    DeskKind kind = DeskKind::laptop;
    double height = 170;
    double seat = 45;
    double cushion = 0;
    double footrest = 0;
    double recline = 0;
    double gap = 12;
    double desk = 72;
    double depth = 34;
    double stand = 0;
    double lid = 110;
    double tilt = 8;
    double laptopSize = 14;
    double monitorSize = 24;
    ScreenShape shape = ScreenShape::wide;
    double offset = 0;
    int primary = 0;
    std::optional<bool> deskKnown;
    std::optional<Feet> feet;
    std::optional<bool> gapKnown;
    std::optional<double> sitFit;
    std::optional<double> slump;
    std::optional<double> analyzedAt;  // Unix seconds
    std::optional<double> eyeAbove;
    std::optional<double> eyeAhead;
    std::optional<int> rev = 2;

    bool operator==(const DeskSetup&) const = default;

    Feet feetMode() const;
    DeskSetup upright() const;
    double panelHeight() const;
    double panelWidth() const;
    double lidLength() const;
    // Every number is finite (only such a record is stored).
    bool finiteValues() const;

    // A copy for another kind with that kind's typical furniture.
    DeskSetup switched(DeskKind k) const;
    // The record shown at fraction t of an animated change from a to b.
    static DeskSetup lerp(const DeskSetup& a, const DeskSetup& b, double t);

    // The JSON form: field names as keys, optionals only when set, enumerations as raw
    // values, analyzedAt as seconds since 2001-01-01 UTC.
    QJsonObject toJson() const;
    QByteArray encoded() const;
    // None when a required key is missing, of the wrong type, names no case, or holds a value
    // the model cannot use (a height or screen size of zero or less).
    static std::optional<DeskSetup> fromJson(const QJsonObject& o);
    static std::optional<DeskSetup> decode(const QByteArray& data);

    // Storage: "deskSetup." + the current place id, or the bare "deskSetup".
    static QString key();
    static QString legacyKey() { return QString::fromLatin1(keys::deskSetup); }
    // The current place's record (a record without rev is migrated), or the defaults.
    static DeskSetup saved();
    // The record read under a key, migrated; none when nothing readable is stored there.
    static std::optional<DeskSetup> read(const QString& key);
    // Writes the record under key; a record with a value that is not finite leaves the stored
    // one as it is and gives false.
    static bool save(const DeskSetup& s, const QString& key);
};

}  // namespace sv
