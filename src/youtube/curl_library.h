#pragma once

// libcurl opened on first use instead of linked: only YouTube needs it, and linked it would cost every start
// the loading of it and of everything it pulls in (TLS, Kerberos, LDAP, SSH). Its header gives the types and
// constants at build time; the functions come from the library found at run time.

#include <curl/curl.h>

#include <expected>
#include <string>

namespace velkar::youtube {

/// The file the system's loader looks for.
inline constexpr char const CURL_LIBRARY_FILE[] = "libcurl.so.4";

/// The functions of libcurl that the HTTP client calls.
struct CurlFunctions {
    decltype(&curl_global_init) global_init;
    decltype(&curl_version_info) version_info;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_free) free;
};

/// Opens `file`, resolves every function and checks that the version is new enough. The library stays in the
/// process for good once opened. The error is the cause, in Portuguese, that curl_unavailable_message() puts
/// into a sentence.
std::expected<CurlFunctions, std::string> load_curl_functions(std::string const& file);

/// The process's own copy, loaded from CURL_LIBRARY_FILE on the first call that succeeds (a failed load is
/// tried again on the next call, so installing the library needs no restart). Safe from any thread.
std::expected<CurlFunctions const*, std::string> curl_functions();

/// The sentence for the user when the library cannot be used, with the cause inside.
std::string curl_unavailable_message(std::string const& cause);

}
