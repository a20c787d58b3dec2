#include "platform/audio.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/stream.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <utility>

namespace velkar::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr pa_sample_spec STREAM_SPEC { PA_SAMPLE_FLOAT32LE, 48000, 2 };
constexpr std::size_t FRAME_BYTES = 8;

// pa_strerror speaks English; these are the sound server's answers a person can meet.
std::string pa_error_text(int error)
{
    switch (error) {
    case PA_ERR_ACCESS:
        return "acesso negado pelo servidor de som";
    case PA_ERR_NOENTITY:
        return "o dispositivo de som não existe";
    case PA_ERR_EXIST:
        return "o dispositivo de som já existe";
    case PA_ERR_CONNECTIONREFUSED:
        return "o servidor de som recusou a conexão";
    case PA_ERR_CONNECTIONTERMINATED:
        return "a conexão com o servidor de som caiu";
    case PA_ERR_KILLED:
        return "o servidor de som encerrou a conexão";
    case PA_ERR_INVALIDSERVER:
        return "o endereço do servidor de som é inválido";
    case PA_ERR_TIMEOUT:
        return "o servidor de som não respondeu a tempo";
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_NOTIMPLEMENTED:
        return "o servidor de som não suporta essa operação";
    case PA_ERR_BUSY:
        return "o dispositivo de som está ocupado";
    case PA_ERR_IO:
        return "erro de entrada e saída no servidor de som";
    case PA_ERR_INVALID:
        return "argumento inválido para o servidor de som";
    case PA_ERR_BADSTATE:
        return "o servidor de som não está pronto";
    case PA_ERR_MODINITFAILED:
        return "um módulo do servidor de som não iniciou";
    case PA_ERR_INTERNAL:
        return "falha interna do servidor de som";
    default:
        return fmt::format("erro do servidor de som {}", error);
    }
}

/// One private main loop and context, used from one thread only.
class Connection {
public:
    Connection() = default;
    ~Connection()
    {
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_mainloop_free(m_loop);
    }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    static std::expected<std::unique_ptr<Connection>, std::string> open(SteadyClock::time_point deadline)
    {
        auto connection = std::make_unique<Connection>();
        connection->m_loop = pa_mainloop_new();
        if (!connection->m_loop)
            return std::unexpected(pa_error_text(PA_ERR_INTERNAL));
        connection->m_context = pa_context_new(pa_mainloop_get_api(connection->m_loop), "Velkar");
        if (!connection->m_context)
            return std::unexpected(pa_error_text(PA_ERR_INTERNAL));
        // Never start a daemon on the user's behalf: a missing server is an error to report.
        // One connect at a time in the whole process: libpulse makes its runtime folder with umask(077) and then
        // puts back the mask it found, so two tracks connecting at once can leave the process with 077, and every
        // file made afterwards (the recording FFmpeg writes among them) private to the user.
        static std::mutex connecting;
        int connected = 0;
        {
            std::scoped_lock lock(connecting);
            connected = pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        }
        if (connected < 0)
            return std::unexpected(connection->last_error());
        for (;;) {
            auto state = pa_context_get_state(connection->m_context);
            if (state == PA_CONTEXT_READY)
                return connection;
            if (!PA_CONTEXT_IS_GOOD(state))
                return std::unexpected(connection->last_error());
            if (SteadyClock::now() >= deadline)
                return std::unexpected(pa_error_text(PA_ERR_TIMEOUT));
            if (auto step = connection->run_once(deadline); !step)
                return std::unexpected(step.error());
        }
    }

    pa_context* context() const { return m_context; }

    std::string last_error() const { return pa_error_text(m_context ? pa_context_errno(m_context) : PA_ERR_INTERNAL); }

    /// Waits for events until `deadline` at the latest and dispatches them.
    std::expected<void, std::string> run_once(SteadyClock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now()).count();
        int timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        if (pa_mainloop_prepare(m_loop, timeout) < 0 || pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0)
            return std::unexpected(pa_error_text(PA_ERR_INTERNAL));
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            return std::unexpected(last_error());
        return {};
    }

    /// Runs the loop until `operation` is done (it takes ownership of the operation).
    std::expected<void, std::string> finish(pa_operation* operation, SteadyClock::time_point deadline)
    {
        if (!operation)
            return std::unexpected(last_error());
        std::expected<void, std::string> result;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (SteadyClock::now() >= deadline) {
                pa_operation_cancel(operation);
                result = std::unexpected(pa_error_text(PA_ERR_TIMEOUT));
                break;
            }
            if (auto step = run_once(deadline); !step) {
                pa_operation_cancel(operation);
                result = std::unexpected(step.error());
                break;
            }
        }
        pa_operation_unref(operation);
        return result;
    }

private:
    pa_mainloop* m_loop { nullptr };
    pa_context* m_context { nullptr };
};

struct ServerDefaults {
    std::string sink;
    std::string source;
};

