// The shared library loaded by name, as a host program loads it, with every
// export looked up once.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "brenvik.h"

namespace testing_support {

// Opens the shared library at BRENVIK_LIBRARY_PATH and resolves each export by name into a typed
// function pointer, so tests reach the library through the same dynamic lookup a host program
// uses. get() builds the one instance on its first call and returns it afterwards. load() opens
// the library, and bind() resolves each symbol. A missing library or any missing export aborts the
// process with a message on stderr. Each pointer takes its type from the declaration in brenvik.h,
// so calls through it are checked against that header's signatures.
struct Exports {
    // The dlopen handle that every bind() call looks names up in; load() aborts before returning
    // if it is null.
    void* handle = nullptr;
    // decltype of the global function's address gives the exact pointer type, so a changed
    // signature in brenvik.h changes this member with it; null until load() binds it.
    decltype(&::GaussianFilterVB) GaussianFilterVB = nullptr;
    decltype(&::HeightVB) HeightVB = nullptr;
    decltype(&::WidthVB) WidthVB = nullptr;
    decltype(&::charCountVB) charCountVB = nullptr;
    decltype(&::linecountVB) linecountVB = nullptr;
    decltype(&::segmentCharactersVB) segmentCharactersVB = nullptr;
    decltype(&::segmentImageVB) segmentImageVB = nullptr;
    decltype(&::segmentLinesVB) segmentLinesVB = nullptr;
    decltype(&::segmentLines) segmentLines = nullptr;
    decltype(&::BrenvikLastErrorVB) BrenvikLastErrorVB = nullptr;
    decltype(&::brenvik_last_error) brenvik_last_error = nullptr;
    decltype(&::BrenvikVersionVB) BrenvikVersionVB = nullptr;
    // From here the member names drop the brenvik_ prefix, while bind() is still given the full
    // exported name, so the two differ on purpose.
    decltype(&::brenvik_page_from_file) page_from_file = nullptr;
    decltype(&::brenvik_page_from_bmp) page_from_bmp = nullptr;
    decltype(&::brenvik_page_from_pixels) page_from_pixels = nullptr;
    decltype(&::brenvik_page_free) page_free = nullptr;
    decltype(&::brenvik_page_width) page_width = nullptr;
    decltype(&::brenvik_page_height) page_height = nullptr;
    decltype(&::brenvik_page_top_down) page_top_down = nullptr;
    decltype(&::brenvik_page_lines) page_lines = nullptr;
    decltype(&::brenvik_page_characters) page_characters = nullptr;
    decltype(&::brenvik_page_write_pieces) page_write_pieces = nullptr;
    decltype(&::brenvik_page_gaussian) page_gaussian = nullptr;
    decltype(&::brenvik_page_write_bmp) page_write_bmp = nullptr;
    decltype(&::brenvik_page_pixels) page_pixels = nullptr;
    decltype(&::brenvik_page_robust) page_robust = nullptr;
    decltype(&::brenvik_page_line_boxes) page_line_boxes = nullptr;
    decltype(&::brenvik_page_blocks) page_blocks = nullptr;
    decltype(&::brenvik_page_rules) page_rules = nullptr;
    decltype(&::brenvik_page_skew) page_skew = nullptr;
    decltype(&::brenvik_page_character_runs) page_character_runs = nullptr;
    decltype(&::brenvik_page_read_file) page_read_file = nullptr;
    decltype(&::brenvik_page_read_bytes) page_read_bytes = nullptr;
    decltype(&::brenvik_page_count) page_count = nullptr;
    decltype(&::brenvik_page_count_bytes) page_count_bytes = nullptr;
    decltype(&::brenvik_page_resolution) page_resolution = nullptr;
    decltype(&::brenvik_page_number) page_number = nullptr;
    decltype(&::brenvik_set_messages) set_messages = nullptr;
    decltype(&::brenvik_page_skew_evidence) page_skew_evidence = nullptr;
    decltype(&::brenvik_page_scale) page_scale = nullptr;
    decltype(&::brenvik_page_figures) page_figures = nullptr;
    decltype(&::brenvik_page_glyph_boxes) page_glyph_boxes = nullptr;
    decltype(&::brenvik_page_word_runs) page_word_runs = nullptr;
    decltype(&::brenvik_page_layout) page_layout = nullptr;
    decltype(&::brenvik_page_write_layout) page_write_layout = nullptr;
    decltype(&::brenvik_page_write_overlay) page_write_overlay = nullptr;

    // The calling thread's last error.
    std::string lastError() const { return brenvik_last_error(); }

