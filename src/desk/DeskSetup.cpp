/*
 * Answers questions about each kind of workspace and keeps the desk record that belongs to a
 * place. Loading runs from key() through read(), decode() and fromJson(), which gives either a
 * complete record or none; read() then brings a record without rev up to date. Saving goes the
 * other way, through finiteValues(), encoded() and toJson() into the Store. switched(), upright()
 * and lerp() work on copies, so the record they start from stays as it was. Enumerations are
 * stored as their numbers, which ties the order of the enumerators to the records already written.
 */
#include "desk/DeskSetup.h"

#include "system/Clock.h"
#include "system/RecordFields.h"
#include "system/Store.h"
#include "system/StoredKeys.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QStringLiteral>
#include <array>

namespace sv {

namespace desk {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The list follows the order of the enumerators.
const std::vector<DeskKind>& allKinds() {
    static const std::vector<DeskKind> all = {
        DeskKind::laptop,        DeskKind::laptopStand, DeskKind::monitor, DeskKind::dualMonitor,
        DeskKind::laptopMonitor, DeskKind::standing,    DeskKind::cafe,    DeskKind::sofa};
    return all;
}

QString title(DeskKind k) {
    switch (k) {
        case DeskKind::laptop:
            return QStringLiteral("노트북만");
        case DeskKind::laptopStand:
            return QStringLiteral("노트북 거치대");
        case DeskKind::monitor:
            return QStringLiteral("모니터");
        case DeskKind::dualMonitor:
            return QStringLiteral("모니터 두 대");
        case DeskKind::laptopMonitor:
            return QStringLiteral("노트북과 모니터");
        case DeskKind::standing:
            return QStringLiteral("서서 일하기");
        case DeskKind::cafe:
            return QStringLiteral("카페·식탁");
        case DeskKind::sofa:
            return QStringLiteral("소파·침대");
    }
    // Reached only by a value that is none of the enumerators; the result is then a null string.
    return {};
}

// laptopMonitor is left out because its main screen is the monitor; hasLaptop() adds it back.
bool usesLaptop(DeskKind k) {
    return k == DeskKind::laptop || k == DeskKind::laptopStand || k == DeskKind::cafe ||
           k == DeskKind::sofa;
}
// Defined as the opposite of usesLaptop(), so a kind has exactly one sort of main screen. A new
// kind counts as a monitor kind until it is added to usesLaptop().
bool usesMonitor(DeskKind k) { return !usesLaptop(k); }
bool seated(DeskKind k) { return k != DeskKind::standing; }
bool chair(DeskKind k) { return k != DeskKind::standing && k != DeskKind::sofa; }
// Narrower than chair(): a cafe has a chair, but not one whose height can be set.
bool adjustableSeat(DeskKind k) {
    return k != DeskKind::standing && k != DeskKind::cafe && k != DeskKind::sofa;
}
bool raisable(DeskKind k) { return k != DeskKind::laptop && k != DeskKind::cafe; }
bool lateral(DeskKind k) {
    return k == DeskKind::monitor || k == DeskKind::dualMonitor || k == DeskKind::laptopMonitor;
}
bool keyboard(DeskKind k) {
    return k == DeskKind::laptopStand || k == DeskKind::monitor || k == DeskKind::dualMonitor ||
           k == DeskKind::laptopMonitor || k == DeskKind::standing;
}
// laptopMonitor is the one kind for which both this and hasMonitor() hold.
bool hasLaptop(DeskKind k) { return usesLaptop(k) || k == DeskKind::laptopMonitor; }
bool hasMonitor(DeskKind k) { return usesMonitor(k); }

std::optional<DeskKind> kindOf(qint64 raw) {
    // The range must be checked before the cast, since the number comes from stored data. A new
    // kind belongs at the end of the enumeration, with the 7 raised to match; inserting one
    // earlier would change the meaning of stored records.
    if (raw < 0 || raw > 7) return std::nullopt;
    return static_cast<DeskKind>(raw);
}

const std::vector<ScreenShape>& allShapes() {
    static const std::vector<ScreenShape> all = {ScreenShape::wide, ScreenShape::ultra,
                                                 ScreenShape::vertical};
    return all;
}
QString title(ScreenShape s) {
    switch (s) {
        case ScreenShape::wide:
            return QStringLiteral("보통");
        case ScreenShape::ultra:
            return QStringLiteral("울트라와이드");
        case ScreenShape::vertical:
            return QStringLiteral("세로");
    }
    return {};
}
double heightPerInch(ScreenShape s) {
    switch (s) {
        case ScreenShape::wide:
            return 1.2452336855866653;
        case ScreenShape::ultra:
            return 1.000569002494857;
        case ScreenShape::vertical:
            return 2.2137487743762936;
    }
    // An unexpected shape is measured as a wide one, so the panel never shrinks to nothing.
    return 1.2452336855866653;
}
double widthPerInch(ScreenShape s) {
    switch (s) {
        case ScreenShape::wide:
            return 2.2137487743762936;
        case ScreenShape::ultra:
            return 2.3346610058213333;
        case ScreenShape::vertical:
            return 1.2452336855866653;
    }
    return 2.2137487743762936;
}

const std::vector<Feet>& allFeet() {
    static const std::vector<Feet> all = {Feet::floor, Feet::footrest, Feet::dangle};
    return all;
}
QString title(Feet f) {
    switch (f) {
        case Feet::floor:
            return QStringLiteral("바닥");
        case Feet::footrest:
            return QStringLiteral("발받침");
        case Feet::dangle:
            return QStringLiteral("떠 있음");
    }
    return {};
}

long long whole(double v) {
    // Converting a double that does not fit into an integer is undefined, so the limit is tested
    // before the cast. Finite values beyond 9.0e15 give 0 as well.
    if (!std::isfinite(v) || std::abs(v) > 9.0e15) return 0;
    return static_cast<long long>(std::round(v));
}

// Going through an integer also removes a negative zero: -0.4 is written as 0, while -2.5 is
// written as -3.
QString num(double v) { return QString::number(whole(v)); }

}  // namespace desk

// An explicit choice wins over the footrest height. Without one, a footrest of 0.5 cm or less
// counts as feet on the floor, and dangle can never result.
Feet DeskSetup::feetMode() const {
    if (feet) return *feet;
    return footrest > 0.5 ? Feet::footrest : Feet::floor;
}

// Clears the slump alone; sitFit and the other measured values stay.
DeskSetup DeskSetup::upright() const {
    DeskSetup s = *this;
    s.slump.reset();
    return s;
}

// The fixed 3 cm, and the 2 cm in the width, are added whatever the screen size: a 24 inch wide
// monitor is about 32.9 cm high and 55.1 cm wide.
double DeskSetup::panelHeight() const { return monitorSize * desk::heightPerInch(shape) + 3; }
double DeskSetup::panelWidth() const { return monitorSize * desk::widthPerInch(shape) + 2; }
double DeskSetup::lidLength() const { return laptopSize * 1.346 + 3; }

bool DeskSetup::finiteValues() const {
    // A new double field has to be listed here, and a new optional one in the loop below, or a
    // value that is not finite could pass into save().
    const std::array<double, 14> plain = {height, seat,       cushion,     footrest, recline,
                                          gap,    desk,       depth,       stand,    lid,
                                          tilt,   laptopSize, monitorSize, offset};
    for (double v : plain)
        if (!std::isfinite(v)) return false;
    // An absent optional passes; only a value that is present is tested.
    for (const auto& o : {sitFit, slump, analyzedAt, eyeAbove, eyeAhead})
        if (o && !std::isfinite(*o)) return false;
    return true;
}

DeskSetup DeskSetup::switched(DeskKind k) const {
    DeskSetup s = *this;
    const DeskKind old = kind;
    s.kind = k;
    // These three go back to zero for every kind; the switch below then sets the offset for
    // laptopMonitor and the recline for sofa.
    s.offset = 0;
    s.recline = 0;
    s.cushion = 0;
    // True when the change enters or leaves one of the listed kinds.
    const auto either = [&](std::initializer_list<DeskKind> ks) {
        for (DeskKind x : ks)
            if (old == x || k == x) return true;
        return false;
    };
    // The seat is replaced only when standing or sofa is involved. Going from laptop to monitor
    // keeps a seat of 48, while going from sofa to monitor sets 45.
    if (either({DeskKind::standing, DeskKind::sofa})) s.seat = k == DeskKind::sofa ? 42 : 45;
    // The desk height likewise survives a change between ordinary desks. Leaving a cafe for a
    // monitor sets 72, and entering standing sets 100.
    if (either({DeskKind::standing, DeskKind::cafe, DeskKind::sofa}))
        s.desk = k == DeskKind::standing ? 100 : k == DeskKind::cafe ? 74 : 72;
    // Values a case does not mention carry over from the old kind: the monitor kinds leave lid
    // alone, and sofa leaves depth and gap alone.
    switch (k) {
        case DeskKind::laptop:
        case DeskKind::cafe:
            s.depth = 34, s.stand = 0, s.lid = 110, s.gap = 12;
            break;
        case DeskKind::laptopStand:
            s.depth = 42, s.stand = 14, s.lid = 105, s.gap = 12;
            break;
        case DeskKind::monitor:
        case DeskKind::dualMonitor:
            s.depth = 62, s.stand = 10, s.tilt = 8, s.gap = 12;
            break;
        case DeskKind::laptopMonitor:
            s.depth = 62, s.stand = 10, s.tilt = 8, s.offset = -10, s.gap = 12;
            break;
        case DeskKind::standing:
            s.depth = 58, s.stand = 10, s.tilt = 8, s.gap = 10;
            break;
        case DeskKind::sofa:
            s.stand = 0, s.lid = 115, s.recline = 18, s.footrest = 0;
            break;
    }
    return s;
}

DeskSetup DeskSetup::lerp(const DeskSetup& a, const DeskSetup& b, double t) {
    // Starting from b means that whatever is not blended below, such as kind, shape, primary and
    // the eye values, is already b's at t = 0.
    DeskSetup r = b;
    const auto mix = [t](double x, double y) { return x + (y - x) * t; };
    r.height = mix(a.height, b.height);
    r.seat = mix(a.seat, b.seat);
    r.cushion = mix(a.cushion, b.cushion);
    r.footrest = mix(a.footrest, b.footrest);
    r.recline = mix(a.recline, b.recline);
    r.gap = mix(a.gap, b.gap);
    r.desk = mix(a.desk, b.desk);
    r.depth = mix(a.depth, b.depth);
    r.stand = mix(a.stand, b.stand);
    r.lid = mix(a.lid, b.lid);
    r.tilt = mix(a.tilt, b.tilt);
    r.laptopSize = mix(a.laptopSize, b.laptopSize);
    r.monitorSize = mix(a.monitorSize, b.monitorSize);
    r.offset = mix(a.offset, b.offset);
    // An absent value counts as 0, so a slump of 8 fading to none is 4 at the halfway point.
    // Results closer to zero than 0.05 become absent again, which lets the faded value end as
    // none.
    const auto blend = [&](std::optional<double> x, std::optional<double> y) {
        const double v = mix(x.value_or(0), y.value_or(0));
        return std::abs(v) < 0.05 ? std::nullopt : std::optional<double>(v);
    };
    r.slump = blend(a.slump, b.slump);
    r.sitFit = blend(a.sitFit, b.sitFit);
    const Feet fa = a.feetMode(), fb = b.feetMode();
    if (fa != fb) {
        // Floor is treated as a footrest of height 0, whatever number the record holds. From the
        // floor to a 10 cm footrest, t = 0.25 gives 2.5 cm. The mode is set explicitly because
        // feetMode() would otherwise read the first 0.5 cm as floor.
        if (fa != Feet::dangle && fb != Feet::dangle) {
            const double ra = fa == Feet::floor ? 0 : a.footrest;
            const double rb = fb == Feet::floor ? 0 : b.footrest;
            r.feet = Feet::footrest;
            r.footrest = mix(ra, rb);
        } else {
            // Dangling feet have no height to blend with, so the mode changes over at once, with
            // b's taking effect from t = 0.5.
            r.feet = t < 0.5 ? fa : fb;
        }
    }
    return r;
}

// JSON ------------------------------------------------------------------------------------------

namespace {

// Writes to out only on success. A missing key reads as undefined, which is not a double, so it
// fails just like text or null.
bool number(const QJsonObject& o, const char* key, double& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return false;
    out = v.toDouble();
    return true;
}

std::optional<qint64> integer(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // JSON numbers arrive as doubles: 3.0 is accepted, 3.5 is refused, and the size limit keeps
    // the cast defined.
    if (!std::isfinite(d) || d != std::trunc(d) || std::abs(d) > 9.0e15) return std::nullopt;
    return static_cast<qint64>(d);
}

// An optional field: missing or null reads as absent; a value of the wrong type makes the
// record unreadable.
template <class T, class F>
bool optionalField(const QJsonObject& o, const char* key, std::optional<T>& out, F convert) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        out.reset();
        return true;
    }
    auto c = convert(v);
    // This tests whether the conversion gave a value, not the value itself, so a stored false is
    // kept as false.
    if (!c) return false;
    out = *c;
    return true;
}