std::expected<ServerDefaults, std::string> server_defaults(Connection& connection, SteadyClock::time_point deadline)
{
    ServerDefaults defaults;
    auto callback = [](pa_context*, pa_server_info const* info, void* user) {
        auto* out = static_cast<ServerDefaults*>(user);
        if (info && info->default_sink_name)
            out->sink = info->default_sink_name;
        if (info && info->default_source_name)
            out->source = info->default_source_name;
    };
    if (auto done = connection.finish(pa_context_get_server_info(connection.context(), callback, &defaults), deadline); !done)
        return std::unexpected(done.error());
    return defaults;
}

bool port_unplugged(auto const* info)
{
    return info->active_port && info->active_port->available == PA_PORT_AVAILABLE_NO;
}

struct ListState {
    std::vector<AudioEndpoint>* out;
    std::string const* default_id;
    std::optional<int> error;
};

template<typename Info>
void collect_endpoint(pa_context* context, Info const* info, int eol, void* user)
{
    auto* state = static_cast<ListState*>(user);
    if (eol < 0) {
        state->error = pa_context_errno(context);
        return;
    }
    if (eol > 0 || !info)
        return;
    if constexpr (std::is_same_v<Info, pa_source_info>) {
        // What a render device plays is offered on the output side, not as a microphone.
        if (info->monitor_of_sink != PA_INVALID_INDEX)
            return;
    }
    if (!info->name || !info->description || port_unplugged(info))
        return;
    AudioEndpoint endpoint { info->name, info->description, false };
    endpoint.is_default = !state->default_id->empty() && endpoint.id == *state->default_id;
    state->out->push_back(std::move(endpoint));
}

struct LookupState {
    std::string const* name;
    std::optional<std::string> found_source; // the source to record from
    bool is_monitor { false };
    std::optional<int> error;
};

std::expected<std::string, AudioOpenError> resolve_source(Connection& connection, AudioFlow flow, std::string_view device_id,
    SteadyClock::time_point deadline)
{
    auto system_error = [](std::string text) { return AudioOpenError { AudioOpenError::Kind::System, std::move(text) }; };
    std::string name(device_id);
    bool is_default = name.empty();
    if (is_default) {
        auto defaults = server_defaults(connection, deadline);
        if (!defaults)
            return std::unexpected(AudioOpenError { AudioOpenError::Kind::NoDefault, defaults.error() });
        name = flow == AudioFlow::Render ? defaults->sink : defaults->source;
        if (name.empty())
            return std::unexpected(AudioOpenError { AudioOpenError::Kind::NoDefault, pa_error_text(PA_ERR_NOENTITY) });
    }

    LookupState state { &name, std::nullopt, false, std::nullopt };
    pa_operation* operation = nullptr;
    if (flow == AudioFlow::Render) {
        operation = pa_context_get_sink_info_by_name(connection.context(), name.c_str(),
            [](pa_context* context, pa_sink_info const* info, int eol, void* user) {
                auto* lookup = static_cast<LookupState*>(user);
                if (eol < 0)
                    lookup->error = pa_context_errno(context);
                // The server also resolves aliases such as "@DEFAULT_SINK@"; the id must match as stored.
                else if (eol == 0 && info && info->name && *lookup->name == info->name && info->monitor_source_name)
                    lookup->found_source = info->monitor_source_name;
            },
            &state);
    } else {
        operation = pa_context_get_source_info_by_name(connection.context(), name.c_str(),
            [](pa_context* context, pa_source_info const* info, int eol, void* user) {
                auto* lookup = static_cast<LookupState*>(user);
                if (eol < 0)
                    lookup->error = pa_context_errno(context);
                else if (eol == 0 && info && info->name && *lookup->name == info->name) {
                    lookup->found_source = info->name;
                    lookup->is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                }
            },
            &state);
    }
    if (auto done = connection.finish(operation, deadline); !done)
        return std::unexpected(system_error(done.error()));
    // A name the server refuses outright (spaces around it) names no device either.
    if (state.error && *state.error != PA_ERR_NOENTITY && *state.error != PA_ERR_INVALID)
        return std::unexpected(system_error(pa_error_text(*state.error)));
    // A named microphone must be a real input; the default one may be whatever the server chose.
    if (!state.found_source || (!is_default && state.is_monitor)) {
        if (is_default)
            return std::unexpected(AudioOpenError { AudioOpenError::Kind::NoDefault, pa_error_text(PA_ERR_NOENTITY) });
        return std::unexpected(AudioOpenError { AudioOpenError::Kind::NotFound, {} });
    }
    return *state.found_source;
}

class PulseInputStream final : public AudioInputStream {
public:
    PulseInputStream(std::unique_ptr<Connection> connection, pa_stream* stream)
        : m_connection(std::move(connection))
        , m_stream(stream)
    {
    }
    ~PulseInputStream() override
    {
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }

    std::expected<void, std::string> read_available(std::vector<std::uint8_t>& out, std::chrono::milliseconds wait) override
    {
        auto deadline = SteadyClock::now() + wait;
        std::size_t before = out.size();
        for (;;) {
            if (auto drained = drain(out); !drained)
                return drained;
            if (out.size() > before || SteadyClock::now() >= deadline)
                return {};
            if (auto step = m_connection->run_once(deadline); !step)
                return step;
        }
    }

