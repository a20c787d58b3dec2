/*
 * Fixes which characters of a path survive unencoded in a file URI.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

namespace velkar::platform {
namespace {

    TEST(FileUri, EncodesEverythingButPlainCharactersSoThePathStaysOneArgument)
    {
        struct Case {
            char const* path;
            char const* uri;
        };
        // Encoding works byte by byte: í is two bytes in UTF-8 and becomes %C3%AD, and bytes that
        // are not UTF-8 are encoded alike.
        for (auto const& c : {
                 Case { "/home/ana/Vídeos/Velkar", "file:///home/ana/V%C3%ADdeos/Velkar" },
                 Case { "/tmp/a b/c%d", "file:///tmp/a%20b/c%25d" },
                 Case { "/tmp/-x;$(rm -rf ~)'\"`", "file:///tmp/-x%3B%24%28rm%20-rf%20~%29%27%22%60" },
                 Case { "/tmp/q?#&=+", "file:///tmp/q%3F%23%26%3D%2B" },
                 Case { "/tmp/\xff\xfe", "file:///tmp/%FF%FE" },
             }) {
            EXPECT_EQ(file_uri(c.path), c.uri) << c.path;
        }
    }

}
}
