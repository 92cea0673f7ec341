/*
 * Hands the memory of a replaced text to a later one through a single thread-local string.
 */
#include "base/pass_result.h"

#include <utility>

namespace druvo {
namespace {

thread_local std::string spare;

}  // namespace

std::string take_spare_buffer(std::size_t size) {
    std::string buffer;
    // A capacity of 1000 serves a size of 500, but not 499.
    if (spare.capacity() / 2 <= size) {
        buffer = std::move(spare);
        spare = std::string();
        buffer.clear();
    }
    buffer.reserve(size);
    return buffer;
}

void keep_spare_buffer(std::string &&buffer) {
    // The larger of the two is worth keeping.
    if (buffer.capacity() > spare.capacity()) spare = std::move(buffer);
}

void release_spare_buffer() { std::string().swap(spare); }

}  // namespace druvo
