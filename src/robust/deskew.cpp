#include "robust/deskew.h"

#include "robust/glyphs.h"
#include "robust/tuning.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brenvik::robust {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// v rounded to the nearest whole number, halves away from 0 (as lround, but
// inline).
std::int32_t nearest(double v) {
    return v >= 0 ? static_cast<std::int32_t>(v + 0.5) : -static_cast<std::int32_t>(-v + 0.5);
}

struct Glyph {
    double x;  // centre column relative to the page centre
    std::int32_t top, bottom, weight;
};

class SkewScore {
public:
    // The profile counts rows in bins of `bin` rows.
    SkewScore(std::vector<Glyph> glyphs, std::int32_t height, double maxDegrees, std::int32_t bin)
        : glyphs_(std::move(glyphs)), bin_(bin) {
        double reach = 0;
        for (const Glyph& g : glyphs_) reach = std::max(reach, std::abs(g.x));
        margin_ = static_cast<std::int32_t>(std::ceil(reach * std::tan(maxDegrees * kRadiansPerDegree))) + 2;
        profile_.assign(static_cast<std::size_t>((height + 2 * margin_) / bin + 2), 0);
    }

    // The sum of squares of the rows' profile, the glyphs turned by `degrees`.
    double operator()(double degrees) {
        const double slope = std::tan(degrees * kRadiansPerDegree);
        std::fill(profile_.begin(), profile_.end(), 0);
        for (const Glyph& g : glyphs_) {
            const std::int32_t shift = nearest(g.x * slope) + margin_;
            profile_[static_cast<std::size_t>((g.top + shift) / bin_)] += g.weight;
            profile_[static_cast<std::size_t>((g.bottom + shift) / bin_)] -= g.weight;
        }
        double sum = 0;
        std::int64_t value = 0;
        for (const std::int64_t d : profile_) {
            value += d;
            sum += static_cast<double>(value) * static_cast<double>(value);
        }
        return sum;
    }

private:
    std::vector<Glyph> glyphs_;
    std::int32_t bin_;
    std::int32_t margin_ = 0;
    std::vector<std::int64_t> profile_;
};

// The best angle of `score` among from, from + step, ..., to.
// With `standsOut`, how far the best score stands out of the median one, as
// a share of the best.
double bestOnGrid(SkewScore& score, double from, double to, double step, double& bestScore,
                  double* standsOut = nullptr) {
    double best = from;
    bestScore = -1;
    const auto count = static_cast<std::int32_t>(std::lround((to - from) / step));
    std::vector<double> scores;
    for (std::int32_t i = 0; i <= count; ++i) {
        // Never past `to`: the steps' count is rounded.
        const double angle = std::min(to, from + i * step);
        const double s = score(angle);
        if (standsOut != nullptr) scores.push_back(s);
        // Ties go to the angle nearest 0.
        if (s > bestScore || (s == bestScore && std::abs(angle) < std::abs(best))) {
            bestScore = s;
            best = angle;
        }
    }
    if (standsOut != nullptr && bestScore > 0) {
        const auto middle = scores.begin() + static_cast<std::ptrdiff_t>(scores.size() / 2);
        std::nth_element(scores.begin(), middle, scores.end());
        *standsOut = (bestScore - *middle) / bestScore;
    }
    return best;
}

