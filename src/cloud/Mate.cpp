/*
 * Converts a character's look between the struct of eight indices, the field map used in the cloud
 * and the JSON bytes in the local settings. One slot table gives the key, member and option count
 * of each index, and the conversions, the clamping and the random choice loop over it, so they
 * share keys and ranges. A look from the cloud is clamped as it is read; the user's own stored
 * look is not, and goes through clamped() before its indices are used for drawing.
 */
#include "cloud/Mate.h"

#include "system/Store.h"
#include "system/StoredKeys.h"
#include "ui/Theme.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace sv::cloud {
namespace {

const char* kKey = keys::mateLook;

struct Slot {
    const char* name;
    // A pointer to member, so a loop can reach the field of any look as `look.*s.field`.
    qint64 MateLook::*field;
    qint64 count;
};

// Each count must equal the length of the matching option table below, and nothing checks this. A
// count too low makes the last options unreachable; one too high lets an index run past its table.
// The names are the stored keys, so renaming one makes saved looks lose that choice.
const std::array<Slot, 8>& slots() {
    static const std::array<Slot, 8> s{{{"skin", &MateLook::skin, 6},
                                        {"hair", &MateLook::hair, 10},
                                        {"hairColor", &MateLook::hairColor, 10},
                                        {"shirt", &MateLook::shirt, 12},
                                        {"item", &MateLook::item, 10},
                                        {"eyes", &MateLook::eyes, 5},
                                        {"top", &MateLook::top, 5},
                                        {"face", &MateLook::face, 5}}};
    return s;
}

QStringList texts(std::initializer_list<const char*> list) {
    QStringList out;
    // The option names are Korean literals, so they must be decoded as UTF-8.
    for (const char* s : list) out << QString::fromUtf8(s);
    return out;
}

}  // namespace

// In this and the following tables the position is what gets stored and sent. Append new options
// at the end, since reordering would change characters already saved.
const std::vector<uint32_t>& MateLook::skins() {
    static const std::vector<uint32_t> v{0xFBE0CB, 0xF3C9A6, 0xE3AE86,
                                         0xC98E64, 0x9C6A47, 0x7A4B30};
    return v;
}
const QStringList& MateLook::hairs() {
    static const QStringList v =
        texts({"짧은 머리", "단발", "긴 머리", "묶은 머리", "곱슬", "까까머리", "양갈래",
               "옆 가르마", "삐죽 머리", "포니테일"});
    return v;
}
const std::vector<uint32_t>& MateLook::hairColors() {
    static const std::vector<uint32_t> v{0x2F241D, 0x5A3B28, 0x8C5A35, 0xD9A55B, 0x3B3F4A,
                                         0xC4553D, 0xC9CDD4, 0xF29BB8, 0x4A78C9, 0x2BA59A};
    return v;
}
const std::vector<uint32_t>& MateLook::shirts() {
    static const std::vector<uint32_t> v{0x4F86F7, 0xFF6B3D, 0x21B875, 0xFA4585,
                                         0x7C5CF5, 0xF5B82E, 0x2E3852, 0xE9ECF1,
                                         0x14A3A8, 0x8A5A3C, 0x1C1F26, 0xFF9AA2};
    return v;
}
const QStringList& MateLook::tops() {
    static const QStringList v = texts({"티셔츠", "후드티", "셔츠", "줄무늬", "목폴라"});
    return v;
}
// Entry 0 means nothing worn, as it does in faces(), so a missing index shows no item.
const QStringList& MateLook::items() {
    static const QStringList v = texts(
        {"없음", "안경", "헤드폰", "모자", "리본", "머리띠", "비니", "꽃 핀", "고양이 귀", "왕관"});
    return v;
}
const QStringList& MateLook::faces() {
    static const QStringList v = texts({"없음", "선글라스", "주근깨", "반창고", "진한 볼"});
    return v;
}
const QStringList& MateLook::eyeStyles() {
    static const QStringList v = texts({"동그란 눈", "웃는 눈", "또렷한 눈", "큰 눈", "속눈썹"});
    return v;
}

