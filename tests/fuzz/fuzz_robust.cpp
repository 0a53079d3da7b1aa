// The robust segmentation on whatever page the reader makes of arbitrary
// bytes, with the default settings and with settings drawn from the input's
// size. Beyond not crashing or hanging: every box lies on the page, every line
// lies inside its block across the block's columns, its stored rows are its
// box's rows, its characters lie inside it, and the cleaned page has the
// page's size and only ink and paper.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap/bitmap.h"
#include "fuzz_support.h"
#include "robust/robust.h"

namespace {

using namespace brenvik;
using namespace fuzzing;

bool onPage(const PageBox& b, std::int32_t width, std::int32_t height) {
    return 0 <= b.left && b.left < b.right && b.right <= width && 0 <= b.top && b.top < b.bottom && b.bottom <= height;
}

void checkLayout(const RobustLayout& layout, const BitmapImage& page, double maxSkew) {
    const std::int32_t width = page.width, height = page.height;
    check(layout.angle >= -maxSkew && layout.angle <= maxSkew, "the angle is within the limit");
    check(layout.skewConfidence >= 0 && layout.skewConfidence <= 1, "the skew's confidence is a share");
    check(layout.skewStopped == robust::SkewStop::none || layout.angle == 0, "a stopped skew turns nothing");
    for (const PageBox& b : layout.blocks) check(onPage(b, width, height), "a block lies on the page");
    for (const PageBox& b : layout.rules) check(onPage(b, width, height), "a rule lies on the page");
    for (const PageBox& b : layout.figures) check(onPage(b, width, height), "a figure lies on the page");
    for (const RobustLine& line : layout.lines) {
        check(onPage(line.box, width, height), "a line lies on the page");
        check(line.block >= 0 && static_cast<std::size_t>(line.block) < layout.blocks.size(), "a line has its block");
        const PageBox& block = layout.blocks[static_cast<std::size_t>(line.block)];
        check(line.box.left == block.left && line.box.right == block.right, "a line spans its block's columns");
        check(line.box.top >= block.top && line.box.bottom <= block.bottom, "a line lies inside its block");
        const RunBounds fromTop =
            page.topDown() ? line.rows : RunBounds{height - line.rows.end, height - line.rows.start};
        check(fromTop.start == line.box.top && fromTop.end == line.box.bottom, "stored rows are the box's rows");
        std::int32_t previous = 0;
        for (const RunBounds& c : line.characters) {
            check(previous <= c.start && c.start < c.end && c.end <= line.box.width(), "characters lie in order inside the line");
            previous = c.end;
        }
    }
    const BitmapImage cleaned = cleanedPage(layout);
    check(cleaned.width == width && cleaned.height == height, "the cleaned page has the page's size");
    for (const std::uint8_t v : cleaned.pixels) check(v == 0 || v == 255, "the cleaned page is ink and paper");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const testing_support::ReadOutcome read = readBytes(std::vector<std::uint8_t>(data, data + size), "input.bmp");
    if (!read.ok() || read.image.pixels.size() > kLargestPageWorked) return 0;
    const BitmapImage& page = read.image;
    checkLayout(robustLayout(page.view(), page.header), page, RobustOptions{}.maxSkewDegrees);
    RobustOptions options;
    options.threshold = static_cast<std::int32_t>(size % 257);
    options.moteArea = static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(size % 5) - 1, std::int64_t{page.width} * page.height));
    options.maxSkewDegrees = static_cast<double>(size % 16);
    options.clearEdgeShadows = (size & 1) != 0;
    options.removeRules = (size & 2) != 0;
    options.splitColumns = (size & 4) != 0;
    options.mergeFragments = (size & 8) != 0;
    checkLayout(robustLayout(page.view(), page.header, options), page, options.maxSkewDegrees);
    return 0;
}
