/*
 * Runs whole upload jobs against local servers and checks their events, log, requests and stored
 * bytes. FakeGoogle grants the access token and the upload session, whose address leads to a raw
 * server that feeds a ResumableTarget. A test makes a file, calls serve() with a plan saying how
 * each PUT is treated, and then run(), which carries the job through to its end. Server handlers
 * and the event callback share the plan, the PUT count and the event list under one mutex. A test
 * that runs several jobs clears the events and, where the next plan must start at its first entry,
 * the PUT count before serve().
 */
#include "logging.h"
#include "support/fake_google.h"
#include "support/memory_sink.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "youtube/upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

namespace velkar::youtube {
namespace {

    // 8 MiB, the chunk size the expected ranges are built on: the first chunk is bytes 0-8388607
    // and the second starts at 8388608.
    constexpr std::uint64_t CHUNK = 8388608;
    constexpr char const CLIENT_SECRET[] = "GOCSPX-client-secret-77";
    constexpr char const REFRESH_TOKEN[] = "1//refresh-token-55";
    // Becomes part of the upload address, so a log line or event that prints that address is
    // caught by the check in TearDown.
    constexpr char const UPLOAD_ID[] = "upload_id=AEnB2Uq-session-99";

    // What the upload target does with the n-th PUT (chunks and status requests alike).
    struct Fault {
        // None lets the target answer. Status answers with a fixed code, and the target never sees
        // the bytes. Drop closes the connection after drop_after body bytes, and Stall never
        // answers. Bare308 confirms nothing, while Full308 stores the bytes but answers 308 even
        // when the file is complete.
        enum class Kind { None, Status, Drop, Stall, Bare308, Full308 } kind { Kind::None };
        int status { 0 };
        std::size_t drop_after { 0 };
        std::string body;
    };
    // Short builders that let a plan read as a list, one entry per PUT. The fields a kind does not
    // use stay zero or empty.
    Fault status(int code, std::string body = {}) { return { Fault::Kind::Status, code, 0, std::move(body) }; }
    Fault ok() { return {}; }
    Fault drop(std::size_t after) { return { Fault::Kind::Drop, 0, after, {} }; }
    Fault just(Fault::Kind kind) { return { kind, 0, 0, {} }; }

    // Carries the index of a PUT from body_limit, which counts it, to reply, which looks up the
    // same plan entry. This relies on the server calling both on one thread for a request, with no
    // other body_limit call on that thread in between.
    thread_local std::size_t t_put_index = 0;

    class Upload : public testing::Test {
    protected:
        void SetUp() override
        {
            m_lines = std::make_shared<std::vector<std::string>>();
            m_writer = std::make_shared<log::Writer>(std::make_unique<test::MemorySink>(m_lines), log::system_now_us);
            log::install(m_writer, log::Filter::parse("trace"));
            // Nothing is scripted by default, and jobs then expect the token request to succeed
            // with ACCESS_TOKEN. Tests of refusals script their own answer later.
            m_google.script_token({});
            // Tiny waits keep the retry tests fast: five growing waits of 2, 4, 8, 16 and 32 units
            // come to 620 ms.
            m_tuning.backoff_unit = std::chrono::milliseconds(10);
            m_tuning.cancel_poll = std::chrono::milliseconds(5);
            m_tuning.limits = { std::chrono::seconds(2), std::chrono::seconds(5) };
        }

        void TearDown() override
        {
            // The server goes first. Its handlers capture this and use m_mutex and m_plan, which
            // are declared after m_server and would otherwise be destroyed before it.
            m_server.reset();
            // Lines may still be on their way to the sink, so the check below has to wait for
            // them.
            m_writer->drain();
            // Nothing secret ever reaches the log or an event.
            std::vector<std::string> seen = *m_lines;
            for (auto const& [name, payload] : events())
                seen.push_back(name + " " + payload.dump());
            // The bare start of the session id is searched for as well, because a text could leak
            // the id without the "upload_id=" in front of it.
            for (auto const& text : seen)
                for (auto const* secret : { CLIENT_SECRET, REFRESH_TOKEN, test::FakeGoogle::ACCESS_TOKEN, UPLOAD_ID,
                         "AEnB2Uq" })
                    EXPECT_EQ(text.find(secret), std::string::npos) << text;
            // The writer is stopped and then taken out of the global log, so that later tests do
            // not write into this fixture's sink.
            m_writer->stop();
            log::install(nullptr, log::Filter::parse(std::nullopt));
        }

