/*
 * Finds libcurl at run time and hands out a table of its function pointers. The first call to
 * curl_library() runs load(), which opens the shared library, fills the table symbol by symbol
 * through resolve(), and then runs curl's global initialisation. The outcome, good or bad, is kept
 * in one static Loaded, so later calls only read it.
 */
#include "platform/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace platform {
namespace {

struct Loaded {
    // Value-initialised, so a pointer that load() did not reach is null rather than garbage.
    CurlLibrary library{};
    bool ok = false;
    std::string error;
};

// Resolves one symbol into `slot`; false (and the reason) when it is missing.
template <class Function>
bool resolve(void *handle, const char *name, Function &slot, std::string &error) {
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        error = std::string("libcurl lacks ") + name;
        return false;
    }
    // dlsym gives an untyped address. The type comes from the slot, so each name passed in must
    // belong to the field beside it.
    slot = reinterpret_cast<Function>(symbol);
    return true;
}

Loaded load() {
    Loaded loaded;
    // Kept loaded for the life of the process, like a linked library.
    void *handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror may return null, and building a std::string from null is undefined, hence the
        // fallback text.
        const char *reason = dlerror();
        loaded.error = std::string("cannot load libcurl: ") + (reason ? reason : "unknown error");
        return loaded;
    }
    CurlLibrary &c = loaded.library;
    std::string &e = loaded.error;
    // The && chain stops at the first missing symbol, so the error names that one and is not
    // overwritten.
    const bool all = resolve(handle, "curl_global_init", c.global_init, e) &&
                     resolve(handle, "curl_easy_init", c.easy_init, e) &&
                     resolve(handle, "curl_easy_setopt", c.easy_setopt, e) &&
                     resolve(handle, "curl_easy_getinfo", c.easy_getinfo, e) &&
                     resolve(handle, "curl_easy_strerror", c.easy_strerror, e) &&
                     resolve(handle, "curl_easy_cleanup", c.easy_cleanup, e) &&
                     resolve(handle, "curl_multi_init", c.multi_init, e) &&
                     resolve(handle, "curl_multi_add_handle", c.multi_add_handle, e) &&
                     resolve(handle, "curl_multi_remove_handle", c.multi_remove_handle, e) &&
                     resolve(handle, "curl_multi_perform", c.multi_perform, e) &&
                     resolve(handle, "curl_multi_poll", c.multi_poll, e) &&
                     resolve(handle, "curl_multi_wakeup", c.multi_wakeup, e) &&
                     resolve(handle, "curl_multi_info_read", c.multi_info_read, e) &&
                     resolve(handle, "curl_multi_cleanup", c.multi_cleanup, e) &&
                     resolve(handle, "curl_slist_append", c.slist_append, e) &&
                     resolve(handle, "curl_slist_free_all", c.slist_free_all, e) &&
                     resolve(handle, "curl_url", c.url, e) &&
                     resolve(handle, "curl_url_set", c.url_set, e) &&
                     resolve(handle, "curl_url_strerror", c.url_strerror, e) &&
                     resolve(handle, "curl_url_cleanup", c.url_cleanup, e);
    if (!all) return loaded;
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        e = "libcurl failed to initialise";
        return loaded;
    }
    loaded.ok = true;
    return loaded;
}

}  // namespace

const CurlLibrary *curl_library(std::string *error) {
    static const Loaded loaded = load();  // thread-safe once
    // A failure is remembered too: load() is not tried again, and later callers get the same
    // reason.
    if (!loaded.ok) {
        if (error != nullptr) *error = loaded.error;
        return nullptr;
    }
    return &loaded.library;
}

}  // namespace platform
