/*
 * Checks how audio endpoints become the JSON device list and how a failed listing is worded. Fake
 * listers stand in for the sound system: the first test hands them to collect_audio_devices, the
 * second to enumerate_audio_devices, which also takes a time limit.
 */
#include "audio/devices.h"

#include <gtest/gtest.h>

#include <thread>

namespace velkar::audio {
namespace {

using namespace std::chrono_literals;

TEST(AudioDevices, TheDefaultComesFirstAndTheOthersKeepTheirOrder)
{
    // The default output sits in the middle, so b, a, c proves that it moves while the others stay
    // put. No input is the default, so m1, m2 keeps its order.
    platform::AudioEndpoints endpoints {
        { { "a", "Alto-falantes", false }, { "b", "HDMI", true }, { "c", "Fone", false } },
        { { "m1", "Microfone", false }, { "m2", "Webcam", false } },
    };
    auto list = collect_audio_devices([&] { return endpoints; });
    ASSERT_TRUE(list);
    EXPECT_EQ(to_json(*list).dump(),
        R"({"outputs":[{"id":"b","name":"HDMI","isDefault":true},{"id":"a","name":"Alto-falantes","isDefault":false},)"
        R"({"id":"c","name":"Fone","isDefault":false}],"inputs":[{"id":"m1","name":"Microfone","isDefault":false},)"
        R"({"id":"m2","name":"Webcam","isDefault":false}]})");

    // No devices is a success with both keys present, not an error.
    auto empty = collect_audio_devices([] { return platform::AudioEndpoints {}; });
    ASSERT_TRUE(empty);
    EXPECT_EQ(to_json(*empty).dump(), R"({"outputs":[],"inputs":[]})");
}

TEST(AudioDevices, FailuresGiveTheListingSentence)
{
    auto failed = enumerate_audio_devices(
        [] { return std::expected<platform::AudioEndpoints, std::string>(std::unexpected("Connection refused (6)")); }, 1s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(app_error_text(failed.error()), "Não foi possível listar dispositivos de áudio: Connection refused (6)");

    // A server that never answers must not hold the caller (the window's thread) for good.
    auto hung = enumerate_audio_devices(
        [] {
            // Twenty times the 50 ms limit below, so the limit runs out first.
            std::this_thread::sleep_for(1s);
            return platform::AudioEndpoints {};
        },
        50ms);
    ASSERT_FALSE(hung);
    EXPECT_EQ(app_error_text(hung.error()), "Não foi possível listar dispositivos de áudio: o serviço de áudio não respondeu");
}

}
}
