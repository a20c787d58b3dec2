// The pages and the native command table must agree: every command name a page calls through
// invokeCommand (web/src, tests left out) is a row of the table, so a page that calls a command the
// program lacks fails here rather than in the user's hands as "Command ... not found".

#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace velkar::commands {
namespace {

    std::filesystem::path const WEB_SOURCES = std::filesystem::path(VELKAR_SOURCE_DIR) / "web" / "src";

    bool is_page_source(std::filesystem::path const& path)
    {
        auto const name = path.filename().string();
        bool const script = path.extension() == ".ts" || path.extension() == ".tsx";
        bool const test = name.find(".test.") != std::string::npos || name.ends_with(".d.ts");
        bool const test_folder = std::filesystem::relative(path, WEB_SOURCES).begin()->string() == "test";
        return script && !test && !test_folder;
    }

    struct PageCalls {
        /// Command name → the files that call it.
        std::map<std::string, std::set<std::string>> names;
        /// Call sites whose command name is not a plain text literal ("file: code").
        std::vector<std::string> computed;
    };

    PageCalls read_page_calls()
    {
        PageCalls calls;
        // invokeCommand, an optional type argument (one level of nesting), then the first argument.
        std::regex const call(R"(invokeCommand\s*(?:<(?:[^<>]|<[^<>]*>)*>)?\s*\(\s*([^,)\s]*))");
        std::regex const literal(R"(^['"`]([A-Za-z0-9_]+)['"`]$)");
        for (auto const& entry : std::filesystem::recursive_directory_iterator(WEB_SOURCES)) {
            if (!entry.is_regular_file() || !is_page_source(entry.path()))
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string const text((std::istreambuf_iterator<char>(in)), {});
            auto const file = std::filesystem::relative(entry.path(), WEB_SOURCES).string();
            for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
                std::string const first = (*it)[1].str();
                std::smatch name;
                if (std::regex_match(first, name, literal))
                    calls.names[name[1].str()].insert(file);
                else if (first != "command:") // the wrapper's own definition in ipc/bridge.ts
                    calls.computed.push_back(file + ": " + it->str());
            }
        }
        return calls;
    }

    std::set<std::string> table_names()
    {
        std::set<std::string> names;
        for (auto const& row : command_table())
            names.emplace(row.name);
        return names;
    }

    TEST(PageCommands, EveryCommandAPageCallsIsInTheNativeTable)
    {
        ASSERT_TRUE(std::filesystem::is_directory(WEB_SOURCES)) << WEB_SOURCES;
        auto const calls = read_page_calls();
        // The reader must see the calls at all, or every check below would pass on nothing.
        ASSERT_TRUE(calls.names.contains("start_recording"));
        ASSERT_TRUE(calls.names.contains("recording_state"));
        EXPECT_TRUE(calls.computed.empty()) << "a page calls a command by a computed name: " << calls.computed.front();

        auto const table = table_names();
        for (auto const& [name, files] : calls.names) {
            if (table.contains(name))
                continue;
            ADD_FAILURE() << "the pages call `" << name << "` (" << *files.begin()
                          << "), which is not in the native command table";
        }
    }

}
}