        // A file of random bytes.
        std::filesystem::path make_file(std::uint64_t size, std::string const& name = "Aula 1.mp4")
        {
            // The generator is seeded with the size, so equal sizes give equal bytes on every run.
            // Random content makes a chunk stored at the wrong offset show up in the comparison
            // with m_content. The temporary stream is closed at the end of its statement, so the
            // file is complete when the path is returned.
            auto path = m_dir / name;
            std::string bytes(static_cast<std::size_t>(size), '\0');
            std::mt19937_64 random(size);
            for (auto& b : bytes)
                b = static_cast<char>(random());
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            m_content = std::move(bytes);
            return path;
        }

        // Starts the upload target with a plan of faults for the first PUTs (none afterwards).
        void serve(std::uint64_t total, std::vector<Fault> plan, std::size_t read_step = 1 << 16,
            std::chrono::microseconds read_pause = {})
        {
            // A fresh target with nothing confirmed, which is told the full size so that it knows
            // when the file is complete.
            m_target = std::make_unique<test::ResumableTarget>(total);
            m_plan = std::move(plan);
            test::RawRules rules;
            rules.record_bodies = false;
            // Connections must stay open between requests, because tests count them to see that
            // the job reuses one.
            rules.keep_alive = true;
            // Step and pause together set how slowly a body is read. An 8 MiB chunk in steps of 64
            // KiB takes at least 128 reads, so a pause of 5 ms stretches it to 640 ms or more.
            rules.read_step = read_step;
            rules.read_pause = read_pause;
            rules.body_limit = [this](test::RawRequest const&) -> std::optional<std::size_t> {
                std::scoped_lock lock(m_mutex);
                // This is the one place that counts PUTs. Status requests count too, so a plan
                // needs an entry for them, usually ok(). Indexes past the end of the plan get no
                // fault.
                t_put_index = m_put_count++;
                auto fault = t_put_index < m_plan.size() ? m_plan[t_put_index] : Fault {};
                // The limit makes the server stop reading in the middle of the body, and reply
                // then closes the connection. nullopt lets the whole body in.
                if (fault.kind == Fault::Kind::Drop)
                    return fault.drop_after;
                return std::nullopt;
            };
            rules.reply = [this](test::RawRequest const& request) {
                Fault fault;
                {
                    // The lock covers only the copy of the plan entry, so the event callback does
                    // not have to wait while the target stores a chunk.
                    std::scoped_lock lock(m_mutex);
                    fault = t_put_index < m_plan.size() ? m_plan[t_put_index] : Fault {};
                }
                switch (fault.kind) {
                // The target is left untouched, so a status request that follows still reports the
                // bytes confirmed before this PUT.
                case Fault::Kind::Status:
                    return test::RawReply::answer(fault.status, {}, fault.body);
                case Fault::Kind::Drop:
                    return test::RawReply::close();
                case Fault::Kind::Stall:
                    return test::RawReply::stall();
                // A 308 without a Range header says that no byte is held. The target does keep
                // what it had, so the next chunk from byte 0 is answered with the old, higher
                // mark.
                case Fault::Kind::Bare308:
                    return test::RawReply::answer(308);
                // The target's own answer is thrown away. The end of the range is inclusive: with
                // 1000 bytes confirmed it reads "bytes=0-999". At least one byte must have been
                // stored by then.
                case Fault::Kind::Full308:
                    (void)m_target->put(request.header("Content-Range").value_or(""), request.body);
                    return test::RawReply::answer(
                        308, { { "Range", "bytes=0-" + std::to_string(m_target->confirmed() - 1) } });
                case Fault::Kind::None:
                    break;
                }
                auto reply = m_target->put(request.header("Content-Range").value_or(""), request.body);
                return test::RawReply::answer(reply.status, reply.headers, reply.body);
            };
            // Bodies are needed for the target, so they are kept while replying and dropped from the record.
            m_server = std::make_unique<test::RawHttpServer>(std::move(rules));
            // Can only be set once the server exists, since its base address is needed. The
            // session answer then sends the chunks here, with the secret id in the query.
            m_google.set_upload_location(m_server->base() + "/upload/youtube/v3/videos?uploadType=resumable&" + UPLOAD_ID);
        }

