// Recording segment tracks from a real PulseAudio daemon, and joining them to a real video.

#include "audio/recorder.h"
#include "audio/wav_writer.h"
#include "capture/muxer.h"
#include "capture/process.h"
#include "core/child_process.h"
#include "core/numbers.h"
#include "platform/audio.h"
#include "support/pulse.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace velkar::audio {
namespace {

using namespace std::chrono_literals;
using test::PulseServer;

// Records tones of known amplitude in real time, and muxes generated sound with generated video,
// then measures the results from raw samples and through ffprobe. The recording tests compare a
// track's frame count with the wall-clock span around its session. The muxing tests build a
// SegmentFiles set, run FfmpegMuxer on it and look for a beep relative to the first video frame.
// Wav keeps the size claimed by the header beside the samples really found, so the two can be
// compared. The ffmpeg and ffprobe programs must be installed where they can be run by name.
struct Wav {
    std::uint32_t data_size { 0 };
    std::vector<float> samples;
};

// Expects a 44-byte header with the data size at offset 40. The samples are counted from the
// file's real length and not from that field, and leftover bytes short of a whole float are
// ignored. A file shorter than a header gives an empty Wav.
Wav read_wav(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes { std::istreambuf_iterator<char>(in), {} };
    Wav wav;
    if (bytes.size() < 44)
        return wav;
    std::memcpy(&wav.data_size, bytes.data() + 40, 4);
    wav.samples.resize((bytes.size() - 44) / 4);
    std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 4);
    return wav;
}

// Largest absolute value over both interleaved channels; an empty span gives 0.
float peak(std::span<float const> samples)
{
    float value = 0;
    for (float s : samples)
        value = std::max(value, std::fabs(s));
    return value;
}

// A run without a result or with a nonzero exit code becomes a marker text, so a comparison with
// the expected output fails and shows why.
std::string ffprobe(std::vector<std::string> args)
{
    SpawnOptions options;
    options.program = "ffprobe";
    options.args = std::move(args);
    auto run = run_and_capture(options, 30s);
    return run && run->exit_code == 0 ? run->stdout_text : std::string("<ffprobe failed>");
}

/// The recorder's start and end instants as the writers see them.
struct Timed {
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point end;
    double seconds() const { return std::chrono::duration<double>(end - start).count(); }
};

TEST(AudioRecordingPulse, SegmentTracksHoldTheTonesForTheWallClockLengthAndTheLevelsMove)
{
    auto& server = PulseServer::shared();
    auto system_tone = server.play_tone(PulseServer::SYSTEM_SINK, 440, 0.5f);
    auto mic_tone = server.play_tone(PulseServer::MIC_SINK, 1000, 0.25f);
    test::TempDir dir;
    auto levels = std::make_shared<AudioLevels>();
    DeviceAudioRecorder recorder(levels);
    AudioOptions options;
    options.system_device_id = PulseServer::SYSTEM_SINK;
    options.mic_device_id = PulseServer::MIC_SOURCE;
    // Half volume turns the 0.25 tone into 0.125. Both the live level and the file are checked for
    // that value, so the gain has to reach both.
    options.mic_volume = 50;
    TrackPaths paths { dir / "seg_0001.sys.wav", dir / "seg_0001.mic.wav" };

    Timed timed;
    // Taken before the start, and its partner after the finish, so the measured span includes
    // opening and closing and comes out slightly longer than the session.
    timed.start = std::chrono::steady_clock::now();
    auto session = recorder.start_audio_recorder(options, paths);
    ASSERT_TRUE(session) << app_error_text(session.error());
    float system_peak = 0, mic_peak = 0;
    // 40 waits of 100 ms record about 4 s. The running maximum is kept because one reading need
    // not hold the tone's full peak.
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(100ms);
        system_peak = std::max(system_peak, AudioLevels::take_peak(levels->system_peak));
        mic_peak = std::max(mic_peak, AudioLevels::take_peak(levels->mic_peak));
    }
    auto warnings = (*session)->finish_audio_session();
    timed.end = std::chrono::steady_clock::now();
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_NEAR(system_peak, 0.5f, 0.02f);
    EXPECT_NEAR(mic_peak, 0.125f, 0.01f) << "the microphone at 50 %";
    EXPECT_FALSE(levels->active);

    for (auto const& [path, amplitude] : { std::pair { *paths.system, 0.5f }, std::pair { *paths.mic, 0.125f } }) {
        SCOPED_TRACE(path.string());
        auto wav = read_wav(path);
        // Agreement here shows that the header was brought up to date when the session finished.
        ASSERT_EQ(wav.data_size, wav.samples.size() * 4);
        double seconds = static_cast<double>(wav.samples.size() / 2) / 48000.0;
        // Buffers may run up to a fragment ahead of the clock and are kept (the writer drops only more than that).
        EXPECT_LE(seconds, timed.seconds() + platform::CAPTURE_FRAGMENT_FRAMES / 48000.0);
        // Opening and closing lie within the measured span, so the track may fall up to 50 ms
        // short of it.
        EXPECT_GE(seconds, timed.seconds() - 0.05);
        // The tone is there from start to end (skip the first 100 ms, where the stream opens).
        for (std::size_t window = 48000 / 10 * 2; window + 9600 <= wav.samples.size(); window += 9600)
            ASSERT_NEAR(peak(std::span<float const>(wav.samples).subspan(window, 9600)), amplitude, 0.02f) << window;
        // Has a separate reader confirm that the header's format fields describe 32-bit float, 48
        // kHz and two channels.
        EXPECT_EQ(ffprobe({ "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", path.string() }),
            "pcm_f32le,48000,2\n");
    }
}

