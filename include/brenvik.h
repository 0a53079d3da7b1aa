/*
 * brenvik.h - Brenvik, a library that prepares scanned pages for character
 * recognition: it cuts a BMP page into its text lines and their characters,
 * writing each as a BMP file, and offers a Gaussian smoothing-and-threshold
 * filter.
 *
 * Usage:
 *
 *     #include <stdio.h>
 *     #include <brenvik.h>
 *
 *     int main(void) {
 *         int32_t last = segmentLines("page.bmp", "out/");  // out/Line_0.bmp ...
 *         if (last < 0 && brenvik_last_error()[0] != '\0') {
 *             fprintf(stderr, "failed: %s\n", brenvik_last_error());
 *             return 1;
 *         }
 *         printf("%d lines\n", last + 1);
 *         return 0;
 *     }
 *
 * Linking: with CMake, find_package(brenvik CONFIG REQUIRED) and link the
 * target brenvik::brenvik; with pkg-config, `pkg-config --cflags --libs
 * brenvik`; by hand, -lbrenvik (brenvik.dll on Windows, whose import library
 * or .def is shipped beside it).
 *
 * Pages. A page is a BMP file; a pixel is ink when its value (the blue
 * component) is exactly 0. Text lines are runs of rows that hold ink, counted
 * from 0 in stored row order (from the bottom of an ordinary bottom-up
 * bitmap); characters are runs of columns of a line image that hold ink.
 * Written files are gray 24-bit bitmaps.
 *
 * Paths. Every path and prefix is a NUL-terminated byte string, passed to the
 * system as given: bytes on POSIX systems, the ANSI code page on Windows. The
 * writing functions put the prefix verbatim in front of fixed names
 * ("Line_<i>.bmp", "line <i>_ char<j>.bmp", "OutGauss.bmp"), so a prefix that
 * ends in a directory separator names a directory, which must exist. A null
 * pointer is the empty string.
 *
 * Failures. No function crashes or throws on bad input. A file that cannot be
 * read, settings that are refused, or an output file that cannot be written
 * make the function return its failure value (given with each function); the
 * problem, naming the file, is kept as the calling thread's last error
 * (brenvik_last_error, BrenvikLastErrorVB), which every function except those
 * two sets on failure and clears on success. The nine original functions
 * (GaussianFilterVB to segmentLines) also print it on standard error; the
 * in-memory API (brenvik_page_*) prints nothing unless brenvik_set_messages
 * asks it to. An
 * output failure removes the incomplete file and writes nothing more; files
 * written before it stay.
 *
 * Threads. Calls may run at once from several threads when they read
 * different or unchanging pages and write under different prefixes. The last
 * error is kept per thread. The echo on standard output of two calls at once
 * may interleave.
 *
 * Conventions. On 32-bit Windows the functions whose names end in VB use the
 * stdcall convention, as Visual Basic's Declare requires, and the others use
 * cdecl. Elsewhere all use the platform's C convention.
 */
#ifndef BRENVIK_H
#define BRENVIK_H

#include <stddef.h>
#include <stdint.h>

/* The version of this header; BrenvikVersionVB() gives the library's. */
#define BRENVIK_VERSION_MAJOR 1
#define BRENVIK_VERSION_MINOR 4
#define BRENVIK_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch, as BrenvikVersionVB() returns it. */
#define BRENVIK_VERSION_NUMBER \
    (BRENVIK_VERSION_MAJOR * 10000 + BRENVIK_VERSION_MINOR * 100 + BRENVIK_VERSION_PATCH)

#if defined(_WIN32)
#define BRENVIK_VB __stdcall
#define BRENVIK_CDECL __cdecl
#define BRENVIK_API
#else
#define BRENVIK_VB
#define BRENVIK_CDECL
#define BRENVIK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Smooths the page with a Gaussian kernel of a columns and b rows and the
   given sigma and thresholds it to black and white, writing prefix +
   "OutGauss.bmp" after echoing that path and a newline on standard output.
   A pixel becomes 255 when the sum of its neighbourhood times the kernel's
   weights is 158.0 or more, else 0; the margin the kernel cannot cover (b/2
   rows, a/2 columns) is white. a and b must be odd and at least 1, sigma
   finite and not 0.
   Returns 1 when the file was written; 0 when the settings were refused, the
   page could not be read or the output could not be written. */
