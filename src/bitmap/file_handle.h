// An owned C stream that closes itself.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace brenvik {

class FileHandle {
public:
    static FileHandle open(const std::string& path, const char* mode) {
        return FileHandle(std::fopen(path.c_str(), mode));
    }
    explicit FileHandle(std::FILE* stream) : stream_(stream) {}

    std::FILE* get() const { return stream_.get(); }
    explicit operator bool() const { return stream_ != nullptr; }
    // Closes now; false when the close reports an error (data not written).
    bool close() { return std::fclose(stream_.release()) == 0; }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> stream_;
};

}  // namespace brenvik
