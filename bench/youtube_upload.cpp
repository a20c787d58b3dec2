// Resumable upload to a local fake YouTube against `curl -T` of the same file to the same server, in one run.
// The upload has two phases: setting up (access token and session request) and sending the data (every chunk
// up to the done answer). The data phase is what is compared with curl's own transfer time for one PUT of the
// whole file (its %{time_total}: connecting, sending, the answer; not its process start). Both sides alternate
// over several rounds; prints each side's median with its spread, the ratio of the medians with the spread of
// the per-round ratios, and the goal beside it. VLK_BENCH_UPLOAD_MIB and VLK_BENCH_ROUNDS change the file size
// and the round count.

#include "core/child_process.h"
#include "support/fake_google.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "youtube/upload.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace velkar;

namespace {

int env_int(char const* name, int fallback)
{
    char const* text = std::getenv(name);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print_side(char const* name, std::vector<double> const& values, char const* unit)
{
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("%-34s median %7.1f %s (min %.1f, max %.1f)\n", name, median(values), unit, *low, *high);
}

}

int main()
{
    std::uint64_t const mib = static_cast<std::uint64_t>(env_int("VLK_BENCH_UPLOAD_MIB", 256));
    int const rounds = env_int("VLK_BENCH_ROUNDS", 7);
    std::uint64_t const total = mib << 20;

    test::TempDir dir("velkar-bench-upload");
    auto file = dir / "clip.mp4";
    {
        std::string block(1 << 20, '\0');
        std::mt19937_64 random(1);
        std::ofstream out(file, std::ios::binary);
        for (std::uint64_t i = 0; i < mib; ++i) {
            for (auto& b : block)
                b = static_cast<char>(random());
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }

    // The same server takes both: our chunks by Content-Range over one kept connection, curl's one whole-file
    // PUT likewise.
    std::unique_ptr<test::ResumableTarget> target;
    test::RawRules rules;
    rules.record_bodies = false;
    rules.keep_alive = true;
    rules.reply = [&](test::RawRequest const& request) {
        auto reply = target->put(request.header("Content-Range").value_or(""), request.body);
        return test::RawReply::answer(reply.status, reply.headers, reply.body);
    };
    test::RawHttpServer server(rules);
    test::FakeGoogle google;
    google.set_upload_location(server.base() + "/up");

    youtube::UploadEnv env;
    env.endpoints = google.endpoints();
    env.token_client.http.allow_plain_http = true;
    env.http.allow_plain_http = true;
    std::atomic<bool> busy { false };
    std::atomic<bool> cancel { false };
    env.busy = &busy;
    env.cancel = &cancel;
    std::string ending;
    std::optional<std::chrono::steady_clock::time_point> data_start;
    env.emit = [&](std::string_view name, json::Json const& payload) {
        // The first progress event comes once the session is open and the file too.
        if (name == youtube::PROGRESS_EVENT && !data_start)
            data_start = std::chrono::steady_clock::now();
        if (name != youtube::PROGRESS_EVENT)
            ending = payload.dump();
    };
    auto mib_per_s = [&](double seconds) { return static_cast<double>(total) / seconds / 1048576.0; };

    struct Ours {
        double setup_ms;
        double data_mib_s;
    };
    auto ours = [&] {
        target = std::make_unique<test::ResumableTarget>(total);
        youtube::UploadJob job;
        job.path = file.string();
        job.total_bytes = total;
        job.client_id = "id";
        job.client_secret = youtube::SecretText("s");
        job.refresh_token = youtube::SecretText("r");
        job.title = "bench";
        job.privacy = "private";
        busy = true;
        data_start.reset();
        auto start = std::chrono::steady_clock::now();
        youtube::run_upload(std::move(job), env);
        auto end = std::chrono::steady_clock::now();
        if (target->confirmed() != total || !data_start) {
            std::fprintf(stderr, "upload failed: %s\n", ending.c_str());
            std::exit(1);
        }
        return Ours { std::chrono::duration<double, std::milli>(*data_start - start).count(),
            mib_per_s(std::chrono::duration<double>(end - *data_start).count()) };
    };
    struct Bare {
        double transfer_mib_s;
        double wall_mib_s;
    };
    auto bare = [&] {
        target = std::make_unique<test::ResumableTarget>(total);
        SpawnOptions options;
        options.program = "curl";
        options.args = { "-sS", "-o", "/dev/null", "-w", "%{time_total}", "-T", file.string(), "-H",
            "Content-Range: bytes 0-" + std::to_string(total - 1) + "/" + std::to_string(total), "-H", "Expect:",
            server.base() + "/up" };
        auto start = std::chrono::steady_clock::now();
        auto run = run_and_capture(options, std::chrono::minutes(10));
        auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double transfer = 0;
        if (run)
            std::from_chars(run->stdout_text.data(), run->stdout_text.data() + run->stdout_text.size(), transfer);
        if (!run || run->exit_code != 0 || target->confirmed() != total || transfer <= 0) {
            std::fprintf(stderr, "curl failed\n");
            std::exit(1);
        }
        return Bare { mib_per_s(transfer), mib_per_s(wall) };
    };

    std::vector<double> setup_ms, data_mib_s, curl_mib_s, curl_wall_mib_s, ratios;
    auto record = [&](Ours o, Bare b) {
        setup_ms.push_back(o.setup_ms);
        data_mib_s.push_back(o.data_mib_s);
        curl_mib_s.push_back(b.transfer_mib_s);
        curl_wall_mib_s.push_back(b.wall_mib_s);
        ratios.push_back(o.data_mib_s / b.transfer_mib_s);
    };
    for (int round = 0; round < rounds; ++round) {
        // Alternate which side goes first, so neither always gets the warmer cache.
        if (round % 2 == 0) {
            auto o = ours();
            record(o, bare());
        } else {
            auto b = bare();
            record(ours(), b);
        }
    }
    auto [ratio_min, ratio_max] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("file: %llu MiB, rounds: %d, chunks of 8 MiB\n", static_cast<unsigned long long>(mib), rounds);
    print_side("velkar setup (token, session):", setup_ms, "ms");
    print_side("velkar data phase (every chunk):", data_mib_s, "MiB/s");
    print_side("curl -T transfer (time_total):", curl_mib_s, "MiB/s");
    print_side("curl -T with its process start:", curl_wall_mib_s, "MiB/s");
    std::printf("ratio data phase / curl -T transfer: %.2f (rounds %.2f to %.2f), goal >= 0.90\n",
        median(data_mib_s) / median(curl_mib_s), *ratio_min, *ratio_max);
    return 0;
}