BRENVIK_API int32_t BRENVIK_VB GaussianFilterVB(const char* page, int32_t a, int32_t b, double sigma,
                                                const char* prefix);

/* The biHeight stored in the file's header (negative for top-down rows).
   Returns 0 when the file is not a bitmap. */
BRENVIK_API int32_t BRENVIK_VB HeightVB(const char* path);

/* The biWidth stored in the file's header. Returns 0 when the file is not a
   bitmap. */
BRENVIK_API int32_t BRENVIK_VB WidthVB(const char* path);

/* The number of characters of a line image: runs of inked columns that start
   before the last column. Returns 0 for a file that cannot be read. */
BRENVIK_API int32_t BRENVIK_VB charCountVB(const char* linePath);

/* The number of text lines of a page minus 1, which is the index of the last
   line file the segmentations write. Returns -1 for a page without ink and
   for a file that cannot be read (the last error tells them apart). */
BRENVIK_API int32_t BRENVIK_VB linecountVB(const char* page);

/* Writes prefix + "line <lineIndex>_ char<j>.bmp" for every character j of the
   line image, each as tall as the line and a multiple of 4 pixels wide.
   Returns 1 when every file was written; 0 when the line image could not be
   read or a file could not be written. */
BRENVIK_API int32_t BRENVIK_VB segmentCharactersVB(const char* linePath, int32_t lineIndex, const char* prefix);

/* Writes every line of the page as prefix + "Line_<i>.bmp", each followed by
   its character files, and echoes each line path on standard output.
   Returns 1 when every file was written; 0 when the page could not be read
   or a file could not be written. */
BRENVIK_API int32_t BRENVIK_VB segmentImageVB(const char* page, const char* prefix);

/* As segmentLines. Returns 1 when every file was written; 0 when the page
   could not be read or a file could not be written. */
BRENVIK_API int32_t BRENVIK_VB segmentLinesVB(const char* page, const char* prefix);

/* Writes every line of the page as prefix + "Line_<i>.bmp" and echoes each
   path and a newline on standard output. Returns the page's line count as
   linecountVB gives it; -1 for a page without ink, a page that cannot be read
   and an output file that cannot be written (the last error tells them
   apart). */
BRENVIK_API int32_t BRENVIK_CDECL segmentLines(const char* page, const char* prefix);

/* Copies the calling thread's last failure message into buffer, cut to
   size - 1 bytes and NUL-terminated (nothing is copied when buffer is null or
   size is below 1). Returns the message's full length, 0 when the thread's
   last call succeeded: a return of size or more means the copy was cut.
   Neither this function nor brenvik_last_error changes the last error. */
BRENVIK_API int32_t BRENVIK_VB BrenvikLastErrorVB(char* buffer, int32_t size);

/* The calling thread's last failure message, "" when its last call
   succeeded. The text stays valid until the thread's next call of a
   function of this library other than the two last-error functions. */
BRENVIK_API const char* BRENVIK_CDECL brenvik_last_error(void);

/* The library's version as BRENVIK_VERSION_NUMBER gives it (10400 for 1.4.0). */
BRENVIK_API int32_t BRENVIK_VB BrenvikVersionVB(void);

/*
 * The in-memory API: a page held in memory, its cuts as data, and the same
 * pieces and filter as the functions above, without re-reading files.
 *
 *     brenvik_page* page = brenvik_page_from_file("page.bmp");
 *     if (page == NULL) { fprintf(stderr, "%s\n", brenvik_last_error()); return 1; }
 *     int32_t lines = brenvik_page_lines(page, NULL, 0);
 *     brenvik_run* rows = malloc(sizeof *rows * (size_t)lines);
 *     brenvik_page_lines(page, rows, lines);
 *     for (int32_t i = 0; i < lines; ++i)
 *         printf("line %d: rows %d to %d, %d characters\n", i, rows[i].start, rows[i].end - 1,
 *                brenvik_page_characters(page, i, NULL, 0));
 *     free(rows);
 *     brenvik_page_free(page);
 *
 * Rows are counted in stored order, as the line files are numbered: from the
 * bottom of a bottom-up page, from the top of a top-down one. Columns from
 * the left. Every run is [start, end): end is one past its last row or
 * column. Functions returning int32_t answer -1 on failure, those returning
 * pointers NULL; brenvik_last_error says why. A page may be used from several
 * threads at once; different pages always.
 */
