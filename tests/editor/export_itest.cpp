/*
 * Runs exports of edited recordings from preparation to their final event, on generated clips,
 * with the real FFmpeg or a shell script in its place. Preparation turns a name, ranges and a mode
 * into a job or a refusal. Starting the job can still be refused, and after that the outcome
 * arrives only as events: progress values, then one done or error. A collector stores those events
 * under a lock, and the tests block on it before they look at the folder or the busy flag. The
 * export state is shared by the exports of one test, which is how a second start finds the first
 * still running and how a cancel reaches it.
 */
#include "editor/export_job.h"
#include "editor/export_request.h"

#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace velkar::editor {
namespace {

// Collects the editor events of one export and waits for its end.
class Events {
public:
    // The returned callback holds a plain pointer to this object, so the object has to outlive the
    // export it listens to. Tests therefore wait for the end event before their `Events` goes out
    // of scope.
    ExportEvents sink()
    {
        return [this](std::string_view event, nlohmann::ordered_json const& payload) {
            {
                // Events come in while the test thread sits in one of the waits, so both sides
                // take the mutex before touching the list.
                std::scoped_lock lock(m_mutex);
                m_events.emplace_back(std::string(event), payload);
            }
            m_changed.notify_all();
        };
    }
    // The final event ("editor://done" or "editor://error") and its payload.
    std::pair<std::string, nlohmann::ordered_json> wait_end(std::chrono::seconds timeout = std::chrono::seconds(120))
    {
        std::unique_lock lock(m_mutex);
        // The condition is checked before sleeping as well as after each wake-up, so an end event
        // that came before this call is found at once and not waited for.
        bool ended = m_changed.wait_for(lock, timeout, [&] { return end_index().has_value(); });
        if (!ended)
            return { "(timeout)", nullptr };
        // The pair is copied out while the lock is still held, so an event appended later cannot
        // move the element during the copy.
        return m_events[*end_index()];
    }
    // Also returns true when the export has already ended without any progress, so that a failed
    // start does not cost the full timeout. False means neither happened in time; a caller that
    // needs to know which of the two it was must look at the events.
    bool wait_progress(std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            for (auto const& [name, payload] : m_events)
                if (name == "editor://progress")
                    return true;
            return end_index().has_value();
        });
    }
    // Hands out a copy, so the caller can index and loop over it without the lock.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> all()
    {
        std::scoped_lock lock(m_mutex);
        return m_events;
    }

private:
    // Index of the first event that is not progress, or nothing while the export runs. The caller
    // must already hold `m_mutex`: it is not recursive, so locking here would deadlock the waits
    // that use this in their conditions.
    std::optional<std::size_t> end_index() const
    {
        for (std::size_t i = 0; i < m_events.size(); ++i)
            if (m_events[i].first != "editor://progress")
                return i;
        return std::nullopt;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> m_events;
};

// Gives each test its own temporary folder, settings, sources and export state. `m_dir` is
// declared first and so destroyed last, after the members whose paths point into it.
class ExportJobs : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder());
        m_settings.output_dir = folder().string();
        // The sources are callbacks that read the fixture when called, so a test can replace one
        // between two preparations and the next `prepare` sees the change.
        m_sources.locate_ffmpeg = [this]() -> Result<std::filesystem::path> { return m_ffmpeg; };
        m_sources.data_dir = [this]() -> Result<std::filesystem::path> { return m_dir / "data"; };
        // A single H.264 encoder on the CPU, so exact mode does not depend on the graphics
        // hardware of the machine running the tests.
        m_sources.encoders = [] {
            return std::vector<EncoderInfo> { { "libx264", "CPU", settings::Codec::H264, true, true } };
        };
    }
    std::filesystem::path folder() const { return m_dir / "rec"; }

    Result<ExportJob> prepare(std::string const& name, std::vector<Segment> const& segments, ExportMode mode)
    {
        return prepare_export(m_settings, m_sources, name, segments, mode);
    }

    std::pair<std::string, nlohmann::ordered_json> export_now(
        std::string const& name, std::vector<Segment> const& segments, ExportMode mode, Events& events)
    {
        auto job = prepare(name, segments, mode);
        if (!job)
            return { "prepare", app_error_text(job.error()) };
        auto started = start_export(m_state, *job, mode, segments, events.sink(), m_timeouts);
        if (!started)
            return { "start", app_error_text(started.error()) };
        return events.wait_end();
    }

    // Names of the unfinished outputs in the recordings folder. Only the last extension counts, so
    // a name such as "x.mp4.part" is found too; subfolders are not searched.
    std::vector<std::string> part_files() const
    {
        std::vector<std::string> parts;
        for (auto const& entry : std::filesystem::directory_iterator(folder()))
            if (entry.path().extension() == ".part")
                parts.push_back(entry.path().filename().string());
        return parts;
    }

    test::TempDir m_dir;
    settings::Settings m_settings;
    ExportSources m_sources;
    std::filesystem::path m_ffmpeg { "/usr/bin/ffmpeg" };
    // One state per test: its `busy` flag is what allows a single export at a time, and
    // `cancel_export` acts through it.
    std::shared_ptr<ExportState> m_state { std::make_shared<ExportState>() };
    ExportTimeouts m_timeouts;
};