        UploadEnv env()
        {
            UploadEnv env;
            // Tuning is copied here, so a test has to change m_tuning before it calls run(). The
            // flags are handed over as pointers into the fixture, which therefore has to outlive
            // the job.
            env.endpoints = m_google.endpoints();
            env.token_client.http.allow_plain_http = true;
            env.http.allow_plain_http = true;
            env.tuning = m_tuning;
            env.emit = [this](std::string_view name, json::Json const& payload) {
                std::scoped_lock lock(m_mutex);
                m_events.emplace_back(std::string(name), payload);
                // Notes whether the job still counted as busy when its final event went out. The
                // flag must be cleared first, or a listener that starts the next upload on that
                // event would find the slot taken.
                if (name != PROGRESS_EVENT)
                    m_busy_at_end = m_busy.load();
            };
            env.busy = &m_busy;
            env.cancel = &m_cancel;
            return env;
        }

        // The size is measured here and not when the job runs, so a file changed afterwards leaves
        // the job with an old size. The shortened-file test depends on that. The error_code
        // overload keeps a missing file from throwing here.
        UploadJob job(std::filesystem::path const& path, std::string title = "Aula 1")
        {
            UploadJob job;
            job.path = path.string();
            std::error_code ignored;
            job.total_bytes = std::filesystem::file_size(path, ignored);
            job.client_id = "client-1.apps";
            job.client_secret = SecretText(CLIENT_SECRET);
            job.refresh_token = SecretText(REFRESH_TOKEN);
            job.title = std::move(title);
            job.description = "descrição";
            job.privacy = "unlisted";
            return job;
        }

        // Raises the busy flag as the starter of a job, and run_upload has to lower it. The call
        // returns when the job is over, so the checks after it need no waiting.
        void run(UploadJob upload)
        {
            m_busy = true;
            run_upload(std::move(upload), env());
        }

        // Returns a copy taken under the lock, so callers can walk it without holding the mutex.
        std::vector<std::pair<std::string, json::Json>> events()
        {
            std::scoped_lock lock(m_mutex);
            return m_events;
        }

        // The one final event: "done: {json}" or "error: text".
        std::string ending()
        {
            std::string result;
            int finals = 0;
            for (auto const& [name, payload] : events()) {
                if (name == DONE_EVENT) {
                    result = "done: " + payload.dump();
                    ++finals;
                } else if (name == ERROR_EVENT) {
                    result = "error: " + payload.get<std::string>();
                    ++finals;
                }
            }
            EXPECT_EQ(finals, 1);
            EXPECT_FALSE(m_busy_at_end);
            EXPECT_FALSE(m_busy.load());
            return result;
        }

        // The sentBytes values in the order they were reported. They may go down as well as up.
        std::vector<std::uint64_t> progress()
        {
            std::vector<std::uint64_t> sent;
            for (auto const& [name, payload] : events())
                if (name == PROGRESS_EVENT)
                    sent.push_back(payload["sentBytes"].get<std::uint64_t>());
            return sent;
        }

        // One entry per recorded PUT in order of arrival, chunks and status requests alike, with
        // "-" for a missing header. The list starts afresh with each serve(), which makes a new
        // server.
        std::vector<std::string> content_ranges()
        {
            std::vector<std::string> ranges;
            for (auto const& request : m_server->requests())
                ranges.push_back(request.header("Content-Range").value_or("-"));
            return ranges;
        }