typedef struct brenvik_page brenvik_page;

typedef struct brenvik_run {
    int32_t start; /* first row or column */
    int32_t end;   /* one past the last */
} brenvik_run;

/* Pixel formats of brenvik_page_from_pixels. */
#define BRENVIK_GRAY8 1 /* one byte per pixel, the pixel's value */
#define BRENVIK_BGR24 3 /* blue, green, red bytes; the pixel's value is the blue byte */
/* Flags of brenvik_page_from_pixels. */
#define BRENVIK_TOP_DOWN 1u /* the first row in memory is the picture's top row */
#define BRENVIK_BORROW 2u   /* gray pixels at a positive stride are used in place, not copied;
                               they must stay unchanged until the page is freed */

/* A page read from a file (read once: BMP, or any form brenvik_page_read_file
   reads, below), from bitmap file bytes in
   memory, or made of raw pixels: height rows of width pixels, the first row
   at pixels and each next row stride bytes further (negative: backwards).
   Without BRENVIK_TOP_DOWN the first row is the picture's bottom row, as in
   an ordinary bitmap file. NULL on failure. */
BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_from_file(const char* path);
BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_from_bmp(const void* bytes, size_t size);
BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_from_pixels(const void* pixels, int32_t width, int32_t height,
                                                                 ptrdiff_t stride, int32_t format, uint32_t flags);
/* Frees the page (NULL is allowed). */
BRENVIK_API void BRENVIK_CDECL brenvik_page_free(brenvik_page* page);

/* Width and height in pixels; whether the rows are stored top-down (1) or
   bottom-up (0). */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_width(const brenvik_page* page);
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_height(const brenvik_page* page);
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_top_down(const brenvik_page* page);

/* The page's text lines (runs of stored rows holding ink), in stored order:
   returns how many there are and copies up to capacity of them to runs
   (runs may be NULL with capacity 0). */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_lines(const brenvik_page* page, brenvik_run* runs, int32_t capacity);

/* The characters of line `line` (runs of columns), left to right: returns how
   many there are and copies up to capacity of them. These are exactly the
   cuts of the character files. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_characters(const brenvik_page* page, int32_t line, brenvik_run* runs,
                                                          int32_t capacity);

/* Every line's characters at once, line after line: returns how many there
   are in all and copies up to capacity of them to runs; firsts (NULL, or
   room for brenvik_page_lines(page) + 1 numbers) receives the index in runs
   of each line's first character, and the total after the last line. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_character_runs(const brenvik_page* page, brenvik_run* runs,
                                                              int32_t* firsts, int32_t capacity);

/* Writes the line and character files under prefix, the same files as
   segmentImageVB writes for the page's file (without the echo). Returns the
   number of lines; -1 on failure (files written before it stay). */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_write_pieces(const brenvik_page* page, const char* prefix);

/* Whether the in-memory API (brenvik_page_*) also prints its failures on
   standard error, as the nine original functions always do: on (nonzero) or
   off (0, the default), for the whole process. Returns the setting before
   the call. Changes no last error. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_set_messages(int32_t on);

/* A new page: this one smoothed and thresholded as GaussianFilterVB does.
   NULL on failure (settings refused). */
BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_gaussian(const brenvik_page* page, int32_t a, int32_t b,
                                                              double sigma);

/* Writes the page as a gray 24-bit bitmap file. 0, or -1 on failure. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_write_bmp(const brenvik_page* page, const char* path);

/* The page's pixel values, row after row in stored order, each row stride
   bytes after the one before (stored in *stride when it is not NULL); valid
   until the page is freed. */
BRENVIK_API const uint8_t* BRENVIK_CDECL brenvik_page_pixels(const brenvik_page* page, ptrdiff_t* stride);

/*
 * Robust mode, for real scans: motes removed, the skew found and the page
 * levelled, rules and frames set aside, columns found, lines that a threshold
 * broke into fragments mended.
 *
 *     brenvik_page* cut = brenvik_page_robust(page, NULL);   (NULL: the defaults)
 *     int32_t lines = brenvik_page_line_boxes(cut, NULL, NULL, 0);
 *     ... brenvik_page_line_boxes(cut, boxes, blocks, lines) ...
 *     brenvik_page_write_pieces(cut, "out/");
 *     brenvik_page_free(cut);
 *
 * The robust page is the page cleaned and levelled (bilevel, the same size
 * and storage order; brenvik_page_pixels makes its pixels on first use) with
 * the robust cuts: every function above works on it. Its lines come in
 * reading order (blocks as the cut orders them, each block's lines top to
 * bottom); brenvik_page_lines gives their stored rows, brenvik_page_characters
 * their characters' columns counted from the left of the line's box, and
 * brenvik_page_write_pieces writes each line across its block's columns.
 */
