#include "platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace velkar::platform {

std::expected<SharedLibrary, std::string> SharedLibrary::open(std::string const& file)
{
    // RTLD_LOCAL: the library's symbols are reached through symbol() only and never clash with ours.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        char const* text = ::dlerror();
        return std::unexpected(std::string(text ? text : file));
    }
    return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
    , m_close(other.m_close)
{
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    if (this != &other) {
        if (m_handle && m_close)
            ::dlclose(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_close = other.m_close;
    }
    return *this;
}

SharedLibrary::~SharedLibrary()
{
    if (m_handle && m_close)
        ::dlclose(m_handle);
}

void* SharedLibrary::symbol(char const* name) const { return m_handle ? ::dlsym(m_handle, name) : nullptr; }

}
