// The engine's small growable text buffer of the C interface.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "druvo.h"

namespace {

constexpr size_t kDefaultCapacity = 256;

// The doubled capacity that holds `needed` bytes; 0 when none can.
size_t grown_capacity(size_t capacity, size_t needed) {
    // Starting from 256, a need of 1000 bytes gives 512, then 1024. The starting capacity must not
    // be zero, since doubling zero would never end.
    while (capacity < needed) {
        // Tested before the multiplication, because a wrapped product would look like a small,
        // valid capacity.
        if (capacity > std::numeric_limits<size_t>::max() / 2) return 0;
        capacity *= 2;
    }
    return capacity;
}

}  // namespace

extern "C" {

void druvo_buffer_init(druvo_buffer *buffer, size_t capacity) {
    if (buffer == nullptr) return;
    if (capacity == 0) capacity = kDefaultCapacity;
    // The old data pointer is overwritten, not freed, so a block the struct still owns must be
    // freed or detached first.
    buffer->data = static_cast<char *>(std::malloc(capacity));
    buffer->len = 0;
    // Kept even when malloc fails: the next append then finds a null data pointer with a nonzero
    // capacity and tries the allocation again.
    buffer->capacity = capacity;
    if (buffer->data != nullptr) buffer->data[0] = '\0';
}

void druvo_buffer_append(druvo_buffer *buffer, const char *bytes, size_t length) {
    if (buffer == nullptr || bytes == nullptr || length == 0) return;
    // A released buffer cannot grow by doubling; it must be initialised again.
    if (buffer->capacity == 0) return;
    // Written as a subtraction so that the test itself cannot wrap; the 1 is the terminator's
    // byte.
    if (length > std::numeric_limits<size_t>::max() - buffer->len - 1) return;
    const size_t needed = buffer->len + length + 1;
    // Bytes from the buffer itself are found again after it has moved.
    const bool own = buffer->data != nullptr && bytes >= buffer->data &&
                     bytes < buffer->data + buffer->capacity;
    const size_t own_offset = own ? static_cast<size_t>(bytes - buffer->data) : 0;
    if (needed > buffer->capacity || buffer->data == nullptr) {
        const size_t capacity = grown_capacity(buffer->capacity, needed);
        if (capacity == 0) return;
        auto *data = static_cast<char *>(std::realloc(buffer->data, capacity));
        // A failed realloc leaves the old block valid, so the earlier text stays and the new bytes
        // are dropped whole.
        if (data == nullptr) return;
        buffer->data = data;
        buffer->capacity = capacity;
        if (own) bytes = data + own_offset;
    }
    // Bytes taken from this buffer may overlap the destination, which memcpy does not allow.
    std::memmove(buffer->data + buffer->len, bytes, length);
    buffer->len += length;
    buffer->data[buffer->len] = '\0';
}

void druvo_buffer_append_str(druvo_buffer *buffer, const char *text) {
    if (text == nullptr) return;
    druvo_buffer_append(buffer, text, std::strlen(text));
}

void druvo_buffer_append_char(druvo_buffer *buffer, char c) { druvo_buffer_append(buffer, &c, 1); }

// The pointer is the buffer's own storage: an append that grows may move it, and druvo_buffer_free
// ends it.
const char *druvo_buffer_cstr(const druvo_buffer *buffer) {
    if (buffer == nullptr || buffer->data == nullptr) return "";
    return buffer->data;
}

void druvo_buffer_clear(druvo_buffer *buffer) {
    if (buffer == nullptr) return;
    // The block and its capacity stay for reuse.
    buffer->len = 0;
    if (buffer->data != nullptr) buffer->data[0] = '\0';
}

void druvo_buffer_free(druvo_buffer *buffer) {
    if (buffer == nullptr || buffer->data == nullptr) return;
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->len = 0;
    buffer->capacity = 0;
}

// Ownership of the malloc block passes to the caller, without a copy.
char *druvo_buffer_detach(druvo_buffer *buffer) {
    if (buffer == nullptr) return nullptr;
    char *data = buffer->data;
    buffer->data = nullptr;
    buffer->len = 0;
    buffer->capacity = 0;
    return data;
}

}  // extern "C"
