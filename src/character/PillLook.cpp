/*
 * Holds the fixed data behind the character's look: a Korean title and a level for ears, trims,
 * eye colours, faces and patterns, plus the colours of bodies and eyes. Ears keep title and level
 * in two separate switches, while the other four kinds keep both in one row that the public
 * overloads read. PillLook::current is the one function here that reads saved state, collecting
 * the six choices from Store.
 */
#include "character/PillLook.h"

#include "system/Store.h"
#include "ui/Theme.h"

namespace sv {

namespace {
// One row of a table. title points at a string literal, which lives as long as the program, so
// rows can be returned by value without copying the text.
struct Named {
    const char* title;
    int level;
};
}  // namespace

// The switch has no default, so a compiler can warn when a new ear kind lacks a title. The return
// after it serves values outside the enum and gives a null QString.
QString title(PillEars e) {
    switch (e) {
        case PillEars::cat:
            return QStringLiteral("고양이");
        case PillEars::bear:
            return QStringLiteral("곰");
        case PillEars::bunny:
            return QStringLiteral("토끼");
        case PillEars::mouse:
            return QStringLiteral("생쥐");
        case PillEars::hamster:
            return QStringLiteral("햄스터");
        case PillEars::koala:
            return QStringLiteral("코알라");
        case PillEars::dog:
            return QStringLiteral("강아지");
        case PillEars::fox:
            return QStringLiteral("여우");
        case PillEars::horns:
            return QStringLiteral("작은 뿔");
        case PillEars::antlers:
            return QStringLiteral("사슴뿔");
        case PillEars::antenna:
            return QStringLiteral("안테나");
        case PillEars::unicorn:
            return QStringLiteral("유니콘");
        case PillEars::none:
            return QStringLiteral("없음");
    }
    return {};
}

// Lists only the ears above level 1; cat, bear, bunny, mouse, hamster, antenna and none fall to
// the default. Because of that default, a new kind gets level 1 without any compiler warning, so
// check this switch whenever one is added.
int level(PillEars e) {
    switch (e) {
        case PillEars::koala:
        case PillEars::fox:
            return 2;
        case PillEars::dog:
            return 3;
        case PillEars::horns:
            return 4;
        case PillEars::antlers:
            return 5;
        case PillEars::unicorn:
            return 7;
        default:
            return 1;
    }
}

// Ear kinds not named here return false, so a new centred one has to be added by hand.
bool isCentered(PillEars e) { return e == PillEars::antenna || e == PillEars::unicorn; }

namespace {
// Title and level share a row so that a new trim cannot get one without the other. Rows are not
// sorted by level: star at 3 comes before flowerCrown at 2. The final row, with an empty title and
// level 1, answers values outside the enum.
Named trimInfo(PillTrim t) {
    switch (t) {
        case PillTrim::none:
            return {"없음", 1};
        case PillTrim::ribbon:
            return {"리본", 1};
        case PillTrim::flower:
            return {"꽃핀", 1};
        case PillTrim::heart:
            return {"하트핀", 1};
        case PillTrim::sprout:
            return {"새싹", 1};
        case PillTrim::headphones:
            return {"헤드폰", 1};
        case PillTrim::party:
            return {"고깔모자", 2};
        case PillTrim::star:
            return {"별핀", 3};
        case PillTrim::flowerCrown:
            return {"화관", 2};
        case PillTrim::crown:
            return {"왕관", 4};
        case PillTrim::beret:
            return {"베레모", 5};
        case PillTrim::chef:
            return {"요리사 모자", 3};
        case PillTrim::halo:
            return {"후광", 6};
        case PillTrim::cloud:
            return {"구름", 4};
        case PillTrim::wizard:
            return {"마법사 모자", 6};
        case PillTrim::santa:
            return {"산타 모자", 8};
    }
    return {"", 1};
}

// Levels rise with the richness of the gradient in stops: the two-colour choices are at 1 or 2,
// and those with three or more colours start at 3 with fire. No eye colour uses level 4.
Named eyeInfo(PillEyeColor c) {
    switch (c) {
        case PillEyeColor::sky:
            return {"하늘", 1};
        case PillEyeColor::mint:
            return {"민트", 1};
        case PillEyeColor::lemon:
            return {"레몬", 1};
        case PillEyeColor::rose:
            return {"장미", 1};
        case PillEyeColor::lavender:
            return {"라벤더", 1};
        case PillEyeColor::peach:
            return {"복숭아", 2};
        case PillEyeColor::fire:
            return {"불꽃", 3};
        case PillEyeColor::snow:
            return {"눈송이", 1};
        case PillEyeColor::aurora:
            return {"오로라", 6};
        case PillEyeColor::rainbow:
            return {"무지개", 5};
        case PillEyeColor::galaxy:
            return {"은하수", 7};
    }
    return {"", 1};
}

// Works like trimInfo; hearts, sunglasses, mustache and sparkle take levels 2 to 5 and the rest
// stay at 1.
Named faceInfo(PillFace f) {
    switch (f) {
        case PillFace::none:
            return {"없음", 1};
        case PillFace::blush:
            return {"발그레", 1};
        case PillFace::hearts:
            return {"하트 볼", 2};
        case PillFace::glasses:
            return {"동그란 안경", 1};
        case PillFace::whiskers:
            return {"고양이 수염", 1};
        case PillFace::sunglasses:
            return {"선글라스", 3};
        case PillFace::mustache:
            return {"콧수염", 4};
        case PillFace::sparkle:
            return {"반짝", 5};
    }
    return {"", 1};
}

// Pattern levels run from 1 to 4, with none, dots and stripes sharing the lowest.
Named patternInfo(PillPattern p) {
    switch (p) {
        case PillPattern::none:
            return {"없음", 1};
        case PillPattern::dots:
            return {"물방울", 1};
        case PillPattern::stripes:
            return {"줄무늬", 1};
        case PillPattern::stars:
            return {"별빛", 2};
        case PillPattern::hearts:
            return {"하트", 3};
        case PillPattern::checker:
            return {"체크", 4};
    }
    return {"", 1};
}
}  // namespace

// The rows hold plain char literals with Hangul text, so they are decoded as UTF-8 here, and the
// source has to be compiled with that encoding. The enum type alone selects the overload, so
// callers use the same two names for every kind.
QString title(PillTrim t) { return QString::fromUtf8(trimInfo(t).title); }
QString title(PillEyeColor c) { return QString::fromUtf8(eyeInfo(c).title); }
QString title(PillFace f) { return QString::fromUtf8(faceInfo(f).title); }
QString title(PillPattern p) { return QString::fromUtf8(patternInfo(p).title); }
int level(PillTrim t) { return trimInfo(t).level; }
int level(PillEyeColor c) { return eyeInfo(c).level; }
int level(PillFace f) { return faceInfo(f).level; }
int level(PillPattern p) { return patternInfo(p).level; }

// All body colours are dark, with no channel above 0x5A, which leaves the much brighter eye
// colours standing out. A value outside the enum gives the same black as PillBody::black.
QColor color(PillBody b) {
    switch (b) {
        case PillBody::black:
            return QColor(0, 0, 0);
        case PillBody::cocoa:
            return colorHex(0x3A2620);
        case PillBody::honey:
            return colorHex(0x3F2E14);
        case PillBody::navy:
            return colorHex(0x17213D);
        case PillBody::blue:
            return colorHex(0x14325A);
        case PillBody::forest:
            return colorHex(0x163527);
        case PillBody::ocean:
            return colorHex(0x0E2E33);
        case PillBody::plum:
            return colorHex(0x38183A);
        case PillBody::violet:
            return colorHex(0x2B1D52);
        case PillBody::wine:
            return colorHex(0x3D1420);
        case PillBody::berry:
            return colorHex(0x4A1630);
        case PillBody::slate:
            return colorHex(0x262D38);
    }
    return QColor(0, 0, 0);
}

// Colours run from the top of the eye to its bottom, and PillEyes spaces them evenly: the three of
// fire land at 0, 0.5 and 1. Order matters for stroked eyes too, where the first colour draws the
// line and the last its glow. An empty list, returned for values outside the enum, makes PillEyes
// fall back to white.
std::vector<QColor> stops(PillEyeColor c) {
    // The parameter type is spelled out because a lambda's auto parameter cannot deduce a braced
    // list.
    auto list = [](std::initializer_list<uint32_t> hexes) {
        std::vector<QColor> out;
        for (uint32_t h : hexes) out.push_back(colorHex(h));
        return out;
    };
    switch (c) {
        case PillEyeColor::sky:
            return list({0x8AF4FF, 0x2FC6F2});
        case PillEyeColor::mint:
            return list({0x8CFFC9, 0x2FD99A});
        case PillEyeColor::lemon:
            return list({0xFFF09A, 0xFFC83D});
        case PillEyeColor::rose:
            return list({0xFFB3CF, 0xFF6FA5});
        case PillEyeColor::lavender:
            return list({0xE2C9FF, 0xA77BFF});
        case PillEyeColor::peach:
            return list({0xFFD3B0, 0xFF9466});
        case PillEyeColor::fire:
            return list({0xFFE27A, 0xFF8A3D, 0xFF4F5E});
        case PillEyeColor::snow:
            return list({0xFFFFFF, 0xC9D3E0});
        case PillEyeColor::aurora:
            return list({0x8CFFC9, 0x4DE0D0, 0x9C7BFF});
        case PillEyeColor::rainbow:
            return list({0xFF8FB0, 0xFFC46B, 0xFFF07A, 0x7BF0A8, 0x6FD3FF});
        case PillEyeColor::galaxy:
            return list({0xFFB3F0, 0x9C7BFF, 0x4D7BFF, 0x3BD4FF});
    }
    return {};
}

// Returns a copy of the choices as they are now, so a caller has to call again to pick up later
// changes. A field added to PillLook needs its own line here, or the saved choice never reaches
// the result.
PillLook PillLook::current() {
    PillLook l;
    l.ears = Store::pillEars();
    l.trim = Store::pillTrim();
    l.body = Store::pillBody();
    l.eyes = Store::pillEyes();
    l.face = Store::pillFace();
    l.pattern = Store::pillPattern();
    return l;
}

}  // namespace sv