        // Counts over all lines since SetUp, not just those of the last job, so the number keeps
        // growing in tests that run several jobs.
        std::size_t warnings()
        {
            m_writer->drain();
            return static_cast<std::size_t>(std::count_if(m_lines->begin(), m_lines->end(),
                [](std::string const& line) { return line.find("WARN") != std::string::npos; }));
        }

        // The done event is compared as text, so the order of its keys matters too.
        std::string done_for(std::string const& id)
        {
            return "done: {\"videoId\":\"" + id + "\",\"url\":\"https://youtu.be/" + id
                + "\",\"studioUrl\":\"https://studio.youtube.com/video/" + id + "/edit\"}";
        }

        test::TempDir m_dir { "velkar-yt-upload" };
        test::FakeGoogle m_google;
        std::unique_ptr<test::ResumableTarget> m_target;
        std::unique_ptr<test::RawHttpServer> m_server;
        UploadTuning m_tuning;
        std::mutex m_mutex;
        std::vector<Fault> m_plan; // Guarded by m_mutex.
        std::size_t m_put_count { 0 }; // Guarded by m_mutex.
        std::vector<std::pair<std::string, json::Json>> m_events; // Guarded by m_mutex.
        // Starts as true, so that a job that sends no final event fails the check in ending().
        bool m_busy_at_end { true };
        std::atomic<bool> m_busy { false };
        std::atomic<bool> m_cancel { false };
        // Written by the cancelling thread and read only after that thread is joined, so it needs
        // no lock.
        std::chrono::steady_clock::time_point m_cancelled_at;
        // The bytes of the file made last, to compare with what the target holds.
        std::string m_content;
        std::shared_ptr<std::vector<std::string>> m_lines;
        std::shared_ptr<log::Writer> m_writer;
    };