std::optional<double> finiteNumber(const QJsonValue& v) {
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
    return v.toDouble();
}

std::optional<bool> boolean(const QJsonValue& v) {
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

}  // namespace

QJsonObject DeskSetup::toJson() const {
    QJsonObject o;
    o.insert("kind", static_cast<int>(kind));
    o.insert("height", height);
    o.insert("seat", seat);
    o.insert("cushion", cushion);
    o.insert("footrest", footrest);
    o.insert("recline", recline);
    o.insert("gap", gap);
    o.insert("desk", desk);
    o.insert("depth", depth);
    o.insert("stand", stand);
    o.insert("lid", lid);
    o.insert("tilt", tilt);
    o.insert("laptopSize", laptopSize);
    o.insert("monitorSize", monitorSize);
    o.insert("shape", static_cast<int>(shape));
    o.insert("offset", offset);
    o.insert("primary", primary);
    // Unset optionals are left out rather than written as null. For rev this matters: its absence
    // is what makes read() migrate a record.
    if (deskKnown) o.insert("deskKnown", *deskKnown);
    if (feet) o.insert("feet", static_cast<int>(*feet));
    if (gapKnown) o.insert("gapKnown", *gapKnown);
    if (sitFit) o.insert("sitFit", *sitFit);
    if (slump) o.insert("slump", *slump);
    if (analyzedAt) o.insert("analyzedAt", toReferenceDate(*analyzedAt));
    if (eyeAbove) o.insert("eyeAbove", *eyeAbove);
    if (eyeAhead) o.insert("eyeAhead", *eyeAhead);
    if (rev) o.insert("rev", *rev);
    return o;
}

