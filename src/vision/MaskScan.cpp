#include "vision/MaskScan.h"

#include "system/Math.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace sv {

namespace {

// Truncation toward zero that refuses values an int cannot hold (and NaN), instead of the
// undefined behaviour of a plain cast.
bool truncate(double v, int& out) {
    if (!(v > double(INT_MIN) - 1.0 && v < double(INT_MAX) + 1.0)) return false;
    out = int(v);
    return true;
}

// Truncated value clamped into lo…hi; a value that cannot be truncated takes the nearer end.
int truncClamped(double v, int lo, int hi) {
    int t = 0;
    if (!truncate(v, t)) return v > 0 ? hi : lo;
    return std::clamp(t, lo, hi);
}

struct Run {
    int lo = 0;
    int hi = 0;
};

// The maximal stretch of person pixels through a person pixel.
Run runThrough(const MaskView& m, int column, int row) {
    Run r{column, column};
    while (r.lo > 0 && m.person(r.lo - 1, row)) --r.lo;
    while (r.hi < m.width - 1 && m.person(r.hi + 1, row)) ++r.hi;
    return r;
}

double rowY(const MaskView& m, const QSizeF& size, double row) {
    return size.height() * (1.0 - (row + 0.5) / m.height);
}

double columnX(const MaskView& m, const QSizeF& size, double column) {
    return size.width() * (column + 0.5) / m.width;
}

// A shoulder probe: the column must be inside, background at the chin row, and meet person
// somewhere below it. Gives the row where the person starts.
std::optional<int> probe(const MaskView& m, double columnValue, int chinRow) {
    if (!(columnValue > -1.0 && columnValue < m.width)) return std::nullopt;
    const int c = int(columnValue);
    if (m.person(c, chinRow)) return std::nullopt;
    for (int r = chinRow + 1; r < m.height; ++r) {
        if (m.person(c, r)) return r;
    }
    return std::nullopt;
}

// Top-down, left-to-right search for three person pixels in a row within [from, to).
std::optional<QPointF> raisedIn(const MaskView& m, const QSizeF& size, int from, int to,
                                int chinRow, double faceRows) {
    for (int r = 0; r < chinRow; ++r) {
        int count = 0;
        for (int c = from; c < to; ++c) {
            if (!m.person(c, r)) {
                count = 0;
                continue;
            }
            if (++count == 3) {
                const int s = c - 2;
                if (chinRow - r > 0.5 * faceRows)
                    return QPointF(size.width() * (s + 1.5) / m.width, rowY(m, size, r));
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// Person pixel nearest to `column` in `row`, looking left before right at each step, no
// further than a fifth of the width.
std::optional<int> outward(const MaskView& m, int column, int row) {
    const int reach = m.width / 5;
    for (int k = 0; k < reach; ++k) {
        for (int c : {column - k, column + k}) {
            if (c >= 0 && c < m.width && m.person(c, row)) return c;
        }
    }
    return std::nullopt;
}

}  // namespace

ShoulderScan scanShoulders(const MaskView& m, const QRectF& face, const QSizeF& size) {
    ShoulderScan out;
    if (!m.readable() || !finite(face)) return out;
    const int wm = m.width;
    const int hm = m.height;
    const double cx = face.center().x() * wm;
    const double fw = face.width() * wm;
    int y0 = 0;
    if (!truncate((1.0 - face.y()) * hm, y0) || y0 < 0 || y0 >= hm - 4) return out;

    // Shoulder tops: probes at widening distances either side of the face.
    double sumL = 0, sumLRow = 0, sumR = 0, sumRRow = 0;
    int pairs = 0;
    for (double f : {0.9, 1.1, 1.3, 1.5}) {
        const double lc = cx - f * fw;
        const auto lrow = probe(m, lc, y0);
        if (!lrow) continue;
        const double rc = cx + f * fw;
        const auto rrow = probe(m, rc, y0);
        if (!rrow) continue;
        sumL += lc;
        sumLRow += *lrow;
        sumR += rc;
        sumRRow += *rrow;
        ++pairs;
    }
    if (pairs >= 2) {
        // The image's left side is the person's right.
        const double lcol = sumL / pairs, lrow = sumLRow / pairs;
        const double rcol = sumR / pairs, rrow = sumRRow / pairs;
        out.top = ShoulderScan::Tops{
            QPointF(columnX(m, size, rcol), rowY(m, size, rrow)),
            QPointF(columnX(m, size, lcol), rowY(m, size, lrow)),
        };
    }

    // Torso width: the first row below the chin that is nearly as wide as the widest.
    int depth = 0;
    if (!truncate(face.height() * hm * 1.8, depth)) depth = face.height() > 0 ? hm : 0;
    const int y1 = int(std::min<long long>((long long)y0 + depth, hm - 1));
    if (y1 - y0 < 9) return out;
    const int c = truncClamped(cx, 0, wm - 1);
    struct Kept {
        Run run;
        int row;
    };
    std::vector<Kept> kept;
    kept.reserve(size_t(y1 - y0 + 1));
    for (int r = y0; r <= y1; ++r) {
        if (m.person(c, r)) kept.push_back({runThrough(m, c, r), r});
    }
    if (kept.empty()) return out;
    int maxW = 0;
    for (const auto& k : kept) maxW = std::max(maxW, k.run.hi - k.run.lo);
    const int n = int(kept.size());
    if (n <= 8) return out;
    int k = 0;
    while (kept[size_t(k)].run.hi - kept[size_t(k)].run.lo < 0.92 * maxW) ++k;
    const Kept& at = kept[size_t(k)];
    const int m8 = (n > 24 ? n : 24) / 8;
    if (k < n - m8 && at.run.lo > 0 && at.run.hi < wm - 1 && maxW > 1.8 * fw) {
        out.width = size.width() * (at.run.hi - at.run.lo) / wm;
        out.widthY = rowY(m, size, at.row);
    }
    return out;
}

RaisedHands scanRaisedHands(const MaskView& m, const QRectF& face, const QSizeF& size) {
    RaisedHands out;
    if (!m.readable() || !finite(face)) return out;
    const int wm = m.width;
    const int hm = m.height;
    int y0 = 0;
    if (!truncate((1.0 - face.y()) * hm, y0) || y0 < 5 || y0 >= hm) return out;
    const double fh = face.height() * hm;
    const double g = 0.35 * face.width() * wm;

    // The image's left of the face is the person's right hand.
    const int xe = std::min(truncClamped(face.x() * wm - g, INT_MIN, INT_MAX), wm);
    if (xe >= 4) out.right = raisedIn(m, size, 0, xe, y0, fh);
    const int xs = std::max(std::min(truncClamped(face.right() * wm + g, INT_MIN, INT_MAX), wm), 0);
    if (wm - xs > 3) out.left = raisedIn(m, size, xs, wm, y0, fh);
    return out;
}

SideScan scanSide(const MaskView& m, const QPointF& head, const QSizeF& size) {
    SideScan out;
    if (!m.readable() || m.width < 5 || !std::isfinite(head.x()) || !std::isfinite(head.y()))
        return out;
    const int mw = m.width;
    const int mh = m.height;
    const double sx = size.width() / mw;
    const double sy = size.height() / mh;
    if (!(sx > 0) || !(sy > 0)) return out;
    const double H = size.height();
    auto imageY = [&](int row) { return H - sy * (row + 0.5); };

    const int c0 = truncClamped(head.x() / sx, 0, mw - 1);
    const int row0 = truncClamped((H - head.y()) / sy, 0, mh - 1);

    // Head row: the silhouette's width through the head.
    const auto hit = outward(m, c0, row0);
    if (!hit) return out;
    const Run head0 = runThrough(m, *hit, row0);
    const double hw = sx * (head0.hi - head0.lo + 1);
    if (hw <= 4) return out;
    out.headWidth = hw;
    const int mid = (head0.lo + head0.hi) / 2;

    // Torso row, 1.6 head widths down; pulled up to the second-to-last row when that still
    // leaves 1.2 head widths below the head.
    const long long drop = (long long)(1.6 * hw / sy);
    long long t = row0 + drop;
    bool torsoRow = true;
    if (t > mh - 2) {
        if (1.2 * hw <= (mh - 2 - row0) * sy)
            t = mh - 2;
        else
            torsoRow = false;
    }
    if (torsoRow && t >= 0 && t <= mh - 2) {
        if (const auto at = outward(m, mid, int(t))) {
            const Run r = runThrough(m, *at, int(t));
            out.torso = SideScan::Torso{sx * r.lo, sx * (r.hi + 1), imageY(int(t)),
                                        r.lo == 0 || r.hi == mw - 1};
        }
    }

    // Band: the body's leftmost and rightmost extent over rows 0.7 to 1.5 head widths down.
    const long long r1 = row0 + (long long)(0.7 * hw / sy);
    const long long r2 = std::min<long long>(row0 + (long long)(1.5 * hw / sy), mh - 1);
    if (r1 < r2) {
        std::optional<int> lo, hi;
        int loRow = int(r1), hiRow = int(r1);
        for (long long r = r1; r <= r2; ++r) {
            if (r < 0 || r >= mh) continue;
            const auto at = outward(m, mid, int(r));
            if (!at) continue;
            const Run run = runThrough(m, *at, int(r));
            if (!lo || run.lo < *lo) {
                lo = run.lo;
                loRow = int(r);
            }
            if (!hi || run.hi > *hi) {
                hi = run.hi;
                hiRow = int(r);
            }
        }
        if (lo && hi)
            out.band = SideScan::Band{sx * *lo, imageY(loRow), sx * (*hi + 1), imageY(hiRow)};
    }
    return out;
}

}  // namespace sv
