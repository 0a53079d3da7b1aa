/*
 * Brenvik: prepares scanned pages for character recognition.
 *
 * A page is an uncompressed 24-bit BMP file with black text (pixel value 0) on
 * a lighter background. Text lines are found as runs of rows that hold ink,
 * characters as runs of columns of a line image that hold ink. Every function
 * takes file paths as NUL-terminated byte strings; the writing functions put
 * the output prefix verbatim in front of fixed file names ("Line_%d.bmp",
 * "line %d_ char%d.bmp", "OutGauss.bmp"), so a prefix ending in a directory
 * separator names a directory. Problems with input or output files are
 * reported on standard error; results never signal them.
 *
 * On 32-bit Windows the functions whose names end in VB use the stdcall
 * convention, as Visual Basic's Declare requires, and segmentLines uses cdecl.
 * Elsewhere all use the platform's C convention.
 */
#ifndef BRENVIK_H
#define BRENVIK_H

#include <stdint.h>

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
   "OutGauss.bmp" after echoing that path and a newline on standard output. The
   margin the kernel cannot cover (b/2 rows, a/2 columns) is white. a and b
   must be odd and at least 1, sigma finite and not 0; otherwise nothing is
   written and standard error says why. Returns 1. */
BRENVIK_API int32_t BRENVIK_VB GaussianFilterVB(const char* page, int32_t a, int32_t b, double sigma,
                                                const char* prefix);

/* The biHeight stored in the file's header (negative for top-down rows), or 0
   when the file is not a bitmap. */
BRENVIK_API int32_t BRENVIK_VB HeightVB(const char* path);

/* The biWidth stored in the file's header, or 0 when the file is not a bitmap. */
BRENVIK_API int32_t BRENVIK_VB WidthVB(const char* path);

/* The number of characters of a line image: runs of inked columns that start
   before the last column. 0 for an unreadable file. */
BRENVIK_API int32_t BRENVIK_VB charCountVB(const char* linePath);

/* The number of text lines of a page minus 1, which is the index of the last
   line file the segmentations write; -1 for a page without ink or an
   unreadable file. */
BRENVIK_API int32_t BRENVIK_VB linecountVB(const char* page);

/* Writes prefix + "line <lineIndex>_ char<j>.bmp" for every character j of the
   line image, each as tall as the line and a multiple of 4 pixels wide.
   Returns 1. */
BRENVIK_API int32_t BRENVIK_VB segmentCharactersVB(const char* linePath, int32_t lineIndex, const char* prefix);

/* Writes every line of the page as prefix + "Line_<i>.bmp", each followed by
   its character files, and echoes each line path on standard output.
   Returns 1. */
BRENVIK_API int32_t BRENVIK_VB segmentImageVB(const char* page, const char* prefix);

/* As segmentLines; returns 1. */
BRENVIK_API int32_t BRENVIK_VB segmentLinesVB(const char* page, const char* prefix);

/* Writes every line of the page as prefix + "Line_<i>.bmp" and echoes each
   path and a newline on standard output. Returns the page's line count as
   linecountVB gives it. */
BRENVIK_API int32_t BRENVIK_CDECL segmentLines(const char* page, const char* prefix);

#ifdef __cplusplus
}
#endif

#endif /* BRENVIK_H */
