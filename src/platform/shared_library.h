#pragma once

// A shared library opened while the program runs, for a dependency that only a rarely used feature needs:
// linked, it would be loaded (with everything it pulls in) at every start, whether the feature is used or not.

#include <expected>
#include <string>

namespace velkar::platform {

class SharedLibrary {
public:
    /// Opens the library by the file name the system's loader searches for (e.g. "libcurl.so.4"). The error is
    /// the loader's own description, for the log only.
    static std::expected<SharedLibrary, std::string> open(std::string const& file);

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(SharedLibrary const&) = delete;
    SharedLibrary& operator=(SharedLibrary const&) = delete;
    /// Unloads the library unless it was opened with stay_loaded().
    ~SharedLibrary();

    /// The address of an exported symbol, or null when the library has none of that name.
    void* symbol(char const* name) const;
    /// Keeps the library in the process after this object goes (threads may still be inside it at exit).
    void stay_loaded() { m_close = false; }

private:
    explicit SharedLibrary(void* handle)
        : m_handle(handle)
    {
    }

    void* m_handle { nullptr };
    bool m_close { true };
};

}
