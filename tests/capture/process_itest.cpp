/*
 * Runs ChildFfmpegRunner and the FfmpegProcess it returns against real child processes: shell
 * scripts posing as FFmpeg for exit codes, stderr and stop behaviour, and the real ffmpeg and
 * ffprobe for the files. A child's stdout feeds the PreviewSlot and its stderr feeds the error
 * texts and the first frame's time. Both are read while the test goes on, so several tests poll
 * with a deadline instead of checking once. The test binary also serves as its own helper program
 * when an environment variable is set.
 */
#include "capture/process.h"
#include "capture/session.h"

#include "core/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace velkar::capture {
namespace {

using namespace std::chrono_literals;

// Helper mode: a program that records (a real FFmpeg through the runner, test source in place of
// the screen), says "ready" once the first image is in and waits to be killed.
[[maybe_unused]] int const capture_helper = [] {
    // This runs during static initialisation, before main, so a copy started with the variable set
    // never reaches the tests. In a normal run it returns 0 at once.
    if (!std::getenv("VLK_TEST_CAPTURE_HELPER"))
        return 0;
    ChildFfmpegRunner runner("ffmpeg", std::make_shared<PreviewSlot>());
    auto process = runner.spawn_ffmpeg({ "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
        "testsrc2=s=160x120:r=10", "-an", "-f", "mjpeg", "pipe:1" });
    // Leaving without printing closes the pipe, so the parent's read returns 0 and its test fails
    // instead of hanging.
    if (!process || !(*process)->wait_first_image(10s))
        std::_Exit(2);
    std::printf("ready\n");
    std::fflush(stdout);
    // pause returns after a handled signal, hence the loop.
    for (;;)
        ::pause();
}();

// The children of a process, from every one of its threads.
std::vector<pid_t> children_of(pid_t pid)
{
    // Linux lists children under the thread that created them, so reading only the main thread's
    // entry could overlook an FFmpeg started from another thread.
    std::vector<pid_t> children;
    for (auto const& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid))) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;)
            children.push_back(child);
    }
    return children;
}

// A stand-in "ffmpeg": a shell script in a temporary folder.
struct FakeFfmpeg {
    explicit FakeFfmpeg(std::string const& body)
    {
        path = dir / "ffmpeg";
        // The stream is a temporary, so the script is written out and closed by the end of this
        // statement, before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    test::TempDir dir;
    std::filesystem::path path;
};

std::unique_ptr<FfmpegProcess> spawn(std::filesystem::path const& program, std::shared_ptr<PreviewSlot> slot,
    std::vector<std::string> args = {})
{
    // The runner is gone when this function returns; the process it spawned has to work without
    // it.
    ChildFfmpegRunner runner(program, std::move(slot));
    auto process = runner.spawn_ffmpeg(args);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(process.has_value()) << (process ? "" : app_error_text(process.error()));
    return process ? std::move(*process) : nullptr;
}

TEST(FfmpegProcess, ExitBeforeTheFirstImageGivesCodeAndLastTwentyLines)
{
    FakeFfmpeg fake("i=1; while [ $i -le 25 ]; do echo \"line $i\" >&2; i=$((i+1)); done; exit 3");
    auto slot = std::make_shared<PreviewSlot>();
    auto process = spawn(fake.path, slot);
    auto waited = process->wait_first_image(10s);
    ASSERT_FALSE(waited.has_value());
    std::string tail;
    for (int i = 6; i <= 25; ++i)
        tail += fmt::format("{}line {}", i == 6 ? "" : " | ", i);
    EXPECT_EQ(waited.error(), "o FFmpeg saiu com código 3. " + tail);
    EXPECT_EQ(process->ffmpeg_exit_code(), 3);
    // Asked twice on purpose: a child can be reaped only once, so the code has to be remembered
    // after the first answer.
    EXPECT_EQ(process->ffmpeg_exit_code(), 3);
}

TEST(FfmpegProcess, StderrKeepsReadingPastBadBytesAndDropsPreviewNoise)
{
    // The shell's printf turns \377 into the single byte FF, which is not valid UTF-8. It must
    // come out as U+FFFD (EF BF BD), the carriage return must vanish, and the swscaler line must
    // not appear in the tail.
    FakeFfmpeg fake("printf 'bad \\377 byte\\r\\n' >&2; "
                    "echo '[swscaler @ 0x1] deprecated pixel format used, make sure you did set range correctly' >&2; "
                    "echo 'after' >&2; exit 1");
    auto process = spawn(fake.path, std::make_shared<PreviewSlot>());
    auto waited = process->wait_first_image(10s);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error(), "o FFmpeg saiu com código 1. bad \xEF\xBF\xBD byte | after");
}