TEST_F(ExportJobs, FastModeCopiesOneRangeAndEndsWithHundredThenTheName)
{
    test::make_clip(folder() / "clip.mp4", { .seconds = 4.0 });
    Events events;
    auto [end, payload] = export_now("clip.mp4", { { 500, 2000 } }, ExportMode::Fast, events);
    ASSERT_EQ(end, "editor://done") << payload.dump();
    EXPECT_EQ(payload, "clip_editado.mp4");
    auto all = events.all();
    // Guards the `size() - 2` below, which would wrap around to a huge index with fewer than two
    // events.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], (std::pair<std::string, nlohmann::ordered_json> { "editor://progress", 100 }));
    // The range is 1500 ms of a 4000 ms clip. The bounds of 1000 and 3500 leave room for the cut
    // to move to a key frame and still catch an export that copied everything.
    auto duration = test::probe_duration_ms(folder() / "clip_editado.mp4");
    ASSERT_TRUE(duration);
    // Stream copy snaps to key frames: about the range, never the whole clip.
    EXPECT_GT(*duration, 1000u);
    EXPECT_LT(*duration, 3500u);
    EXPECT_EQ(test::probe_codecs(folder() / "clip_editado.mp4"), (std::vector<std::string> { "h264", "aac" }));
    EXPECT_TRUE(part_files().empty());
    // Read right after the done event, so the flag has to be cleared before that event is sent.
    // Otherwise a page that starts another export on "done" could be refused.
    EXPECT_FALSE(m_state->busy.load());

    // The next export of the same recording takes the next free name.
    Events again;
    EXPECT_EQ(export_now("clip.mp4", { { 0, 1000 } }, ExportMode::Fast, again).second, "clip_editado_2.mp4");
}

TEST_F(ExportJobs, ExactModeJoinsSeveralRangesWithAndWithoutAudio)
{
    test::make_clip(folder() / "clip.mp4", { .seconds = 3.0 });
    test::make_clip(folder() / "mudo.avi", { .seconds = 3.0, .audio = false, .container = "avi" });
    Events events;
    auto [end, payload] = export_now("clip.mp4", { { 200, 1000 }, { 1500, 2750 } }, ExportMode::Exact, events);
    ASSERT_EQ(end, "editor://done") << payload.dump();
    auto out = folder() / payload.get<std::string>();
    auto duration = test::probe_duration_ms(out);
    ASSERT_TRUE(duration);
    // The kept ranges add up: 800 ms from 200 to 1000, plus 1250 ms from 1500 to 2750, makes 2050
    // ms.
    EXPECT_NEAR(static_cast<double>(*duration), 2050.0, 100.0);
    EXPECT_EQ(test::probe_codecs(out), (std::vector<std::string> { "h264", "aac" }));
    auto all = events.all();
    EXPECT_EQ(all[all.size() - 2].second, 100);
    // Skips the last two events, the 100 and the end. Everything before them must be progress
    // below 100, so 100 is reported once only. Adding to `i` instead of subtracting from the size
    // avoids unsigned wrap-around.
    for (std::size_t i = 0; i + 2 < all.size(); ++i) {
        EXPECT_EQ(all[i].first, "editor://progress");
        EXPECT_LT(all[i].second.get<int>(), 100);
    }

    // A source without an audio track must give an output without one, and an AVI source still
    // ends up as MP4.
    Events silent;
    auto [silent_end, silent_payload] = export_now("mudo.avi", { { 0, 1000 }, { 2000, 3000 } }, ExportMode::Exact, silent);
    ASSERT_EQ(silent_end, "editor://done") << silent_payload.dump();
    EXPECT_EQ(silent_payload, "mudo_editado.mp4");
    auto silent_out = folder() / "mudo_editado.mp4";
    EXPECT_EQ(test::probe_codecs(silent_out), (std::vector<std::string> { "h264" }));
    EXPECT_NEAR(static_cast<double>(*test::probe_duration_ms(silent_out)), 2000.0, 100.0);
}

