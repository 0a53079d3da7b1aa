/*
 * Removes 8-connected ink components smaller than a given area from a bit image in one pass down
 * its rows, and reports the box and area of every component it keeps. Labeller keeps the runs of
 * the last few rows in a ring of slots. Each row's runs are joined to the touching runs of the row
 * above through a union-find over labels. Components of the row above that nothing continued are
 * then settled as kept or mote. When a row leaves the ring, its mote runs are cleared from the
 * bits. The functions after it derive the page's glyph height, letter counts and a
 * resolution-based mote area from the kept boxes.
 */
#include "robust/motes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "robust/glyphs.h"
#include "robust/tuning.h"

namespace brenvik::robust {
namespace {

// One run of ink in a row, columns start .. end - 1, with the union-find label of its component.
struct Run {
    std::int32_t start;
    std::int32_t end;
    std::uint32_t label;
    bool continued;  // a run of the next row touches it
};

// A component stays active until the row below it shows it has ended, then becomes kept or mote
// exactly once.
enum class State : std::uint8_t { active, kept, mote };

// A union-find node; only a root's box and area describe its whole component.
struct Label {
    std::uint32_t parent;
    State state;
    std::int32_t left, top, right, bottom;
    std::int64_t area;
};

class Labeller {
public:
    // With minArea 6 on a page 1000 rows high the ring holds 7 rows; a minArea of 1 or less still
    // gives 2 rows, and since every area is at least 1, nothing is a mote.
    Labeller(InkBits& bits, std::int32_t minArea)
        : bits_(bits),
          minArea_(minArea),
          // A mote is at most minArea - 1 rows tall, and no taller than the
          // page: the window is the lower of the two (and one row more).
          window_(static_cast<std::size_t>(std::clamp(minArea, 1, std::max(bits.height(), 1))) + 1),
          moteRows_(window_.size(), 0) {
        // Room for the labels of several rows' worth of runs, never given
        // up: the labels are compacted before a row could outgrow it.
        rowRuns_ = static_cast<std::size_t>(bits.width()) / 2 + 1;
        // A row of width w holds at most w / 2 + 1 runs, because runs are parted by blank columns;
        // a width of 9 gives 5.
        labels_.reserve(std::max(kCompaction, 3 * std::min(rowRuns_, kManyRuns)));
        kept_.reserve(labels_.capacity());
        report_.components.reserve(3 * std::min(static_cast<std::size_t>(bits.height()), kManyRuns));
        // Rows' room for runs reserved ahead only in a window of a few rows;
        // a deep one (a large mote area) holds the runs its rows have.
        if (window_.size() <= kReservedRows)
            for (std::vector<Run>& row : window_) row.reserve(rowRuns_);
    }

    // Order within each row matters: the slot's old row is retired before it is cleared, because
    // retire reads its runs; link sets the continued flags that finish then reads.
    MoteReport run() {
        const std::int32_t height = bits_.height();
        const auto window = static_cast<std::int32_t>(window_.size());
        for (std::int32_t y = 0; y < height; ++y) {
            std::vector<Run>& current = slot(y);
            if (y >= window) retire(y - window, current);
            current.clear();
            forEachRun(bits_.row(y), bits_.words(), [&](std::int32_t s, std::int32_t e) {
                current.push_back({s, e, 0, false});
            });
            if (y > 0) {
                link(slot(y - 1), current, y);
                finish(slot(y - 1), y - 1);
            } else {
                // The first row has nothing above it, so each of its runs starts a component.
                for (Run& r : current) r.label = newLabel(r, y);
            }
            // Compacting here means the next row, which adds at most rowRuns_ labels, never makes
            // labels_ grow past its capacity.
            if (labels_.size() + rowRuns_ > labels_.capacity()) compact(y);
        }
        // The last row has no row below, so every component still open in it ends there.
        if (height > 0) finish(slot(height - 1), height - 1);
        // The last rows never left the ring inside the loop, so their motes are cleared here.
        for (std::int32_t y = std::max(0, height - window); y < height; ++y) retire(y, slot(y));
        return std::move(report_);
    }

private:
    std::vector<Run>& slot(std::int32_t y) { return window_[static_cast<std::size_t>(y) % window_.size()]; }

    // Path halving: each step points a node at its grandparent, which shortens later searches.
    std::uint32_t find(std::uint32_t a) {
        while (labels_[a].parent != a) {
            labels_[a].parent = labels_[labels_[a].parent].parent;
            a = labels_[a].parent;
        }
        return a;
    }

    std::uint32_t newLabel(const Run& r, std::int32_t y) {
        const auto id = static_cast<std::uint32_t>(labels_.size());
        labels_.push_back({id, State::active, r.start, y, r.end, y + 1, r.end - r.start});
        return id;
    }

