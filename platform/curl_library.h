// libcurl, loaded the first time a request is made. Most runs of the
// preview fetch nothing, and linking libcurl would load it and its thirty
// dependencies at every start, which costs more than rendering a small
// document.
#pragma once

#include <curl/curl.h>

#include <string>

namespace platform {

struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_strerror) url_strerror;
    decltype(&curl_url_cleanup) url_cleanup;
};

// The library, loaded and globally initialised once (thread-safe); nullptr
// when it cannot be loaded, with the reason in `error` when given.
const CurlLibrary *curl_library(std::string *error = nullptr);

}  // namespace platform
