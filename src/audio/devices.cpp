/*
 * Lists the sound devices on a detached worker thread and waits for the answer no longer than the
 * given timeout. The worker runs `collect_audio_devices`, which calls the source and reorders each
 * flow, and hands its Result back through a promise that both threads hold. Failures of the
 * source, of the worker and of the wait come back as errors with a text to show.
 */
#include "audio/devices.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <thread>

namespace velkar::audio {

namespace {

std::vector<AudioDevice> default_first(std::vector<platform::AudioEndpoint> const& endpoints)
{
    std::vector<AudioDevice> devices;
    devices.reserve(endpoints.size());
    for (auto const& endpoint : endpoints)
        devices.push_back({ endpoint.id, endpoint.name, endpoint.is_default });
    auto first_default = std::find_if(devices.begin(), devices.end(), [](AudioDevice const& d) { return d.is_default; });
    // Moves the first default to the front and shifts those before it by one: A, B, C (default), D
    // becomes C, A, B, D. With no default, or an empty list, the order stays as it came.
    if (first_default != devices.end())
        std::rotate(devices.begin(), first_default, first_default + 1);
    return devices;
}

nlohmann::ordered_json devices_json(std::vector<AudioDevice> const& devices)
{
    // Starts as an array so that no devices gives [] rather than null.
    auto list = nlohmann::ordered_json::array();
    for (auto const& device : devices) {
        nlohmann::ordered_json item;
        item["id"] = device.id;
        item["name"] = device.name;
        item["isDefault"] = device.is_default;
        list.push_back(std::move(item));
    }
    return list;
}

}

nlohmann::ordered_json to_json(AudioDeviceList const& list)
{
    nlohmann::ordered_json out;
    out["outputs"] = devices_json(list.outputs);
    out["inputs"] = devices_json(list.inputs);
    return out;
}

Result<AudioDeviceList> collect_audio_devices(EndpointSource const& source)
{
    auto endpoints = source();
    if (!endpoints)
        return fail(AppError::invalid(fmt::format("Não foi possível listar dispositivos de áudio: {}", endpoints.error())));
    return AudioDeviceList { default_first(endpoints->outputs), default_first(endpoints->inputs) };
}

Result<AudioDeviceList> enumerate_audio_devices(EndpointSource source, std::chrono::milliseconds timeout)
{
    // Shared because a worker that overruns still calls `set_value` after this function has
    // returned.
    auto promise = std::make_shared<std::promise<Result<AudioDeviceList>>>();
    auto future = promise->get_future();
    try {
        std::thread([promise, source = std::move(source)] {
            // An exception leaving a thread's function would end the process, so it becomes an
            // error result here.
            try {
                promise->set_value(collect_audio_devices(source));
            } catch (std::exception const&) {
                promise->set_value(fail(AppError::invalid("A listagem de dispositivos de áudio falhou.")));
            }
        }).detach();
    } catch (std::system_error const&) {
        // Reached when the thread could not be started.
        return fail(AppError::invalid("A listagem de dispositivos de áudio falhou."));
    }
    // The worker owns everything it touches, so one that overruns may finish on its own later.
    if (future.wait_for(timeout) != std::future_status::ready)
        return fail(AppError::invalid("Não foi possível listar dispositivos de áudio: o serviço de áudio não respondeu"));
    return future.get();
}

Result<AudioDeviceList> enumerate_audio_devices(std::chrono::milliseconds timeout)
{
    // 5000 ms leaves the listing 4500 ms, so its own error can arrive before the wait gives up. A
    // timeout of 500 ms or less is passed on whole, since subtracting would leave zero or a
    // negative time.
    auto server_deadline = timeout > std::chrono::milliseconds(500) ? timeout - std::chrono::milliseconds(500) : timeout;
    return enumerate_audio_devices([server_deadline] { return platform::list_audio_endpoints(server_deadline); }, timeout);
}

}
