/*
 * Drives the YouTube commands through the real command table, with a temporary database and
 * recordings folder and with local servers in place of Google. The fixture wires these into one
 * AppState, and call() returns each reply as text. Account commands finish within the call, but an
 * accepted upload goes on in the background and ends with an event, so those tests call
 * wait_for_end() before they look at results. The tests also fix the order of the checks an upload
 * passes before it starts.
 */
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "commands/youtube_commands.h"
#include "settings/database.h"
#include "settings/store.h"
#include "support/fake_google.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

namespace velkar::youtube_commands {
namespace {

    using commands::AppState;
    using commands::CommandEnv;
    using commands::Dispatcher;

    // The fixture is built anew for each test, so saved clients, tokens and events do not carry
    // over.
    class YoutubeCommands : public testing::Test {
    protected:
        void SetUp() override
        {
            auto db = settings::open_shared_database(m_dir / "velkar.db").value();
            m_state = std::make_shared<AppState>();
            m_state->db = db;
            m_state->store = std::make_shared<settings::SettingsStore>(
                settings::SettingsStore { (m_dir / "Videos").string(), db });
            std::filesystem::create_directories(m_dir / "Videos");
            auto service = std::make_shared<youtube::YoutubeService>();
            service->endpoints = m_google.endpoints();
            service->http.allow_plain_http = true;
            service->sealer = youtube::key_file_sealer(m_dir / "data");
            // Keeps the pauses between retries in the millisecond range, so that a retry does not
            // slow the test down.
            service->upload.backoff_unit = std::chrono::milliseconds(1);
            // Records the address and reports success, so no browser opens.
            service->open_url = [this](std::string const& url) -> Result<void> {
                m_opened.push_back(url);
                return {};
            };
            // The job reports from outside the test's thread, hence the lock around m_events. An
            // event other than progress counts as the end and fulfils the promise. A promise can
            // be fulfilled once, so wait_for_end() must run between two uploads in one test.
            service->events = [this](std::string_view name, json::Json const& payload) {
                std::scoped_lock lock(m_mutex);
                m_events.push_back(std::string(name) + " " + payload.dump());
                if (name != youtube::PROGRESS_EVENT)
                    m_finished.set_value();
            };
            m_state->youtube = service;
            // The session request goes to m_google, which then points the job to m_target_server
            // for the file's bytes.
            m_google.set_upload_location(m_target_server.base() + "/up");
        }

        // Runs a command of the real table on this thread; the reply as compact JSON or "error: " and the text.
        std::string call(std::string const& command, commands::ordered_json payload = commands::ordered_json::object())
        {
            auto env = std::make_shared<CommandEnv>();
            env->state = [state = m_state] { return state.get(); };
            // This runner executes the job at once, so the reply is in answer before dispatch
            // returns and capturing it by reference works. "(no answer)" remains if the command
            // never replies.
            Dispatcher dispatcher(commands::command_table(), env, [](std::function<void()> job) { job(); });
            std::string answer = "(no answer)";
            dispatcher.dispatch({ command, std::move(payload), nullptr,
                [&](Result<commands::ordered_json> r) { answer = r ? r->dump() : "error: " + app_error_text(r.error()); } });
            return answer;
        }

        commands::ordered_json upload_args(std::string title = "Aula", std::string description = "",
            std::string privacy = "private", std::string name = "aula.mp4")
        {
            return { { "name", name }, { "title", title }, { "description", description }, { "privacy", privacy } };
        }

        // Stores the refresh token directly, which skips the browser sign-in. The token is saved
        // under "id-1", the client saved just before.
        void connect()
        {
            ASSERT_EQ(call("youtube_save_client", { { "clientId", "id-1" }, { "clientSecret", "GOCSPX-x" } }), "null");
            ASSERT_TRUE(youtube::store_refresh_token(m_state->db, m_state->youtube->sealer, "id-1",
                youtube::SecretText("1//rt"))
                            .has_value());
        }

        void wait_for_end()
        {
            ASSERT_EQ(m_finished.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
            // A fresh promise lets the next upload signal its end, and get_future may be called
            // only once on each promise.
            m_finished = {};
        }

        test::TempDir m_dir { "velkar-yt-commands" };
        test::FakeGoogle m_google;
        test::ResumableTarget m_target { 3 };
        // Hands each request to m_target and sends its verdict back. Declared after m_target,
        // which the handler uses, so it is destroyed first.
        test::RawHttpServer m_target_server { { {}, [this](test::RawRequest const& request) {
                                                   auto reply = m_target.put(
                                                       request.header("Content-Range").value_or(""), request.body);
                                                   return test::RawReply::answer(reply.status, reply.headers, reply.body);
                                               } } };
        std::shared_ptr<AppState> m_state;
        std::vector<std::string> m_opened;
        std::mutex m_mutex;
        std::vector<std::string> m_events;
        std::promise<void> m_finished;
    };

