#include "robust/lines.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace brenvik::robust {

namespace {

struct Band {
    std::int32_t top;
    std::int32_t bottom;
    std::int32_t height() const { return bottom - top; }
};

// The runs of the block's rows that a glyph covers or that hold more than
// `noise` pixels of ink (all inked rows without glyphs).
std::vector<Band> bands(const InkBits& bits, const PageBox& block, const Glyphs* glyphs, std::int32_t noise,
                        std::vector<char>& covered) {
    std::vector<Band> found;
    if (block.width() <= 0) return found;
    const ColumnSpan columns(block.left, block.right);
    if (glyphs != nullptr) {
        covered.assign(static_cast<std::size_t>(block.height()), 0);
        glyphs->cover(block, covered);
    }
    for (std::int32_t y = block.top; y < block.bottom; ++y) {
        const std::uint64_t* row = bits.row(y);
        if (glyphs == nullptr || covered[static_cast<std::size_t>(y - block.top)] == 0) {
            std::int32_t ink = 0;
            for (std::size_t k = columns.first; k < columns.last; ++k) ink += inkCount(row[k] & columns.mask(k));
            if (ink <= (glyphs != nullptr ? noise : 0)) continue;
        }
        if (found.empty() || found.back().bottom != y)
            found.push_back({y, y + 1});
        else
            found.back().bottom = y + 1;
    }
    return found;
}

// Merges fragments into their neighbours, nearest gap first; drops the
// thinnest of those left alone.
void mergeFragments(std::vector<Band>& b, std::int32_t typical, const LineSettings& settings) {
    const double fragment = settings.fragment * typical;
    const double reach = settings.reach * typical;
    auto fits = [&](const Band& a, const Band& c) {
        const double larger = std::max({static_cast<double>(typical), static_cast<double>(a.height()),
                                        static_cast<double>(c.height())});
        return c.bottom - a.top <= 1.5 * larger;
    };
    for (;;) {
        std::size_t best = b.size();
        bool withNext = false;
        std::int32_t bestGap = std::numeric_limits<std::int32_t>::max();
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            if (b[i].height() >= fragment && b[i + 1].height() >= fragment) continue;
            const std::int32_t gap = b[i + 1].top - b[i].bottom;
            if (gap > reach || gap >= bestGap || !fits(b[i], b[i + 1])) continue;
            bestGap = gap;
            best = i;
            withNext = true;
        }
        if (!withNext) break;
        b[best].bottom = b[best + 1].bottom;
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    const double noise = settings.noise * typical;
    std::erase_if(b, [&](const Band& band) { return band.height() < noise; });
}

// Splits bands at least `tall` times the typical line high (two lines whose
// glyphs touch) at their emptiest row, when that row holds at most `valley`
// times the band's median row of ink and leaves two parts each at least
// `part` times the typical line high.
void splitTouching(const InkBits& bits, const PageBox& block, std::vector<Band>& b, std::int32_t typical,
                   const LineSettings& settings) {
    if (typical <= 0) return;
    const ColumnSpan columns(block.left, block.right);
    std::vector<std::int32_t> ink;
    // Each part keeps at least one row.
    const auto least = std::max(1, static_cast<std::int32_t>(settings.part * typical));
    // A band is looked at again after each split: the upper part, when the
    // emptiest row was the lower of two valleys, still holds two lines.
    for (std::size_t i = 0; i < b.size();) {
        const Band band = b[i];
        if (band.height() < settings.tall * typical || band.height() < 2 * least) {
            ++i;
            continue;
        }
        ink.clear();
        for (std::int32_t y = band.top; y < band.bottom; ++y) {
            const std::uint64_t* row = bits.row(y);
            std::int32_t n = 0;
            for (std::size_t k = columns.first; k < columns.last; ++k) n += inkCount(row[k] & columns.mask(k));
            ink.push_back(n);
        }
        std::vector<std::int32_t> sorted = ink;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const double median = sorted[sorted.size() / 2];
        std::int32_t best = -1;
        // Row r goes with the upper part: r + 1 rows above, the rest below.
        for (std::int32_t r = least; r + least < band.height(); ++r)
            if (best < 0 || ink[static_cast<std::size_t>(r)] < ink[static_cast<std::size_t>(best)]) best = r;
        if (best < 0 || ink[static_cast<std::size_t>(best)] > settings.valley * median) {
            ++i;
            continue;
        }
        // The emptiest row goes with the upper line; both parts are looked
        // at again, the lower in its turn.
        b[i].bottom = band.top + best + 1;
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(i) + 1, Band{band.top + best + 1, band.bottom});
    }
}