    std::expected<void, std::string> wait_ready(SteadyClock::time_point deadline)
    {
        for (;;) {
            auto state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY)
                return {};
            if (!PA_STREAM_IS_GOOD(state))
                return std::unexpected(m_connection->last_error());
            if (SteadyClock::now() >= deadline)
                return std::unexpected(pa_error_text(PA_ERR_TIMEOUT));
            if (auto step = m_connection->run_once(deadline); !step)
                return step;
        }
    }

private:
    std::expected<void, std::string> drain(std::vector<std::uint8_t>& out)
    {
        auto state = pa_stream_get_state(m_stream);
        if (!PA_STREAM_IS_GOOD(state))
            return std::unexpected(m_connection->last_error());
        while (pa_stream_readable_size(m_stream) > 0) {
            void const* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(m_stream, &data, &bytes) < 0)
                return std::unexpected(m_connection->last_error());
            if (bytes == 0)
                break;
            // A hole (no data but a length) carries nothing to record.
            if (data)
                append_frames(out, static_cast<std::uint8_t const*>(data), bytes);
            pa_stream_drop(m_stream);
        }
        return {};
    }

    /// Hands out whole frames only; a split frame waits for its rest.
    void append_frames(std::vector<std::uint8_t>& out, std::uint8_t const* data, std::size_t bytes)
    {
        if (m_partial.empty()) {
            // The usual case, whole frames from a clean start: straight in, without the detour.
            std::size_t whole = bytes / FRAME_BYTES * FRAME_BYTES;
            out.insert(out.end(), data, data + whole);
            m_partial.assign(data + whole, data + bytes);
            return;
        }
        m_partial.insert(m_partial.end(), data, data + bytes);
        std::size_t whole = m_partial.size() / FRAME_BYTES * FRAME_BYTES;
        out.insert(out.end(), m_partial.begin(), m_partial.begin() + static_cast<std::ptrdiff_t>(whole));
        m_partial.erase(m_partial.begin(), m_partial.begin() + static_cast<std::ptrdiff_t>(whole));
    }

    std::unique_ptr<Connection> m_connection;
    pa_stream* m_stream;
    std::vector<std::uint8_t> m_partial;
};

}

std::expected<AudioEndpoints, std::string> list_audio_endpoints(std::chrono::milliseconds timeout)
{
    auto deadline = SteadyClock::now() + timeout;
    auto connection = Connection::open(deadline);
    if (!connection)
        return std::unexpected(connection.error());
    auto defaults = server_defaults(**connection, deadline);
    // Without a readable default every device is simply not the default.
    ServerDefaults known = defaults ? *defaults : ServerDefaults {};

    AudioEndpoints endpoints;
    ListState sinks { &endpoints.outputs, &known.sink, std::nullopt };
    if (auto done = (*connection)->finish(
            pa_context_get_sink_info_list((*connection)->context(), collect_endpoint<pa_sink_info>, &sinks), deadline);
        !done)
        return std::unexpected(done.error());
    if (sinks.error)
        return std::unexpected(pa_error_text(*sinks.error));

    ListState sources { &endpoints.inputs, &known.source, std::nullopt };
    if (auto done = (*connection)->finish(
            pa_context_get_source_info_list((*connection)->context(), collect_endpoint<pa_source_info>, &sources), deadline);
        !done)
        return std::unexpected(done.error());
    if (sources.error)
        return std::unexpected(pa_error_text(*sources.error));
    return endpoints;
}

std::expected<std::unique_ptr<AudioInputStream>, AudioOpenError> open_audio_stream(AudioFlow flow, std::string_view device_id,
    std::chrono::milliseconds connect_timeout)
{
    auto system_error = [](std::string text) { return std::unexpected(AudioOpenError { AudioOpenError::Kind::System, std::move(text) }); };
    auto deadline = SteadyClock::now() + connect_timeout;
    auto connection = Connection::open(deadline);
    if (!connection)
        return system_error(connection.error());
    auto source = resolve_source(**connection, flow, device_id, deadline);
    if (!source)
        return std::unexpected(source.error());

    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_stream* stream = pa_stream_new((*connection)->context(), flow == AudioFlow::Render ? "Som do sistema" : "Microfone",
        &STREAM_SPEC, &map);
    if (!stream)
        return system_error((*connection)->last_error());

    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // 20 ms fragments: half the wake-ups of the device period at a latency recording does not feel.
    attributes.fragsize = static_cast<std::uint32_t>(FRAME_BYTES * CAPTURE_FRAGMENT_FRAMES);
    int flags = PA_STREAM_ADJUST_LATENCY;
    // A chosen device that goes away must end the stream, not move it to another device.
    if (!device_id.empty())
        flags |= PA_STREAM_DONT_MOVE;
    auto owned = std::make_unique<PulseInputStream>(std::move(*connection), stream);
    if (pa_stream_connect_record(stream, source->c_str(), &attributes, static_cast<pa_stream_flags_t>(flags)) < 0)
        return system_error(pa_error_text(pa_context_errno(pa_stream_get_context(stream))));
    if (auto ready = owned->wait_ready(deadline); !ready)
        return system_error(ready.error());
    return owned;
}

}