    TEST_F(YoutubeCommands, AccountCommands)
    {
        EXPECT_EQ(call("youtube_status"), R"({"configured":false,"connected":false,"clientId":""})");
        // Disconnecting with nothing stored succeeds and changes nothing.
        EXPECT_EQ(call("youtube_disconnect"), "null");
        EXPECT_EQ(call("youtube_status"), R"({"configured":false,"connected":false,"clientId":""})");

        struct Case {
            char const* id;
            char const* secret;
            char const* expected;
        };
        // Both values are trimmed first, Unicode spaces included. The second row therefore has an
        // empty id, and that message wins over the one for the space inside "a b". Spaces left
        // inside either value are refused. The last row is saved as "id-1" and "GOCSPX-x", which
        // the checks below read back.
        Case const cases[] = {
            { "", "s", "error: Informe o Client ID e o Client Secret." },
            { " \u3000 ", "a b", "error: Informe o Client ID e o Client Secret." },
            { "a\u00a0b", "s", "error: Client ID e Client Secret não podem ter espaços." },
            { "ab", "s\u3000t", "error: Client ID e Client Secret não podem ter espaços." },
            { "\t id-1 \u2003", " GOCSPX-x\n", "null" },
        };
        for (auto const& c : cases)
            EXPECT_EQ(call("youtube_save_client", { { "clientId", c.id }, { "clientSecret", c.secret } }), c.expected)
                << c.id;
        // The missing clientSecret is caught while the arguments are parsed. Only the first 20
        // characters are compared, up to and including the space after "args".
        EXPECT_EQ(call("youtube_save_client", { { "clientId", "x" } }).substr(0, 20), "error: invalid args ");
        EXPECT_EQ(call("youtube_status"), R"({"configured":true,"connected":false,"clientId":"id-1"})");
        auto credentials = youtube::load_client_credentials(m_state->db, m_state->youtube->sealer).value();
        EXPECT_EQ(credentials->client_secret.reveal(), "GOCSPX-x");

        ASSERT_TRUE(
            youtube::store_refresh_token(m_state->db, m_state->youtube->sealer, "id-1", youtube::SecretText("1//rt"))
                .has_value());
        EXPECT_EQ(call("youtube_status"), R"({"configured":true,"connected":true,"clientId":"id-1"})");
        // The same client again keeps the sign-in; another one drops it.
        EXPECT_EQ(call("youtube_save_client", { { "clientId", "id-1" }, { "clientSecret", "new" } }), "null");
        EXPECT_EQ(call("youtube_status"), R"({"configured":true,"connected":true,"clientId":"id-1"})");
        // Disconnecting drops the sign-in but keeps the client, so configured stays true.
        EXPECT_EQ(call("youtube_disconnect"), "null");
        EXPECT_EQ(call("youtube_status"), R"({"configured":true,"connected":false,"clientId":"id-1"})");
        // Signs in again, so that the change to id-2 has a token to drop.
        ASSERT_TRUE(
            youtube::store_refresh_token(m_state->db, m_state->youtube->sealer, "id-1", youtube::SecretText("1//rt"))
                .has_value());
        EXPECT_EQ(call("youtube_save_client", { { "clientId", "id-2" }, { "clientSecret", "new" } }), "null");
        EXPECT_EQ(call("youtube_status"), R"({"configured":true,"connected":false,"clientId":"id-2"})");

        // A secret that cannot be unsealed any more hides the status behind the reason.
        std::filesystem::remove(m_dir / "data" / "chave-selo");
        EXPECT_EQ(call("youtube_status"), "error: DPAPI (abrir): chave de selo ausente");

        // With no upload running, cancel still succeeds: it raises the flag and leaves busy alone.
        EXPECT_EQ(call("youtube_cancel"), "null");
        EXPECT_TRUE(m_state->youtube->upload_cancel.load());
        EXPECT_FALSE(m_state->youtube->upload_busy.load());
    }

    TEST_F(YoutubeCommands, ConnectWithoutClientOpensNothing)
    {
        // The missing client is reported before open_url is used.
        EXPECT_EQ(call("youtube_connect"), "error: Cadastre o Client ID e o Client Secret primeiro.");
        EXPECT_TRUE(m_opened.empty());
    }