// Widens each band to the ink just above and below it: the dots of i and j
// and the accents above, the descenders' tails below, too small to be glyphs
// and too few to make a row of a line (on a line without ascenders, or where
// a dither or a threshold broke a descender off its letter). Ink is followed
// across blank runs of at most `gap` rows, at most `reach` rows past the
// band's edge and never into the band beside it; tops first, so that a dot
// above a line stays with it rather than the line above. The block's first
// and last lines may reach past the block's top and bottom (which are its
// glyphs' rows: a mark or the rest of a superscript whose top a rule took is
// outside them), but not past `above` and `below`, the rows of the blocks
// over and under it.
void widenToMarks(const InkBits& bits, const PageBox& block, std::vector<Band>& b, std::int32_t reach, std::int32_t gap,
                  std::int32_t above, std::int32_t below) {
    if (reach <= 0) return;
    const ColumnSpan columns(block.left, block.right);
    auto inked = [&](std::int32_t y) {
        const std::uint64_t* row = bits.row(y);
        for (std::size_t k = columns.first; k < columns.last; ++k)
            if ((row[k] & columns.mask(k)) != 0) return true;
        return false;
    };
    for (std::size_t i = 0; i < b.size(); ++i) {
        const std::int32_t last = std::max(i > 0 ? b[i - 1].bottom : above, b[i].top - reach);
        std::int32_t blank = 0;
        for (std::int32_t y = b[i].top - 1; y >= last && blank <= gap; --y) {
            if (inked(y)) {
                b[i].top = y;
                blank = 0;
            } else {
                ++blank;
            }
        }
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
        const std::int32_t last = std::min(i + 1 < b.size() ? b[i + 1].top : below, b[i].bottom + reach);
        std::int32_t blank = 0;
        for (std::int32_t y = b[i].bottom; y < last && blank <= gap; ++y) {
            if (inked(y)) {
                b[i].bottom = y + 1;
                blank = 0;
            } else {
                ++blank;
            }
        }
    }
}