TEST_F(ExportJobs, CancelKillsFfmpegAndLeavesNoPartFile)
{
    test::make_clip(folder() / "long.mp4", { .seconds = 20.0, .audio = true, .size = "1280x720" });
    auto job = prepare("long.mp4", { { 0, 20000 } }, ExportMode::Exact);
    ASSERT_TRUE(job.has_value()) << app_error_text(job.error());
    // A slow encoder setting keeps FFmpeg busy long enough to be interrupted.
    job->quality = settings::Quality::Custom;
    Events events;
    ASSERT_TRUE(start_export(m_state, *job, ExportMode::Exact, { { 0, 20000 } }, events.sink()).has_value());
    // Cancelling only after the first progress makes sure FFmpeg is really encoding, so the test
    // covers stopping a running process and not just a start that never happened.
    ASSERT_TRUE(events.wait_progress());
    auto const before = std::chrono::steady_clock::now();
    cancel_export(*m_state);
    // Cancelling may only ask for the stop; waiting for FFmpeg to die here would hold up the
    // caller. The result comes later as the error event.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200)) << "cancel answers at once";
    auto [end, payload] = events.wait_end();
    EXPECT_EQ(end, "editor://error");
    EXPECT_EQ(payload, "Exportação cancelada.");
    // A cancelled export must never have reported 100, which the page would take for a finished
    // one.
    for (auto const& [name, value] : events.all())
        EXPECT_NE(value, 100) << name;
    EXPECT_TRUE(part_files().empty());
    EXPECT_FALSE(std::filesystem::exists(folder() / "long_editado.mp4"));
    EXPECT_FALSE(m_state->busy.load());
}

TEST_F(ExportJobs, PreparationRefusals)
{
    test::make_clip(folder() / "clip.mp4", { .seconds = 2.0 });
    std::ofstream(folder() / "broken.mp4") << "not a video";
    // Reduces a preparation to one string, "ok" or the error text, so each refusal below is a
    // single comparison.
    auto error_of = [&](std::string const& name, std::vector<Segment> const& segments, ExportMode mode) {
        auto r = prepare(name, segments, mode);
        return r ? "ok" : app_error_text(r.error());
    };
    EXPECT_EQ(error_of("clip.mp4", {}, ExportMode::Fast), "Escolha pelo menos um trecho para manter.");
    EXPECT_EQ(error_of("clip.mp4", { { 0, 500 }, { 600, 900 } }, ExportMode::Fast),
        "O modo rápido corta um único trecho. Para vários trechos use o modo exato.");
    EXPECT_EQ(error_of("broken.mp4", { { 0, 500 } }, ExportMode::Fast), "Não foi possível ler a duração do vídeo.");
    EXPECT_EQ(error_of("none.mp4", { { 0, 500 } }, ExportMode::Fast), "Gravação não encontrada.");
    EXPECT_EQ(error_of("a:b.mp4", { { 0, 500 } }, ExportMode::Fast), "Nome de gravação inválido.");
    // The replaced sources stay in place for the rest of the test, so the order matters: with no
    // encoders, exact mode is refused while fast mode passes, and only then is the data folder
    // made to fail.
    m_sources.encoders = [] { return std::vector<EncoderInfo> {}; };
    EXPECT_EQ(error_of("clip.mp4", { { 0, 500 } }, ExportMode::Exact),
        "Nenhum encoder H.264 disponível para exportar com precisão. Use o modo rápido.");
    EXPECT_EQ(error_of("clip.mp4", { { 0, 500 } }, ExportMode::Fast), "ok") << "fast mode needs no encoder";
    m_sources.data_dir = []() -> Result<std::filesystem::path> { return fail(AppError::io("sem HOME")); };
    EXPECT_EQ(error_of("clip.mp4", { { 0, 500 } }, ExportMode::Fast), "sem HOME");

    // Two ranges in fast mode are refused here too, with the encoder source left empty. Only the
    // refusal is checked, not its text.
    auto job = prepare_export(m_settings, { m_sources.locate_ffmpeg, [&] { return Result<std::filesystem::path>(m_dir / "d"); }, {} },
        "clip.mp4", { { 0, 500 }, { 700, 1200 } }, ExportMode::Fast);
    EXPECT_FALSE(job.has_value());
}

