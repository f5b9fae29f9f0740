#pragma once

#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/page_memory.hpp"

namespace vadm {

// Where a request body is kept while it is received and read. Pages send bodies of up to
// 2 MiB on every connection at once, each received on whichever worker thread the
// connection runs: a long one is kept in pages of its own that go back to the system when
// it is done, so that what the bodies hold at once is all they cost.
template <class T>
class RequestBodyAllocator {
  public:
    using value_type = T;

    // From this length on a body's storage is pages of its own.
    static constexpr std::size_t own_pages_from = 256 * 1024;

    RequestBodyAllocator() = default;
    template <class U>
    RequestBodyAllocator(const RequestBodyAllocator<U>&) noexcept {}

    [[nodiscard]] T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= own_pages_from) {
            return static_cast<T*>(platform::take_pages(bytes));
        }
        return std::allocator<T>().allocate(count);
    }

    void deallocate(T* block, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= own_pages_from) {
            platform::give_back_pages(block, bytes);
        } else {
            std::allocator<T>().deallocate(block, count);
        }
    }

    template <class U>
    friend bool operator==(const RequestBodyAllocator&, const RequestBodyAllocator<U>&) {
        return true;
    }
};

using RequestBody =
    boost::beast::http::basic_string_body<char, std::char_traits<char>, RequestBodyAllocator<char>>;

}  // namespace vadm
