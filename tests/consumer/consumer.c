/*
 * A program that uses Brenvik as any other project would: through the
 * installed header and library, found by CMake (find_package or
 * add_subdirectory, see CMakeLists.txt) or by pkg-config. It writes a small
 * page into the folder it is given, segments it and checks every answer.
 * Usage: brenvik_consumer FOLDER    (exit status 0 when every check holds)
 */
#include <brenvik.h>

#include <stdio.h>
#include <string.h>

enum { WIDTH = 23, HEIGHT = 12 };

static int failures = 0;

static void expect(const char* what, long got, long wanted) {
    if (got != wanted) {
        fprintf(stderr, "consumer: %s is %ld, expected %ld\n", what, got, wanted);
        ++failures;
    }
}

static void put32(unsigned char* p, unsigned long v) {
    p[0] = (unsigned char)(v & 0xffu);
    p[1] = (unsigned char)((v >> 8) & 0xffu);
    p[2] = (unsigned char)((v >> 16) & 0xffu);
    p[3] = (unsigned char)((v >> 24) & 0xffu);
}

/* Ink in stored row r (0 is the bottom row) from column c0 to c1. */
static void ink(unsigned char* pixels, int r, int c0, int c1) {
    const int stride = (WIDTH * 3 + 3) / 4 * 4;
    memset(pixels + r * stride + c0 * 3, 0, (size_t)(c1 - c0 + 1) * 3);
}

/* A white 24-bit bottom-up page with two text lines: stored rows 2 and 3 hold
   three characters, rows 7 to 9 two. */
static int writePage(const char* path) {
    enum { STRIDE = (WIDTH * 3 + 3) / 4 * 4, SIZE = 54 + STRIDE * HEIGHT };
    static unsigned char file[SIZE];
    unsigned char* pixels = file + 54;
    FILE* out;
    int r;
    memset(file, 0, 54);
    memset(pixels, 255, STRIDE * HEIGHT);
    file[0] = 'B';
    file[1] = 'M';
    put32(file + 2, SIZE);
    put32(file + 10, 54);
    put32(file + 14, 40);
    put32(file + 18, WIDTH);
    put32(file + 22, HEIGHT);
    file[26] = 1;  /* planes */
    file[28] = 24; /* bits per pixel */
    put32(file + 34, STRIDE * HEIGHT);
    for (r = 2; r <= 3; ++r) {
        ink(pixels, r, 1, 3);
        ink(pixels, r, 6, 7);
        ink(pixels, r, 10, 10);
    }
    for (r = 7; r <= 9; ++r) {
        ink(pixels, r, 2, 5);
        ink(pixels, r, 12, 14);
    }
    out = fopen(path, "wb");
    if (out == NULL) return 0;
    if (fwrite(file, 1, SIZE, out) != SIZE) {
        fclose(out);
        return 0;
    }
    return fclose(out) == 0;
}

int main(int argc, char** argv) {
    char prefix[4096], page[4200], path[4300];
    if (argc != 2 || strlen(argv[1]) > 4000) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    sprintf(prefix, "%s/", argv[1]);
    sprintf(page, "%spage.bmp", prefix);
    if (!writePage(page)) {
        fprintf(stderr, "consumer: cannot write %s\n", page);
        return 1;
    }

    expect("WidthVB(page)", WidthVB(page), WIDTH);
    expect("HeightVB(page)", HeightVB(page), HEIGHT);
    expect("linecountVB(page)", linecountVB(page), 1);
    expect("segmentImageVB(page)", segmentImageVB(page, prefix), 1);

    sprintf(path, "%sLine_0.bmp", prefix);
    expect("WidthVB(Line_0)", WidthVB(path), WIDTH);
    expect("HeightVB(Line_0)", HeightVB(path), 2);
    expect("charCountVB(Line_0)", charCountVB(path), 3);
    sprintf(path, "%sLine_1.bmp", prefix);
    expect("HeightVB(Line_1)", HeightVB(path), 3);
    expect("charCountVB(Line_1)", charCountVB(path), 2);
    sprintf(path, "%sline 1_ char0.bmp", prefix);
    expect("WidthVB(line 1_ char0)", WidthVB(path), 8);
    expect("HeightVB(line 1_ char0)", HeightVB(path), 3);
    sprintf(path, "%sline 0_ char2.bmp", prefix);
    expect("WidthVB(line 0_ char2)", WidthVB(path), 4);

    {
        /* The in-memory API and robust mode, from C. */
        brenvik_page* held = brenvik_page_from_file(page);
        brenvik_robust_options options = BRENVIK_ROBUST_DEFAULTS;
        brenvik_page* cut;
        double angle = 1;
        if (held == NULL) {
            fprintf(stderr, "consumer: %s\n", brenvik_last_error());
            return 1;
        }
        expect("brenvik_page_lines(page)", brenvik_page_lines(held, NULL, 0), 2);
        options.max_skew_degrees = 0;
        cut = brenvik_page_robust(held, &options);
        expect("brenvik_page_robust(page) made a page", cut != NULL, 1);
        if (cut != NULL) {
            expect("brenvik_page_skew(robust page)", brenvik_page_skew(cut, &angle, NULL, NULL), 1);
            expect("its angle without deskew", (long)angle, 0);
            expect("brenvik_page_width(robust page)", brenvik_page_width(cut), WIDTH);
        }
        brenvik_page_free(cut);
        brenvik_page_free(held);
    }

    if (failures) return 1;
    printf("\nconsumer: all checks passed\n");
    return 0;
}