    TEST_F(Upload, SeveralChunksArriveByteIdenticalThroughTransientFaults)
    {
        // Two full chunks and a short one of 1000 bytes.
        auto const total = 2 * CHUNK + 1000;
        auto path = make_file(total);
        serve(total,
            {
                status(500), ok(), // chunk 0 refused, status request
                ok(), // chunk 0
                status(502), ok(), // chunk 1
                // Chunk 1 cut after 1 MiB: curl itself sends a request again once when the connection it kept
                // open breaks, so it takes a second cut, on a new connection, to fail.
                drop(1 << 20), drop(1 << 20), ok(),
                status(503), ok(), status(504), ok(), //
                ok(), // chunk 1
                just(Fault::Kind::Bare308), // chunk 2: the server lost everything
                ok(), ok(), ok(), // chunks 0 (already there), 2
            });
        run(job(path));
        EXPECT_EQ(ending(), done_for("vid-123"));
        EXPECT_TRUE(m_target->data() == m_content);
        auto const n = std::to_string(total);
        auto const status_request = "bytes */" + n;
        auto const c0 = "bytes 0-8388607/" + n, c1 = "bytes 8388608-16777215/" + n,
                   c2 = "bytes 16777216-16778215/" + n;
        // Follows the plan entry by entry. After the 308 without Range the job starts again at c0.
        // The target still holds two chunks and says so, which lets the job skip c1 and go
        // straight on to c2.
        std::vector<std::string> const expected_ranges
            = { c0, status_request, c0, c1, status_request, c1, c1, status_request, c1, status_request, c1,
                  status_request, c1, c2, c0, c2 };
        // Progress goes back when the server confirms less.
        std::vector<std::uint64_t> const expected_progress
            = { 0, 0, CHUNK, CHUNK, CHUNK, CHUNK, CHUNK, 2 * CHUNK, 0, 2 * CHUNK, total };
        // Whether curl sends the cut chunk again by itself depends on when it notices the cut (while still
        // sending, or only afterwards), which a loaded machine decides. Without its resend the first cut is
        // the job's own retry, and the second cut falls on the status request that follows it.
        std::vector<std::string> const unresent_ranges
            = { c0, status_request, c0, c1, status_request, c1, status_request, c1, c2, status_request, c2,
                  status_request, c2 };
        // The status request that gets cut off reports no progress, so CHUNK appears only twice
        // here: after chunk 0 and after the 502. The plan is then used up faster, and the 503 and
        // 504 fall on chunk 2.
        std::vector<std::uint64_t> const unresent_progress
            = { 0, 0, CHUNK, CHUNK, 2 * CHUNK, 2 * CHUNK, 2 * CHUNK, total };
        if (content_ranges() == unresent_ranges) {
            EXPECT_EQ(progress(), unresent_progress);
        } else {
            EXPECT_EQ(content_ranges(), expected_ranges);
            EXPECT_EQ(progress(), expected_progress);
        }
        // One connection for every chunk and status request, and a new one only after the server cut one off.
        EXPECT_EQ(m_server->connections(), 3u);
        // The session address alone identifies the upload, so the access token must not travel
        // with the chunks. A status request is an empty PUT without a content type.
        for (auto const& request : m_server->requests()) {
            EXPECT_FALSE(request.header("Authorization").has_value());
            EXPECT_FALSE(request.header("Expect").has_value());
            if (request.header("Content-Range")->starts_with("bytes */")) {
                EXPECT_EQ(request.header("Content-Length"), "0");
                EXPECT_FALSE(request.header("Content-Type").has_value());
            } else {
                EXPECT_EQ(request.header("Content-Type"), "video/mp4");
            }
        }
        // The refresh request: once, with its fields in order.
        auto tokens = m_google.token_requests();
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].body,
            std::string("client_id=client-1.apps&client_secret=") + CLIENT_SECRET + "&refresh_token=1%2F%2Frefresh-token-55"
                + "&grant_type=refresh_token");
        // Faults the job recovers from leave no warning behind.
        EXPECT_EQ(warnings(), 0u);
    }

    TEST_F(Upload, SlowAndStallingServers)
    {
        auto const total = CHUNK + 5;
        auto path = make_file(total);
        // A reader that takes about 0.6 s per chunk is slow but inside the limit; a stalled answer is not.
        m_tuning.limits.total_timeout = std::chrono::milliseconds(1500);
        serve(total, { just(Fault::Kind::Stall), ok() }, 1 << 16, std::chrono::microseconds(5000));
        run(job(path));
        EXPECT_EQ(ending(), done_for("vid-123"));
        EXPECT_TRUE(m_target->data() == m_content);
        // The stalled chunk, a status request, the same chunk again and the last 5 bytes.
        EXPECT_EQ(content_ranges().size(), 4u);
    }

    TEST_F(Upload, SessionRequestHeadersBodyAndChunkBoundaries)
    {
        // A file of exactly one chunk must not be followed by an empty one, and one byte more
        // needs a second chunk holding just that byte.
        for (std::uint64_t total : { CHUNK, CHUNK + 1 }) {
            m_events.clear();
            m_put_count = 0;
            // The upper-case extension must still be recognised as video/x-msvideo.
            auto path = make_file(total, "Clip.AVI");
            serve(total, {});
            // The session endpoint itself on a raw server, to see the headers in the order they were sent.
            test::RawHttpServer session({ {}, [this](test::RawRequest const&) {
                                             // The header name is in lower case on purpose: the
                                             // client has to find it regardless of case. The
                                             // address points back to m_server, which receives the
                                             // chunks.
                                             return test::RawReply::answer(200,
                                                 { { "location", m_server->base() + "/up?" + UPLOAD_ID } });
                                         } });
            auto upload_env = env();
            upload_env.endpoints.upload = session.base();
            // run() would build its own env, so the busy flag is raised by hand here.
            m_busy = true;
            run_upload(job(path, "Aula \"1\"\nparte é"), upload_env);
            EXPECT_EQ(ending(), done_for("vid-123"));

            auto requests = session.requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].target, "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status");
            auto const& head = requests[0].head;
            // Looks for a complete header line, with the line breaks on both sides. A missing line
            // gives npos, the largest value there is, so with d known to be found, a < b < c < d
            // also proves that the other three are present.
            auto at = [&](std::string const& line) { return head.find("\r\n" + line + "\r\n"); };
            auto a = at(std::string("Authorization: Bearer ") + test::FakeGoogle::ACCESS_TOKEN);
            auto b = at("Content-Type: application/json; charset=UTF-8");
            auto c = at("X-Upload-Content-Length: " + std::to_string(total));
            auto d = at("X-Upload-Content-Type: video/x-msvideo");
            ASSERT_NE(d, std::string::npos) << head;
            EXPECT_TRUE(a < b && b < c && c < d) << head;
            // Quotes and line breaks in the title are escaped, while accented letters stay as
            // UTF-8. The keys come in alphabetical order.
            EXPECT_EQ(requests[0].body,
                "{\"snippet\":{\"categoryId\":\"22\",\"description\":\"descrição\",\"title\":\"Aula \\\"1\\\"\\nparte é\"},"
                "\"status\":{\"privacyStatus\":\"unlisted\",\"selfDeclaredMadeForKids\":false}}");
            auto ranges = content_ranges();
            if (total == CHUNK)
                EXPECT_EQ(ranges, std::vector<std::string> { "bytes 0-8388607/8388608" });
            else
                EXPECT_EQ(ranges, (std::vector<std::string> { "bytes 0-8388607/8388609", "bytes 8388608-8388608/8388609" }));
        }
    }

    TEST_F(Upload, RetriesFiveTimesWithGrowingWaitsThenGivesUp)
    {
        auto path = make_file(1000);
        // Five refusals (each followed by a status request), then the chunk goes through.
        serve(1000, { status(503), ok(), status(503), ok(), status(429), ok(), status(503), ok(), status(503), ok() });
        auto started = std::chrono::steady_clock::now();
        run(job(path));
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(ending(), done_for("vid-123"));
        // The waits add up to 62 units, 620 ms here. Only a lower bound is checked, since a loaded
        // machine may take longer.
        EXPECT_GE(took, m_tuning.backoff_unit * (2 + 4 + 8 + 16 + 32));
        // Five refused chunks, five status requests and the chunk that succeeds.
        EXPECT_EQ(content_ranges().size(), 11u);

        // Six in a row, with the status requests answering 308 in between (which keeps the count): the end.
        m_events.clear();
        // The count goes back to zero before serve(), or the new plan would be entered in the
        // middle.
        m_put_count = 0;
        serve(1000, { status(503), ok(), status(503), ok(), status(503), ok(), status(503), ok(), status(503), ok(),
                        status(503) });
        run(job(path));
        EXPECT_EQ(ending(),
            "error: O envio falhou depois de 5 tentativas (YouTube indisponível (503)). Verifique a internet e tente de "
            "novo.");
        EXPECT_EQ(content_ranges().size(), 11u);
        // The first job succeeded in the end and logged no warning, so the one warning belongs to
        // the job that gave up.
        EXPECT_EQ(warnings(), 1u);
    }

    TEST_F(Upload, ServerThatConfirmsEverythingButNeverFinishesCannotLoopForever)
    {
        auto path = make_file(1000);
        // Far more entries than the job may use, so the end has to come from the job's own limit
        // and not from the plan running out.
        std::vector<Fault> plan(40, just(Fault::Kind::Full308));
        serve(1000, plan);
        run(job(path));
        EXPECT_EQ(ending(),
            "error: O envio falhou depois de 5 tentativas (o YouTube não confirmou novos dados). Verifique a internet e "
            "tente de novo.");
        auto ranges = content_ranges();
        // The chunk that confirms all 1000 bytes, then six status requests that bring nothing new:
        // the first try and five retries.
        ASSERT_EQ(ranges.size(), 7u);
        // After the first chunk every byte is confirmed: only status requests follow, never an empty chunk.
        for (std::size_t i = 1; i < ranges.size(); ++i)
            EXPECT_EQ(ranges[i], "bytes */1000");
    }

    TEST_F(Upload, ServerThatConfirmsAndForgetsByTurnsGivesUpAfterBoundedBytes)
    {
        // Every second chunk is answered 308 without Range, as if the server had lost every byte; the next
        // chunk from byte 0 is confirmed again. Going back and forth is no progress.
        auto const total = 3 * CHUNK + 1000000;
        auto path = make_file(total);
        std::vector<Fault> plan;
        // Even entries let the target answer and odd ones deny everything, so chunk 0 always gets
        // through and chunk 1 is always lost.
        for (int i = 0; i < 60; ++i)
            plan.push_back(i % 2 == 0 ? ok() : just(Fault::Kind::Bare308));
        serve(total, plan);
        run(job(path));
        EXPECT_EQ(ending(),
            "error: O envio falhou depois de 5 tentativas (o YouTube não confirmou novos dados). Verifique a internet e "
            "tente de novo.");
        // The first chunk is the only progress; six chunks without any follow it, so at most seven chunks of
        // bytes are sent.
        auto const n = std::to_string(total);
        std::vector<std::string> expected_ranges;
        for (int i = 0; i < 7; ++i)
            expected_ranges.push_back(i % 2 == 0 ? "bytes 0-8388607/" + n : "bytes 8388608-16777215/" + n);
        EXPECT_EQ(content_ranges(), expected_ranges);
        // The starting 0 and then one value per answer, seven in all. Reaching CHUNK again does
        // not count as new data, because the job had been there before.
        std::vector<std::uint64_t> const expected_progress = { 0, CHUNK, 0, CHUNK, 0, CHUNK, 0, CHUNK };
        EXPECT_EQ(progress(), expected_progress);
        EXPECT_EQ(m_server->connections(), 1u);
    }

    TEST_F(Upload, RefusalsEndTheJobWithTheirMessage)
    {
        // script prepares the Google side, meaning the token or the session answer, and plan
        // covers the PUTs. A case uses one of them and leaves the other empty.
        struct Case {
            std::function<void()> script;
            std::vector<Fault> plan;
            char const* expected;
        };
        auto json_answer = [](int code, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
            test::FakeAnswer answer;
            answer.status = code;
            answer.body = std::move(body);
            answer.headers = std::move(headers);
            return answer;
        };
        std::vector<Case> cases = {
            { [&] { m_google.script_token({ json_answer(400, R"({"error":"invalid_grant"})") }); }, {},
                "A autorização expirou ou foi revogada. Conecte a conta de novo." },
            { [&] { m_google.script_session({ json_answer(201) }); }, {}, "O YouTube recusou o envio (código 201)." },
            { [&] { m_google.script_session({ json_answer(503) }); }, {}, "O YouTube recusou o envio (código 503)." },
            { [&] { m_google.script_session({ json_answer(200) }); }, {}, "O YouTube não devolveu o endereço de envio." },
            { [&] {
                 m_google.script_session({ json_answer(403,
                     R"({"error":{"errors":[{"reason":"quotaExceeded"}],"message":"The request cannot be completed"}})") });
             },
                {}, "A cota diária da API do YouTube acabou. Tente amanhã." },
            { [] {}, { status(401) }, "A sessão do YouTube expirou. Conecte a conta de novo." },
            { [] {}, { status(404) }, "A sessão de envio expirou. Comece o envio de novo." },
            { [] {}, { status(403, R"({"error":{"errors":[{"reason":"quotaExceeded"}]}})") },
                "A cota diária da API do YouTube acabou. Tente amanhã." },
            { [] {}, { status(200, R"({"id":null})") },
                "O envio terminou, mas o YouTube não devolveu o identificador do vídeo." },
        };
        auto path = make_file(100);
        std::size_t expected_warnings = 0;
        for (auto const& c : cases) {
            m_events.clear();
            m_put_count = 0;
            serve(100, c.plan);
            c.script();
            run(job(path));
            EXPECT_EQ(ending(), std::string("error: ") + c.expected);
            // The lines are never cleared, so the total rises by exactly one with each failed job.
            EXPECT_EQ(warnings(), ++expected_warnings);
        }
        // The session request is never retried.
        EXPECT_EQ(m_google.session_requests().size(), cases.size() - 1);
        m_writer->drain();
        // The warning is the last line a failed job writes. The drain makes sure that it has
        // arrived.
        EXPECT_NE(m_lines->back().find("WARN velkar_lib::youtube::commands: envio ao YouTube: "), std::string::npos)
            << m_lines->back();
    }

    TEST_F(Upload, EmptyFileAndMissingFile)
    {
        auto path = make_file(0);
        serve(0, {});
        run(job(path));
        EXPECT_EQ(ending(), "error: O arquivo de vídeo está vazio.");
        // The session is opened and a progress of 0 reported before the job ends with the
        // empty-file message.
        EXPECT_EQ(progress(), std::vector<std::uint64_t> { 0 });
        EXPECT_EQ(m_google.session_requests().size(), 1u);

        m_events.clear();
        auto gone = job(path);
        // The path is swapped after job() has measured the empty file, so the job carries a size
        // of 0. The failure to open has to be reported all the same, not the emptiness.
        gone.path = (m_dir / "sumiu.mp4").string();
        run(std::move(gone));
        EXPECT_TRUE(ending().starts_with("error: Não foi possível abrir o vídeo: "));

        // A file that got shorter after its size was taken: the chunk is cut off where it ends.
        m_events.clear();
        m_put_count = 0;
        auto shorter = make_file(CHUNK + 100);
        serve(CHUNK + 100, {});
        auto longer = job(shorter);
        // Shortened after the job took its size: it still expects CHUNK + 100 bytes but finds only
        // 4096. The chunk stays incomplete, so the target must not confirm any of it.
        std::filesystem::resize_file(shorter, 4096);
        run(std::move(longer));
        EXPECT_EQ(ending(), "error: Não foi possível ler o vídeo: o arquivo terminou antes do esperado");
        EXPECT_EQ(m_target->confirmed(), 0u);
    }

    TEST_F(Upload, CancelDuringBackOffAndDuringAChunk)
    {
        auto path = make_file(CHUNK + 10);
        // The first wait is two units, so a full second, which leaves plenty of time for a cancel
        // to fall inside it.
        m_tuning.backoff_unit = std::chrono::milliseconds(500);
        m_tuning.cancel_poll = std::chrono::milliseconds(50);
        serve(CHUNK + 10, { status(503) });
        std::thread canceller([this] {
            // Waits for the refused chunk to be recorded and then another 100 ms, by which time
            // the job should be in its back-off.
            while (m_server->requests().empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            m_cancelled_at = std::chrono::steady_clock::now();
            m_cancel = true;
        });
        run(job(path));
        auto ended = std::chrono::steady_clock::now();
        canceller.join();
        EXPECT_EQ(ending(), "error: Envio cancelado.");
        // With a poll every 50 ms the job should end well within 200 ms. Sitting out the rest of
        // the wait would take about 900 ms.
        EXPECT_LT(ended - m_cancelled_at, std::chrono::milliseconds(200));
        // No status request follows the cancel, and ending this way is not logged as a warning.
        EXPECT_EQ(content_ranges().size(), 1u);
        EXPECT_EQ(warnings(), 0u);

        // A cancel while a chunk is on its way takes effect once that chunk is answered.
        m_events.clear();
        m_put_count = 0;
        // The flag belongs to the fixture and stays raised after the first job, so it has to be
        // lowered or the second would be cancelled from the start.
        m_cancel = false;
        // 128 reads with pauses of 3 ms hold the first chunk for at least 384 ms, so a cancel
        // after 150 ms should arrive while it is being read.
        serve(CHUNK + 10, {}, 1 << 16, std::chrono::microseconds(3000));
        std::thread mid_chunk([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            m_cancel = true;
        });
        run(job(path));
        mid_chunk.join();
        EXPECT_EQ(ending(), "error: Envio cancelado.");
        // The first chunk is stored in full, and the remaining 10 bytes are never sent.
        EXPECT_EQ(m_target->confirmed(), CHUNK);
        EXPECT_EQ(content_ranges().size(), 1u);
    }

}
}
