// Resumable upload to a local fake YouTube against `curl -T` of the same file to the same server, in one run.
// Both sides alternate over several rounds; prints each side's median throughput, their ratio (the goal is at
// least 0.9) and the spread of each side. VLK_BENCH_UPLOAD_MIB and VLK_BENCH_ROUNDS change the file size and the
// round count.

#include "core/child_process.h"
#include "support/fake_google.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "youtube/upload.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

    // The same server takes both: our chunks by Content-Range, curl's one whole-file PUT likewise.
    std::unique_ptr<test::ResumableTarget> target;
    test::RawRules rules;
    rules.record_bodies = false;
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
    env.emit = [&](std::string_view name, json::Json const& payload) {
        if (name != youtube::PROGRESS_EVENT)
            ending = payload.dump();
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
        auto start = std::chrono::steady_clock::now();
        youtube::run_upload(std::move(job), env);
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (target->confirmed() != total) {
            std::fprintf(stderr, "upload failed: %s\n", ending.c_str());
            std::exit(1);
        }
        return static_cast<double>(total) / seconds / 1048576.0;
    };
    auto bare = [&] {
        target = std::make_unique<test::ResumableTarget>(total);
        SpawnOptions options;
        options.program = "curl";
        options.args = { "-sS", "-o", "/dev/null", "-T", file.string(), "-H",
            "Content-Range: bytes 0-" + std::to_string(total - 1) + "/" + std::to_string(total), "-H", "Expect:",
            server.base() + "/up" };
        auto start = std::chrono::steady_clock::now();
        auto run = run_and_capture(options, std::chrono::minutes(10));
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!run || run->exit_code != 0 || target->confirmed() != total) {
            std::fprintf(stderr, "curl failed\n");
            std::exit(1);
        }
        return static_cast<double>(total) / seconds / 1048576.0;
    };

    std::vector<double> ours_mib_s, curl_mib_s;
    for (int round = 0; round < rounds; ++round) {
        // Alternate which side goes first, so neither always gets the warmer cache.
        if (round % 2 == 0) {
            ours_mib_s.push_back(ours());
            curl_mib_s.push_back(bare());
        } else {
            curl_mib_s.push_back(bare());
            ours_mib_s.push_back(ours());
        }
    }
    auto [ours_min, ours_max] = std::minmax_element(ours_mib_s.begin(), ours_mib_s.end());
    auto [curl_min, curl_max] = std::minmax_element(curl_mib_s.begin(), curl_mib_s.end());
    std::printf("file: %llu MiB, rounds: %d\n", static_cast<unsigned long long>(mib), rounds);
    std::printf("velkar upload: median %.1f MiB/s (min %.1f, max %.1f)\n", median(ours_mib_s), *ours_min, *ours_max);
    std::printf("curl -T:       median %.1f MiB/s (min %.1f, max %.1f)\n", median(curl_mib_s), *curl_min, *curl_max);
    std::printf("ratio (velkar / curl): %.2f (goal >= 0.9)\n", median(ours_mib_s) / median(curl_mib_s));
    return 0;
}
