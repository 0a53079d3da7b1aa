// The shared library loaded by name, as a host program loads it, with every
// export looked up once.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

namespace testing_support {

struct Exports {
    using Query = std::int32_t(const char*);
    using Segment = std::int32_t(const char*, const char*);
    using SegmentCharacters = std::int32_t(const char*, std::int32_t, const char*);
    using Filter = std::int32_t(const char*, std::int32_t, std::int32_t, double, const char*);

    void* handle = nullptr;
    Filter* GaussianFilterVB = nullptr;
    Query* HeightVB = nullptr;
    Query* WidthVB = nullptr;
    Query* charCountVB = nullptr;
    Query* linecountVB = nullptr;
    SegmentCharacters* segmentCharactersVB = nullptr;
    Segment* segmentImageVB = nullptr;
    Segment* segmentLinesVB = nullptr;
    Segment* segmentLines = nullptr;
    std::int32_t (*BrenvikLastErrorVB)(char*, std::int32_t) = nullptr;
    const char* (*brenvik_last_error)() = nullptr;
    std::int32_t (*BrenvikVersionVB)() = nullptr;

    // The calling thread's last error.
    std::string lastError() const { return brenvik_last_error(); }

    static const Exports& get() {
        static const Exports exports = load();
        return exports;
    }

private:
    template <class Fn>
    static void bind(void* handle, Fn*& fn, const char* name) {
        fn = reinterpret_cast<Fn*>(dlsym(handle, name));
        if (fn == nullptr) {
            std::fprintf(stderr, "%s: no export %s\n", BRENVIK_LIBRARY_PATH, name);
            std::abort();
        }
    }
    static Exports load() {
        Exports e;
        e.handle = dlopen(BRENVIK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (e.handle == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            std::abort();
        }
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
        return e;
    }
};

}  // namespace testing_support
