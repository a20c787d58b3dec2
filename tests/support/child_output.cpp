/*
 * Gathers a child's output piece by piece until a line feed turns up, polling before each read so
 * that a silent child cannot hang the test.
 */
#include "support/child_output.h"

#include <poll.h>
#include <unistd.h>

namespace velkar::test {

std::string read_first_line(UniqueFd const& out)
{
    std::string text;
    char buffer[256];
    pollfd fd { out.get(), POLLIN, 0 };
    while (text.find('\n') == std::string::npos && ::poll(&fd, 1, 10000) > 0) {
        ssize_t got = ::read(out.get(), buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}
