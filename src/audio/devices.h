#pragma once

// The device pickers' list of sound devices (command `list_audio_devices`, and the diagnostics).

#include "core/error.h"
#include "platform/audio.h"

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velkar::audio {

/// One active device as the pages get it: {"id", "name", "isDefault"}.
struct AudioDevice {
    std::string id;
    std::string name;
    bool is_default { false };
};

/// {"outputs": [...], "inputs": [...]}: outputs are the choices for system sound, inputs for the microphone.
struct AudioDeviceList {
    std::vector<AudioDevice> outputs;
    std::vector<AudioDevice> inputs;
};

nlohmann::ordered_json to_json(AudioDeviceList const& list);

/// Where the listing comes from; tests replace the sound server.
using EndpointSource = std::function<std::expected<platform::AudioEndpoints, std::string>()>;

/// The list of one listing: the default device of each flow first, the others in the server's order.
/// Fails with "Não foi possível listar dispositivos de áudio: {}".
Result<AudioDeviceList> collect_audio_devices(EndpointSource const& source);

/// Lists on a short-lived worker thread and waits for it, at most `timeout` (a hung sound server must
/// not freeze the window that asked). The sound server's own deadline is a little shorter.
Result<AudioDeviceList> enumerate_audio_devices(std::chrono::milliseconds timeout = std::chrono::seconds(5));
Result<AudioDeviceList> enumerate_audio_devices(EndpointSource source, std::chrono::milliseconds timeout);


}
