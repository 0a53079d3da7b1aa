// A layout's text as its writer leaves it: the bytes in room taken for them
// beforehand and never cleared (a std::string's room is cleared when it is
// sized), handed on without a copy.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace brenvik {

class LayoutText {
public:
    LayoutText() = default;
    LayoutText(std::unique_ptr<char[]> bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}

    std::string_view view() const { return {bytes_.get(), size_}; }
    std::size_t size() const { return size_; }
    std::string str() const { return std::string(view()); }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

}  // namespace brenvik