    // Rows come top down, so the run's row is always the component's new bottom.
    void add(std::uint32_t root, const Run& r, std::int32_t y) {
        Label& l = labels_[root];
        l.left = std::min(l.left, r.start);
        l.right = std::max(l.right, r.end);
        l.bottom = y + 1;
        l.area += r.end - r.start;
    }

    // The root with more area absorbs the other and keeps its box covering both; the surviving
    // root is returned.
    std::uint32_t unite(std::uint32_t a, std::uint32_t b) {
        if (a == b) return a;
        if (labels_[a].area < labels_[b].area) std::swap(a, b);
        Label& into = labels_[a];
        const Label& from = labels_[b];
        into.left = std::min(into.left, from.left);
        into.top = std::min(into.top, from.top);
        into.right = std::max(into.right, from.right);
        into.bottom = std::max(into.bottom, from.bottom);
        into.area += from.area;
        labels_[b].parent = a;
        return a;
    }

    // Labels the runs of row y from those of row y - 1 they touch (8-connected).
    void link(std::vector<Run>& previous, std::vector<Run>& current, std::int32_t y) {
        // The ends are exclusive, so a run above ending at c.start, or starting at c.end, touches
        // c diagonally. For example, [3,5) above [5,8) is joined. The index i only moves forward,
        // because runs within a row are ordered left to right.
        std::size_t i = 0;
        for (Run& c : current) {
            while (i < previous.size() && previous[i].end < c.start) ++i;
            std::uint32_t root = std::numeric_limits<std::uint32_t>::max();
            for (std::size_t j = i; j < previous.size() && previous[j].start <= c.end; ++j) {
                previous[j].continued = true;
                const std::uint32_t other = find(previous[j].label);
                root = root == std::numeric_limits<std::uint32_t>::max() ? other : unite(root, other);
            }
            // No run above touches this one, so it starts a new component.
            if (root == std::numeric_limits<std::uint32_t>::max()) {
                c.label = newLabel(c, y);
            } else {
                add(root, c, y);
                c.label = root;
            }
        }
    }

    // Settles every component of row y that row y + 1 did not continue.
    void finish(const std::vector<Run>& row, std::int32_t y) {
        for (const Run& r : row) {
            if (r.continued) continue;
            const std::uint32_t root = find(r.label);
            Label& l = labels_[root];
            // A component with several uncontinued runs in this row settles only once. One that
            // continues through another run already has a lower bottom, set by link, so it is
            // skipped.
            if (l.state != State::active || l.bottom != y + 1) continue;
            if (l.area < minArea_) {
                l.state = State::mote;
                // The mote's rows are flagged so that retire clears bits only in rows that hold a
                // mote.
                for (std::int32_t s = l.top; s < l.bottom; ++s) moteRows_[static_cast<std::size_t>(s) % window_.size()] = 1;
                ++report_.motes;
                report_.motePixels += l.area;
            } else {
                l.state = State::kept;
                // Kept components are reported in the order they end, not the order they start.
                report_.components.push_back({l.left, l.top, l.right, l.bottom, l.area});
            }
        }
    }

    // Row y leaves the window: the runs of its motes are cleared.
    void retire(std::int32_t y, const std::vector<Run>& row) {
        // The slot's flag is reset here, so the same slot can serve a later row.
        char& motes = moteRows_[static_cast<std::size_t>(y) % window_.size()];
        if (motes == 0) return;
        motes = 0;
        std::uint64_t* bits = bits_.row(y);
        for (const Run& r : row) {
            // Column x is bit x & 63 of word x >> 6 in the row.
            if (labels_[find(r.label)].state != State::mote) continue;
            for (std::int32_t x = r.start; x < r.end; ++x)
                bits[static_cast<std::size_t>(x) >> 6] &= ~(std::uint64_t{1} << (x & 63));
        }
    }

    // Keeps only the labels the window's runs still name, each its own root.
    void compact(std::int32_t y) {
        // Each root named by a run in the ring gets a dense new index, and its copy becomes its
        // own parent. Settled components with no run left in the ring are dropped. A copied label
        // keeps its state, so retire still sees its motes.
        renamed_.assign(labels_.size(), std::numeric_limits<std::uint32_t>::max());
        std::vector<std::uint32_t>& renamed = renamed_;
        std::vector<Label>& kept = kept_;
        kept.clear();
        const auto window = static_cast<std::int32_t>(window_.size());
        for (std::int32_t r = std::max(0, y - window + 1); r <= y; ++r) {
            for (Run& run : slot(r)) {
                const std::uint32_t root = find(run.label);
                if (renamed[root] == std::numeric_limits<std::uint32_t>::max()) {
                    renamed[root] = static_cast<std::uint32_t>(kept.size());
                    kept.push_back(labels_[root]);
                    kept.back().parent = renamed[root];
                }
                run.label = renamed[root];
            }
        }
        labels_.swap(kept);
        // So many labels live that a compaction frees too little: more room.
        if (labels_.size() + 2 * rowRuns_ > labels_.capacity() / 2) {
            if (labels_.capacity() > labels_.max_size() / 2)
                throw Error(ErrorKind::memory, "motes: too many components to keep track of");
            labels_.reserve(2 * labels_.capacity());
            kept_.reserve(labels_.capacity());
        }
    }