// The lines of a run of touching bands as its glyphs lay them out when a
// curled edge bends them: the block's width is cut into strips, each strip's
// glyphs of about the glyph height (`curlCoreLow` to `curlCoreHigh` rows) are
// gathered into rows (their centres sorted, a gap over `curlRowGap` between
// two rows), and the rows are chained from strip to strip, each to the
// nearest last row of a chain within `curlLink` rows; the other glyphs join
// the chain whose centre in their strip is nearest. When a band holds at
// least `curlLeastGlyphs` glyphs of two chains and a chain drifts by at least
// `curlDrift` rows across the strips, the run's bands give
// way to one band per chain of at least that many glyphs: the rows its
// glyphs cover, ending at the middle of the nearest glyph of the chains
// below and starting at the middle of the lowest of the chains above, so
// that no box holds more than half of another line's letter; the first
// starts at the run's top and the last ends at its bottom (the marks above
// and below). False, and nothing added, when the run shows no such lines.
bool followCurl(const PageBox& block, const Band* run, std::size_t count, const Glyphs& glyphs,
                const LineSettings& settings, std::vector<Band>& out) {
    const Band whole{run[0].top, run[count - 1].bottom};
    if (whole.height() < settings.curlTall) return false;
    std::vector<PageBox> g = glyphs.inside({block.left, whole.top, block.right, whole.bottom});
    std::erase_if(g, [&](const PageBox& b) { return b.height() > settings.curlTallest; });
    const std::size_t least = static_cast<std::size_t>(std::max(1, settings.curlLeastGlyphs));
    if (g.size() < 2 * least) return false;
    const std::int64_t strips = std::max<std::int64_t>(1, block.width() / settings.curlStrip);
    auto middle = [](const PageBox& b) { return b.top + b.height() / 2; };
    auto strip = [&](const PageBox& b) {
        return (static_cast<std::int64_t>(b.left + b.width() / 2 - block.left) * strips) / block.width();
    };
    // The glyphs of about the glyph height (the x-height letters, or the
    // capitals of capitals) lie on one row of centres; taller and shorter
    // ones (ascenders, descenders, marks) go to the line nearest to them.
    auto core = [&](const PageBox& b) { return b.height() >= settings.curlCoreLow && b.height() <= settings.curlCoreHigh; };
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < g.size(); ++i)
        if (core(g[i])) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::int64_t sa = strip(g[a]), sb = strip(g[b]);
        return sa != sb ? sa < sb : middle(g[a]) < middle(g[b]);
    });
    // Chains: the centre of their last row; per glyph, its chain; per strip,
    // the centres of its rows and their chains.
    std::vector<std::int64_t> last;
    std::vector<std::size_t> chainOf(g.size());
    std::vector<std::vector<std::pair<std::int64_t, std::size_t>>> centres(static_cast<std::size_t>(strips));
    struct Row {
        std::size_t first, end;
        std::int64_t centre;
    };
    std::vector<Row> rows;
    struct Pair {
        std::int64_t distance;
        std::size_t row, chain;
    };
    std::vector<Pair> pairs;
    std::vector<std::pair<std::int64_t, std::size_t>> byLast;
    for (std::size_t at = 0; at < order.size();) {
        std::size_t end = at;
        const std::int64_t s = strip(g[order[at]]);
        while (end < order.size() && strip(g[order[end]]) == s) ++end;
        rows.clear();
        for (std::size_t k = at; k < end; ++k) {
            const std::int32_t y = middle(g[order[k]]);
            if (k == at || y - middle(g[order[k - 1]]) > settings.curlRowGap)
                rows.push_back({k, k + 1, 0});
            else
                rows.back().end = k + 1;
            rows.back().centre += y;
        }
        // The chains by their last centre, each row paired with those within
        // reach.
        byLast.resize(last.size());
        for (std::size_t c = 0; c < last.size(); ++c) byLast[c] = {last[c], c};
        std::sort(byLast.begin(), byLast.end());
        pairs.clear();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            rows[r].centre /= static_cast<std::int64_t>(rows[r].end - rows[r].first);
            const std::int64_t y = rows[r].centre;
            for (auto c = std::lower_bound(byLast.begin(), byLast.end(), std::make_pair(y - settings.curlLink, std::size_t{0}));
                 c != byLast.end() && c->first <= y + settings.curlLink; ++c)
                pairs.push_back({std::abs(y - c->first), r, c->second});
        }
        std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.distance < b.distance; });
        constexpr std::size_t unmatched = std::numeric_limits<std::size_t>::max();
        std::vector<std::size_t> chainOfRow(rows.size(), unmatched);
        std::vector<char> taken(last.size(), 0);
        for (const Pair& p : pairs)
            if (chainOfRow[p.row] == unmatched && taken[p.chain] == 0) {
                chainOfRow[p.row] = p.chain;
                taken[p.chain] = 1;
            }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (chainOfRow[r] == unmatched) {
                chainOfRow[r] = last.size();
                last.push_back(rows[r].centre);
            } else {
                last[chainOfRow[r]] = rows[r].centre;
            }
            centres[static_cast<std::size_t>(s)].push_back({rows[r].centre, chainOfRow[r]});
            for (std::size_t k = rows[r].first; k < rows[r].end; ++k) chainOf[order[k]] = chainOfRow[r];
        }
        at = end;
    }
    if (last.size() < 2) return false;
    // Each chain's centre in every strip: its row's there, or that of its
    // nearest strip with a row.
    const auto width = static_cast<std::size_t>(strips);
    std::vector<std::int64_t> at(last.size() * width, -1);
    for (std::size_t s = 0; s < width; ++s)
        for (const auto& [centre, chain] : centres[s]) at[chain * width + s] = centre;
    std::vector<std::int64_t> drift(last.size(), 0);
    for (std::size_t c = 0; c < last.size(); ++c) {
        std::int64_t* row = &at[c * width];
        std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = std::numeric_limits<std::int64_t>::min();
        // Further than any strip, so that one more stays in range.
        std::vector<std::size_t> distance(width, width + 1);
        for (std::size_t s = 0; s < width; ++s)
            if (row[s] >= 0) {
                low = std::min(low, row[s]);
                high = std::max(high, row[s]);
                distance[s] = 0;
            }
        drift[c] = high - low;
        // Forward, then backward: the nearest strip with a row.
        std::vector<std::int64_t> filled(row, row + width);
        for (std::size_t s = 1; s < width; ++s)
            if (distance[s] > distance[s - 1] + 1) {
                distance[s] = distance[s - 1] + 1;
                filled[s] = filled[s - 1];
            }
        for (std::size_t s = width - 1; s-- > 0;)
            if (distance[s] > distance[s + 1] + 1) {
                distance[s] = distance[s + 1] + 1;
                filled[s] = filled[s + 1];
            }
        std::copy(filled.begin(), filled.end(), row);
    }
    // The other glyphs: the chain whose centre in their strip is nearest.
    for (std::size_t s = 0; s < width; ++s) {
        centres[s].clear();
        for (std::size_t c = 0; c < last.size(); ++c) centres[s].push_back({at[c * width + s], c});
        std::sort(centres[s].begin(), centres[s].end());
    }
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (core(g[i])) continue;
        const std::vector<std::pair<std::int64_t, std::size_t>>& near = centres[static_cast<std::size_t>(strip(g[i]))];
        const std::int64_t y = middle(g[i]);
        auto c = std::lower_bound(near.begin(), near.end(), std::make_pair(y, std::size_t{0}));
        if (c == near.end() || (c != near.begin() && y - std::prev(c)->first < c->first - y)) --c;
        chainOf[i] = c->second;
    }
    // The evidence: a band holding enough glyphs of two chains (the glyphs
    // are by their middle row, the bands top to bottom).
    std::vector<std::size_t> counts(last.size(), 0);
    std::vector<std::size_t> counted;
    bool mixed = false;
    std::size_t next = 0;
    for (std::size_t k = 0; k < count && !mixed; ++k) {
        for (const std::size_t c : counted) counts[c] = 0;
        counted.clear();
        std::size_t full = 0;
        for (; next < g.size() && middle(g[next]) < run[k].bottom; ++next) {
            const std::size_t c = chainOf[next];
            if (counts[c]++ == 0) counted.push_back(c);
            if (counts[c] == least) ++full;
        }
        mixed = full >= 2;
    }
    if (!mixed || *std::max_element(drift.begin(), drift.end()) < settings.curlDrift) return false;
    // The chains of enough glyphs, by the mean of their glyphs' middles.
    struct Chain {
        std::int64_t sum = 0;
        std::size_t glyphs = 0;
        std::int32_t top = std::numeric_limits<std::int32_t>::max(), bottom = std::numeric_limits<std::int32_t>::min();
        std::int32_t highest = std::numeric_limits<std::int32_t>::max(), lowest = std::numeric_limits<std::int32_t>::min();
    };
    std::vector<Chain> chains(last.size());
    for (std::size_t i = 0; i < g.size(); ++i) {
        Chain& c = chains[chainOf[i]];
        c.sum += middle(g[i]);
        ++c.glyphs;
        c.top = std::min(c.top, g[i].top);
        c.bottom = std::max(c.bottom, g[i].bottom);
        c.highest = std::min(c.highest, middle(g[i]));
        c.lowest = std::max(c.lowest, middle(g[i]));
    }
    std::erase_if(chains, [&](const Chain& c) { return c.glyphs < least; });
    if (chains.size() < 2) return false;
    std::sort(chains.begin(), chains.end(), [](const Chain& a, const Chain& b) {
        return a.sum * static_cast<std::int64_t>(b.glyphs) < b.sum * static_cast<std::int64_t>(a.glyphs);
    });
    chains.front().top = std::min(chains.front().top, whole.top);
    chains.back().bottom = std::max(chains.back().bottom, whole.bottom);
    const std::size_t before = out.size();
    std::int32_t above = std::numeric_limits<std::int32_t>::min();
    // Per chain, the highest middle of the chains below it.
    std::vector<std::int32_t> below(chains.size() + 1, std::numeric_limits<std::int32_t>::max());
    for (std::size_t i = chains.size(); i-- > 0;) below[i] = std::min(below[i + 1], chains[i].highest);
    for (std::size_t i = 0; i < chains.size(); ++i) {
        const Band band{std::max(chains[i].top, above), std::min(chains[i].bottom, below[i + 1])};
        // Lines that interleave rather than lie one above the other: no
        // evidence of a curl.
        if (band.height() <= 0) {
            out.resize(before);
            return false;
        }
        out.push_back(band);
        above = std::max(above, chains[i].lowest);
    }
    return true;
}