QByteArray DeskSetup::encoded() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

std::optional<DeskSetup> DeskSetup::fromJson(const QJsonObject& o) {
    DeskSetup s;
    const auto kindRaw = integer(o.value("kind"));
    const auto kind = kindRaw ? desk::kindOf(*kindRaw) : std::nullopt;
    if (!kind) return std::nullopt;
    s.kind = *kind;
    // Each key is paired with the address of its field in s. All of these are required, so one
    // missing or unusable number rejects the whole record instead of mixing in a default.
    const std::pair<const char*, double*> plain[] = {{"height", &s.height},
                                                     {"seat", &s.seat},
                                                     {"cushion", &s.cushion},
                                                     {"footrest", &s.footrest},
                                                     {"recline", &s.recline},
                                                     {"gap", &s.gap},
                                                     {"desk", &s.desk},
                                                     {"depth", &s.depth},
                                                     {"stand", &s.stand},
                                                     {"lid", &s.lid},
                                                     {"tilt", &s.tilt},
                                                     {"laptopSize", &s.laptopSize},
                                                     {"monitorSize", &s.monitorSize},
                                                     {"offset", &s.offset}};
    for (const auto& [key, field] : plain)
        if (!number(o, key, *field)) return std::nullopt;
    const auto shape = integer(o.value("shape"));
    // The upper bound is the last ScreenShape and must grow with the enumeration; the same goes
    // for the bound on feet below.
    if (!shape || *shape < 0 || *shape > 2) return std::nullopt;
    s.shape = static_cast<ScreenShape>(*shape);
    const auto primary = integer(o.value("primary"));
    // The limit also guarantees that the value fits an int.
    if (!primary || std::abs(*primary) > 1000) return std::nullopt;
    s.primary = static_cast<int>(*primary);
    // Values the body model cannot be built from: the record is not used.
    if (s.height <= 0 || s.laptopSize <= 0 || s.monitorSize <= 0) return std::nullopt;

    if (!optionalField(o, "deskKnown", s.deskKnown, boolean)) return std::nullopt;
    if (!optionalField(o, "gapKnown", s.gapKnown, boolean)) return std::nullopt;
    if (!optionalField(o, "feet", s.feet, [](const QJsonValue& v) -> std::optional<Feet> {
            const auto raw = integer(v);
            if (!raw || *raw < 0 || *raw > 2) return std::nullopt;
            return static_cast<Feet>(*raw);
        }))
        return std::nullopt;
    for (auto [key, field] : {std::pair<const char*, std::optional<double>*>{"sitFit", &s.sitFit},
                              {"slump", &s.slump},
                              {"eyeAbove", &s.eyeAbove},
                              {"eyeAhead", &s.eyeAhead}})
        if (!optionalField(o, key, *field, finiteNumber)) return std::nullopt;
    // Read into a local first, because the stored number counts from another epoch than the field
    // and must be converted. A number that cannot be converted rejects the record.
    std::optional<double> analyzed;
    if (!optionalField(o, "analyzedAt", analyzed, finiteNumber)) return std::nullopt;
    if (analyzed) {
        s.analyzedAt = records::date(QJsonValue(*analyzed));
        if (!s.analyzedAt) return std::nullopt;
    }
    // A fresh DeskSetup starts with rev 2, so it matters that optionalField() clears the field
    // when the key is missing. Otherwise an old record would look current and read() would skip
    // its migration.
    if (!optionalField(o, "rev", s.rev, [](const QJsonValue& v) -> std::optional<int> {
            const auto raw = integer(v);
            if (!raw || std::abs(*raw) > 1000000) return std::nullopt;
            return static_cast<int>(*raw);
        }))
        return std::nullopt;
    return s;
}