typedef struct brenvik_robust_options {
    int32_t threshold;       /* ink: value < threshold (1..256); 0: Otsu's split of the page's grays */
    int32_t mote_area;       /* components of fewer pixels are removed; -1: from the page's glyphs
                                (6 for 10-point text at 300 dpi); 0: none; refused past
                                the page's pixel count */
    double max_skew_degrees; /* the skew searched, 0..15 degrees; 0: no deskew */
    uint32_t flags;          /* BRENVIK_ROBUST_* : steps left out */
} brenvik_robust_options;

#define BRENVIK_ROBUST_DEFAULTS {0, -1, 5.0, 0u}
#define BRENVIK_ROBUST_KEEP_SHADOWS 1u   /* the scanner's shadows along the edges are not cleared */
#define BRENVIK_ROBUST_KEEP_RULES 2u     /* rules and frames are not set aside */
#define BRENVIK_ROBUST_ONE_COLUMN 4u     /* the page is not cut into blocks */
#define BRENVIK_ROBUST_KEEP_FRAGMENTS 8u /* thin bands are not merged into their neighbours */

/* A rectangle in picture coordinates: columns from the left, rows from the
   top of the picture as displayed (whatever the storage order); right and
   bottom are one past the last column and row. */
typedef struct brenvik_box {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} brenvik_box;

/* A new page: this one cut in robust mode (options NULL: the defaults).
   NULL on failure (options out of range). */
BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_robust(const brenvik_page* page,
                                                            const brenvik_robust_options* options);

/* Each line's box and the index of its block, in the order of
   brenvik_page_lines: returns how many lines there are and copies up to
   capacity boxes and blocks (either may be NULL). An exact page's lines span
   its width, all in block 0. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_line_boxes(const brenvik_page* page, brenvik_box* boxes,
                                                          int32_t* blocks, int32_t capacity);

/* The text blocks in reading order (an exact page has one: the whole page),
   and the rules and frames a robust page set aside (an exact page has none):
   returns how many there are and copies up to capacity. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_blocks(const brenvik_page* page, brenvik_box* boxes, int32_t capacity);
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_rules(const brenvik_page* page, brenvik_box* boxes, int32_t capacity);

/* The skew a robust page was levelled by: the angle in degrees (counter-
   clockwise as displayed) and the centre of the rotation, in picture
   coordinates (any pointer may be NULL). Returns 1 for a robust page, 0 for
   an exact one (angle 0, centre the middle of the page), -1 on failure. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_skew(const brenvik_page* page, double* angle, double* centre_x,
                                                    double* centre_y);

/*
 * Pages of every form a scanner, a phone or an archive writes: BMP, PNG,
 * JPEG, TIFF (several pages in one file) and PNM, told apart by their first
 * bytes (the Windows builds read BMP and PNM only, and say so for the rest).
 * README, "Reading pages", gives each form's value rule.
 *
 * page: which page of the file, counted from 0 (only a TIFF holds more than
 * one). dpi: > 0 sets the page's resolution over what the file says; 0 keeps
 * the file's. max_pixels: pages of more pixels are refused before their
 * memory is taken; < 0 for BRENVIK_DEFAULT_MAX_PIXELS, 0 for no limit but
 * the format's (2^31 - 1). NULL on failure.
 */
#define BRENVIK_DEFAULT_MAX_PIXELS 600000000
BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_read_file(const char* path, int32_t page, double dpi,
                                                               int64_t max_pixels);
BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_read_bytes(const void* bytes, size_t size, int32_t page,
                                                                double dpi, int64_t max_pixels);