// The capture's first frame is the start of the screen's input, which comes after the input that only gives the
// grab its reading thread (and starts at zero).
TEST(FfmpegProcess, TheFirstFrameIsTheScreensStartNotTheOtherInputsZero)
{
    // Three start times are printed: 0 under the lavfi input, 1798880541.179881 under x11grab,
    // then a later one. The expected result is the second, in microseconds: 1798880541179881.
    // Taking the first or the last start line would both fail.
    FakeFfmpeg fake("echo \"[info] Input #0, lavfi, from 'anullsrc=r=8000:cl=mono':\" >&2; "
                    "echo '[info]   Duration: N/A, start: 0.000000, bitrate: 64 kb/s' >&2; "
                    "echo \"[info] Input #1, x11grab, from ':5+0,0':\" >&2; "
                    "echo '[info]   Duration: N/A, start: 1798880541.179881, bitrate: 884736 kb/s' >&2; "
                    "echo '[info]   Duration: N/A, start: 1798880999.000000, bitrate: 1 kb/s' >&2; exit 1");
    auto process = spawn(fake.path, std::make_shared<PreviewSlot>());
    EXPECT_FALSE(process->wait_first_image(10s).has_value());
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    // The failed wait does not promise that all of stderr has been parsed, so the value is polled
    // for.
    while (!process->first_frame_wall_micros() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(process->first_frame_wall_micros(), 1798880541179881u);
}

TEST(FfmpegProcess, FirstImageTimeOutAndStopThatHasToKill)
{
    // Signals ignored by the shell stay ignored in the sleep it starts, so neither an interrupt
    // nor a terminate ends this child; only SIGKILL does.
    FakeFfmpeg fake("trap '' INT TERM; sleep 30");
    auto process = spawn(fake.path, std::make_shared<PreviewSlot>());
    auto waited = process->wait_first_image(300ms);
    ASSERT_FALSE(waited.has_value());
    // 300 ms is shown in whole seconds, hence "0s", and nothing follows the full stop because the
    // script wrote no stderr.
    EXPECT_EQ(waited.error(), "a captura não produziu imagem em 0s. ");
    auto const started = std::chrono::steady_clock::now();
    // False says the child did not stop by itself within the grace time and was killed. The 3 s
    // limit below shows that the 30 s sleep was not waited out.
    EXPECT_FALSE(process->stop_ffmpeg(300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(process->ffmpeg_exit_code(), 128 + 9);
}

TEST(FfmpegProcess, QuitKeyStopsAndAGoneChildDoesNotKillUs)
{
    // One that does not take the interrupt still has the key.
    FakeFfmpeg polite("trap '' INT; echo ready >&2; read -n 1 key 2>/dev/null || key=$(head -c 1); [ \"$key\" = q ] && exit 0; exit 5");
    auto process = spawn(polite.path, std::make_shared<PreviewSlot>());
    // Stopped only once it ignores the interrupt.
    auto const until = std::chrono::steady_clock::now() + 5s;
    // The script prints "ready" after setting its trap; an interrupt sent earlier would end the
    // shell before it could read the key.
    while (process->ffmpeg_stderr_tail() != "ready" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process->stop_ffmpeg(5s));
    // The script exits 0 only after reading "q" and 5 for anything else, so 0 proves that the key
    // arrived.
    EXPECT_EQ(process->ffmpeg_exit_code(), 0);

    // Its stdin is a broken pipe by now: writing "q" must not raise SIGPIPE on us.
    FakeFfmpeg gone("exit 0");
    auto early = spawn(gone.path, std::make_shared<PreviewSlot>());
    // Waits for the exit first, so that the stop below really meets a dead child.
    while (!early->ffmpeg_exit_code())
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(early->stop_ffmpeg(1s));
    // Stopping again a process that is already stopped must still report success.
    EXPECT_TRUE(early->stop_ffmpeg(1s));
}

TEST(FfmpegProcess, PreviewImagesSplitAcrossWrites)
{
    // Image A split between FF and D8, then B and C in one write: A, then only C reach the slot.
    FakeFfmpeg fake("printf '\\377' ; sleep 0.2; printf '\\330AAA' ; sleep 0.2; printf '\\377\\331'; sleep 0.3;"
                    "printf '\\377\\330BBB\\377\\331\\377\\330CCC\\377\\331'; sleep 30");
    // The pause of 0.3 s after image A gives the test time to pick A up before C replaces it.
    auto slot = std::make_shared<PreviewSlot>();
    auto process = spawn(fake.path, slot);
    ASSERT_TRUE(process->wait_first_image(10s).has_value());
    auto first = slot->current();
    ASSERT_NE(first, nullptr);
    // The literal is split because a hex escape takes every hex digit that follows: "\xD8AAA"
    // would be read as one oversized escape.
    EXPECT_EQ(std::string(first->begin(), first->end()), "\xFF\xD8" "AAA\xFF\xD9");
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    // Comparing pointers is enough to notice a new image: first still holds A, so its address
    // cannot be reused.
    while (slot->current() == first && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    auto second = slot->current();
    EXPECT_EQ(std::string(second->begin(), second->end()), "\xFF\xD8" "CCC\xFF\xD9");
}

TEST(FfmpegProcess, SpawnFailureNamesThePath)
{
    ChildFfmpegRunner runner("/no/such/ffmpeg", std::make_shared<PreviewSlot>());
    auto process = runner.spawn_ffmpeg({});
    ASSERT_FALSE(process.has_value());
    EXPECT_EQ(app_error_text(process.error()), "Não foi possível executar o FFmpeg (/no/such/ffmpeg): arquivo ou pasta não encontrado");
}

TEST(FfmpegProcess, KillingTheProgramLeavesNoFfmpegBehind)
{
    SpawnOptions options;
    // The link resolves to this test binary, so the helper is the same program in its helper mode.
    options.program = std::filesystem::read_symlink("/proc/self/exe");
    options.stdout_mode = Stdio::Pipe;
    options.env = { { "VLK_TEST_CAPTURE_HELPER", "1" } };
    auto helper = ChildProcess::spawn(options);
    ASSERT_TRUE(helper.has_value());
    UniqueFd out = helper->take_stdout();
    char buffer[16] {};
    // Blocks until the helper has its first image or exits. One byte of the zeroed buffer is left
    // unread, so the text stays terminated.
    ASSERT_GT(::read(out.get(), buffer, sizeof buffer - 1), 0);
    ASSERT_EQ(std::string(buffer), "ready\n");
    // Taken while the helper lives; once it dies its children get another parent and can no longer
    // be found through it.
    auto const ffmpeg = children_of(helper->pid());
    ASSERT_EQ(ffmpeg.size(), 1u);
    ::kill(helper->pid(), SIGKILL);
    EXPECT_EQ(helper->wait_for(5s), 128 + SIGKILL);
    auto const deadline = std::chrono::steady_clock::now() + 2s;
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat(fmt::format("/proc/{}/stat", ffmpeg[0]));
        std::string pid_text, name, state;
        // The stat line begins with pid, name and state. A failed read means the process is gone;
        // Z means it has ended and only waits to be reaped, which counts as gone too. The test
        // source has no end, so FFmpeg would not finish by itself.
        gone = !(stat >> pid_text >> name >> state) || state == "Z";
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << "FFmpeg outlived the program";
}

TEST(FfmpegProcess, RealFfmpegPreviewAndQuit)
{
    test::TempDir dir;
    auto const video = dir / "seg_0001.mkv";
    auto slot = std::make_shared<PreviewSlot>();
    // One input is split in two: full-rate H.264 into the Matroska file, and 5 images a second,
    // 480 wide, as JPEG on stdout for the slot.
    auto process = spawn("ffmpeg", slot,
        { "-hide_banner", "-loglevel", "warning", "-nostats", "-y", "-re", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=30",
            "-filter_complex", "[0:v]format=nv12,split=2[v][p0];[p0]fps=5,scale=480:-2,format=yuvj420p[p]", "-map", "[v]",
            "-c:v", "libx264", "-preset", "veryfast", "-flush_packets", "1", "-cluster_time_limit", "1000",
            video.string(), "-map", "[p]", "-an", "-f", "mjpeg", "-q:v", "7", "pipe:1" });
    ASSERT_TRUE(process->wait_first_image(10s).has_value()) << process->ffmpeg_stderr_tail();
    auto image = slot->current();
    ASSERT_NE(image, nullptr);
    ASSERT_GT(image->size(), 4u);
    EXPECT_EQ((*image)[0], 0xFF);
    EXPECT_EQ((*image)[1], 0xD8);
    EXPECT_EQ(image->back(), 0xD9);
    // Lets some more video be recorded before the stop.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(process->stop_ffmpeg(20s));
    // Interrupted, FFmpeg still finishes its files and says so with 255.
    EXPECT_EQ(process->ffmpeg_exit_code(), 255);

    ChildCommandRunner commands;
    // The file must be readable after the stop and keep the source's 320x240, not the preview's
    // size.
    auto probed = commands.run_capture("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", video.string() },
        10s);
    ASSERT_TRUE(probed.has_value());
    EXPECT_EQ(*probed, "320,240\n");
}

}
}

namespace velkar::capture {
namespace {

TEST(SilentAudio, RealFfmpegGivesTheSegmentSilentTracks)
{
    test::TempDir dir;
    auto const video = dir / "seg_0001.mkv";
    // The source has a picture only, 1.5 s long; every audio track found later comes from
    // silent_audio_args.
    ASSERT_TRUE(run_command_with_timeout("ffmpeg",
        { "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=1.5", "-c:v", "libx264",
            "-preset", "veryfast", video.string() },
        30s));
    auto const partial = dir / "seg_0001.mp4.part";
    // The output name ends in .part, which tells FFmpeg nothing about the format, so the arguments
    // have to name it.
    ASSERT_TRUE(run_command_with_timeout("ffmpeg", silent_audio_args(video, true, true, true, partial), 30s));
    ChildCommandRunner commands;
    auto probed = commands.run_capture("ffprobe",
        { "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels:stream_tags=handler_name:format=duration",
            "-of", "default=nw=1", partial.string() },
        10s);
    ASSERT_TRUE(probed.has_value());
    EXPECT_NE(probed->find("codec_name=h264"), std::string::npos) << *probed;
    EXPECT_NE(probed->find("TAG:handler_name=Sistema"), std::string::npos) << *probed;
    EXPECT_NE(probed->find("TAG:handler_name=Microfone"), std::string::npos) << *probed;
    EXPECT_NE(probed->find("sample_rate=48000"), std::string::npos) << *probed;
    auto at = probed->find("duration=");
    ASSERT_NE(at, std::string::npos);
    // 9 is the length of "duration=", and stod stops at the line end. Silence running on past the
    // picture would push the value beyond 1.5.
    EXPECT_NEAR(std::stod(probed->substr(at + 9)), 1.5, 0.1);
}

}
}