    InkBits& bits_;
    std::int32_t minArea_;
    std::vector<std::vector<Run>> window_;
    std::vector<char> moteRows_;  // per window slot: some mote has a run in that row
    std::vector<Label> labels_;
    static constexpr std::size_t kCompaction = std::size_t{1} << 12;  // the least room for labels
    static constexpr std::size_t kManyRuns = std::size_t{1} << 20;    // reservations are sized up to this
    static constexpr std::size_t kReservedRows = 64;  // the deepest window whose rows get room ahead
    std::size_t rowRuns_ = 1;              // the most runs a row can hold
    std::vector<Label> kept_;              // the compaction's labels, kept from one to the next
    std::vector<std::uint32_t> renamed_;
    MoteReport report_;
};

}  // namespace

MoteReport removeMotes(InkBits& bits, std::int32_t minArea) { return Labeller(bits, minArea).run(); }

// Takes the upper median through nth_element; heights {3, 5, 7, 9} give index 2, which is 7.
std::int32_t medianHeight(const std::vector<ComponentBox>& components, std::int64_t minArea,
                          std::int32_t minHeight) {
    std::vector<std::int32_t> heights;
    for (const ComponentBox& c : components)
        if (c.height() >= std::max(2, minHeight) && c.area >= minArea) heights.push_back(c.height());
    if (heights.empty()) return 0;
    const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
    std::nth_element(heights.begin(), middle, heights.end());
    return *middle;
}

// Only letter-sized boxes are passed to nearestRight, searching within three glyph heights (at
// least 3). A letter counts as beside when it has a right neighbour.
LettersBeside lettersBeside(const std::vector<ComponentBox>& components, std::int32_t glyphHeight) {
    std::vector<PageBox> letters;
    for (const ComponentBox& c : components)
        if (2 * c.height() >= glyphHeight && c.height() <= tuning::kGlyphTallest * glyphHeight &&
            c.width() <= tuning::kGlyphWidest * glyphHeight)
            letters.push_back({c.left, c.top, c.right, c.bottom});
    const std::vector<Neighbour> right = nearestRight(letters, glyphHeight, 3 * std::max(1, glyphHeight));
    LettersBeside counts;
    counts.letters = static_cast<std::int64_t>(letters.size());
    for (const Neighbour& n : right) counts.beside += n.index != Neighbour::none;
    return counts;
}

// Heights are sorted, and the first height at which the cumulative ink reaches half the total is
// returned. Heights 10 with 100 ink and 20 with 300 ink give a total of 400: 100 is short of half
// and 400 is not, so the result is 20.
std::int32_t inkWeightedGlyphHeight(const std::vector<ComponentBox>& components, std::int64_t minArea,
                                    std::int32_t width, std::int32_t height) {
    std::vector<std::pair<std::int32_t, std::int64_t>> heights;  // height, ink
    std::int64_t total = 0;
    for (const ComponentBox& c : components) {
        if (c.height() < 2 || c.area < minArea) continue;
        // A box wider than a fifth of the page width, or taller than a fifth of its height, is
        // left out.
        if (5 * std::int64_t{c.height()} > height || 5 * std::int64_t{c.width()} > width) continue;
        if (c.width() > tuning::kGlyphLongest * c.height() || c.height() > tuning::kGlyphLongest * c.width()) continue;
        heights.emplace_back(c.height(), c.area);
        total += c.area;
    }
    if (heights.empty()) return 0;
    std::sort(heights.begin(), heights.end());
    std::int64_t seen = 0;
    for (const auto& [h, ink] : heights) {
        seen += ink;
        if (2 * seen >= total) return h;
    }
    return heights.back().first;
}

// Dots per meter times 0.0254 gives dots per inch; 11811 gives about 300.
bool resolutionKnown(std::int32_t dotsPerMeter) {
    const double dpi = dotsPerMeter * 0.0254;
    return dpi >= 50 && dpi <= 2400;
}

double dotsPerInch(std::int32_t dotsPerMeter) { return resolutionKnown(dotsPerMeter) ? dotsPerMeter * 0.0254 : 300.0; }

// The area scales with the square of dpi / 300. At 600 dpi the scale is 2, giving 24 pixels; at
// 100 dpi, 6 / 9 rounds to 1, which the floor lifts to 2.
std::int32_t moteArea(std::int32_t dotsPerMeter) {
    const double scale = dotsPerInch(dotsPerMeter) / 300.0;
    return std::max(2, static_cast<std::int32_t>(std::lround(6.0 * scale * scale)));
}

}  // namespace brenvik::robust
