// The recording supervisor of the real program, as its pages and the user see it: "recording://state" on
// every tick while recording and only on a change otherwise, "audio://levels" only while sound is recorded, a
// duration limit that ends a recording by itself, and a nearly full disk (a small tmpfs) that warns or stops
// as the settings say.

#include "desktop/desktop_program.h"
#include "support/page_driver.h"
#include "support/pulse.h"
#include "support/session_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <sched.h>
#include <sys/mount.h>

namespace velkar {
namespace {

    using namespace test;
    using Json = nlohmann::ordered_json;

    /// The program with its page driver, in a private home, with the environment the desktop tests use.
    void prepare(DrivenProgram& program, std::string const& bus = "unix:path=/nonexistent")
    {
        program.set_env("DBUS_SESSION_BUS_ADDRESS", bus);
    }

    /// Page helpers: `start(request)` asks again while the encoders are still being detected; `status()`.
    constexpr char const* RECORDING_HELPERS = R"JS(
const invoke = (cmd, args) => window.__velkar.invoke(cmd, args ?? {});
const start = async (request) => {
  const end = Date.now() + 60000;
  for (;;) {
    try { return await invoke('start_recording', { request }); }
    catch (e) {
      if (!String(e).startsWith('Ainda estou detectando') || Date.now() > end) throw new Error(String(e));
      await sleep(500);
    }
  }
};
const status = () => invoke('recording_state');
const small = { source: { kind: 'region', monitor: 0, x: 0, y: 0, width: 640, height: 360 }, fps: 24, codec: 'h264',
  quality: 'low', cursor: false };
)JS";

    Json page(DrivenProgram& program, std::string const& script, std::chrono::seconds timeout = 120s)
    {
        auto result = program.run(std::string(RECORDING_HELPERS) + script, timeout);
        EXPECT_TRUE(result.ok) << result.error << "\n--- log ---\n" << program.log_text();
        return result.ok ? result.value : Json();
    }

    TEST(SupervisorE2e, StateComesEveryTickWhileRecordingAndLevelsOnlyWhileSoundIsRecorded)
    {
        auto& pulse = PulseServer::shared();
        Home home;
        settings::SettingsPatch patch;
        patch.system_device_id = PulseServer::SYSTEM_SINK;
        patch.record_mic = false;
        ASSERT_NO_FATAL_FAILURE(home.save(patch));
        DrivenProgram program(home.path());
        prepare(program);
        program.set_env("PULSE_SERVER", pulse.address());
        ASSERT_TRUE(program.start()) << program.failure();
        auto tone = pulse.play_tone(PulseServer::SYSTEM_SINK, 440, 0.5f);

        // Each phase's events, from a page that listens from before the recording to after it.
        auto seen = page(program, R"JS(
const events = [];
const t0 = performance.now();
const now = () => performance.now() - t0;
for (const name of ['recording://state', 'audio://levels'])
  await window.__velkar.listen(name, (p) => events.push({ name, t: now(), p }));
const phase = (from, to) => {
  const of = (name) => events.filter((e) => e.name === name && e.t >= from && e.t < to).map((e) => e.p);
  const levels = of('audio://levels');
  return { states: of('recording://state').map((p) => [p.state, p.elapsedMs]), levels: levels.length,
    loudest: Math.max(0, ...levels.map((l) => l.system.peak ?? 0)),
    shape: levels.length ? [Object.keys(levels[0]), Object.keys(levels[0].mic), Object.keys(levels[0].system)] : null };
};
const waitState = (state) => until(state, () => events.some((e) => e.name === 'recording://state' && e.p.state === state
  && e.t >= mark), 60000);
let mark = 0;

const idle = [now()];
await sleep(2000);
idle.push(now());

await start(small);
mark = now();
await waitState('recording');
const recording = [now()];
await sleep(3000);
recording.push(now());

mark = now();
await invoke('pause_recording');
await waitState('paused');
await sleep(300);
const paused = [now()];
await sleep(2000);
paused.push(now());

await invoke('resume_recording');
await sleep(1000);
await invoke('stop_recording');
mark = now();
await until('o estado parado', () => events.some((e) => e.name === 'recording://state' && e.t >= mark
  && e.p.state === 'idle' && e.p.lastOutput), 60000);
await sleep(500);
const after = [now()];
await sleep(2000);
after.push(now());
return { idle: phase(...idle), recording: phase(...recording), paused: phase(...paused), after: phase(...after) };
)JS");
        ASSERT_TRUE(seen.is_object()) << seen.dump();

        // Idle and unchanged: nothing at all.
        EXPECT_EQ(seen["idle"]["states"].size(), 0u) << seen["idle"].dump();
        EXPECT_EQ(seen["idle"]["levels"], 0) << seen["idle"].dump();

        // Recording: a state on every tick (four a second; a loaded machine may lose some), each one later in
        // the recording than the one before, and the meters about twenty times a second.
        auto const& states = seen["recording"]["states"];
        EXPECT_GE(states.size(), 6u) << seen["recording"].dump();
        for (std::size_t i = 0; i < states.size(); ++i) {
            EXPECT_EQ(states[i][0], "recording") << states.dump();
            if (i > 0) {
                EXPECT_GE(states[i][1].get<double>(), states[i - 1][1].get<double>()) << states.dump();
            }
        }
        if (!states.empty()) {
            EXPECT_GT(states.back()[1].get<double>(), states.front()[1].get<double>()) << states.dump();
        }
        EXPECT_GE(seen["recording"]["levels"].get<int>(), 20) << seen["recording"].dump();
        EXPECT_EQ(seen["recording"]["shape"], Json::parse(R"([["mic","system"],["peak","rms"],["peak","rms"]])"));
        EXPECT_GT(seen["recording"]["loudest"].get<double>(), 0.1) << "the tone played into the speakers";

        // Paused: the time stands, so the state is not sent again; no sound is recorded, so no meters.
        EXPECT_EQ(seen["paused"]["states"].size(), 0u) << seen["paused"].dump();
        EXPECT_EQ(seen["paused"]["levels"], 0) << seen["paused"].dump();

        // Saved and idle again: silence.
        EXPECT_EQ(seen["after"]["states"].size(), 0u) << seen["after"].dump();
        EXPECT_EQ(seen["after"]["levels"], 0) << seen["after"].dump();
        EXPECT_EQ(program.stop(), 0);
    }