    TEST_F(YoutubeCommands, UploadChecksComeFirstThenPreparationThenTheBusyFlag)
    {
        std::string const e_acute_100 = [] {
            std::string s;
            for (int i = 0; i < 100; ++i)
                s += "é";
            return s;
        }();
        struct Case {
            commands::ordered_json args;
            char const* expected;
        };
        // Each row passes the checks of the rows above it and fails at its own. Three spaces count
        // as no title, and 101 "é" are one too many. Privacy must match exactly: neither "Private"
        // nor " public" is adjusted. clip.mkv does not exist either, yet the complaint is about
        // its name, so the name is checked before the file is looked up.
        std::vector<Case> cases = {
            { upload_args("   "), "error: O título precisa ter de 1 a 100 caracteres." },
            { upload_args(e_acute_100 + "é"), "error: O título precisa ter de 1 a 100 caracteres." },
            { upload_args("ok", std::string(5001, 'a')), "error: A descrição passa de 5000 caracteres." },
            { upload_args("ok", "a > b"), "error: O YouTube não aceita os caracteres < e > no título e na descrição." },
            { upload_args("a<b"), "error: O YouTube não aceita os caracteres < e > no título e na descrição." },
            { upload_args("ok", "", "Private"), "error: Privacidade inválida." },
            { upload_args("ok", "", " public"), "error: Privacidade inválida." },
            // The texts pass (100 "é" is 200 bytes), then the preparation speaks.
            { upload_args(e_acute_100, std::string(5000, 'a'), "public", "../x.mp4"), "error: Nome de gravação inválido." },
            { upload_args("ok", "", "public", "clip.mkv"), "error: Nome de gravação inválido." },
            { upload_args("ok", "", "public", "falta.mp4"), "error: Gravação não encontrada." },
            { upload_args("ok", "", "public", "aula.mp4"), "error: Cadastre o Client ID e o Client Secret primeiro." },
        };
        // aula.mp4 has to exist for the last row to get as far as the credentials check; falta.mp4
        // is left out on purpose.
        std::ofstream(m_dir / "Videos" / "aula.mp4") << "abc";
        for (auto const& c : cases)
            EXPECT_EQ(call("youtube_upload", c.args), c.expected) << c.args.dump();

        // With a client saved but no token, the next obstacle is the missing sign-in. The busy
        // flag must still be down afterwards, or a refused call would block later uploads.
        ASSERT_EQ(call("youtube_save_client", { { "clientId", "id-1" }, { "clientSecret", "GOCSPX-x" } }), "null");
        EXPECT_EQ(call("youtube_upload", upload_args()), "error: Conecte sua conta do YouTube primeiro.");
        EXPECT_FALSE(m_state->youtube->upload_busy.load());
    }

    TEST_F(YoutubeCommands, OneUploadAtATime)
    {
        connect();
        std::ofstream(m_dir / "Videos" / "aula.mp4") << "abc";
        // The first job waits at the token endpoint while the second call arrives.
        test::FakeAnswer slow;
        slow.body = std::string(R"({"access_token":")") + test::FakeGoogle::ACCESS_TOKEN + R"("})";
        slow.delay = std::chrono::milliseconds(500);
        m_google.script_token({ slow });
        m_state->youtube->upload_cancel = true; // An old cancel is forgotten when an upload starts.
        // "null" means the job was accepted, not that it finished. The spaces around the title are
        // there for the last check of this test.
        EXPECT_EQ(call("youtube_upload", upload_args(" Aula 1 ")), "null");
        EXPECT_EQ(call("youtube_upload", upload_args()), "error: Já existe um envio em andamento.");
        // Preparation still comes before the busy check.
        EXPECT_EQ(call("youtube_upload", upload_args("ok", "", "public", "falta.mp4")), "error: Gravação não encontrada.");
        wait_for_end();
        EXPECT_EQ(m_target.data(), "abc");
        // This is read right after the final event, so the job has to lower the flag before it
        // sends that event.
        EXPECT_FALSE(m_state->youtube->upload_busy.load());
        {
            std::scoped_lock lock(m_mutex);
            // Progress events may come earlier in the list, so only the last entry is compared.
            EXPECT_EQ(m_events.back(),
                "youtube://done {\"videoId\":\"vid-123\",\"url\":\"https://youtu.be/vid-123\",\"studioUrl\":"
                "\"https://studio.youtube.com/video/vid-123/edit\"}");
        }
        // The title reaches the session request trimmed: " Aula 1 " is sent as "Aula 1".
        EXPECT_NE(m_google.session_requests().at(0).body.find("\"title\":\"Aula 1\""), std::string::npos);
    }

    TEST_F(YoutubeCommands, AnEmptyRecordingPassesTheCommandAndTheJobReportsIt)
    {
        connect();
        // The temporary stream creates the file and closes it at once, leaving it at zero bytes.
        std::ofstream(m_dir / "Videos" / "vazio.avi");
        EXPECT_EQ(call("youtube_upload", upload_args("ok", "", "public", "vazio.avi")), "null");
        wait_for_end();
        std::scoped_lock lock(m_mutex);
        // The payload is a bare JSON string, so its dump carries the quotes.
        EXPECT_EQ(m_events.back(), "youtube://error \"O arquivo de vídeo está vazio.\"");
        // The session request was made even though the file is empty, and its content type follows
        // from the .avi extension.
        EXPECT_EQ(m_google.session_requests().at(0).headers.find("X-Upload-Content-Type")->second, "video/x-msvideo");
    }

}
}
