#include "audio/wav_writer.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace velkar::audio {
namespace {

std::chrono::nanoseconds at_frame(std::uint64_t frames)
{
    // The smallest instant at which `frames` are due.
    return std::chrono::nanoseconds((frames * 1'000'000'000ull + 47999) / 48000);
}

std::uint32_t u32_at(std::vector<std::uint8_t> const& bytes, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

std::vector<std::uint8_t> read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

/// Interleaved frames whose left and right samples both carry the frame's number / 100000.
std::vector<std::uint8_t> ramp(std::size_t frames, float first = 0)
{
    std::vector<std::uint8_t> bytes(frames * 8);
    auto* samples = reinterpret_cast<float*>(bytes.data());
    for (std::size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = first + static_cast<float>(i) / 100000.0f;
    return bytes;
}

std::vector<std::uint8_t> constant(std::vector<float> const& samples)
{
    std::vector<std::uint8_t> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

/// A writer on a real file with a hand-moved clock.
struct WriterFixture {
    test::TempDir dir;
    std::filesystem::path path = dir / "track.wav";
    std::shared_ptr<std::chrono::nanoseconds> now = std::make_shared<std::chrono::nanoseconds>(0);
    std::shared_ptr<AudioLevels> levels = std::make_shared<AudioLevels>();
    std::unique_ptr<WavWriter> writer;

    explicit WriterFixture(TrackKind kind = TrackKind::System, bool noise_reduction = false)
    {
        levels->system_gain = 100;
        levels->mic_gain = 100;
        auto file = create_wav_file(path);
        EXPECT_TRUE(file);
        writer = std::make_unique<WavWriter>(std::move(*file), std::chrono::nanoseconds(0), [now = now] { return *now; }, levels,
            kind, noise_reduction);
    }

    void set_frame(std::uint64_t frames) { *now = at_frame(frames); }

    /// The samples of the data chunk after the writer has finished.
    std::vector<float> finish_samples()
    {
        auto stats = writer->end_of_input();
        EXPECT_TRUE(stats) << stats.error();
        auto bytes = read_file(path);
        EXPECT_GE(bytes.size(), 44u);
        EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
        std::vector<float> samples((bytes.size() - 44) / 4);
        std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 4);
        return samples;
    }
};

TEST(WavHeader, DescribesStereoFloatAt48kHzAndClampsHugeSizes)
{
    std::array<std::uint8_t, 44> const empty {
        'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 3, 0, 2, 0,
        0x80, 0xBB, 0, 0, 0x00, 0xDC, 0x05, 0, 8, 0, 32, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0 };
    EXPECT_EQ(wav_header(0), empty);

    auto huge = wav_header(5'000'000'000ull);
    std::vector<std::uint8_t> bytes(huge.begin(), huge.end());
    EXPECT_EQ(u32_at(bytes, 4), 4294967295u);
    EXPECT_EQ(u32_at(bytes, 40), 4294967259u);

    auto plain = wav_header(1000);
    EXPECT_EQ(final_wav_header(1000), std::vector<std::uint8_t>(plain.begin(), plain.end()));
}

TEST(WavHeader, PastTheLimitTheFinalHeaderIsRf64WithTheWholeLength)
{
    auto header = final_wav_header(5'000'000'000ull);
    ASSERT_EQ(header.size(), 84u);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RF64");
    EXPECT_EQ(std::string(header.begin() + 12, header.begin() + 16), "ds64");
    std::uint64_t data_size;
    std::memcpy(&data_size, header.data() + 28, 8);
    EXPECT_EQ(data_size, 5'000'000'000ull - 40);
    EXPECT_EQ(data_size % 8, 0u);
    EXPECT_EQ(std::string(header.begin() + 76, header.begin() + 80), "data");
    EXPECT_EQ(u32_at(header, 80), 0xFFFFFFFFu);
}

TEST(WavWriter, AlignsEachBufferToTheClock)
{
    struct Case {
        char const* name;
        std::uint64_t first_frames;  // written at a clock reading of exactly first_frames
        std::uint64_t second_frames; // then a ramp of this many frames
        std::int64_t lateness;       // frames by which the second buffer's start lags (+) or leads (-) the file
        std::uint64_t expected_silence;
        std::uint64_t expected_dropped;
    };
    for (auto const& c : {
             Case { "20 ms late gets 960 silent frames first", 480, 480, 960, 960, 0 },
             Case { "20 ms early loses its first 960 frames", 1440, 1200, -960, 0, 960 },
             Case { "an early buffer shorter than the lead is dropped whole", 1440, 500, -960, 0, 500 },
             // Under one capture fragment (960 frames) it is the arrival's jitter, not a gap.
             Case { "959 frames late is left alone", 480, 480, 959, 0, 0 },
             Case { "959 frames early is left alone", 1440, 480, -959, 0, 0 },
             Case { "15 ms late is left alone", 480, 480, 720, 0, 0 },
         }) {
        SCOPED_TRACE(c.name);
        WriterFixture f;
        f.set_frame(c.first_frames);
        ASSERT_TRUE(f.writer->process(ramp(c.first_frames, 0.5f)));
        ASSERT_EQ(f.writer->frames_written(), c.first_frames);
        f.set_frame(static_cast<std::uint64_t>(static_cast<std::int64_t>(c.first_frames + c.second_frames) + c.lateness));
        ASSERT_TRUE(f.writer->process(ramp(c.second_frames)));
        std::uint64_t after = f.writer->frames_written();
        EXPECT_EQ(after, c.first_frames + c.expected_silence + c.second_frames - c.expected_dropped);
        EXPECT_EQ(f.writer->frames_received(), c.first_frames + c.second_frames);

        // Stop the clock at the file's end so the final padding adds nothing.
        f.set_frame(after);
        auto samples = f.finish_samples();
        ASSERT_EQ(samples.size(), after * 2);
        for (std::uint64_t i = 0; i < c.expected_silence; ++i)
            ASSERT_EQ(samples[2 * (c.first_frames + i)], 0.0f) << i;
        if (c.expected_dropped < c.second_frames) {
            // The first kept frame of the second buffer carries its number within the buffer.
            float first_kept = samples[2 * (c.first_frames + c.expected_silence)];
            EXPECT_FLOAT_EQ(first_kept, static_cast<float>(c.expected_dropped) / 100000.0f);
        }
    }
}

// The stream takes a moment to open: its first sound belongs that far into the track, or the whole
// segment's sound would play early against the picture.
TEST(WavWriter, TheFirstBufferLandsWhereItBeganAndLaterJitterIsLeftAlone)
{
    WriterFixture f;
    f.set_frame(480 + 360);
    ASSERT_TRUE(f.writer->process(ramp(360, 0.5f)));
    EXPECT_EQ(f.writer->frames_written(), 840u);
    // 10 ms late again: under a fragment, so no more silence.
    f.set_frame(840 + 360 + 480);
    ASSERT_TRUE(f.writer->process(ramp(360, 0.5f)));
    EXPECT_EQ(f.writer->frames_written(), 1200u);
    f.set_frame(1200);
    auto samples = f.finish_samples();
    ASSERT_EQ(samples.size(), 2400u);
    for (std::size_t i = 0; i < 480; ++i)
        ASSERT_EQ(samples[2 * i], 0.0f) << i;
    EXPECT_FLOAT_EQ(samples[2 * 480], 0.5f);
}

// A writer that wakes late (a busy machine) finds buffers that were read on time: they keep their
// place, where judging by the writer's own clock would pad them and then drop the next ones.
TEST(WavWriter, ABufferIsPlacedByWhenItWasReadNotWhenItIsWritten)
{
    WriterFixture f;
    f.set_frame(480);
    ASSERT_TRUE(f.writer->process(ramp(480, 0.5f)));
    f.set_frame(480 + 480 + 2400); // 50 ms late
    ASSERT_TRUE(f.writer->process(ramp(480, 0.5f), at_frame(960)));
    EXPECT_EQ(f.writer->frames_written(), 960u);
    // Unstamped, the same lateness is a gap.
    ASSERT_TRUE(f.writer->process(ramp(480, 0.5f)));
    EXPECT_EQ(f.writer->frames_written(), 480u + 480u + 2400u); // silence up to where it began, then the buffer
}

TEST(WavWriter, BuffersThatCameDuringOneWaitReachTheFileInOrderWhileTheTrackStillRuns)
{
    WriterFixture f;
    auto queue = std::make_shared<BufferQueue>();
    std::optional<QueueSender> sender(std::in_place, queue);
    for (std::uint64_t i = 0; i < 3; ++i)
        ASSERT_EQ(sender->try_send(ramp(960, static_cast<float>(i) * 0.25f), at_frame(960 * (i + 1))), BufferQueue::SendResult::Sent);
    TrackControl control;
    std::optional<std::expected<TrackStats, std::string>> result;
    std::thread writer([&] { result = run_wav_writer(QueueReceiver(queue), *f.writer, control, AudioTimings {}); });

    // Written as soon as the queue has run empty, not kept for the end: a crash loses no more than a wait.
    auto written = [&] { return std::filesystem::file_size(f.path) - 44; };
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (written() < 3 * 960 * 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(written(), 3u * 960 * 8);

    control.stop = true;
    sender.reset();
    writer.join();
    ASSERT_TRUE(result && *result) << (result ? result->error() : "no result");
    EXPECT_EQ((*result)->frames_written, 3u * 960);
    std::vector<float> expected;
    for (int i = 0; i < 3; ++i) {
        auto bytes = ramp(960, static_cast<float>(i) * 0.25f);
        auto const* samples = reinterpret_cast<float const*>(bytes.data());
        expected.insert(expected.end(), samples, samples + 960 * 2);
    }
    auto bytes = read_file(f.path);
    std::vector<float> samples((bytes.size() - 44) / 4);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 4);
    EXPECT_EQ(samples, expected);
}

TEST(WavWriter, PadsIdleTimeTo100MsBehindAndTheEndExactly)
{
    WriterFixture f;
    f.set_frame(10'000);
    ASSERT_TRUE(f.writer->idle_pad());
    EXPECT_EQ(f.writer->frames_written(), 5'200u);
    f.set_frame(3'000);
    ASSERT_TRUE(f.writer->idle_pad());
    EXPECT_EQ(f.writer->frames_written(), 5'200u);

    f.set_frame(12'345);
    auto stats = f.writer->end_of_input();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->frames_written, 12'345u);
    EXPECT_EQ(stats->frames_received, 0u);
    auto bytes = read_file(f.path);
    EXPECT_EQ(bytes.size(), 44u + 12'345u * 8);
    EXPECT_EQ(u32_at(bytes, 40), 12'345u * 8);
    EXPECT_EQ(u32_at(bytes, 4), 12'345u * 8 + 36);
}

TEST(WavWriter, GainLimitsOnlyWhenItIsNotUnity)
{
    struct Case {
        std::uint32_t percent;
        std::vector<float> expected;
    };
    for (auto const& c : { Case { 100, { 1.5f, -1.5f, 0.5f, 0.25f } }, Case { 101, { 1.0f, -1.0f, 0.505f, 0.2525f } },
             Case { 200, { 1.0f, -1.0f, 1.0f, 0.5f } }, Case { 0, { 0.0f, 0.0f, 0.0f, 0.0f } } }) {
        SCOPED_TRACE(c.percent);
        WriterFixture f;
        f.levels->system_gain = c.percent;
        f.set_frame(2);
        ASSERT_TRUE(f.writer->process(constant({ 1.5f, -1.5f, 0.5f, 0.25f })));
        auto samples = f.finish_samples();
        ASSERT_EQ(samples.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(std::fabs(samples[i]), std::fabs(c.expected[i])) << i;
    }
}

TEST(WavWriter, MutedMicrophoneWritesZerosAndReadsZeroOnItsMeters)
{
    WriterFixture f(TrackKind::Mic);
    f.levels->mic_muted = true;
    f.set_frame(480);
    ASSERT_TRUE(f.writer->process(ramp(480, 0.5f)));
    EXPECT_EQ(AudioLevels::load(f.levels->mic_peak), 0.0f);
    EXPECT_EQ(AudioLevels::load(f.levels->mic_rms), 0.0f);
    auto samples = f.finish_samples();
    ASSERT_EQ(samples.size(), 960u);
    for (float sample : samples)
        ASSERT_EQ(sample, 0.0f);
    // The mute is the microphone's only: the system track is never silenced by it.
    WriterFixture system;
    system.levels->mic_muted = true;
    system.set_frame(480);
    ASSERT_TRUE(system.writer->process(ramp(480, 0.5f)));
    EXPECT_FLOAT_EQ(AudioLevels::load(system.levels->system_peak), 0.5f + 479 / 100000.0f);
}

TEST(WavWriter, LiveGainAndMuteChangesApplyFromTheNextBuffer)
{
    WriterFixture f(TrackKind::Mic);
    f.set_frame(2);
    ASSERT_TRUE(f.writer->process(constant({ 0.5f, 0.5f, 0.5f, 0.5f })));
    f.levels->set_gain(TrackKind::Mic, 50);
    f.set_frame(4);
    ASSERT_TRUE(f.writer->process(constant({ 0.5f, 0.5f, 0.5f, 0.5f })));
    f.levels->mic_muted = true;
    f.set_frame(6);
    ASSERT_TRUE(f.writer->process(constant({ 0.5f, 0.5f, 0.5f, 0.5f })));
    f.levels->mic_muted = false;
    f.set_frame(8);
    ASSERT_TRUE(f.writer->process(constant({ 0.5f, 0.5f, 0.5f, 0.5f })));
    EXPECT_EQ(f.finish_samples(), (std::vector<float> { 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 0.25f, 0.25f, 0, 0, 0, 0, 0.25f, 0.25f,
                                      0.25f, 0.25f }));
}

TEST(WavWriter, MetersKeepTheHighestPeakUntilReadAndTheLastRms)
{
    float nan = std::numeric_limits<float>::quiet_NaN();
    auto levels = measure_levels(std::vector<float> { 0.25f, -0.75f, nan, 0.5f });
    EXPECT_EQ(levels.peak, 0.75f);
    auto plain = measure_levels(std::vector<float> { 0.5f, -0.5f, 0.5f, -0.5f });
    EXPECT_FLOAT_EQ(plain.rms, 0.5f);
    EXPECT_EQ(measure_levels({}).peak, 0.0f);

    WriterFixture f;
    f.set_frame(2);
    ASSERT_TRUE(f.writer->process(constant({ 0.8f, -0.8f, 0.8f, -0.8f })));
    f.set_frame(4);
    ASSERT_TRUE(f.writer->process(constant({ 0.1f, -0.1f, 0.1f, -0.1f })));
    EXPECT_FLOAT_EQ(AudioLevels::load(f.levels->system_rms), 0.1f);
    EXPECT_FLOAT_EQ(AudioLevels::take_peak(f.levels->system_peak), 0.8f);
    EXPECT_EQ(AudioLevels::take_peak(f.levels->system_peak), 0.0f);
}

TEST(WavWriter, NoiseReductionWorksInWhole480SampleFrames)
{
    WriterFixture f(TrackKind::Mic, true);
    for (int i = 1; i <= 4; ++i) {
        f.set_frame(100u * static_cast<unsigned>(i));
        ASSERT_TRUE(f.writer->process(ramp(100, 0.1f)));
        EXPECT_EQ(f.writer->frames_written(), 0u) << i;
        EXPECT_EQ(f.writer->frames_received(), 0u) << i;
    }
    f.set_frame(500);
    ASSERT_TRUE(f.writer->process(ramp(100, 0.1f)));
    EXPECT_EQ(f.writer->frames_received(), 480u);
    EXPECT_EQ(f.writer->frames_written(), 480u);
}

TEST(ChannelDenoiser, LowersANoiseOnlySignal)
{
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    ChannelDenoiser denoiser;
    std::vector<float> input(48000 * 3);
    for (float& sample : input)
        sample = noise(random);
    std::vector<float> output;
    for (std::size_t at = 0; at < input.size(); at += 1000) {
        auto part = denoiser.denoise_samples(std::span<float const>(input).subspan(at, std::min<std::size_t>(1000, input.size() - at)));
        output.insert(output.end(), part.begin(), part.end());
    }
    EXPECT_EQ(output.size(), input.size() / 480 * 480);
    // Judge the last second, once the suppressor has learnt the noise.
    auto tail_rms = [](std::vector<float> const& v) { return measure_levels(std::span<float const>(v).last(48000)).rms; };
    float before = tail_rms(input);
    float after = tail_rms(output);
    EXPECT_LT(after, before * 0.5f) << before << " -> " << after;
    for (float sample : output)
        ASSERT_LE(std::fabs(sample), 1.0f);
}

/// A noisy tone per channel: `right_from` is the first frame at which the right channel stops being a copy of the
/// left one (none: the copy runs to the end; 0: they differ throughout).
struct StereoSignal {
    std::vector<float> left;
    std::vector<float> right;
};

StereoSignal noisy_stereo(std::size_t frames, std::optional<std::size_t> right_from)
{
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    StereoSignal signal { std::vector<float>(frames), std::vector<float>(frames) };
    for (std::size_t i = 0; i < frames; ++i) {
        float const t = static_cast<float>(i) / 48000.0f;
        signal.left[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * t) + noise(random);
        signal.right[i] = right_from && i >= *right_from ? 0.2f * std::sin(2.0f * 3.14159265f * 660.0f * t) + noise(random)
                                                         : signal.left[i];
    }
    return signal;
}

/// Feeds the signal to a noise-reducing microphone writer in buffers of uneven sizes, each placed where it is due,
/// and returns the interleaved samples of the file.
std::vector<float> denoise_through_writer(StereoSignal const& signal, std::vector<std::size_t> const& sizes, std::size_t* suppressors)
{
    WriterFixture f(TrackKind::Mic, true);
    std::size_t at = 0;
    for (std::size_t size : sizes) {
        std::vector<float> interleaved(2 * size);
        for (std::size_t i = 0; i < size; ++i) {
            interleaved[2 * i] = signal.left[at + i];
            interleaved[2 * i + 1] = signal.right[at + i];
        }
        at += size;
        // Due at the last frame taken in: the buffer then follows the frames written without gap or overlap.
        f.set_frame(at);
        EXPECT_TRUE(f.writer->process(constant(interleaved)));
    }
    *suppressors = f.writer->running_suppressors();
    *f.now = at_frame(f.writer->frames_written());
    return f.finish_samples();
}

std::vector<float> denoise_all(ChannelDenoiser& denoiser, std::span<float const> samples, std::vector<std::size_t> const& sizes)
{
    std::vector<float> out;
    std::size_t at = 0;
    for (std::size_t size : sizes) {
        auto part = denoiser.denoise_samples(samples.subspan(at, size));
        out.insert(out.end(), part.begin(), part.end());
        at += size;
    }
    return out;
}

std::vector<float> interleave(std::vector<float> const& left, std::vector<float> const& right)
{
    std::vector<float> out(2 * std::min(left.size(), right.size()));
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}

std::vector<std::size_t> uneven_sizes(std::size_t total)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<std::size_t> size(37, 1300);
    std::vector<std::size_t> sizes;
    for (std::size_t left = total; left > 0;) {
        sizes.push_back(std::min(left, size(random)));
        left -= sizes.back();
    }
    return sizes;
}

bool same_bytes(std::vector<float> const& a, std::vector<float> const& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// One suppressor per channel, each fed its whole channel: what the file held when both always ran.
std::vector<float> two_suppressors(StereoSignal const& signal, std::vector<std::size_t> const& sizes)
{
    ChannelDenoiser left, right;
    return interleave(denoise_all(left, signal.left, sizes), denoise_all(right, signal.right, sizes));
}

TEST(WavWriter, EqualChannelsAreSuppressedOnceWithTheSameOutputAsTwoSuppressors)
{
    auto const signal = noisy_stereo(48000 * 2, std::nullopt);
    auto const sizes = uneven_sizes(signal.left.size());
    std::size_t suppressors = 0;
    auto const written = denoise_through_writer(signal, sizes, &suppressors);
    EXPECT_EQ(suppressors, 1u);
    auto const expected = two_suppressors(signal, sizes);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(same_bytes(written, expected));
}

TEST(WavWriter, DifferentChannelsAreSuppressedApart)
{
    auto const signal = noisy_stereo(48000 * 2, 0);
    auto const sizes = uneven_sizes(signal.left.size());
    std::size_t suppressors = 0;
    auto const written = denoise_through_writer(signal, sizes, &suppressors);
    EXPECT_EQ(suppressors, 2u);
    EXPECT_TRUE(same_bytes(written, two_suppressors(signal, sizes)));
}

// The right channel turns away from the left one in the middle of a buffer, with samples of an unfinished frame
// still pending: from that buffer on it has a suppressor of its own, which picks up those pending samples, so its
// frames come out in step with the left channel's and nothing is lost or shifted.
TEST(WavWriter, ARightChannelThatStartsToDifferGetsItsOwnSuppressorInStep)
{
    auto const sizes = uneven_sizes(48000 * 2);
    std::size_t const switch_buffer = sizes.size() / 2;
    std::size_t before = 0;
    for (std::size_t i = 0; i < switch_buffer; ++i)
        before += sizes[i];
    ASSERT_NE(before % DENOISE_FRAME, 0u) << "the switch should find samples pending";
    auto const signal = noisy_stereo(48000 * 2, before + sizes[switch_buffer] / 2);
    std::size_t suppressors = 0;
    auto const written = denoise_through_writer(signal, sizes, &suppressors);
    EXPECT_EQ(suppressors, 2u);

    // Left: its suppressor ran on all of it. Right: the left output up to the switching buffer, then a suppressor
    // started there with the pending samples (which the two channels still shared).
    ChannelDenoiser left;
    auto const clean_left = denoise_all(left, signal.left, sizes);
    std::size_t const shared_out = before / DENOISE_FRAME * DENOISE_FRAME;
    std::vector<float> clean_right(clean_left.begin(), clean_left.begin() + static_cast<std::ptrdiff_t>(shared_out));
    ChannelDenoiser right;
    std::vector<std::size_t> rest_sizes { before - shared_out };
    rest_sizes.insert(rest_sizes.end(), sizes.begin() + static_cast<std::ptrdiff_t>(switch_buffer), sizes.end());
    auto const rest = denoise_all(right, std::span<float const>(signal.right).subspan(shared_out), rest_sizes);
    clean_right.insert(clean_right.end(), rest.begin(), rest.end());
    ASSERT_EQ(clean_right.size(), clean_left.size());
    EXPECT_EQ(written.size(), 2 * (signal.left.size() / DENOISE_FRAME * DENOISE_FRAME));
    EXPECT_TRUE(same_bytes(written, interleave(clean_left, clean_right)));
}

TEST(WavWriter, FramesDueDoNotOverflowOnLongRecordings)
{
    EXPECT_EQ(frames_at(std::chrono::nanoseconds(-5)), 0u);
    EXPECT_EQ(frames_at(std::chrono::seconds(1)), 48000u);
    EXPECT_EQ(frames_at(std::chrono::hours(200)), 200ull * 3600 * 48000);
    EXPECT_EQ(frames_at(std::chrono::nanoseconds(20'833)), 0u);
    EXPECT_EQ(frames_at(std::chrono::nanoseconds(20'834)), 1u);
}

}
}