// The skew from the baselines of the page's text: glyphs linked to their
// nearest neighbour to the right on the same line make chains (lines or
// pieces of lines, never crossing a gutter wider than a glyph and a bit);
// each chain of at least 9 glyphs gives the slope between the baselines of
// its first and last third (the median bottom of each third, so that
// descenders do not count). The page's width is cut into strips, each
// giving the median of the angles of the chains across it weighted by their
// length; the median of the strips' angles picks the page's angle, which the
// weighted median of the votes within kSkewAgreement of it then places. Its
// confidence is the share of the votes' weight that agrees with it, the
// mean over the strips. False when fewer than 3 chains are long enough.
bool chainSkew(const std::vector<ComponentBox>& components, std::int32_t glyphHeight, SkewEstimate& estimate) {
    std::vector<PageBox> glyphs;
    for (const ComponentBox& c : components)
        if (c.height() * 5 >= glyphHeight * 2 && c.height() <= 3 * glyphHeight && c.width() <= 10 * glyphHeight)
            glyphs.push_back({c.left, c.top, c.right, c.bottom});
    if (glyphs.size() < 27) return false;
    const std::size_t n = glyphs.size();
    const std::size_t none = Neighbour::none;
    const std::vector<Neighbour> right = nearestRight(glyphs, glyphHeight, glyphHeight + glyphHeight / 5);
    std::vector<std::size_t> next(n, none), previous(n, none);
    std::vector<std::int32_t> gapToNext(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        next[i] = right[i].index;
        gapToNext[i] = right[i].gap;
    }
    // One glyph follows at most one: the nearest of those that chose it.
    for (std::size_t i = 0; i < n; ++i) {
        if (next[i] == none) continue;
        std::size_t& p = previous[next[i]];
        if (p == none || gapToNext[i] < gapToNext[p]) {
            if (p != none) next[p] = none;
            p = i;
        } else {
            next[i] = none;
        }
    }
    struct Vote {
        double degrees;
        double weight;
        std::int32_t left, right;  // the columns the chain spans
    };
    std::vector<Vote> votes;
    std::vector<std::size_t> chain;
    std::vector<std::int32_t> bottoms;
    for (std::size_t head = 0; head < n; ++head) {
        if (previous[head] != none || next[head] == none) continue;
        chain.clear();
        for (std::size_t i = head; i != none && chain.size() <= n; i = next[i]) chain.push_back(i);
        if (chain.size() < 9) continue;
        const std::size_t third = chain.size() / 3;
        auto baseline = [&](std::size_t from, double& x) {
            bottoms.clear();
            x = 0;
            for (std::size_t k = from; k < from + third; ++k) {
                const PageBox& c = glyphs[chain[k]];
                bottoms.push_back(c.bottom);
                x += (c.left + c.right) / 2.0;
            }
            x /= static_cast<double>(third);
            std::nth_element(bottoms.begin(), bottoms.begin() + static_cast<std::ptrdiff_t>(third / 2), bottoms.end());
            return static_cast<double>(bottoms[third / 2]);
        };
        double xLeft = 0, xRight = 0;
        const double yLeft = baseline(0, xLeft);
        const double yRight = baseline(chain.size() - third, xRight);
        const double run = xRight - xLeft;
        if (run < 4.0 * glyphHeight) continue;
        // Lines that rise to the right (counter-clockwise) have bottoms
        // that fall in row number.
        const double angle = -std::atan2(yRight - yLeft, run) / kRadiansPerDegree;
        if (std::abs(angle) <= tuning::kSkewVotesUpTo)
            votes.push_back({angle, run, glyphs[chain.front()].left, glyphs[chain.back()].right});
    }
    if (votes.size() < 3) return false;
    std::sort(votes.begin(), votes.end(), [](const Vote& a, const Vote& b) { return a.degrees < b.degrees; });
    // The page's width in strips; per strip, the weighted median of the
    // votes of the chains across it and the share of their weight that
    // agrees with the page's angle. A curled edge bends the lines near it
    // alone: however many short chains a column by that edge gives, the
    // strips of the rest of the page outvote it.
    std::int32_t leftmost = votes.front().left, rightmost = votes.front().right;
    for (const Vote& v : votes) {
        leftmost = std::min(leftmost, v.left);
        rightmost = std::max(rightmost, v.right);
    }
    const std::int32_t strip = std::max(1, static_cast<std::int32_t>(tuning::kSkewStripGlyphs * glyphHeight));
    const auto strips = static_cast<std::size_t>((rightmost - leftmost) / strip + 1);
    auto across = [&](const Vote& v, std::size_t s) {
        const std::int32_t from = leftmost + static_cast<std::int32_t>(s) * strip;
        return v.left < from + strip && v.right > from;
    };
    // The weighted median of the votes (sorted by angle) that `counts`
    // takes; false when they weigh nothing.
    auto weightedMedian = [&](auto counts, double& median) {
        double total = 0;
        for (const Vote& v : votes)
            if (counts(v)) total += v.weight;
        if (total <= 0) return false;
        double seen = 0;
        for (const Vote& v : votes) {
            if (!counts(v)) continue;
            median = v.degrees;
            seen += v.weight;
            if (2 * seen >= total) break;
        }
        return true;
    };
    std::vector<double> medians;
    for (std::size_t s = 0; s < strips; ++s) {
        double median = 0;
        if (weightedMedian([&](const Vote& v) { return across(v, s); }, median)) medians.push_back(median);
    }
    std::nth_element(medians.begin(), medians.begin() + static_cast<std::ptrdiff_t>(medians.size() / 2), medians.end());
    const double picked = medians[medians.size() / 2];
    // The strips pick the page's angle; the votes that agree with it, by
    // their weight, place it (a long line's slope is the surest).
    estimate.found = picked;
    weightedMedian([&](const Vote& v) { return std::abs(v.degrees - picked) <= tuning::kSkewAgreement; }, estimate.found);
    double agreeing = 0;
    std::size_t counted = 0;
    for (std::size_t s = 0; s < strips; ++s) {
        double total = 0, agree = 0;
        for (const Vote& v : votes) {
            if (!across(v, s)) continue;
            total += v.weight;
            if (std::abs(v.degrees - estimate.found) <= tuning::kSkewAgreement) agree += v.weight;
        }
        if (total <= 0) continue;
        agreeing += agree / total;
        ++counted;
    }
    estimate.confidence = agreeing / static_cast<double>(counted);
    return true;
}