/* The number of pages a file, or a file's bytes, holds; -1 on failure. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_count(const char* path);
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_count_bytes(const void* bytes, size_t size);

/* Where a page's resolution came from. */
#define BRENVIK_RESOLUTION_NONE 0   /* none known */
#define BRENVIK_RESOLUTION_FILE 1   /* the file's own resolution field */
#define BRENVIK_RESOLUTION_OPTION 2 /* the caller's dpi, over the file's */
/* The page's resolution in dots per inch across and down (0 where none is
   known; either pointer may be NULL). Returns its source, -1 on failure. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_resolution(const brenvik_page* page, double* dpi_x, double* dpi_y);
/* The page's place in its file, counted from 0; *count (when not NULL)
   receives the pages the file holds. -1 on failure. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_number(const brenvik_page* page, int32_t* count);
/* The pictures and drawings a robust page set aside (photographs,
   halftones, filled shapes; no line is cut inside them), top to bottom, as
   boxes of the level page (an exact page has none): returns how many there
   are and copies up to capacity. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_figures(const brenvik_page* page, brenvik_box* boxes, int32_t capacity);

/* The evidence for a robust page's skew: the angle its lines give (degrees;
   it may lie beyond the largest skew searched), how much of the page agrees
   with it (0 to 1), and what stopped it from being applied: 0 nothing (it
   was applied), 1 the limit (it lies beyond the largest skew searched), 2
   the confidence (too little of the page agrees); the page was then not
   turned. Any pointer may be NULL. Returns 1 for a robust page, 0 for an
   exact one (all 0), -1 on failure. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_skew_evidence(const brenvik_page* page, double* found,
                                                             double* confidence, int32_t* stopped);

/* The scale a robust page was cut at: the median height of its glyphs and
   the mote area (pixels), and where they came from: 0 the glyphs measured on
   the page, 1 the resolution field (a page without glyphs), 2 neither (the
   sizes of 10-point type at 300 dpi). Any pointer may be NULL. Returns 1 for
   a robust page, 0 for an exact one (all 0), -1 on failure. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_scale(const brenvik_page* page, int32_t* glyph_height,
                                                     int32_t* mote_area, int32_t* from);

/* Words and glyphs, and the page's layout in the formats OCR tools read.

   Every character's box, line after line in the order of
   brenvik_page_character_runs: its columns and the rows its ink covers, in
   picture coordinates (the level page's for a robust page; absolute columns
   for both). Returns how many there are and copies up to capacity. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_glyph_boxes(const brenvik_page* page, brenvik_box* boxes,
                                                           int32_t capacity);

/* Every line's words, line after line: each the run of its line's character
   indices it holds (start, end exclusive). Returns how many words there are
   in all and copies up to capacity; firsts (NULL, or room for
   brenvik_page_lines(page) + 1 numbers) receives the index of each line's
   first word, and the total after the last line. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_word_runs(const brenvik_page* page, brenvik_run* words, int32_t* firsts,
                                                         int32_t capacity);

/* The layout formats. */
#define BRENVIK_LAYOUT_PAGE_XML 0 /* PAGE XML 2019-07-15 */
#define BRENVIK_LAYOUT_ALTO 1     /* ALTO 4.4 */
#define BRENVIK_LAYOUT_HOCR 2     /* hOCR 1.2 */
#define BRENVIK_LAYOUT_TSV 3      /* Tesseract's TSV */

/* The page's layout as text (UTF-8): its text blocks in reading order, their
   lines, words and glyphs with their outlines in the scan's coordinates (a
   robust page's boxes turned back by its skew). image_name names the scan
   in the layout (NULL: none). PAGE XML's Created and LastChange are the time
   the page's file was last changed (1970-01-01T00:00:00Z for a page made in
   memory), so the same page always gives the same text. Returns the text's
   length in bytes, without a terminating NUL; with a buffer, copies up to
   capacity - 1 bytes of it and a NUL (ask with NULL first for the room). -1
   on failure. */
BRENVIK_API int64_t BRENVIK_CDECL brenvik_page_layout(const brenvik_page* page, int32_t format, const char* image_name,
                                                      char* buffer, int64_t capacity);

/* Writes the layout to a file. Returns 0; -1 on failure. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_write_layout(const brenvik_page* page, int32_t format,
                                                            const char* image_name, const char* path);

/* Writes the page's overlay, as kaltrop --overlay does: the page dimmed, the
   rows of each line tinted (alternately blue and amber), each character
   outlined in red, top row first; a PNG file with a palette, or a 24-bit BMP
   file when path ends in .bmp. Builds without PNG (the Windows builds) write
   BMP overlays only: another name fails, saying so. Returns 0; -1 on
   failure. */
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_write_overlay(const brenvik_page* page, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* BRENVIK_H */