TEST(AudioRecordingPulse, AnUnpluggedDeviceWarnsAndTheTrackGoesOnInSilence)
{
    auto& server = PulseServer::shared();
    // This test removes its sink, so it loads one of its own and leaves the shared sinks in place
    // for the others.
    auto module = server.load_null_sink("vlk_unplugged", "Vai_Desconectar");
    ASSERT_TRUE(module);
    auto tone = server.play_tone("vlk_unplugged", 440, 0.5f);
    test::TempDir dir;
    auto levels = std::make_shared<AudioLevels>();
    DeviceAudioRecorder recorder(levels);
    AudioOptions options;
    options.system_device_id = "vlk_unplugged";
    auto started = std::chrono::steady_clock::now();
    auto session = recorder.start_audio_recorder(options, { dir / "sys.wav", std::nullopt });
    ASSERT_TRUE(session);
    std::this_thread::sleep_for(1s);
    tone.reset();
    ASSERT_TRUE(server.unload_module(*module));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(levels->active) << "the recording goes on";
    auto warnings = (*session)->finish_audio_session();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(warnings.size(), 1u);
    // The reason between the brackets is left open; the fixed start and end of the sentence are
    // compared.
    EXPECT_TRUE(warnings[0].starts_with("O áudio do sistema não pôde ser capturado (")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("). Esse trecho ficou em silêncio.")) << warnings[0];
    auto wav = read_wav(dir / "sys.wav");
    // The device is missing for the last 1.5 s, yet the track's length still follows the wall
    // clock to within 60 ms.
    EXPECT_NEAR(static_cast<double>(wav.samples.size() / 2) / 48000.0, seconds, 0.06);
    // With two samples to a frame, sample 48000 lies 0.5 s in, while the tone still plays. The
    // last 96000 samples are the final second, inside the 1.5 s that follow the unload, and must
    // be exactly zero.
    EXPECT_NEAR(peak(std::span<float const>(wav.samples).subspan(48000, 9600)), 0.5f, 0.02f);
    EXPECT_EQ(peak(std::span<float const>(wav.samples).last(96000)), 0.0f);
}

TEST(AudioRecordingPulse, SixtySecondsKeepEverySampleWithoutDrift)
{
    auto& server = PulseServer::shared();
    auto tone = server.play_tone(PulseServer::SYSTEM_SINK, 440, 0.5f);
    test::TempDir dir;
    auto levels = std::make_shared<AudioLevels>();
    std::atomic<std::int64_t> start_ns { 0 };
    DeviceAudioRecorder recorder(levels);
    AudioOptions options;
    options.system_device_id = PulseServer::SYSTEM_SINK;
    auto before = std::chrono::steady_clock::now();
    auto session = recorder.start_audio_recorder(options, { dir / "sys.wav", std::nullopt });
    ASSERT_TRUE(session);
    // The length makes small rate errors visible: over 60 s the 1600 frames of tolerance below are
    // about 0.06 % of the track.
    std::this_thread::sleep_for(60s);
    auto warnings = (*session)->finish_audio_session();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_TRUE(warnings.empty());

    auto wav = read_wav(dir / "sys.wav");
    auto frames = static_cast<double>(wav.samples.size() / 2);
    // Within one video frame (30 fps) of 48000 × duration.
    EXPECT_NEAR(frames, 48000.0 * seconds, 1600.0);
    // No gap anywhere: every 10 ms after the opening holds the tone, so nothing was padded or dropped.
    std::size_t gaps = 0;
    // Starts 100 ms in and steps by 960 samples, which are 480 frames or 10 ms. That window spans
    // more than four cycles of the 440 Hz tone, so a full one peaks near 0.5, and one below 0.45
    // counts as a gap.
    for (std::size_t at = 2 * 4800; at + 960 <= wav.samples.size(); at += 960)
        gaps += peak(std::span<float const>(wav.samples).subspan(at, 960)) < 0.45f ? 1 : 0;
    EXPECT_EQ(gaps, 0u);
}