std::optional<DeskSetup> DeskSetup::decode(const QByteArray& data) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    // Valid JSON whose top level is an array is refused too, since a record is always an object.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return fromJson(doc.object());
}

// Storage ---------------------------------------------------------------------------------------

QString DeskSetup::key() {
    // The current place is looked up on every call, so a key obtained earlier keeps pointing to
    // the earlier place after a switch.
    const auto current = Store::defaults().typedString(QString::fromLatin1(keys::placeCurrent));
    return current ? QString::fromLatin1(keys::deskSetupOfPlace) + *current : legacyKey();
}

std::optional<DeskSetup> DeskSetup::read(const QString& key) {
    const auto data = Store::defaults().typedData(key);
    if (!data) return std::nullopt;
    auto s = decode(*data);
    if (!s) return std::nullopt;
    // The migration changes only the returned copy; the stored bytes stay old until someone saves.
    if (!s->rev) {
        if (s->kind != DeskKind::standing) {
            // Both an absent and a false deskKnown count as not known here, so only a desk height
            // marked as known survives. The seat has no such mark and is always replaced for
            // seated kinds.
            if (s->deskKnown != true) s->desk = s->kind == DeskKind::cafe ? 74 : 72;
            s->seat = s->kind == DeskKind::sofa ? 42 : 45;
        }
        s->slump.reset();
        // Marks the copy as current, so that once saved it is not migrated again and later changes
        // to desk and seat are kept.
        s->rev = 2;
    }
    return s;
}

DeskSetup DeskSetup::saved() {
    // The bare legacy key is only read while no place is current: the first place took a
    // copy of it when places were made, and places added later start from the defaults.
    return read(key()).value_or(DeskSetup());
}

bool DeskSetup::save(const DeskSetup& s, const QString& key) {
    // JSON has no NaN or infinity, and Qt writes them as null. number() would then refuse the
    // field and the whole record would be lost on the next load, so the earlier one is kept
    // instead.
    if (!s.finiteValues()) {
        qWarning("desk: not saving \"%s\": a value is not a finite number", qPrintable(key));
        return false;
    }
    return Store::defaults().set(key, s.encoded());
}

}  // namespace sv
