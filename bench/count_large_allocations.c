// Loaded with LD_PRELOAD: counts the allocations of at least
// LUMETTA_BENCH_LARGE_BYTES bytes that the program makes (malloc, calloc,
// realloc and the aligned ones; operator new comes through these) and writes
// the count to the file LUMETTA_BENCH_COUNT_FILE when it exits. The benchmark
// sets the size near that of the input, so that the count tells how many
// copies of the whole text a conversion makes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void *(*real_malloc)(size_t);
static void *(*real_calloc)(size_t, size_t);
static void *(*real_realloc)(void *, size_t);
static void (*real_free)(void *);
static int (*real_posix_memalign)(void **, size_t, size_t);
static void *(*real_aligned_alloc)(size_t, size_t);
static void *(*real_memalign)(size_t, size_t);

static size_t large_bytes = SIZE_MAX;
static atomic_ulong large_count;

// dlsym allocates while the real functions are being looked up; those
// requests are served from here and never freed. The lookup happens on the
// first allocation, before the program can start a thread.
static _Alignas(max_align_t) unsigned char early[8192];
static size_t early_used;
static int resolving;

static int is_early(const void *pointer) {
    const unsigned char *p = pointer;
    return p >= early && p < early + sizeof early;
}

static void *early_alloc(size_t size) {
    const size_t align = _Alignof(max_align_t);
    const size_t start = (early_used + align - 1) / align * align;
    if (size > sizeof early - start) return NULL;
    early_used = start + size;
    return early + start;
}

// Copied, not cast: ISO C has no conversion from an object pointer to a
// function pointer.
static void look_up(const char *name, void *function, size_t size) {
    void *symbol = dlsym(RTLD_NEXT, name);
    memcpy(function, &symbol, size);
}

static void resolve(void) {
    if (real_malloc != NULL || resolving) return;
    resolving = 1;
    look_up("calloc", &real_calloc, sizeof real_calloc);
    look_up("realloc", &real_realloc, sizeof real_realloc);
    look_up("free", &real_free, sizeof real_free);
    look_up("posix_memalign", &real_posix_memalign, sizeof real_posix_memalign);
    look_up("aligned_alloc", &real_aligned_alloc, sizeof real_aligned_alloc);
    look_up("memalign", &real_memalign, sizeof real_memalign);
    // getenv and strtoull do not allocate.
    const char *limit = getenv("LUMETTA_BENCH_LARGE_BYTES");
    if (limit != NULL && *limit != '\0') large_bytes = (size_t)strtoull(limit, NULL, 10);
    void *(*found_malloc)(size_t) = NULL;
    look_up("malloc", &found_malloc, sizeof found_malloc);
    real_malloc = found_malloc;  // last: from here on, requests go to the real functions
    resolving = 0;
}

static void note(size_t size) {
    if (size >= large_bytes) atomic_fetch_add_explicit(&large_count, 1, memory_order_relaxed);
}

void *malloc(size_t size) {
    resolve();
    if (real_malloc == NULL) return early_alloc(size);
    note(size);
    return real_malloc(size);
}

void *calloc(size_t count, size_t size) {
    resolve();
    if (real_calloc == NULL || real_malloc == NULL) {
        if (size != 0 && count > SIZE_MAX / size) return NULL;
        return early_alloc(count * size);  // static, hence zeroed
    }
    if (size == 0 || count <= SIZE_MAX / size) note(count * size);
    return real_calloc(count, size);
}

void *realloc(void *pointer, size_t size) {
    resolve();
    if (pointer != NULL && is_early(pointer)) {
        void *moved = malloc(size);
        if (moved != NULL) {
            const size_t available = (size_t)(early + sizeof early - (unsigned char *)pointer);
            memcpy(moved, pointer, size < available ? size : available);
        }
        return moved;
    }
    if (real_realloc == NULL) return pointer == NULL ? early_alloc(size) : NULL;
    note(size);
    return real_realloc(pointer, size);
}

void free(void *pointer) {
    if (pointer == NULL || is_early(pointer)) return;
    resolve();
    if (real_free != NULL) real_free(pointer);
}

int posix_memalign(void **result, size_t alignment, size_t size) {
    resolve();
    if (real_posix_memalign == NULL) return ENOMEM;
    note(size);
    return real_posix_memalign(result, alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    resolve();
    if (real_aligned_alloc == NULL) return NULL;
    note(size);
    return real_aligned_alloc(alignment, size);
}

void *memalign(size_t alignment, size_t size) {
    resolve();
    if (real_memalign == NULL) return NULL;
    note(size);
    return real_memalign(alignment, size);
}

// Written with plain system calls: the allocator may be in use no longer.
__attribute__((destructor)) static void write_count(void) {
    const char *file = getenv("LUMETTA_BENCH_COUNT_FILE");
    if (file == NULL || *file == '\0') return;
    const int out = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return;
    char text[32];
    char *end = text + sizeof text;
    char *digits = end;
    *--digits = '\n';
    unsigned long count = atomic_load(&large_count);
    do {
        *--digits = (char)('0' + count % 10);
        count /= 10;
    } while (count != 0);
    const ssize_t written = write(out, digits, (size_t)(end - digits));
    (void)written;
    close(out);
}
