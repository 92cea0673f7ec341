#include "pipeline/parse_memory.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace druvo {
namespace {

// Blocks are kept in sizes of whole words, as cmark's own pool does: nothing
// cmark allocates needs a wider alignment.
constexpr size_t kWord = sizeof(uint64_t);
// Larger blocks (big text buffers) come from malloc one by one, so that
// growing them costs no copy and freeing them really frees them.
constexpr size_t kSmallLimit = 1024;
constexpr size_t kClassCount = kSmallLimit / kWord;
constexpr size_t kFirstChunk = 64 * 1024;
constexpr size_t kLargestChunk = 2 * 1024 * 1024;

// The word before every block holds its usable size; the low bit marks a
// block of its own from malloc, which has the ring links before that word.
constexpr uint64_t kSeparate = 1;

[[noreturn]] void out_of_memory() {
    // As cmark's default allocator does: its callers do not check.
    std::fputs("[druvo] out of memory while parsing, aborting\n", stderr);
    std::abort();
}

// Each chunk begins with this, followed by blocks.
struct ChunkHeader {
    ChunkHeader *previous;
    size_t size;
};

// Chunks of the largest size are mapped on their own, on a boundary of
// their size, and offered to the kernel as one huge page: a tree of tens of
// megabytes then costs a few dozen page faults instead of thousands.
constexpr size_t kHugePage = 2 * 1024 * 1024;

void *system_chunk(size_t size) {
    if (size >= kHugePage) {
        const size_t reserved = size + kHugePage;
        void *mapped = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) out_of_memory();
        const auto start = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
        if (aligned > start) munmap(mapped, aligned - start);
        const uintptr_t end = aligned + size;
        const uintptr_t mapped_end = start + reserved;
        if (mapped_end > end) munmap(reinterpret_cast<void *>(end), mapped_end - end);
        madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE);
        return reinterpret_cast<void *>(aligned);
    }
    // Smaller chunks are mapped too, zeroed by the system, and their pages
    // asked for in one call: faulting them in one by one costs far more
    // (where the kernel cannot, they still come in on first use).
    void *chunk = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED) out_of_memory();
#ifdef MADV_POPULATE_WRITE
    madvise(chunk, size, MADV_POPULATE_WRITE);
#endif
    return chunk;
}

void release_system_chunk(void *chunk, size_t size) { munmap(chunk, size); }

struct FreeBlock {
    FreeBlock *next;
};

struct SeparateHeader {
    SeparateHeader *previous;
    SeparateHeader *next;
    uint64_t tag;
};

uint64_t &tag_of(void *block) { return static_cast<uint64_t *>(block)[-1]; }

size_t round_to_word(size_t size) { return (size + kWord - 1) & ~(kWord - 1); }

}  // namespace

struct ParseMemory::Pool {
    Pool *outer = nullptr;
    char *cursor = nullptr;
    char *limit = nullptr;
    ChunkHeader *last_chunk = nullptr;
    size_t next_chunk_size = kFirstChunk;
    FreeBlock *free_lists[kClassCount + 1] = {};
    SeparateHeader separate{};  // the ring of blocks from malloc

    Pool() { separate.previous = separate.next = &separate; }

    // A block of at least `size` bytes; zeroed when `zeroed` is set.
    void *take_small(size_t size, bool zeroed) {
        const size_t capacity = size == 0 ? kWord : round_to_word(size);
        const size_t index = capacity / kWord;
        if (FreeBlock *block = free_lists[index]) {
            free_lists[index] = block->next;
            if (zeroed) std::memset(block, 0, size);
            return block;
        }
        const size_t needed = capacity + kWord;
        if (static_cast<size_t>(limit - cursor) < needed) add_chunk();
        char *block = cursor + kWord;
        cursor += needed;
        tag_of(block) = capacity;
        return block;
    }

    void add_chunk() {
        void *memory = system_chunk(next_chunk_size);
        auto *chunk = static_cast<ChunkHeader *>(memory);
        chunk->previous = last_chunk;
        chunk->size = next_chunk_size;
        last_chunk = chunk;
        cursor = static_cast<char *>(memory) + sizeof(ChunkHeader);
        limit = static_cast<char *>(memory) + next_chunk_size;
        if (next_chunk_size < kLargestChunk) next_chunk_size *= 2;
    }