/// A segment as the capture leaves it: a Matroska video whose first frame is stamped `start` seconds
/// after the WAVs began, and WAVs with a short beep at a known time.
struct SegmentFiles {
    // Has to stay the first member, because the initialisers of the paths below use it.
    test::TempDir dir;
    std::filesystem::path video = dir / "seg_0001.mkv";
    std::filesystem::path sys = dir / "seg_0001.sys.wav";
    std::filesystem::path mic = dir / "seg_0001.mic.wav";
    std::filesystem::path out = dir / "seg_0001.mp4";

    SegmentFiles(double video_start, double beep_at, double length)
    {
        SpawnOptions options;
        options.program = "ffmpeg";
        // setpts shifts the timestamps by video_start seconds, converted to time base units by the
        // division. With 0.5 and a length of 3, the video is stamped from 0.5 to 3.5 s.
        options.args = { "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=" + numbers::to_text(length),
            "-vf", "setpts=PTS+" + numbers::to_text(video_start) + "/TB", "-c:v", "libx264", "-preset", "ultrafast",
            video.string() };
        auto run = run_and_capture(options, 60s);
        EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_text : "");
        // The sound runs on past the video, as it does when a segment stops.
        write_wav(sys, length + video_start + 1, beep_at, 0.5f);
        // Half as loud as the system sound, yet well above the 0.05 that onset() listens for.
        write_wav(mic, length + video_start + 1, beep_at, 0.25f);
    }

    // Writes stereo silence with a 1000 Hz beep of up to 4800 frames, 100 ms, in both channels.
    // The beep is cut off at the end of the file, and a beep_at beyond length leaves plain
    // silence. It is static so that a test can make a WAV without building a video.
    static void write_wav(std::filesystem::path const& path, double length, double beep_at, float amplitude)
    {
        auto frames = static_cast<std::size_t>(length * 48000);
        std::vector<float> samples(frames * 2, 0.0f);
        auto beep_start = static_cast<std::size_t>(beep_at * 48000);
        for (std::size_t i = beep_start; i < std::min(frames, beep_start + 4800); ++i)
            samples[2 * i] = samples[2 * i + 1] = amplitude * static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 48000));
        auto header = wav_header(samples.size() * 4);
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<char const*>(header.data()), header.size());
        file.write(reinterpret_cast<char const*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }

    // Parses the first line of ffprobe's answer. When there is no newline, find gives npos and
    // substr keeps the whole text; text that does not parse as a number, such as the failure
    // marker, gives -100.
    double start_time(std::string const& stream) const
    {
        auto text = ffprobe({ "-v", "error", "-select_streams", stream, "-show_entries", "stream=start_time", "-of", "csv=p=0", out.string() });
        return numbers::parse_double(text.substr(0, text.find('\n'))).value_or(-100);
    }

    /// Seconds after the MP4's first video frame at which its audio stream `index` first gets loud.
    double onset(int index) const
    {
        // Decoding to raw samples drops the stream's start position: add it back.
        double shift = start_time("a:" + numbers::to_text(index)) - start_time("v:0");
        SpawnOptions options;
        options.program = "ffmpeg";
        // One channel at 48 kHz makes a sample's index divided by 48000 its time in seconds; the
        // final dash sends the raw floats to standard output.
        options.args = { "-v", "error", "-i", out.string(), "-map", "0:a:" + numbers::to_text(index), "-ac", "1", "-ar", "48000", "-f",
            "f32le", "-" };
        auto run = run_and_capture(options, 60s);
        if (!run || run->exit_code != 0)
            return -1;
        auto const* samples = reinterpret_cast<float const*>(run->stdout_text.data());
        for (std::size_t i = 0; i < run->stdout_text.size() / 4; ++i) {
            // The threshold passes over faint noise but is a fifth of the quieter beep's 0.25, so
            // a beep crosses it almost at once.
            if (std::fabs(samples[i]) > 0.05f)
                return static_cast<double>(i) / 48000.0 + shift;
        }
        return -1;
    }
};