double projectionSkew(const std::vector<ComponentBox>& components, std::int32_t width, std::int32_t height,
                      double maxDegrees, std::int32_t glyphHeight, double& confidence);

}  // namespace

double estimateSkew(const std::vector<ComponentBox>& components, std::int32_t width, std::int32_t height,
                    double maxDegrees, std::int32_t glyphHeight) {
    return findSkew(components, width, height, maxDegrees, glyphHeight).degrees;
}

SkewEstimate findSkew(const std::vector<ComponentBox>& components, std::int32_t width, std::int32_t height,
                      double maxDegrees, std::int32_t glyphHeight) {
    SkewEstimate estimate;
    if (maxDegrees <= 0 || glyphHeight <= 0) return estimate;
    if (chainSkew(components, glyphHeight, estimate)) {
        if (std::abs(estimate.found) > maxDegrees)
            estimate.stopped = SkewStop::limit;
        else if (estimate.confidence < tuning::kLeastSkewConfidence)
            estimate.stopped = SkewStop::confidence;
        else
            estimate.degrees = estimate.found;
        return estimate;
    }
    estimate.found = projectionSkew(components, width, height, maxDegrees, glyphHeight, estimate.confidence);
    if (estimate.confidence < tuning::kLeastProjectionConfidence)
        estimate.stopped = SkewStop::confidence;
    else if (std::abs(estimate.found) >= maxDegrees)
        estimate.stopped = SkewStop::limit;
    else
        estimate.degrees = estimate.found;
    return estimate;
}

namespace {

// The angle within +-maxDegrees whose projection of the glyphs' boxes has the
// largest sum of squares; `confidence` how far that stands out of the median
// angle's on the coarse grid, as a share of it.
double projectionSkew(const std::vector<ComponentBox>& components, std::int32_t width, std::int32_t height,
                      double maxDegrees, std::int32_t glyphHeight, double& confidence) {
    confidence = 0;
    std::vector<Glyph> glyphs;
    const double centre = width / 2.0;
    double left = width, right = 0;
    for (const ComponentBox& c : components) {
        if (c.height() * 5 < glyphHeight * 2 || c.height() > 3 * glyphHeight || c.width() > 10 * glyphHeight) continue;
        const double x = (c.left + c.right) / 2.0;
        glyphs.push_back({x - centre, c.top, c.bottom, c.width()});
        left = std::min(left, x);
        right = std::max(right, x);
    }
    if (glyphs.size() < 8 || right <= left) return 0;
    // The coarse search looks at a third of the glyphs (at most
    // kProjectionSample of them, evenly taken), on rows binned by a quarter
    // of a glyph's height.
    std::vector<Glyph> some;
    const std::size_t stride = std::max<std::size_t>(3, (glyphs.size() + tuning::kProjectionSample - 1) /
                                                            tuning::kProjectionSample);
    for (std::size_t i = 0; i < glyphs.size(); i += stride) some.push_back(glyphs[i]);
    SkewScore coarse(std::move(some), height, maxDegrees, std::max(1, glyphHeight / 4));
    SkewScore score(std::move(glyphs), height, maxDegrees, 1);
    // The grid is fine enough that glyphs at the two ends of the text drift
    // by at most a quarter of a glyph's height between two of its angles.
    const double span = right - left;
    double step = std::clamp(std::atan(glyphHeight / (4.0 * span)) / kRadiansPerDegree, 0.02, 0.25);
    double bestScore = 0;
    double best = bestOnGrid(coarse, -maxDegrees, maxDegrees, maxDegrees / std::ceil(maxDegrees / step), bestScore,
                             &confidence);
    for (int refinement = 0; refinement < 2; ++refinement) {
        const double around = step;
        step /= 5;
        best = bestOnGrid(score, std::max(-maxDegrees, best - around), std::min(maxDegrees, best + around), step,
                          bestScore);
    }
    // The top of the parabola through the best angle and its two neighbours.
    if (best - step >= -maxDegrees && best + step <= maxDegrees) {
        const double below = score(best - step);
        const double above = score(best + step);
        const double curvature = below - 2 * bestScore + above;
        if (curvature < 0) best += std::clamp(0.5 * step * (below - above) / curvature, -step / 2, step / 2);
    }
    return std::clamp(best, -maxDegrees, maxDegrees);
}

}  // namespace

