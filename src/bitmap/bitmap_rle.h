// Run-length coded pixels: RLE8 and RLE4 (palette indices) and OS/2's RLE24
// (blue, green, red), always stored bottom-up.
//
// The data is a series of codes of two bytes, n and c, read from the pixel
// offset to the end of the file. With n > 0 they are a run of n pixels: RLE8
// repeats index c, RLE4 alternates c's high and low index, RLE24 repeats the
// pixel whose blue byte is c (its green and red bytes follow). With n = 0, c is
// an escape: 0 ends the row (the next pixel is the first of the next row), 1
// ends the picture, 2 moves right by the next byte and up (to later rows) by
// the one after it, and 3 or more is that many literal pixels (c bytes, (c + 1)
// / 2 or 3c bytes), padded to an even number of bytes.
//
// Reading, for every picture, without ever touching memory outside it:
// - pixels the data leaves unset (skipped by a move, the rest of a row, the
//   rows after the end of the picture) are white, 255;
// - an index past the palette's entries reads as black, 0 (see bitmap_palette.h);
// - a run or literal that would pass the end of its row, one after the last
//   row, or a move past the right edge or the last row, is corrupt data: the
//   page is refused;
// - an end of row after the last row changes nothing;
// - data that ends without the end-of-picture code is accepted when every row
//   has been reached (the last row's end, or the end of the row after it),
//   and is a truncated file otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "bitmap/bitmap_info.h"

namespace brenvik {

// Decodes the RLE data at the stream's position into `pixels`: format.width x
// format.height blue values in stored order, already all 255. Throws an input
// Error for corrupt or truncated data.
void decodeRle(std::FILE* stream, std::string_view name, const PageFormat& format, std::uint8_t* pixels);

}  // namespace brenvik