// Replaces each run of touching bands whose glyphs lie in lines that drift
// across the block (followCurl) by those lines, the block's bands then by
// their tops.
void followCurls(const PageBox& block, std::vector<Band>& b, const Glyphs& glyphs, const LineSettings& settings) {
    if (settings.curlStrip <= 0 || block.width() <= 0) return;
    std::vector<Band> out;
    bool changed = false;
    for (std::size_t start = 0; start < b.size();) {
        std::size_t end = start + 1;
        while (end < b.size() && b[end].top <= b[end - 1].bottom) ++end;
        if (followCurl(block, &b[start], end - start, glyphs, settings, out))
            changed = true;
        else
            out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(start), b.begin() + static_cast<std::ptrdiff_t>(end));
        start = end;
    }
    if (!changed) return;
    std::stable_sort(out.begin(), out.end(), [](const Band& x, const Band& y) { return x.top < y.top; });
    b = std::move(out);
}

// Whether the ink in the box lies along one of its diagonals (or, in a box
// a few pixels wide or tall, along its length): at most `offShare` of it
// further than `tolerance` columns from the columns that diagonal crosses in
// each row. A straight stroke's does; a letter's curves and crossings, and
// serifs at the ends of a stem, leave more of its ink off both.
bool straight(const InkBits& bits, const PageBox& g, std::int32_t tolerance, double offShare) {
    const std::int32_t left = std::max(0, g.left), right = std::min(bits.width(), g.right);
    const std::int32_t top = std::max(0, g.top), bottom = std::min(bits.height(), g.bottom);
    if (left >= right || top >= bottom) return false;
    const std::int64_t w = right - left, h = bottom - top;
    std::int64_t ink = 0, offFalling = 0, offRising = 0;
    for (std::int32_t y = top; y < bottom; ++y) {
        const std::uint64_t* row = bits.row(y);
        ink += countInk(row, left, right);
        // The columns the diagonal from the top left crosses in this row,
        // widened by the tolerance, and those of the one from the top right.
        const auto from = static_cast<std::int32_t>(left + (y - top) * w / h) - tolerance;
        const auto to = static_cast<std::int32_t>(left + ((y - top + 1) * w + h - 1) / h) + tolerance;
        offFalling += countInk(row, left, std::clamp(from, left, right)) + countInk(row, std::clamp(to, left, right), right);
        const std::int32_t mirroredFrom = left + right - to, mirroredTo = left + right - from;
        offRising += countInk(row, left, std::clamp(mirroredFrom, left, right)) +
                     countInk(row, std::clamp(mirroredTo, left, right), right);
    }
    return static_cast<double>(std::min(offFalling, offRising)) <= offShare * static_cast<double>(ink);
}

}  // namespace

