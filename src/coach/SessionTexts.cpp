// What the session view shows, as plain values of the session.
#include "coach/SessionView.h"

#include "coach/Draw.h"
#include "ui/Theme.h"
#include "vision/LiveFeed.h"

#include <cmath>

namespace sv::coach::SessionTexts {

using namespace Qt::StringLiterals;

namespace {

// Fills the fields by position: kind, text, font, colour, symbol, size. The symbol stays empty and
// the size 0, so a caller that turns the line into a label has to set both itself, as blindLine
// and the rest phase do.
OverlayLine line(const QString& text, const QFont& font, const QColor& color) {
    return {OverlayLine::words, text, font, color, {}, 0};
}

// A count-down line: its digits roll down as the number changes.
OverlayLine counting(OverlayLine l) {
    l.rolls = true;
    return l;
}

OverlayLine symbolLine(const char* name, double size, const QColor& color) {
    return {OverlayLine::glyph, {}, QFont(), color, QString::fromLatin1(name), size};
}

// For the kinds that the view builds as child widgets rather than draws as text. The button alone
// passes a text, font and colour here.
OverlayLine other(OverlayLine::Kind kind, const QString& text = {}, const QFont& font = {},
                  const QColor& color = {}) {
    return {kind, text, font, color, {}, 0};
}

}  // namespace

// Builds the lines from top to bottom, and the view stacks them in this order. An empty list means
// no phase overlay at all, which is the case while a stretch runs unpaused.
std::vector<OverlayLine> overlay(const CoachSession& s) {
    using K = CoachSession::Phase::Kind;
    const CoachSession::Phase ph = s.phase();
    const Stretch& cur = s.current();
    std::vector<OverlayLine> out;
    const QString n = QString::number(ph.n);
    // Framing waits on pictures: without them it says so, and that it goes on once they come.
    const auto blindLine = [&] {
        // Pictures that stop or come back change the number of lines by one. The view's overlay
        // key holds that number, so the overlay is then rebuilt.
        if (!s.blind()) return;
        OverlayLine l = line(blindHint(s), Theme::system(15, QFont::DemiBold), Theme::coral());
        l.kind = OverlayLine::label;
        l.size = 15;
        l.symbol = QStringLiteral("exclamationmark.triangle.fill");
        out.push_back(l);
    };
    switch (ph.kind) {
        case K::frame:
            out.push_back(line(u"몸이 잘 보이게 화면을 맞춰요"_s, Theme::rounded(28), Qt::white));
            blindLine();
            out.push_back(
                line(u"점선에 몸을 맞추고, 오른쪽 목록에서 빠진 것을 채우면 %가 올라요. "
                     u"80%를 넘으면 바로 시작해요."_s,
                     Theme::system(13.5), white(0.7)));
            out.push_back(other(OverlayLine::framing));
            out.push_back(other(OverlayLine::button, u"그냥 시작"_s,
                                Theme::system(13, QFont::DemiBold), white(0.6)));
            break;
        case K::turn:
            out.push_back(other(OverlayLine::figures));
            out.push_back(line(u"의자를 오른쪽으로 돌려 앉아요"_s, Theme::rounded(28), Qt::white));
            blindLine();
            out.push_back(line(cur.name + u"은 등과 팔이 앞뒤로 움직여 옆모습이 보여야 해요. "
                                          u"고개만 돌려 화면을 봐도 괜찮아요."_s,
                               Theme::system(13.5), white(0.7)));
            out.push_back(other(OverlayLine::framing));
            // A slow turn changes the words and the colour but not the number of lines. The
            // overlay's key therefore stays the same, and the existing button moves to its new
            // look instead of being replaced.
            out.push_back(
                other(OverlayLine::button, s.turnSlow() ? u"인식 없이 그냥 시작"_s : u"그냥 시작"_s,
                      Theme::system(13, QFont::DemiBold), s.turnSlow() ? white(0.9) : white(0.6)));
            break;
        case K::ready:
            out.push_back(line(u"준비"_s, Theme::system(18, QFont::DemiBold), white(0.85)));
            out.push_back(counting(line(n, Theme::rounded(120), Qt::white)));
            out.push_back(line(cur.name, Theme::rounded(26), Qt::white));
            // The turn is tested first: a stretch that has both a turn and two sides gets the
            // side-view words.
            out.push_back(line(cur.turn    ? u"옆모습 그대로 따라 해요"_s
                               : cur.sides ? u"화면을 보고 오른쪽부터 시작해요"_s
                                           : u"화면을 보고 따라 해요"_s,
                               Theme::system(14, QFont::Medium), white(0.75)));
            break;
        case K::switching:
            out.push_back(symbolLine("arrow.left.arrow.right", 34, Theme::coral()));
            out.push_back(line(u"반대쪽으로"_s, Theme::rounded(30), Qt::white));
            out.push_back(counting(line(n, Theme::rounded(64), white(0.9))));
            break;
        case K::rest: {
            out.push_back(
                line(u"잘했어요! 다음 동작"_s, Theme::system(17, QFont::DemiBold), white(0.85)));
            out.push_back(other(OverlayLine::preview));
            out.push_back(line(cur.name, Theme::rounded(28), Qt::white));
            const Stretch* before = s.prior();
            // With no stretch before, the user counts as facing the screen, so only a turned
            // stretch is a change. From a turned stretch to a front one it is also true, and the
            // line below then asks to face the screen again.
            const bool changes = before ? before->turn != cur.turn : cur.turn;
            if (changes) {
                OverlayLine l = line(cur.turn ? u"다음은 의자를 오른쪽으로 돌려 옆으로 앉아요"_s
                                              : u"다시 화면을 보고 앉아요"_s,
                                     Theme::system(15, QFont::DemiBold), Theme::coral());
                l.kind = OverlayLine::label;
                l.size = 15;
                l.symbol = cur.turn ? QStringLiteral("arrow.turn.up.right")
                                    : QStringLiteral("arrow.uturn.left");
                out.push_back(l);
            }
            out.push_back(
                counting(line(n + u"초 뒤 시작"_s, Theme::system(14, QFont::Medium), white(0.75))));
            break;
        }
        case K::intro:
        case K::active:
        case K::done:
            // These three phases have no lines of their own, so the pause is the only thing that
            // can show here.
            if (s.paused()) {
                out.push_back(symbolLine("pause.fill", 44, Qt::white));
                out.push_back(line(u"잠시 멈췄어요"_s, Theme::rounded(24), Qt::white));
            }
            break;
    }
    return out;
}

// Rounds up, so 4.2 seconds left show as 5, and 0 appears only when nothing is left. A negative
// rest counts as 0. Outside the active phase the whole duration shows.
int clockNumber(bool active, double remaining, double duration) {
    const double v = active ? remaining : duration;
    return int(std::ceil(std::max(v, 0.0)));
}

int clockNumber(const CoachSession& s) {
    return clockNumber(s.phase().kind == CoachSession::Phase::active, s.remaining(),
                       s.current().duration());
}

// The share of the stretch still to go: 6 of 24 seconds left give 0.25. The ring is full outside
// the active phase, and a duration of 0 gives 0 instead of a division by zero.
double ringProgress(const CoachSession& s) {
    if (s.phase().kind != CoachSession::Phase::active) return 1;
    const double d = s.current().duration();
    return d > 0 ? std::max(s.remaining(), 0.0) / d : 0;
}

QString position(const CoachSession& s) {
    return QString::number(s.index() + 1) + u" / "_s + QString::number(s.items().size());
}

QString introCount(size_t count, int totalSeconds) {
    // Dividing by 60.0 keeps the fraction for the rounding up: 61 seconds give 2 minutes, 60 give
    // 1. An integer division would lose it first.
    const int m = int(std::ceil(totalSeconds / 60.0));
    return QString::number(count) + u"가지 동작 · 약 "_s + QString::number(m) + u"분"_s;
}

QString introCount(const CoachSession& s) { return introCount(s.items().size(), s.totalSeconds()); }

// A session of one stretch carries that stretch's name; with any other number of stretches the
// general title is used.
QString introTitle(const CoachSession& s) {
    return s.items().size() == 1 ? s.items().front().name : u"오늘의 루틴"_s;
}

std::vector<std::pair<QString, QString>> summaryTiles(size_t count, double elapsed,
                                                      std::optional<double> accuracy) {
    std::vector<std::pair<QString, QString>> out;
    out.push_back({QString::number(count), u"동작"_s});
    // Part seconds are cut off: 125.9 becomes 125 and shows as 2 minutes 5 seconds. A value that
    // is not finite becomes 0, since converting it to an integer is undefined.
    const long long secs = std::isfinite(elapsed) ? (long long)std::trunc(elapsed) : 0;
    out.push_back({QString::number(secs / 60) + u"분 "_s + QString::number(secs % 60) + u"초"_s,
                   u"운동 시간"_s});
    // The accuracy is a fraction. Without a finite one its tile is left out, so the summary has
    // two tiles or three.
    if (accuracy && std::isfinite(*accuracy))
        out.push_back({QString::number(rounded(*accuracy * 100)) + u"%"_s, u"해낸 동작"_s});
    return out;
}

std::vector<std::pair<QString, QString>> summaryTiles(const CoachSession& s) {
    return summaryTiles(s.items().size(), s.elapsed(), s.accuracy());
}

bool eyeRestActive(const CoachSession& s) {
    return s.restsEyes() && s.phase().kind == CoachSession::Phase::active;
}

// A stretch that rests the eyes needs no tracking to show the strip. Any other one must be
// tracked, have its body seen and ask for at least one repetition.
bool showsFollow(const CoachSession& s) {
    if (s.phase().kind != CoachSession::Phase::active) return false;
    return s.restsEyes() || (s.tracks() && s.seen() && s.repTarget() >= 1);
}

// Bound to showsFollow, so the goal falls back as soon as the strip goes, whatever the reach still
// says.
bool goalReached(const CoachSession& s) { return showsFollow(s) && s.reach() >= 1; }

QString blindHint(const CoachSession& s) {
    return s.blind() ? u"카메라 화면을 받지 못하는 중이에요 · 다시 열어 보고 있어요"_s : QString();
}

Tile tile(const CoachSession& s) {
    // The order matters: a feed that is not running wins over everything, and lost pictures win
    // over a body that was seen before.
    if (!s.feed().running()) return Tile::placeholder;
    // The camera's picture says why it ended, where the user looks for it.
    if (s.blind()) return s.feed().capture().sourceEndingText().isEmpty() ? Tile::gauge : Tile::camera;
    return s.seen() || eyeRestActive(s) ? Tile::camera : Tile::gauge;
}

// While no pictures come, the level reads 0 rather than the last one measured.
double shownRecognition(const CoachSession& s) { return s.blind() ? 0 : s.recognition(); }

// The most pressing reason comes first: no pictures, then the session's own framing hint, then the
// plain search text for the pose that the stretch needs.
QString gaugeHint(const CoachSession& s) {
    if (s.blind()) return u"카메라 화면을 받지 못하는 중이에요"_s;
    if (s.framingHint()) return *s.framingHint();
    return s.current().turn ? u"옆모습을 찾는 중이에요"_s : u"몸을 찾는 중이에요"_s;
}

// Both marks include their limit. A level of 0.7 is enough sideways, if a side view was seen, but
// not from the front. The same 60% and 80% stand in the overlay's texts and in the marks given to
// FramingPreview, so they have to change together.
bool framingReady(const CoachSession& s, bool side) {
    return side ? s.sideSeen() && s.recognition() >= 0.6 : s.recognition() >= 0.8;
}

// Stretch and side together. The view makes a new figure when this changes, so a switch of sides
// gets one even though the stretch is the same.
QString figureIdentity(const CoachSession& s) {
    return s.current().id + QLatin1Char('-') +
           (s.side() == Side::right ? QStringLiteral("right") : QStringLiteral("left"));
}

}  // namespace sv::coach::SessionTexts
