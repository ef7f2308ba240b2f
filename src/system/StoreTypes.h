/*
 * Gives the settings their fixed numbers and turns a stored number back into an enumerator. Each
 * look option pairs an enum, whose values are what gets saved, with an array that sets the order
 * shown. `fromRaw` searches such an array, so the array also decides which numbers are accepted. A
 * new look therefore needs an unused number and a place in its array, while reordering an array
 * leaves saved settings alone.
 */
#pragma once
// The enumerations whose raw values the settings store keeps. Their declared order (which the
// pickers show) differs from the raw values for the look options; `*Order` lists it.
#include <array>
#include <optional>

namespace sv {

enum class AlertStyle { border = 0, blur = 1 };
enum class CheckMode { interval = 0, live = 1 };
enum class Sensitivity { strict = 0, normal = 1, relaxed = 2 };

// Zero is `cat` here, and `none` is 4, so a zero does not mean "no ears" as it means "no trim" in
// PillTrim.
enum class PillEars {
    cat = 0,
    bear = 1,
    bunny = 2,
    antenna = 3,
    none = 4,
    dog = 5,
    fox = 6,
    mouse = 7,
    horns = 8,
    unicorn = 9,
    hamster = 10,
    koala = 11,
    antlers = 12
};
// The size is written out: an extra entry fails to compile, but a missing one is filled with value
// 0, which would list `cat` twice.
inline constexpr std::array<PillEars, 13> kPillEarsOrder{
    PillEars::cat,     PillEars::bear,    PillEars::bunny, PillEars::mouse, PillEars::hamster,
    PillEars::koala,   PillEars::dog,     PillEars::fox,   PillEars::horns, PillEars::antlers,
    PillEars::antenna, PillEars::unicorn, PillEars::none};

enum class PillTrim {
    none = 0,
    ribbon = 1,
    sprout = 2,
    headphones = 3,
    party = 4,
    crown = 5,
    halo = 6,
    flower = 7,
    star = 8,
    beret = 9,
    santa = 10,
    heart = 11,
    flowerCrown = 12,
    chef = 13,
    cloud = 14,
    wizard = 15
};
inline constexpr std::array<PillTrim, 16> kPillTrimOrder{
    PillTrim::none,        PillTrim::ribbon,     PillTrim::flower, PillTrim::heart,
    PillTrim::sprout,      PillTrim::headphones, PillTrim::party,  PillTrim::star,
    PillTrim::flowerCrown, PillTrim::crown,      PillTrim::beret,  PillTrim::chef,
    PillTrim::halo,        PillTrim::cloud,      PillTrim::wizard, PillTrim::santa};

enum class PillEyeColor {
    sky = 0,
    mint = 1,
    lemon = 2,
    rose = 3,
    snow = 4,
    rainbow = 5,
    lavender = 6,
    peach = 7,
    galaxy = 8,
    fire = 9,
    aurora = 10
};
inline constexpr std::array<PillEyeColor, 11> kPillEyeColorOrder{
    PillEyeColor::sky,      PillEyeColor::mint,    PillEyeColor::lemon, PillEyeColor::rose,
    PillEyeColor::lavender, PillEyeColor::peach,   PillEyeColor::fire,  PillEyeColor::snow,
    PillEyeColor::aurora,   PillEyeColor::rainbow, PillEyeColor::galaxy};

enum class PillBody {
    black = 0,
    cocoa = 1,
    navy = 2,
    forest = 3,
    plum = 4,
    wine = 5,
    slate = 6,
    ocean = 7,
    berry = 8,
    violet = 9,
    honey = 10,
    blue = 11
};
// Position and number differ: `honey` stands third but is stored as 10.
inline constexpr std::array<PillBody, 12> kPillBodyOrder{
    PillBody::black,  PillBody::cocoa,  PillBody::honey, PillBody::navy,
    PillBody::blue,   PillBody::forest, PillBody::ocean, PillBody::plum,
    PillBody::violet, PillBody::wine,   PillBody::berry, PillBody::slate};

// Numbers follow position, up to `sparkle` = 7, so a new face goes at the end; one put in the
// middle would change the meaning of saved values.
enum class PillFace { none = 0, blush, hearts, glasses, whiskers, sunglasses, mustache, sparkle };
inline constexpr std::array<PillFace, 8> kPillFaceOrder{
    PillFace::none,     PillFace::blush,      PillFace::hearts,   PillFace::glasses,
    PillFace::whiskers, PillFace::sunglasses, PillFace::mustache, PillFace::sparkle};

enum class PillPattern { none = 0, dots, stripes, stars, hearts, checker };
inline constexpr std::array<PillPattern, 6> kPillPatternOrder{
    PillPattern::none,  PillPattern::dots,   PillPattern::stripes,
    PillPattern::stars, PillPattern::hearts, PillPattern::checker};

// The case with this raw value, if any.
template <typename E, size_t N>
std::optional<E> fromRaw(const std::array<E, N>& order, long long raw) {
    // Compared as `long long`, so an oversized number such as 4294967296 matches nothing instead
    // of wrapping to 0.
    for (E e : order)
        if (static_cast<long long>(e) == raw) return e;
    // No default is chosen here; the caller must handle an unknown number.
    return std::nullopt;
}

}  // namespace sv
