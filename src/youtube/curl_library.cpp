/*
 * Opens libcurl at run time and hands out a table of its functions. load_curl_functions() does one
 * attempt and returns the table by value; curl_functions() keeps the first good one in static
 * storage and initialises curl once. Both report a failure as a clause that
 * curl_unavailable_message() can complete.
 */
#include "youtube/curl_library.h"

#include "logging.h"
#include "platform/shared_library.h"

#include <fmt/format.h>

#include <mutex>

namespace velkar::youtube {

namespace {

    constexpr char const LOG_TARGET[] = "velkar_lib::youtube::http";
    // CURLOPT_PROTOCOLS_STR, which keeps production requests on https, came with 7.85.0; an older library
    // would ignore it.
    constexpr unsigned OLDEST_VERSION = 0x075500;

    // Looks up one function and stores it with the type of its field in CurlFunctions. Only the
    // first name not found is kept in `missing`, so the lookups can run in a row and be checked
    // once at the end.
    template <typename Function>
    bool resolve(platform::SharedLibrary const& library, char const* name, Function& function, std::string& missing)
    {
        function = reinterpret_cast<Function>(library.symbol(name));
        if (!function && missing.empty())
            missing = name;
        return function != nullptr;
    }

}

std::expected<CurlFunctions, std::string> load_curl_functions(std::string const& file)
{
    auto library = platform::SharedLibrary::open(file);
    if (!library) {
        // The loader's own error goes to the log only; the caller gets the short cause.
        log::warn(LOG_TARGET, "{} não pôde ser carregada: {}", file, library.error());
        return std::unexpected(fmt::format("a biblioteca {} não pôde ser carregada", file));
    }
    CurlFunctions f {};
    std::string missing;
    resolve(*library, "curl_global_init", f.global_init, missing);
    resolve(*library, "curl_version_info", f.version_info, missing);
    resolve(*library, "curl_easy_init", f.easy_init, missing);
    resolve(*library, "curl_easy_reset", f.easy_reset, missing);
    resolve(*library, "curl_easy_cleanup", f.easy_cleanup, missing);
    resolve(*library, "curl_easy_setopt", f.easy_setopt, missing);
    resolve(*library, "curl_easy_perform", f.easy_perform, missing);
    resolve(*library, "curl_easy_getinfo", f.easy_getinfo, missing);
    resolve(*library, "curl_slist_append", f.slist_append, missing);
    resolve(*library, "curl_slist_free_all", f.slist_free_all, missing);
    resolve(*library, "curl_url", f.url, missing);
    resolve(*library, "curl_url_set", f.url_set, missing);
    resolve(*library, "curl_url_get", f.url_get, missing);
    resolve(*library, "curl_url_cleanup", f.url_cleanup, missing);
    resolve(*library, "curl_free", f.free, missing);
    if (!missing.empty())
        return std::unexpected(fmt::format("a biblioteca {} não tem a função {}", file, missing));
    // version_num packs one byte per part: 7.85.0 is 0x07, 0x55 (85), 0x00, so a plain comparison
    // orders versions.
    auto const* version = f.version_info(CURLVERSION_NOW);
    if (!version || version->version_num < OLDEST_VERSION)
        return std::unexpected(fmt::format("a biblioteca {} é da versão {}, e o Velkar precisa da 7.85.0 ou mais nova",
            file, version && version->version ? version->version : "desconhecida"));
    // Threads may still be inside it when the process ends (an upload's thread is never joined).
    library->stay_loaded();
    return f;
}

std::expected<CurlFunctions const*, std::string> curl_functions()
{
    static std::mutex mutex;
    static CurlFunctions loaded {};
    static bool ready = false; // Guarded by mutex.
    // Held during the load too, so threads arriving together wait for one attempt instead of each
    // initialising curl.
    std::scoped_lock lock(mutex);
    if (!ready) {
        auto functions = load_curl_functions(CURL_LIBRARY_FILE);
        if (!functions)
            return std::unexpected(functions.error());
        loaded = *functions;
        // Once, before any handle exists, while no other thread can be in curl yet.
        loaded.global_init(CURL_GLOBAL_DEFAULT);
        ready = true;
    }
    // The pointer stays valid and can be read without the lock, as the table is not written again
    // once `ready` is set.
    return &loaded;
}

std::string curl_unavailable_message(std::string const& cause)
{
    return fmt::format(
        "O YouTube não pode ser usado neste computador: {}. Instale o pacote libcurl4 e tente de novo.", cause);
}

}
