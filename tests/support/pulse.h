#pragma once

#include "core/child_process.h"
#include "support/temp_dir.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velkar::test {

/// A private PulseAudio daemon for this test process, with its socket in a temporary folder:
/// - "vlk_sink" ("VLK Sistema"), a null sink standing for the speakers (system sound);
/// - "vlk_mic_sink", a null sink whose monitor feeds "vlk_mic" ("VLK Microfone"), a real (non-monitor)
///   source standing for the microphone.
/// `shared()` starts it on first use, points PULSE_SERVER at it and stops it when the process exits.
class PulseServer {
public:
    static constexpr char const SYSTEM_SINK[] = "vlk_sink";
    static constexpr char const MIC_SINK[] = "vlk_mic_sink";
    static constexpr char const MIC_SOURCE[] = "vlk_mic";

    static PulseServer& shared();

    /// "unix:/…/native", as PULSE_SERVER takes it.
    std::string const& address() const { return m_address; }

    /// Runs pactl against this server; its standard output when it succeeded.
    std::optional<std::string> pactl(std::vector<std::string> const& args) const;

    /// Loads a null sink and returns its module index (for unloading it to simulate unplugging).
    std::optional<std::string> load_null_sink(std::string const& name, std::string const& description) const;
    bool unload_module(std::string const& index) const;

    /// A sine played into a sink until destroyed (pacat fed in real time).
    class Tone {
    public:
        Tone(std::string sink, double frequency, float amplitude);
        ~Tone();
        Tone(Tone const&) = delete;
        Tone& operator=(Tone const&) = delete;

    private:
        std::optional<ChildProcess> m_player;
        std::atomic<bool> m_stop { false };
        std::thread m_feeder;
    };

    /// Starts a tone and waits until it is heard on the sink's monitor (an idle null sink holds new
    /// streams back for a while), so that measurements start with the sound already flowing.
    std::unique_ptr<Tone> play_tone(std::string const& sink, double frequency, float amplitude) const;

    ~PulseServer();
    PulseServer(PulseServer const&) = delete;
    PulseServer& operator=(PulseServer const&) = delete;

private:
    PulseServer();

    TempDir m_dir { "velkar-pulse" };
    std::optional<ChildProcess> m_daemon;
    std::string m_address;
};

/// Peak of the sound recorded from `source` (a source name) during `seconds`.
float peak_of_source(std::string const& source, double seconds);

}