void rotateBits(InkBits& bits, double degrees, double centreX, double centreY) {
    const double angle = degrees * kRadiansPerDegree;
    const double a = std::tan(angle / 2);  // row shear
    const double b = -std::sin(angle);     // column shear
    const std::int32_t width = bits.width();
    const std::int32_t height = bits.height();
    if (width == 0 || height == 0) return;
    auto rowShift = [&](std::int32_t y) { return nearest(a * (y + 0.5 - centreY)); };
    auto columnShift = [&](std::int32_t x) { return nearest(b * (x + 0.5 - centreX)); };
    if (rowShift(0) == 0 && rowShift(height - 1) == 0 && columnShift(0) == 0 && columnShift(width - 1) == 0) return;
    const std::size_t words = bits.words();
    const std::uint64_t lastMask = (width & 63) == 0 ? kAllOnes : (std::uint64_t{1} << (width & 63)) - 1;
    std::vector<std::uint64_t> row(words);
    // Moves every row along itself: bit x of row y takes bit x + rowShift(y).
    auto shearRows = [&] {
        for (std::int32_t y = 0; y < height; ++y) {
            const std::int32_t shift = rowShift(y);
            if (shift == 0) continue;
            std::uint64_t* r = bits.row(y);
            std::copy(r, r + words, row.begin());
            std::fill(r, r + words, 0);
            orShifted(row.data(), words, r, words, -shift);
            r[words - 1] &= lastMask;
        }
    };
    // First shear: rows. Pixels moved past the sides are lost; they are
    // those that the whole rotation takes off the page (or nearly so).
    shearRows();

    // Second shear: every column moved along itself (bit x of row y takes bit
    // x of row y + columnShift(x)), as runs of columns that move together
    // within a word. Done in place: pieces that take from rows below run top
    // to bottom, those that take from rows above bottom to top.
    struct Piece {
        std::size_t word;
        std::uint64_t mask;
        std::int32_t shift;
        std::ptrdiff_t offset;  // from the target word to the source word
    };
    std::vector<Piece> down, up;
    for (std::int32_t x = 0; x < width; ++x) {
        const std::int32_t shift = columnShift(x);
        if (shift == 0) continue;
        std::vector<Piece>& pieces = shift > 0 ? down : up;
        const std::size_t word = static_cast<std::size_t>(x) >> 6;
        const std::uint64_t bit = std::uint64_t{1} << (x & 63);
        if (!pieces.empty() && pieces.back().word == word && pieces.back().shift == shift)
            pieces.back().mask |= bit;
        else
            pieces.push_back({word, bit, shift, static_cast<std::ptrdiff_t>(shift) * static_cast<std::ptrdiff_t>(words)});
    }
    std::int32_t deepest = 0, highest = 0;
    for (const Piece& p : down) deepest = std::max(deepest, p.shift);
    for (const Piece& p : up) highest = std::max(highest, -p.shift);
    auto move = [&](std::int32_t y, const Piece& p) {
        const std::int64_t from = std::int64_t{y} + p.shift;
        const std::uint64_t source = from >= 0 && from < height ? bits.row(static_cast<std::int32_t>(from))[p.word] : 0;
        std::uint64_t& target = bits.row(y)[p.word];
        target = (target & ~p.mask) | (source & p.mask);
    };
    // Rows whose sources all lie on the page go without checks.
    for (std::int32_t y = 0; y < height; ++y) {
        if (y + deepest < height) {
            std::uint64_t* target = bits.row(y);
            for (const Piece& p : down)
                target[p.word] = (target[p.word] & ~p.mask) | (target[p.word + static_cast<std::size_t>(p.offset)] & p.mask);
        } else {
            for (const Piece& p : down) move(y, p);
        }
    }
    for (std::int32_t y = height; y-- > 0;) {
        if (y >= highest) {
            std::uint64_t* target = bits.row(y);
            for (const Piece& p : up)
                target[p.word] = (target[p.word] & ~p.mask) | (*(target + static_cast<std::ptrdiff_t>(p.word) + p.offset) & p.mask);
        } else {
            for (const Piece& p : up) move(y, p);
        }
    }

    // Third shear: rows again.
    shearRows();
}

}  // namespace brenvik::robust