    void give_back_small(void *block) {
        const size_t index = tag_of(block) / kWord;
        FreeBlock *free_block = static_cast<FreeBlock *>(block);
        free_block->next = free_lists[index];
        free_lists[index] = free_block;
    }

    void *take_separate(size_t size, bool zeroed) {
        const size_t capacity = round_to_word(size);
        if (capacity < size) out_of_memory();
        const size_t bytes = sizeof(SeparateHeader) + capacity;
        auto *header =
            static_cast<SeparateHeader *>(zeroed ? std::calloc(1, bytes) : std::malloc(bytes));
        if (header == nullptr) out_of_memory();
        header->tag = capacity | kSeparate;
        link(header);
        return header + 1;
    }

    void link(SeparateHeader *header) {
        header->previous = &separate;
        header->next = separate.next;
        separate.next->previous = header;
        separate.next = header;
    }

    static void unlink(SeparateHeader *header) {
        header->previous->next = header->next;
        header->next->previous = header->previous;
    }

    void *allocate(size_t size, bool zeroed) {
        return size <= kSmallLimit ? take_small(size, zeroed) : take_separate(size, zeroed);
    }

    // Gives every block back; the pool stays ready for new ones.
    void release_all() {
        for (SeparateHeader *header = separate.next; header != &separate;) {
            SeparateHeader *next = header->next;
            std::free(header);
            header = next;
        }
        separate.previous = separate.next = &separate;
        while (last_chunk != nullptr) {
            ChunkHeader *before = last_chunk->previous;
            release_system_chunk(last_chunk, last_chunk->size);
            last_chunk = before;
        }
        cursor = limit = nullptr;
        next_chunk_size = kFirstChunk;
        std::fill(std::begin(free_lists), std::end(free_lists), nullptr);
    }
};

namespace {

thread_local ParseMemory::Pool *active_pool = nullptr;

ParseMemory::Pool &pool() {
    // Only reached while a ParseMemory lives on this thread: it is made
    // before the parser and ends after the tree is freed.
    if (active_pool == nullptr) out_of_memory();
    return *active_pool;
}

void *pool_calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) out_of_memory();
    return pool().allocate(count * size, true);
}

void pool_free(void *block) {
    if (block == nullptr) return;
    const uint64_t tag = tag_of(block);
    if ((tag & kSeparate) != 0) {
        auto *header = static_cast<SeparateHeader *>(block) - 1;
        ParseMemory::Pool::unlink(header);
        std::free(header);
        return;
    }
    pool().give_back_small(block);
}

void *pool_realloc(void *block, size_t size) {
    if (block == nullptr) return pool().allocate(size, false);
    const uint64_t tag = tag_of(block);
    const size_t capacity = tag & ~kSeparate;
    if (size <= capacity) return block;
    if ((tag & kSeparate) != 0) {
        auto *header = static_cast<SeparateHeader *>(block) - 1;
        const size_t grown = round_to_word(size);
        if (grown < size) out_of_memory();
        auto *moved =
            static_cast<SeparateHeader *>(std::realloc(header, sizeof(SeparateHeader) + grown));
        if (moved == nullptr) out_of_memory();
        // The links moved with the block: its neighbours in whichever ring
        // holds it learn the new place.
        moved->previous->next = moved;
        moved->next->previous = moved;
        moved->tag = grown | kSeparate;
        return moved + 1;
    }
    void *grown = pool().allocate(size, false);
    std::memcpy(grown, block, capacity);
    pool().give_back_small(block);
    return grown;
}

cmark_mem pool_allocator = {pool_calloc, pool_realloc, pool_free};

}  // namespace

ParseMemory::ParseMemory() : pool_(new Pool) {
    pool_->outer = active_pool;
    active_pool = pool_;
}

ParseMemory::~ParseMemory() {
    active_pool = pool_->outer;
    pool_->release_all();
    delete pool_;
}

void ParseMemory::release() { pool_->release_all(); }

cmark_mem *ParseMemory::allocator() { return &pool_allocator; }

cmark_mem *ParseMemory::current() {
    return active_pool != nullptr ? &pool_allocator : cmark_get_default_mem_allocator();
}

cmark_node *new_tree_node(cmark_node_type type) {
    return cmark_node_new_with_mem(type, ParseMemory::current());
}

cmark_parser *new_tree_parser(int options) {
    return cmark_parser_new_with_mem(options, ParseMemory::current());
}

}  // namespace druvo
