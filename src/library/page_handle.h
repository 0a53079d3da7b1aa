// What the in-memory API's export shells share: the handle callers hold is
// the page itself, under the opaque name they see.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "api/page.h"
#include "brenvik.h"
#include "common/error.h"

namespace brenvik::exports {

// The in-memory calls keep their failure as the thread's last error and print
// it only when the caller asked for messages (brenvik_set_messages).
template <class Result, class Work>
Result guarded(Result failure, const char* context, Work&& work) noexcept {
    return brenvik::guarded(failure, context, std::forward<Work>(work), Reporting::keepUnlessAsked);
}

inline brenvik_page* handle(std::unique_ptr<Page> page) { return reinterpret_cast<brenvik_page*>(page.release()); }

inline const Page& page(const brenvik_page* p) {
    if (p == nullptr) throw Error(ErrorKind::argument, "no page (a null handle)");
    return *reinterpret_cast<const Page*>(p);
}

inline std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// The names every export shell of pages uses, which a file of shells takes in
// with `using namespace brenvik::exports::shell;`.
namespace shell {
using brenvik::Page;
using brenvik::exports::guarded;
using brenvik::exports::handle;
using brenvik::exports::page;
using brenvik::exports::text;
}  // namespace shell

}  // namespace brenvik::exports
