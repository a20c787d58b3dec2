/*
 * Creates a uniquely named folder on construction and deletes it on destruction.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <system_error>

namespace velkar::test {

TempDir::TempDir(std::string const& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp rewrites the X characters in place.
    if (!::mkdtemp(pattern.data()))
        std::abort();
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}