    // The function-local static is initialised once, and C++11 makes that initialisation
    // thread-safe. The first caller pays for dlopen and every lookup, and later callers share the
    // same pointers. Because load() aborts on failure, no caller ever sees a partly bound Exports.
    static const Exports& get() {
        static const Exports exports = load();
        return exports;
    }

private:
    // Fn is deduced from the member passed in, so one template serves every export and the cast
    // below targets that member's exact pointer type.
    template <class Fn>
    static void bind(void* handle, Fn& fn, const char* name) {
        // Casting the void* from dlsym to a function pointer is conditionally supported in C++,
        // but POSIX dlsym relies on it working.
        fn = reinterpret_cast<Fn>(dlsym(handle, name));
        // A null result means the name was not found. Aborting stops the whole run at load time
        // instead of letting some later test crash when it calls through a null pointer.
        if (fn == nullptr) {
            std::fprintf(stderr, "%s: no export %s\n", BRENVIK_LIBRARY_PATH, name);
            std::abort();
        }
    }
    static Exports load() {
        Exports e;
        // RTLD_NOW resolves the library's own undefined symbols while it opens, so a missing
        // dependency fails here rather than at its first call. RTLD_LOCAL keeps the library's
        // symbols out of the lookup for libraries loaded later.
        e.handle = dlopen(BRENVIK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (e.handle == nullptr) {
            // dlerror() returns the text of the dlopen failure that just happened, so this message
            // names the actual cause.
            std::fprintf(stderr, "%s\n", dlerror());
            std::abort();
        }
        // Each string must match the exported symbol exactly. Adding a member without a matching
        // bind() leaves it null, and calling it would crash.
        bind(e.handle, e.GaussianFilterVB, "GaussianFilterVB");
        bind(e.handle, e.HeightVB, "HeightVB");
        bind(e.handle, e.WidthVB, "WidthVB");
        bind(e.handle, e.charCountVB, "charCountVB");
        bind(e.handle, e.linecountVB, "linecountVB");
        bind(e.handle, e.segmentCharactersVB, "segmentCharactersVB");
        bind(e.handle, e.segmentImageVB, "segmentImageVB");
        bind(e.handle, e.segmentLinesVB, "segmentLinesVB");
        bind(e.handle, e.segmentLines, "segmentLines");
        bind(e.handle, e.BrenvikLastErrorVB, "BrenvikLastErrorVB");
        bind(e.handle, e.brenvik_last_error, "brenvik_last_error");
        bind(e.handle, e.BrenvikVersionVB, "BrenvikVersionVB");
        bind(e.handle, e.page_from_file, "brenvik_page_from_file");
        bind(e.handle, e.page_from_bmp, "brenvik_page_from_bmp");
        bind(e.handle, e.page_from_pixels, "brenvik_page_from_pixels");
        bind(e.handle, e.page_free, "brenvik_page_free");
        bind(e.handle, e.page_width, "brenvik_page_width");
        bind(e.handle, e.page_height, "brenvik_page_height");
        bind(e.handle, e.page_top_down, "brenvik_page_top_down");
        bind(e.handle, e.page_lines, "brenvik_page_lines");
        bind(e.handle, e.page_characters, "brenvik_page_characters");
        bind(e.handle, e.page_write_pieces, "brenvik_page_write_pieces");
        bind(e.handle, e.page_gaussian, "brenvik_page_gaussian");
        bind(e.handle, e.page_write_bmp, "brenvik_page_write_bmp");
        bind(e.handle, e.page_pixels, "brenvik_page_pixels");
        bind(e.handle, e.page_robust, "brenvik_page_robust");
        bind(e.handle, e.page_line_boxes, "brenvik_page_line_boxes");
        bind(e.handle, e.page_blocks, "brenvik_page_blocks");
        bind(e.handle, e.page_rules, "brenvik_page_rules");
        bind(e.handle, e.page_skew, "brenvik_page_skew");
        bind(e.handle, e.page_character_runs, "brenvik_page_character_runs");
        bind(e.handle, e.page_read_file, "brenvik_page_read_file");
        bind(e.handle, e.page_read_bytes, "brenvik_page_read_bytes");
        bind(e.handle, e.page_count, "brenvik_page_count");
        bind(e.handle, e.page_count_bytes, "brenvik_page_count_bytes");
        bind(e.handle, e.page_resolution, "brenvik_page_resolution");
        bind(e.handle, e.page_number, "brenvik_page_number");
        bind(e.handle, e.set_messages, "brenvik_set_messages");
        bind(e.handle, e.page_skew_evidence, "brenvik_page_skew_evidence");
        bind(e.handle, e.page_scale, "brenvik_page_scale");
        bind(e.handle, e.page_figures, "brenvik_page_figures");
        bind(e.handle, e.page_glyph_boxes, "brenvik_page_glyph_boxes");
        bind(e.handle, e.page_word_runs, "brenvik_page_word_runs");
        bind(e.handle, e.page_layout, "brenvik_page_layout");
        bind(e.handle, e.page_write_layout, "brenvik_page_write_layout");
        bind(e.handle, e.page_write_overlay, "brenvik_page_write_overlay");
        // Only the handle and the pointers are copied out. The library itself stays loaded for the
        // rest of the process.
        return e;
    }
};

}  // namespace testing_support
