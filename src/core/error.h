#pragma once

#include "core/fatal.h"

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace velkar {

/// The few failures a caller must tell apart from others of the same kind. Callers branch on this, never on an
/// error's text; it is not part of the display text. Add a code only where some caller needs it.
enum class ErrorCode : std::uint8_t {
    None,
    /// Finalization found no segment file it could use: retrying can never succeed.
    NoUsableSegment,
    /// FFmpeg could not join the segments (they stay in the session folder).
    JoinFailed,
};

/// The program's common error value. Its display text is what a failing command answers to the page.
class AppError {
public:
    enum class Kind { Db, Migration, Json, Io, Invalid, Lock };

    static AppError db(std::string message) { return {Kind::Db, std::move(message)}; }
    static AppError migration(std::string message) { return {Kind::Migration, std::move(message)}; }
    static AppError json(std::string message) { return {Kind::Json, std::move(message)}; }
    static AppError io(std::string message) { return {Kind::Io, std::move(message)}; }
    /// A complete Portuguese sentence for the user, shown unchanged.
    static AppError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
    static AppError lock() { return {Kind::Lock, {}}; }

    Kind kind() const { return m_kind; }
    ErrorCode code() const { return m_code; }
    /// The same error, tagged with a code for callers to branch on.
    AppError with_code(ErrorCode code) &&
    {
        m_code = code;
        return std::move(*this);
    }
    /// The wrapped error's own text (for Invalid, the message itself; empty for Lock).
    std::string const& detail() const { return m_detail; }

    /// The display text: the variant's prefix followed by the wrapped error's text.
    std::string text() const;
    /// The debug form: the variant name with the wrapped text in parentheses, or "Lock".
    std::string debug() const;

    bool operator==(AppError const&) const = default;

private:
    AppError(Kind kind, std::string detail)
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    Kind m_kind;
    std::string m_detail;
    ErrorCode m_code { ErrorCode::None };
};

/// The display text as an owned string; used for event payloads and log lines.
inline std::string app_error_text(AppError const& error) { return error.text(); }

template<typename T>
using Result = std::expected<T, AppError>;

/// An error result, for `return fail(AppError::invalid("..."));`.
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected<AppError>(std::move(error)); }

}

/// Evaluates a Result expression; on error returns that error from the enclosing function,
/// otherwise yields the value (statement expression, GCC/Clang).
#define TRY(expression)                                                       \
    ({                                                                        \
        auto&& _velkar_try_result = (expression);                             \
        if (!_velkar_try_result.has_value())                                  \
            return std::unexpected(std::move(_velkar_try_result).error());    \
        std::move(_velkar_try_result).value();                                \
    })

/// Like TRY, for results whose failure would be an internal fault: ends the process through fatal().
#define MUST(expression)                                                                      \
    ({                                                                                        \
        auto&& _velkar_must_result = (expression);                                            \
        if (!_velkar_must_result.has_value())                                                 \
            ::velkar::fatal("MUST failed: " + _velkar_must_result.error().debug());           \
        std::move(_velkar_must_result).value();                                               \
    })
