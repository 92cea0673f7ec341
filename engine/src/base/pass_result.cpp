#include "base/pass_result.h"

#include <utility>

namespace druvo {
namespace {

thread_local std::string spare;

}  // namespace

std::string take_spare_buffer() {
    std::string buffer = std::move(spare);
    spare = std::string();
    buffer.clear();
    return buffer;
}

void keep_spare_buffer(std::string &&buffer) {
    // The larger of the two is worth keeping.
    if (buffer.capacity() > spare.capacity()) spare = std::move(buffer);
}

void release_spare_buffer() { std::string().swap(spare); }

}  // namespace druvo
