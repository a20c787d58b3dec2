#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::platform {

/// Render devices are captured through what they play (system sound); capture devices directly.
enum class AudioFlow { Render, Capture };

/// One active device. `id` is what the settings store; `name` is for people.
struct AudioEndpoint {
    std::string id;
    std::string name;
    bool is_default { false };
};

struct AudioEndpoints {
    std::vector<AudioEndpoint> outputs;
    std::vector<AudioEndpoint> inputs;
};

/// Lists the active render and capture devices (monitors of render devices are not inputs), each
/// list in the sound server's order. Fails with the system error text ("message (code)") when the
/// server can't be reached or doesn't answer within `timeout`.
std::expected<AudioEndpoints, std::string> list_audio_endpoints(std::chrono::milliseconds timeout);

/// Why a stream could not be opened.
struct AudioOpenError {
    enum class Kind {
        /// A default device was asked for and there is none.
        NoDefault,
        /// No active device has the given id.
        NotFound,
        /// Anything else; `text` is the system error text.
        System,
    };
    Kind kind { Kind::System };
    std::string text;
};

/// The fragment a capture stream asks the sound server for: 20 ms at 48000 Hz. Data comes in pieces of at
/// most this much, and its arrival may vary by as much.
inline constexpr std::uint32_t CAPTURE_FRAGMENT_FRAMES = 960;

/// An open capture stream: interleaved 32-bit float little-endian stereo at 48000 Hz.
class AudioInputStream {
public:
    virtual ~AudioInputStream() = default;
    /// Waits at most `wait` for data, then appends everything available to `out` (possibly
    /// nothing). Fails with the system error text when the stream ends (for example the device
    /// was removed); bytes appended before the failure stay in `out`.
    virtual std::expected<void, std::string> read_available(std::vector<std::uint8_t>& out,
        std::chrono::milliseconds wait)
        = 0;
};

/// Opens a capture stream on the device `device_id` of `flow`, or on the flow's default device when
/// the id is empty. A named device is never replaced by another: when it goes away the stream ends.
/// The connection to the sound server is bounded by `connect_timeout`.
std::expected<std::unique_ptr<AudioInputStream>, AudioOpenError> open_audio_stream(AudioFlow flow,
    std::string_view device_id, std::chrono::milliseconds connect_timeout = std::chrono::seconds(3));

}