TEST_F(ExportJobs, FfmpegFailuresAndASecondExport)
{
    test::make_clip(folder() / "clip.mp4", { .seconds = 1.0, .audio = false });
    // Prepared once with the real FFmpeg and then copied for each case with another program path,
    // so the failures below come from running the export and not from preparing it.
    auto real = prepare("clip.mp4", { { 0, 900 } }, ExportMode::Fast);
    ASSERT_TRUE(real.has_value()) << app_error_text(real.error());
    auto tools = m_dir / "tools";
    std::filesystem::create_directories(tools);

    struct Case {
        std::string script;
        std::string message;
    };
    // The first script writes to its last argument, the part file: with 12 arguments `$#` is 12
    // and `eval` expands `${12}`. That leaves a file the export must delete, and the padded "boom"
    // must come out trimmed. The second fails with nothing on stderr, so the message ends after
    // the space. The third dies from a signal after one progress line and must read like any other
    // failure.
    Case const cases[] = {
        { "echo '  boom  ' >&2; echo x > \"$(eval echo \\${$#})\"; exit 1", "O FFmpeg falhou ao exportar. boom" },
        { "exit 3", "O FFmpeg falhou ao exportar. " },
        { "echo out_time_us=100000; kill -9 $$", "O FFmpeg falhou ao exportar. " },
    };
    for (auto const& c : cases) {
        test::write_script(tools / "ffmpeg", c.script);
        auto job = *real;
        job.ffmpeg = tools / "ffmpeg";
        Events events;
        ASSERT_TRUE(start_export(m_state, job, ExportMode::Fast, { { 0, 900 } }, events.sink()).has_value());
        auto [end, payload] = events.wait_end();
        EXPECT_EQ(end, "editor://error");
        EXPECT_EQ(payload, c.message) << c.script;
        EXPECT_TRUE(part_files().empty()) << c.script;
    }

    auto missing = *real;
    missing.ffmpeg = tools / "nothing";
    Events not_started;
    // Starting succeeds even though the program does not exist; the failure to launch it is
    // reported through the error event.
    ASSERT_TRUE(start_export(m_state, missing, ExportMode::Fast, { { 0, 900 } }, not_started.sink()).has_value());
    EXPECT_EQ(not_started.wait_end().second, "Não foi possível iniciar o FFmpeg: arquivo ou pasta não encontrado");

    // One at a time: a second export is refused while the first runs, and accepted once it has ended.
    test::write_script(tools / "ffmpeg", "echo out_time_us=100000; sleep 30");
    auto slow = *real;
    slow.ffmpeg = tools / "ffmpeg";
    Events first;
    ASSERT_TRUE(start_export(m_state, slow, ExportMode::Fast, { { 0, 900 } }, first.sink()).has_value());
    // The refusal is a return value and must not reach the shared sink, where an extra event would
    // be taken for the end of the first export.
    auto busy = start_export(m_state, slow, ExportMode::Fast, { { 0, 900 } }, first.sink());
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(app_error_text(busy.error()), "Já existe uma exportação em andamento.");
    cancel_export(*m_state);
    // The limit of 10 s is shorter than the script's 30 s sleep, so this passes only if the cancel
    // ends the script early.
    EXPECT_EQ(first.wait_end(std::chrono::seconds(10)).second, "Exportação cancelada.");

    // A file that took the output name meanwhile is never replaced: the export takes the next free name.
    std::ofstream(real->output) << "somebody else's";
    // `real` received its output path during preparation, while clip_editado.mp4 was still free.
    // The file above took that name afterwards, so the export has to check again when it puts the
    // result in place.
    Events placed;
    ASSERT_TRUE(start_export(m_state, *real, ExportMode::Fast, { { 0, 900 } }, placed.sink()).has_value());
    auto [end, name] = placed.wait_end();
    ASSERT_EQ(end, "editor://done") << name.dump();
    EXPECT_EQ(name, "clip_editado_2.mp4");
    std::ifstream kept(real->output);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "somebody else's");
}

