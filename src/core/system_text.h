#pragma once

// The system's reasons in Portuguese. strerror, std::error_code::message() and GIO speak English here, while the
// pages show every failure as a Portuguese sentence; these causes fill the {} of the program's messages
// ("erro de arquivo: {}"). Every Io error and desktop failure is formed with them, never with the system's text.

#include "core/error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace velkar {

/// The cause for an errno value ("arquivo ou pasta não encontrado"); an errno the table lacks is named by its
/// number ("erro do sistema 133").
std::string errno_cause(int error);

/// The same for an error code: the generic and system categories carry errno values; another category is named
/// by its number.
std::string error_cause(std::error_code const& error);

/// What the desktop can lack or refuse; each is normal on a desktop with nothing registered.
enum class DesktopFailure : std::uint8_t {
    /// No program is set to open the file's type.
    NoApplication,
    /// No browser is set to open web addresses.
    NoBrowser,
    /// No file manager shows folders.
    NoFileManager,
    /// The program set to open it could not be started.
    HandlerFailed,
    /// Another program holds the key combination (X11's BadAccess on a grab).
    KeyTaken,
};

/// The cause for a desktop failure ("nenhum navegador está definido como padrão neste computador").
std::string_view desktop_cause(DesktopFailure failure);

/// AppError::io with the errno's cause.
inline AppError errno_error(int error) { return AppError::io(errno_cause(error)); }

}