TEST(SegmentMuxFfmpeg, JoinsTheSoundAtTheVideosFirstFrameWithTheOffsetApplied)
{
    auto runner = std::make_shared<capture::ChildCommandRunner>();
    capture::FfmpegMuxer muxer("ffmpeg", capture::ffprobe_path_for("ffmpeg"), runner);
    struct Case {
        char const* name;
        bool separate;
        std::int32_t offset_ms;
        // The beep's time minus the first frame's time minus the offset: 1.5 - 0.5 - 0.3 = 0.7 for
        // 300 ms, and 1.5 - 0.5 + 0.8 = 1.8 for -800 ms. A positive offset therefore moves the
        // sound earlier.
        double expected_onset;
        // ffprobe's lines in stream order, which pins down the number of audio tracks, their names
        // and the video coming first.
        std::string streams;
    };
    // The beep is 1.5 s into the WAVs; the first frame was taken 0.5 s after they began.
    for (auto const& c : {
             Case { "mixed", false, 0, 1.0, "video,VideoHandler\naudio,Áudio\n" },
             Case { "separate", true, 0, 1.0, "video,VideoHandler\naudio,Sistema\naudio,Microfone\n" },
             Case { "sound 300 ms earlier", false, 300, 0.7, "video,VideoHandler\naudio,Áudio\n" },
             Case { "sound 800 ms later", false, -800, 1.8, "video,VideoHandler\naudio,Áudio\n" },
         }) {
        SCOPED_TRACE(c.name);
        // A new set in its own folder per case, so the output of an earlier case cannot be taken
        // for this one.
        SegmentFiles files(0.5, 1.5, 3.0);
        // The result is an error text, or nullopt when the join succeeded.
        ASSERT_EQ(muxer.mux_segment_audio(files.video, files.sys, files.mic, c.separate, c.offset_ms, files.out), std::nullopt);
        EXPECT_EQ(ffprobe({ "-v", "error", "-show_entries", "stream=codec_type:stream_tags=handler_name", "-of", "csv=p=0", files.out.string() }),
            c.streams);
        // The tolerance is a little under one video frame, which lasts 33 ms at 30 fps.
        EXPECT_NEAR(files.onset(0), c.expected_onset, 0.03);
        if (c.separate) {
            EXPECT_NEAR(files.onset(1), c.expected_onset, 0.03);
        }
        auto duration = ffprobe({ "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", files.out.string() });
        // The WAVs last 3.0 + 0.5 + 1 = 4.5 s, so a result of 3.0 s shows that the sound before
        // the first frame and after the last is cut away.
        EXPECT_NEAR(numbers::parse_double(duration.substr(0, duration.find('\n'))).value_or(0), 3.0, 0.1);
    }
}

TEST(SegmentMuxFfmpeg, AVideoWithoutAStartTimeIsNotMuxed)
{
    auto runner = std::make_shared<capture::ChildCommandRunner>();
    capture::FfmpegMuxer muxer("ffmpeg", capture::ffprobe_path_for("ffmpeg"), runner);
    test::TempDir dir;
    SegmentFiles::write_wav(dir / "a.wav", 1.0, 0.2, 0.5f);
    // A WAV has no video stream: ffprobe prints nothing.
    EXPECT_EQ(muxer.mux_segment_audio(dir / "a.wav", dir / "a.wav", std::nullopt, false, 0, dir / "a.mp4"),
        "não foi possível ler o início do vídeo (ffprobe)");
    // A refused join must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mp4"));
}

TEST(WavFileFfmpeg, AnRf64HeaderKeepsSoundPastFourGigabytes)
{
    test::TempDir dir;
    auto path = dir / "long.wav";
    // More than 4294967295, the largest size a 32-bit field can hold, so an ordinary RIFF header
    // could not state it.
    std::uint64_t data = 5'000'000'000ull;
    {
        std::ofstream file(path, std::ios::binary);
        auto header = final_wav_header(data);
        file.write(reinterpret_cast<char const*>(header.data()), static_cast<std::streamsize>(header.size()));
    }
    // Sparse: the data is zeros that take no room.
    std::filesystem::resize_file(path, 44 + data);
    auto duration = ffprobe({ "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path.string() });
    auto seconds = numbers::parse_double(duration.substr(0, duration.find('\n')));
    ASSERT_TRUE(seconds) << duration;
    // 48000 frames × 8 bytes make 384000 bytes a second, so about 13020.8 s are expected; a size
    // wrapped to 32 bits would read as roughly 1836 s. The 40 bytes taken off are worth about 0.1
    // ms, far within the tolerance.
    EXPECT_NEAR(*seconds, static_cast<double>(data - 40) / 384000.0, 0.01);
}

}
}