// FFmpeg prints nothing while it moves a large output's index to the front, which on a slow disk takes minutes: an
// export that still writes its file is never taken for stalled, one that neither prints nor writes is.
TEST_F(ExportJobs, WritingTheOutputCountsAsProgress)
{
    test::make_clip(folder() / "clip.mp4", { .seconds = 1.0, .audio = false });
    auto job = prepare("clip.mp4", { { 0, 900 } }, ExportMode::Fast);
    ASSERT_TRUE(job.has_value());
    // Each writes its last argument (the part file) every 0.2 s for 3 s after its only progress line: longer than
    // the stall limit of 2 s, with room for a slow shell between two writes.
    std::string const start = "for part; do :; done; echo out_time_us=100000; i=0; while [ $i -lt 15 ]; do ";
    // Each case puts its own write between `start` and `loop_end`. The opening `for part; do :;
    // done` walks over the arguments and leaves the last one in `$part`.
    std::string const loop_end = " sleep 0.2; i=$((i+1)); done; ";
    struct Case {
        char const* what;
        std::string script;
        char const* end;
    };
    // The second case fills the file with 8 bytes and then overwrites one of them per round, at
    // offsets 0 to 7 and again from 0, without truncating. The size stays at 8 throughout, so a
    // stall check that looked at size alone would stop it. The third writes for 3 s like the first
    // and then hangs, which shows that earlier writes do not protect an export forever.
    Case const cases[] = {
        { "growing", start + "printf x >> \"$part\";" + loop_end + "exit 0", "editor://done" },
        { "rewritten in place", "printf 12345678 > \"$(for a; do :; done; echo \"$a\")\"; " + start
              + "printf y | dd of=\"$part\" bs=1 seek=$((i % 8)) conv=notrunc 2>/dev/null;" + loop_end + "exit 0",
            "editor://done" },
        { "writing, then stuck", start + "printf x >> \"$part\";" + loop_end + "echo stuck >&2; sleep 60",
            "editor://error" },
    };
    for (auto const& c : cases) {
        test::write_script(m_dir / "ffmpeg", c.script);
        job->ffmpeg = m_dir / "ffmpeg";
        Events events;
        ASSERT_TRUE(start_export(m_state, *job, ExportMode::Fast, { { 0, 900 } }, events.sink(),
            { std::chrono::milliseconds(2000), std::chrono::milliseconds(1000) })
                        .has_value());
        // Shorter than the 60 s sleep of the stuck script, so that case ends in time only if the
        // stall limit stops it.
        auto [end, payload] = events.wait_end(std::chrono::seconds(30));
        EXPECT_EQ(end, c.end) << c.what << ": " << payload.dump();
        // Removes the finished output so the next case starts with the same free name.
        if (end == "editor://done")
            std::filesystem::remove(folder() / payload.get<std::string>());
        else
            EXPECT_EQ(payload, "O FFmpeg falhou ao exportar. stuck") << c.what;
        EXPECT_TRUE(part_files().empty()) << c.what;
    }
}

// This script never prints progress or writes the part file, so the stall limit must also apply
// before the first sign of life. What it printed on stderr still has to show up in the message.
TEST_F(ExportJobs, StalledFfmpegIsStopped)
{
    test::make_clip(folder() / "clip.mp4", { .seconds = 1.0, .audio = false });
    auto job = prepare("clip.mp4", { { 0, 900 } }, ExportMode::Fast);
    ASSERT_TRUE(job.has_value());
    test::write_script(m_dir / "ffmpeg", "echo stuck >&2; sleep 60");
    job->ffmpeg = m_dir / "ffmpeg";
    Events events;
    ASSERT_TRUE(start_export(m_state, *job, ExportMode::Fast, { { 0, 900 } }, events.sink(),
        { std::chrono::milliseconds(500), std::chrono::milliseconds(500) })
                    .has_value());
    EXPECT_EQ(events.wait_end(std::chrono::seconds(10)).second, "O FFmpeg falhou ao exportar. stuck");
}

}
}