MateLook MateLook::fromFields(const std::optional<Fields>& map) {
    MateLook look;
    for (const Slot& s : slots()) {
        // A missing or unreadable field becomes 0, not the struct's default, which differs for
        // skin (1). Numbers out of range move to the nearest end: shirt 40 becomes 11, and -3
        // becomes 0.
        const qint64 v = map ? cloudInt(map->value(QLatin1String(s.name))).value_or(0) : 0;
        look.*s.field = std::clamp<qint64>(v, 0, s.count - 1);
    }
    return look;
}

MateLook MateLook::clamped() const {
    MateLook look = *this;
    for (const Slot& s : slots()) look.*s.field = std::clamp<qint64>(look.*s.field, 0, s.count - 1);
    return look;
}

Fields MateLook::dictionary() const {
    Fields f;
    for (const Slot& s : slots())
        f.insert(QLatin1String(s.name), QVariant::fromValue<qint64>(this->*s.field));
    return f;
}

QByteArray MateLook::json() const {
    QJsonObject o;
    for (const Slot& s : slots()) o.insert(QLatin1String(s.name), this->*s.field);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A missing key keeps its default, so looks saved before a slot existed still load. A value that
// is not a whole number, such as 2.5, "3" or null, rejects the entire look. Range is not checked:
// shirt 40 comes back as 40.
std::optional<MateLook> MateLook::fromJson(const QByteArray& data) {
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    MateLook look;
    for (const Slot& s : slots()) {
        const QJsonValue v = o.value(QLatin1String(s.name));
        if (v.isUndefined()) continue;
        if (!v.isDouble()) return std::nullopt;
        const double d = v.toDouble();
        // The limit keeps the cast to qint64 defined and stays below 2^53, where a double still
        // holds every whole number exactly.
        if (d != std::floor(d) || std::fabs(d) > 1e15) return std::nullopt;
        look.*s.field = static_cast<qint64>(d);
    }
    return look;
}

MateLook MateLook::mine() {
    const QVariant v = Store::defaults().object(QString::fromLatin1(kKey));
    if (v.typeId() == QMetaType::QByteArray)
        if (auto look = fromJson(v.toByteArray())) return *look;
    return MateLook();
}

void MateLook::setMine(const MateLook& look) {
    Defaults& d = Store::defaults();
    const QVariant old = d.object(QString::fromLatin1(kKey));
    // A stored value that mine() could not read is handed to keepUnreadable first, because set()
    // below replaces it. A readable look is simply overwritten.
    if (old.isValid() && !(old.typeId() == QMetaType::QByteArray && fromJson(old.toByteArray())))
        d.keepUnreadable(QString::fromLatin1(kKey));
    d.set(QString::fromLatin1(kKey), look.json());
}

MateLook MateLook::sample(int index) {
    // The remainder in C++ keeps the sign, so 3 is added before the second one: -1 gives -1, then
    // 2. Any index therefore lands on one of the three samples, and fields a case does not set
    // keep their defaults.
    const int i = ((index % 3) + 3) % 3;
    MateLook look;
    look.skin = 0;
    switch (i) {
        case 0:
            look.skin = 1;
            look.item = 1;
            break;
        case 1:
            look.skin = 0;
            look.hair = 2;
            look.hairColor = 3;
            look.shirt = 1;
            break;
        default:
            look.skin = 2;
            look.hair = 4;
            look.hairColor = 1;
            look.shirt = 3;
            look.item = 4;
            break;
    }
    return look;
}

MateLook MateLook::random() {
    MateLook look;
    // The bound is exclusive, so skin gets 0 to 5 and no clamping is needed.
    for (const Slot& s : slots()) look.*s.field = QRandomGenerator::system()->bounded(s.count);
    return look;
}

namespace Mate {

const std::array<MateState, 9>& allStates() { return kMateStates; }
QString rawValue(MateState s) { return mate::rawValue(s); }
// Unknown text gives no state and the caller picks the fallback; Member::read() takes offline.
std::optional<MateState> state(const QString& raw) { return mate::fromRaw(raw); }
QString title(MateState s) { return mate::title(s); }
QColor tint(MateState s) { return mate::tint(s); }
QString symbol(MateState s) { return mate::symbol(s); }

}  // namespace Mate
}  // namespace sv::cloud