    std::size_t count_of(std::vector<SeenNotification> const& seen, std::string const& summary)
    {
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [&](SeenNotification const& n) { return n.summary == summary; }));
    }

    double duration_of(std::filesystem::path const& file)
    {
        SpawnOptions probe;
        probe.program = "ffprobe";
        probe.args = { "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string() };
        probe.stdout_mode = Stdio::Pipe;
        auto run = run_and_capture(probe, 30s);
        if (!run || run->exit_code != 0)
            return 0;
        try {
            return std::stod(run->stdout_text);
        } catch (...) {
            return 0;
        }
    }

    TEST(RecordingLimitsE2e, AOneMinuteLimitEndsTheRecordingByItselfAndSaysSo)
    {
        SessionBus bus;
        ASSERT_FALSE(bus.address().empty()) << bus.failure();
        // A server that shows bodies as plain text gets the file name as it is.
        FakeNotifications notifications(bus, { "body" });
        Home home;
        home.bus = bus.address();
        settings::SettingsPatch patch;
        patch.max_duration_minutes = 1;
        patch.file_name_pattern = "Limite & teste {time}";
        patch.default_fps = 24;
        ASSERT_NO_FATAL_FAILURE(home.save(patch));
        Process program(home, {});
        ASSERT_TRUE(wait_until([&] { return home.logged("Velkar 0.1.0 iniciado"); }, 60s)) << home.log_text();

        // F9 starts; until the encoders are known a press is refused, so it is repeated until one takes.
        ASSERT_TRUE(wait_until(
            [&] {
                if (!home.entries(".vlk-sessao-").empty())
                    return true;
                press("F9");
                return wait_until([&] { return !home.entries(".vlk-sessao-").empty(); }, 3s);
            },
            60s))
            << home.log_text();

        // Nobody stops it: the limit does, within a check (every 5 s) of the minute.
        ASSERT_TRUE(wait_until([&] { return home.entries("Limite", ".mp4").size() == 1; }, 120s)) << home.log_text();
        EXPECT_TRUE(home.logged("Gravação encerrada: limite de duração de 1 min atingido.")) << home.log_text();
        auto file = home.entries("Limite", ".mp4").front();
        auto seconds = duration_of(file);
        EXPECT_GE(seconds, 59.0) << file;
        EXPECT_LT(seconds, 68.0) << file;
        EXPECT_TRUE(wait_until([&] { return home.entries(".vlk-sessao-").empty(); }, 10s));
        EXPECT_TRUE(program.running());

        EXPECT_TRUE(wait_until([&] { return count_of(notifications.seen(), "Gravação salva") == 1; }, 10s));
        EXPECT_EQ(count_of(notifications.seen(), "Gravação iniciada"), 1u);
        for (auto const& note : notifications.seen())
            if (note.summary == "Gravação salva") {
                EXPECT_EQ(note.body, file.filename().string());
            }
    }

    /// A 64 MiB tmpfs, mounted in a mount namespace of this test process's own, so the program started from
    /// here sees it and nothing outside does (it goes away with the process).
    class SmallDisk {
    public:
        static constexpr std::uint64_t SIZE_MB = 64;

        SmallDisk()
        {
            std::filesystem::create_directories(m_path);
            if (::unshare(CLONE_NEWNS) != 0) {
                m_failure = std::string("unshare: ") + std::strerror(errno);
                return;
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                m_failure = std::string("mount --make-rprivate: ") + std::strerror(errno);
                return;
            }
            auto size = "size=" + std::to_string(SIZE_MB) + "m,mode=0755";
            if (::mount("velkar-test", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0) {
                m_failure = std::string("mount tmpfs: ") + std::strerror(errno);
                return;
            }
            m_mounted = true;
            // The children are forked by a thread started after this; make sure they see the same folder.
            SpawnOptions stat;
            stat.program = "stat";
            stat.args = { "-f", "-c", "%T", m_path.string() };
            stat.stdout_mode = Stdio::Pipe;
            auto run = run_and_capture(stat, 10s);
            if (!run || run->stdout_text.find("tmpfs") == std::string::npos)
                m_failure = "the program would not see the tmpfs";
        }
        ~SmallDisk()
        {
            if (m_mounted)
                ::umount2(m_path.c_str(), MNT_DETACH);
        }
        std::filesystem::path const& path() const { return m_path; }
        std::string const& failure() const { return m_failure; }

    private:
        TempDir m_dir { "velkar-disk" };
        std::filesystem::path m_path { m_dir.path() / "gravações" };
        bool m_mounted { false };
        std::string m_failure;
    };

    struct DiskCase {
        char const* name;
        settings::DiskLowAction action;
        std::uint32_t warn_mb;
        std::uint32_t stop_mb;
        /// The warning the status carries (a regular expression); with `stops`, the recording ends by itself.
        char const* warning;
        bool stops;
    };

    void PrintTo(DiskCase const& row, std::ostream* out) { *out << row.name; }

    class DiskLimits : public testing::TestWithParam<DiskCase> { };

    TEST_P(DiskLimits, ANearlyFullDiskWarnsOrStopsAsSet)
    {
        auto const& row = GetParam();
        // First, before any thread that forks children exists.
        SmallDisk disk;
        if (!disk.failure().empty())
            GTEST_SKIP() << "no private tmpfs here (" << disk.failure()
                         << "); the thresholds are covered with a fake probe in the unit suite";
        Home home;
        settings::SettingsPatch patch;
        patch.output_dir = disk.path().string();
        patch.disk_low_action = row.action;
        patch.disk_warn_mb = row.warn_mb;
        patch.disk_stop_mb = row.stop_mb;
        patch.record_system_audio = false;
        patch.record_mic = false;
        ASSERT_NO_FATAL_FAILURE(home.save(patch));
        DrivenProgram program(home.path());
        prepare(program);
        ASSERT_TRUE(program.start()) << program.failure();

        // Recording until the limit check has run (every 5 s) and either ended it or left a warning; 20 s at most.
        auto seen = page(program, R"JS(
await start(small);
let s = await status();
const end = Date.now() + 20000;
while (Date.now() < end && (s.state === 'recording' ? s.diskFreeMb === null : s.state !== 'idle')) {
  await sleep(250);
  s = await status();
}
await sleep(6000);
return await status();
)JS");
        ASSERT_TRUE(seen.is_object()) << seen.dump();
        std::vector<std::string> warnings;
        for (auto const& warning : seen["warnings"])
            warnings.push_back(warning.get<std::string>());
        std::regex const expected(row.warning);
        std::vector<std::string> matching;
        for (auto const& warning : warnings) {
            if (std::regex_match(warning, expected))
                matching.push_back(warning);
            else
                ADD_FAILURE() << "another warning: " << warning; // no other reason, and a stop adds nothing else
        }
        ASSERT_EQ(matching.size(), 1u) << seen.dump();
        ASSERT_TRUE(seen["diskFreeMb"].is_number()) << seen.dump();
        EXPECT_LE(seen["diskFreeMb"].get<std::uint64_t>(), SmallDisk::SIZE_MB);

        if (row.stops) {
            EXPECT_EQ(seen["state"], "idle") << seen.dump();
            ASSERT_TRUE(seen["lastOutput"].is_string()) << seen.dump();
            EXPECT_TRUE(std::filesystem::exists(seen["lastOutput"].get<std::string>())) << seen.dump();
            EXPECT_NE(program.log_text().find(matching.front()), std::string::npos) << program.log_text();
        } else {
            EXPECT_EQ(seen["state"], "recording") << seen.dump();
            page(program, "await invoke('stop_recording'); return null;");
        }
        EXPECT_EQ(program.stop(), 0);
    }

    INSTANTIATE_TEST_SUITE_P(Thresholds, DiskLimits,
        testing::Values(DiskCase { "BelowTheStopThresholdStops", settings::DiskLowAction::Stop, 5120, 512,
                            "Gravação encerrada: espaço em disco abaixo de 512 MB\\.", true },
            DiskCase { "BelowTheStopThresholdWithWarnOnlyWarns", settings::DiskLowAction::Warn, 5120, 512,
                "Espaço em disco crítico: só restam [0-9]+ MB\\.", false },
            DiskCase { "BelowTheWarnThresholdWarns", settings::DiskLowAction::Stop, 5120, 8,
                "Há pouco espaço em disco: restam [0-9]+ MB\\.", false }),
        [](testing::TestParamInfo<DiskCase> const& info) { return std::string(info.param.name); });

}
}
