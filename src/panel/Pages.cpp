/*
 * Keeps a fixed table of pages with their texts and symbols, and derives lookups, sidebar groups
 * and menu numbers from it and from the lists below. The section and footer lists decide the menu
 * order through ordered(), and both shortcut directions read that one list, so they cannot drift
 * apart. Moving a page between the lists also renumbers the shortcuts after it.
 */
#include "panel/Pages.h"

#include "ui/Theme.h"

#include <algorithm>

namespace sv::panel {

namespace {

struct Row {
    Page page;
    const char* title;
    const char* symbol;
    const char* caption;
};

// In declaration order.
const Row kRows[] = {
    {Page::home, "홈", "house.fill", "오늘을 한눈에"},
    {Page::focus, "집중", "scope", "모드와 집중 시간"},
    {Page::pomiro, "포미로", "face.smiling", "함께하는 자세 친구"},
    {Page::groups, "모임", "person.3.fill", "모임 방·랭킹·캘린더"},
    {Page::ranking, "랭킹", "trophy.fill", "누가 바르게 앉았나"},
    {Page::doctor, "나의 건강코치", "stethoscope", "습관 분석과 상담"},
    {Page::desk, "내 자리", "table.furniture.fill", "의자·책상·화면 맞추기"},
    {Page::stretch, "스트레칭", "figure.cooldown", "따라 하는 맞춤 운동"},
    {Page::history, "리포트", "chart.bar.fill", "오늘·이번 주 요약과 기록"},
    {Page::calendar, "캘린더", "calendar", "모임 시간과 집중한 날"},
    {Page::camera, "카메라 감시", "video.badge.checkmark", "카메라 쓴 앱 기록"},
    {Page::settings, "설정", "gearshape.fill", "확인 방식·알림·보안"},
};

// The enum value is the index, so each page needs its row at the same place: home is 0 and
// settings is 11. A row out of order would give a page another one's texts, and a missing one
// would read past the table.
const Row& row(Page p) { return kRows[static_cast<int>(p)]; }

}  // namespace

QString rawValue(Page p) { return QString::fromUtf8(row(p).title); }
QString symbol(Page p) { return QString::fromUtf8(row(p).symbol); }
QString caption(Page p) { return QString::fromUtf8(row(p).caption); }

std::optional<Page> pageFromRaw(const QString& title) {
    for (const Row& r : kRows)
        if (title == QString::fromUtf8(r.title)) return r.page;
    return std::nullopt;
}

QColor tint(Page p) {
    switch (p) {
        case Page::home:
            return Theme::blue();
        case Page::focus:
            return colorHex(0x21B875);
        case Page::pomiro:
            return colorHex(0x5B5FE8);
        case Page::groups:
            return colorHex(0xFF8A3D);
        case Page::ranking:
            return colorHex(0xF5B82E);
        case Page::doctor:
            return Theme::pink();
        case Page::desk:
            return colorHex(0x14A3A8);
        case Page::stretch:
            return Theme::coral();
        case Page::history:
            return colorHex(0x3FA7A0);
        case Page::calendar:
            return colorHex(0xFA4585);
        case Page::camera:
            return Theme::orange();
        case Page::settings:
            return Theme::gray();
    }
    return Theme::gray();
}

const std::vector<Page>& allCases() {
    // Built on the first call and shared from then on, so the returned reference stays valid.
    static const std::vector<Page> all = [] {
        std::vector<Page> v;
        for (const Row& r : kRows) v.push_back(r.page);
        return v;
    }();
    return all;
}

const std::vector<Section>& sections() {
    static const std::vector<Section> s = {
        {std::nullopt, {Page::home, Page::focus, Page::groups, Page::pomiro}},
        {QString::fromUtf8("바로잡기"), {Page::stretch, Page::desk}},
        {QString::fromUtf8("살펴보기"), {Page::history, Page::doctor}},
    };
    return s;
}

const std::vector<Page>& footer() {
    static const std::vector<Page> f = {Page::camera, Page::settings};
    return f;
}

const std::vector<Page>& together() {
    static const std::vector<Page> t = {Page::groups, Page::ranking, Page::calendar};
    return t;
}

std::vector<Page> ordered() {
    std::vector<Page> out;
    // Home, focus, groups, pomiro, stretch, desk, history and doctor take 1 to 8, then camera 9
    // and settings 10. Ranking and calendar are in neither list.
    for (const Section& s : sections()) out.insert(out.end(), s.pages.begin(), s.pages.end());
    out.insert(out.end(), footer().begin(), footer().end());
    return out;
}

int shortcut(Page p) {
    const std::vector<Page> o = ordered();
    const auto it = std::find(o.begin(), o.end(), p);
    // Camera is at index 8, so it gives 9. The fallback 1 is also home's number, so
    // pageForShortcut() does not lead back to ranking or calendar.
    return it == o.end() ? 1 : int(it - o.begin()) + 1;
}

std::optional<Page> pageForShortcut(int n) {
    const std::vector<Page> o = ordered();
    if (n < 1 || n > int(o.size())) return std::nullopt;
    return o[size_t(n - 1)];
}

}  // namespace sv::panel
