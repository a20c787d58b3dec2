#include "platform/os_info.h"

#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>
#include <sys/utsname.h>

namespace velkar::platform {

std::optional<std::string> parse_os_release_pretty_name(std::string_view text)
{
    std::optional<std::string> found;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        constexpr std::string_view KEY = "PRETTY_NAME=";
        if (!line.starts_with(KEY))
            continue;
        std::string_view raw = line.substr(KEY.size());
        std::string value;
        char quote = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
                value += raw[++i];
            } else {
                value += c;
            }
        }
        found = value;
    }
    if (found && found->empty())
        return std::nullopt;
    return found;
}

std::optional<std::string> os_pretty_name()
{
    for (char const* path : { "/etc/os-release", "/usr/lib/os-release" }) {
        std::ifstream in(path);
        if (!in)
            continue;
        std::stringstream text;
        text << in.rdbuf();
        return parse_os_release_pretty_name(text.str());
    }
    return std::nullopt;
}

std::optional<std::string> kernel_release()
{
    struct utsname name {};
    if (::uname(&name) != 0)
        return std::nullopt;
    return std::string(name.release);
}

std::string web_engine_version()
{
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "."
        + std::to_string(webkit_get_micro_version());
}

}
