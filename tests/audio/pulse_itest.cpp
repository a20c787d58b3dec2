// Device listing and capture against a real PulseAudio daemon started for the test.

#include "audio/capture.h"
#include "audio/devices.h"
#include "platform/audio.h"
#include "support/pulse.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace velkar::audio {
namespace {

using test::PulseServer;

// Lists devices and reads live streams from the sinks and sources that PulseServer::shared() hands
// out. Tests change that server's defaults or the process environment, so they set the state they
// depend on before listing and put back the variables they replaced. The capture tests feed a tone
// into a sink, or load a sink of their own, then open a stream and poll read_available, which adds
// raw sample bytes to the caller's vector. ids reduces a listing to its ids, so one expectation
// can check both membership and order.
std::vector<std::string> ids(std::vector<AudioDevice> const& devices)
{
    std::vector<std::string> out;
    for (auto const& device : devices)
        out.push_back(device.id);
    return out;
}

TEST(AudioDevicesPulse, ListsSinksAsOutputsAndRealSourcesAsInputsWithTheDefaultFirst)
{
    auto& server = PulseServer::shared();
    // Both defaults are set here because the server is shared: this test itself ends with the
    // system sink as default.
    ASSERT_TRUE(server.pactl({ "set-default-sink", PulseServer::MIC_SINK }));
    ASSERT_TRUE(server.pactl({ "set-default-source", PulseServer::MIC_SOURCE }));

    auto list = enumerate_audio_devices();
    ASSERT_TRUE(list) << app_error_text(list.error());
    EXPECT_EQ(ids(list->outputs), (std::vector<std::string> { PulseServer::MIC_SINK, PulseServer::SYSTEM_SINK }));
    // PulseAudio gives a sink a monitor source as well, so a single input here shows that monitors
    // are left out of the microphone list.
    EXPECT_EQ(ids(list->inputs), (std::vector<std::string> { PulseServer::MIC_SOURCE }));
    EXPECT_TRUE(list->outputs[0].is_default);
    EXPECT_FALSE(list->outputs[1].is_default);
    EXPECT_EQ(list->outputs[1].name, "VLK_Sistema");
    EXPECT_EQ(list->inputs[0].name, "VLK_Microfone");
    EXPECT_EQ(to_json(*list)["outputs"][0].dump(), R"({"id":"vlk_mic_sink","name":"VLK_MicSink","isDefault":true})");

    // Nothing but the default changes, so the two sinks must swap places: the order follows the
    // server's default.
    ASSERT_TRUE(server.pactl({ "set-default-sink", PulseServer::SYSTEM_SINK }));
    list = enumerate_audio_devices();
    ASSERT_TRUE(list);
    EXPECT_EQ(ids(list->outputs), (std::vector<std::string> { PulseServer::SYSTEM_SINK, PulseServer::MIC_SINK }));
}

TEST(AudioDevicesPulse, AnUnreachableServerFailsTheWholeList)
{
    PulseServer::shared();
    std::string saved = std::getenv("PULSE_SERVER");
    ::setenv("PULSE_SERVER", "unix:/nonexistent/velkar/native", 1);
    auto list = enumerate_audio_devices();
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
    // Asserted after PULSE_SERVER is restored, because a failing ASSERT returns from the test and
    // would leave later tests pointed at the dead path.
    ASSERT_FALSE(list);
    EXPECT_TRUE(app_error_text(list.error()).starts_with("Não foi possível listar dispositivos de áudio: "))
        << app_error_text(list.error());
}

TEST(AudioDevicesPulse, ConnectingFromManyThreadsAtOnceLeavesTheFileMaskAlone)
{
    // No server named outright: libpulse then looks in its runtime folder under XDG_RUNTIME_DIR, as on a
    // user's desktop, and makes that folder first (even when no server answers there).
    test::TempDir runtime;
    // The values are copied because changing the environment can invalidate the pointers from
    // getenv. An unset variable is saved as empty text, which the end of the test reads as unset.
    std::string const saved_server = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    std::string const saved_runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::unsetenv("PULSE_SERVER");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // The mask a user's session gives, and what every recording is written with.
    mode_t const before = ::umask(022);
    // Ten rounds of eight simultaneous connections give a race on the process-wide mask repeated
    // chances to show.
    for (int round = 0; round < 10; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([] { (void)platform::list_audio_endpoints(std::chrono::milliseconds(5000)); });
        for (auto& thread : threads)
            thread.join();
        // umask can be read only by setting it, so this call returns the current mask and puts 022
        // back for the next round.
        mode_t const now = ::umask(022);
        EXPECT_EQ(now, 022) << "round " << round;
    }
    ::umask(before);
    if (!saved_server.empty())
        ::setenv("PULSE_SERVER", saved_server.c_str(), 1);
    if (!saved_runtime.empty())
        ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(AudioCapturePulse, TonesArriveOnTheSystemAndMicrophoneStreams)
{
    auto& server = PulseServer::shared();
    auto system_tone = server.play_tone(PulseServer::SYSTEM_SINK, 440, 0.5f);
    auto mic_tone = server.play_tone(PulseServer::MIC_SINK, 1000, 0.25f);

    struct Case {
        platform::AudioFlow flow;
        std::string id;
        float amplitude;
    };
    // Render takes a sink's id and captures what that sink plays, while Capture takes a source's
    // id. The amplitudes differ by far more than the 0.02 tolerance, so swapped streams would be
    // noticed.
    for (auto const& c : { Case { platform::AudioFlow::Render, PulseServer::SYSTEM_SINK, 0.5f },
             Case { platform::AudioFlow::Capture, PulseServer::MIC_SOURCE, 0.25f } }) {
        auto stream = platform::open_audio_stream(c.flow, c.id);
        ASSERT_TRUE(stream) << c.id << ": " << stream.error().text;
        std::vector<std::uint8_t> bytes;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until)
            ASSERT_TRUE((*stream)->read_available(bytes, std::chrono::milliseconds(100)));
        // A frame is two 4-byte floats, so a remainder would mean that a frame was split.
        ASSERT_EQ(bytes.size() % 8, 0u);
        // More than half of the second must have arrived: 48000 × 8 / 2 = 192000 bytes. The rest
        // is slack for the stream to get going.
        EXPECT_GT(bytes.size(), 48000u * 8 / 2) << c.id;
        auto const* samples = reinterpret_cast<float const*>(bytes.data());
        float peak = 0;
        for (std::size_t i = 0; i < bytes.size() / 4; ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        EXPECT_NEAR(peak, c.amplitude, 0.02f) << c.id;
    }
}

TEST(AudioCapturePulse, UnknownIdsAreNotFoundAndSpacesAreNotTrimmed)
{
    PulseServer::shared();
    // Ids have to match a device exactly. An added space makes another name, and the server's
    // alias for its default sink is refused instead of being resolved.
    for (auto const& [flow, id] : std::vector<std::pair<platform::AudioFlow, std::string>> {
             { platform::AudioFlow::Render, "no_such_sink" },
             { platform::AudioFlow::Render, std::string(" ") + PulseServer::SYSTEM_SINK },
             { platform::AudioFlow::Render, "@DEFAULT_SINK@" },
             { platform::AudioFlow::Capture, std::string(PulseServer::MIC_SOURCE) + " " },
             // A monitor is what a sink plays, not a microphone.
             { platform::AudioFlow::Capture, std::string(PulseServer::SYSTEM_SINK) + ".monitor" },
         }) {
        auto stream = platform::open_audio_stream(flow, id);
        ASSERT_FALSE(stream) << id;
        EXPECT_EQ(stream.error().kind, platform::AudioOpenError::Kind::NotFound) << id << ": " << stream.error().text;
    }
}

TEST(AudioCapturePulse, AChosenDeviceThatDisappearsEndsTheStreamWithAnError)
{
    auto& server = PulseServer::shared();
    auto module = server.load_null_sink("vlk_gone_capture", "Vai_Sumir");
    ASSERT_TRUE(module);
    auto stream = platform::open_audio_stream(platform::AudioFlow::Render, "vlk_gone_capture");
    ASSERT_TRUE(stream) << stream.error().text;
    std::vector<std::uint8_t> bytes;
    // A good read first shows that the stream was running, so the later error comes from the sink
    // going away.
    ASSERT_TRUE((*stream)->read_available(bytes, std::chrono::milliseconds(100)));
    ASSERT_TRUE(server.unload_module(*module));
    // Default construction means success, which lets the loop start. It ends at the first error or
    // after 50 reads of up to 100 ms, about 5 seconds.
    std::expected<void, std::string> read;
    for (int i = 0; i < 50 && read; ++i)
        read = (*stream)->read_available(bytes, std::chrono::milliseconds(100));
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().empty());
}

}
}
