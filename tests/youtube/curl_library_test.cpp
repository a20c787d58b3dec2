/*
 * Checks that libcurl is loaded at run time by file name and that a failure becomes a message the
 * user can act on. Loading yields either a table of functions or a Portuguese cause, which a
 * separate function wraps into the full sentence.
 */
#include "youtube/curl_library.h"
#include "youtube/http.h"

#include <gtest/gtest.h>

namespace velkar::youtube {
namespace {

    TEST(CurlLibrary, LoadsTheSystemsLibraryOnDemand)
    {
        auto functions = load_curl_functions(CURL_LIBRARY_FILE);
        ASSERT_TRUE(functions.has_value()) << functions.error();
        // libcurl packs its version as one byte per part: 0x07, 0x55 and 0x00 mean 7.85.0, the
        // oldest accepted here.
        EXPECT_GE(functions->version_info(CURLVERSION_NOW)->version_num, 0x075500u);
        EXPECT_TRUE(http_client_available().has_value());
        // The origin drops path and query and spells out the default port, 443 for https.
        EXPECT_EQ(url_origin("https://www.googleapis.com/upload?x=1"), "https://www.googleapis.com:443");
    }

    TEST(CurlLibrary, AMissingOrUnfitLibraryIsToldInPortuguese)
    {
        struct Case {
            char const* file;
            char const* cause;
        };
        // Two distinct causes: the file cannot be opened, or it opens but lacks a needed symbol.
        Case const cases[] = {
            { "libvelkar-sem-curl.so.4", "a biblioteca libvelkar-sem-curl.so.4 não pôde ser carregada" },
            // A library that loads but is not libcurl.
            { "libm.so.6", "a biblioteca libm.so.6 não tem a função curl_global_init" },
        };
        for (auto const& c : cases) {
            auto functions = load_curl_functions(c.file);
            ASSERT_FALSE(functions.has_value()) << c.file;
            EXPECT_EQ(functions.error(), c.cause);
        }
        EXPECT_EQ(curl_unavailable_message("a biblioteca libvelkar-sem-curl.so.4 não pôde ser carregada"),
            "O YouTube não pode ser usado neste computador: a biblioteca libvelkar-sem-curl.so.4 não pôde ser "
            "carregada. Instale o pacote libcurl4 e tente de novo.");
    }

}
}