std::int32_t typicalLineHeight(const std::vector<std::int32_t>& bandHeights, std::int32_t glyphHeight) {
    std::vector<std::int32_t> counted;
    for (const std::int32_t h : bandHeights)
        if (2 * h >= glyphHeight) counted.push_back(h);
    if (counted.empty()) counted = bandHeights;
    if (counted.empty()) return 0;
    const auto middle = counted.begin() + static_cast<std::ptrdiff_t>(counted.size() / 2);
    std::nth_element(counted.begin(), middle, counted.end());
    return *middle;
}

std::vector<BlockLine> findLines(const InkBits& bits, const std::vector<PageBox>& blocks,
                                 const LineSettings& settings, const Glyphs* glyphs) {
    std::vector<std::vector<Band>> perBlock;
    std::vector<std::int32_t> heights;
    std::vector<char> covered;
    for (const PageBox& block : blocks) {
        const std::int32_t noise =
            std::max(settings.moteRow, settings.moteShare > 0 ? block.width() / settings.moteShare : 0);
        perBlock.push_back(bands(bits, block, glyphs, noise, covered));
        for (const Band& b : perBlock.back()) heights.push_back(b.height());
    }
    const std::int32_t typical = typicalLineHeight(heights, settings.glyphHeight);
    // A band of one glyph alone that looks like dust (too low, too slender or
    // mostly paper) is a line only when it is a table's cell: its top and
    // bottom within `loneGlyphCell` rows of a line's in another block.
    auto doubtful = [&](const PageBox& block, const Band& band) {
        PageBox lone;
        const PageBox rows{block.left, band.top, block.right, band.bottom};
        const std::int32_t count = glyphs->count(rows, &lone);
        if (count > 1) {
            const std::vector<PageBox> inside = glyphs->inside(rows);
            // No glyph a letter's height: the pieces of a thin rule or a
            // hair that a dither or a threshold broke.
            if (std::none_of(inside.begin(), inside.end(),
                             [&](const PageBox& g) { return g.height() >= settings.lineLeastGlyph; }))
                return true;
            // Glyphs nearly all straight strokes: a drawing's ticks, hatching
            // or a field of short segments, not a line of letters.
            if (settings.strokeBandLeast <= 0 || count < settings.strokeBandLeast) return false;
            const auto allowed = static_cast<std::size_t>((1.0 - settings.strokeBandShare) * static_cast<double>(inside.size()));
            std::size_t curved = 0;
            for (const PageBox& g : inside)
                if (!straight(bits, g, settings.strokeTolerance, settings.strokeOffInk) && ++curved > allowed) return false;
            return true;
        }
        if (count != 1) return false;
        if (settings.loneGlyphSlender * lone.width() < lone.height()) return true;
        if (band.height() < settings.loneGlyphBand) {
            // Marks make up a few rows at most: a band short of them by more
            // is flatter than a letter.
            if (band.height() + settings.loneGlyphMarks < settings.loneGlyphBand) return true;
            // The glyph's own marks count towards its height: ink in its
            // columns just above and below the band (the tail of a digit's
            // curve that a threshold broke off), across blank runs of at
            // most `markGap` rows, that ends within `markReach` rows; ink
            // that runs on that far is a stroke the glyph is a piece of.
            const std::int32_t left = std::max(0, lone.left), right = std::min(bits.width(), lone.right);
            auto inked = [&](std::int32_t y) { return countInk(bits.row(y), left, right) > 0; };
            // The last row of ink from `from` on in steps of `step`, or
            // `from - step` when the ink runs on past the reach.
            auto markEnd = [&](std::int32_t from, std::int32_t step, std::int32_t limit) {
                std::int32_t end = from - step, blank = 0;
                for (std::int32_t y = from, k = 0; k < settings.markReach; y += step, ++k) {
                    if (y < 0 || y >= bits.height() || (step < 0 ? y < limit : y >= limit)) return from - step;
                    if (inked(y)) {
                        end = y;
                        blank = 0;
                    } else if (++blank > settings.markGap) {
                        return end;
                    }
                }
                return from - step;
            };
            const std::int32_t top = markEnd(band.top - 1, -1, block.top);
            const std::int32_t bottom = markEnd(band.bottom, 1, block.bottom) + 1;
            if (bottom - top < settings.loneGlyphBand) return true;
        }
        // A glyph no taller than a letter whose band is mostly other ink's
        // rows: a piece of a drawing's stroke or of a hair that runs on
        // above and below it.
        if (lone.height() < settings.loneGlyphStroke && lone.height() < settings.loneGlyphRows * band.height())
            return true;
        // The ink of the glyph's box (on the level page, so roughly).
        std::int64_t ink = 0;
        for (std::int32_t y = std::max(0, lone.top); y < std::min(bits.height(), lone.bottom); ++y)
            ink += countInk(bits.row(y), std::max(0, lone.left), std::min(bits.width(), lone.right));
        return static_cast<double>(ink) < settings.loneGlyphInk * lone.width() * lone.height();
    };
    // Per block, whether each band is doubtful; the sure lines of all blocks,
    // by top.
    std::vector<std::vector<char>> doubts(blocks.size());
    struct Sure {
        std::int32_t top, bottom;
        std::size_t block;
    };
    std::vector<Sure> sure;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::vector<Band>& b = perBlock[i];
        const PageBox& block = blocks[i];
        if (settings.mergeFragments) mergeFragments(b, typical, settings);
        if (settings.splitTouching) splitTouching(bits, block, b, typical, settings);
        if (glyphs == nullptr) continue;
        std::erase_if(b, [&](const Band& band) {
            return glyphs->count({block.left, band.top, block.right, band.bottom}) == 0;
        });
        for (const Band& band : b) {
            doubts[i].push_back(doubtful(block, band));
            if (!doubts[i].back()) sure.push_back({band.top, band.bottom, i});
        }
    }
    std::sort(sure.begin(), sure.end(), [](const Sure& a, const Sure& b) { return a.top < b.top; });
    const std::int32_t cell = settings.loneGlyphCell;
    auto isCell = [&](std::size_t i, const Band& band) {
        if (cell < 0) return false;
        auto s = std::lower_bound(sure.begin(), sure.end(), band.top - cell,
                                  [](const Sure& a, std::int32_t y) { return a.top < y; });
        for (; s != sure.end() && s->top <= band.top + cell; ++s)
            if (s->block != i && std::abs(s->bottom - band.bottom) <= cell) return true;
        return false;
    };
    std::vector<BlockLine> lines;
    std::vector<std::uint64_t> mask;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::vector<Band>& b = perBlock[i];
        const PageBox& block = blocks[i];
        if (glyphs != nullptr) {
            std::size_t kept = 0;
            for (std::size_t k = 0; k < b.size(); ++k)
                if (!doubts[i][k] || isCell(i, b[k])) b[kept++] = b[k];
            b.resize(kept);
        }
        if (block.width() <= 0) continue;
        // The rows the block's first and last lines may reach: up to the
        // nearest block over it and down to the nearest under it whose
        // columns meet its own, the page's edges without one.
        std::int32_t above = 0, below = bits.height();
        for (std::size_t j = 0; j < blocks.size(); ++j) {
            const PageBox& other = blocks[j];
            if (j == i || other.right <= block.left || other.left >= block.right) continue;
            if (other.top < block.top) above = std::max(above, std::min(other.bottom, block.top));
            if (other.bottom > block.bottom) below = std::min(below, std::max(other.top, block.bottom));
        }
        widenToMarks(bits, block, b, settings.markReach, settings.markGap, above, below);
        if (glyphs != nullptr) followCurls(block, b, *glyphs, settings);
        const ColumnSpan columns(block.left, block.right);
        const std::size_t first = columns.first;
        const std::size_t last = columns.last;
        for (const Band& band : b) {
            // The columns of the line's rows that hold ink, as one mask.
            mask.assign(last - first, 0);
            for (std::int32_t y = band.top; y < band.bottom; ++y) {
                const std::uint64_t* row = bits.row(y);
                for (std::size_t k = first; k < last; ++k) mask[k - first] |= row[k] & columns.mask(k);
            }
            BlockLine line{i, band.top, band.bottom, {}};
            const std::int32_t offset = static_cast<std::int32_t>(first * 64) - block.left;
            forEachRun(mask.data(), mask.size(), [&](std::int32_t s, std::int32_t e) {
                line.characters.push_back({s + offset, e + offset});
            });
            if (!line.characters.empty() && line.characters.back().start == block.width() - 1)
                line.characters.pop_back();
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace brenvik::robust
