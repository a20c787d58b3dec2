/*
 * Checks stored YouTube credentials against a real database and real key files, all inside a
 * temporary folder. Tests plant the settings row by hand or let the save functions write it, then
 * read it back through the loaders and compare values and exact error texts. Secrets pass through
 * a sealer that turns them into text fit for the JSON row. Helpers and loaders share one database
 * lock, so a handle must be gone before the next loader or save call.
 */
#include "platform/protect.h"
#include "settings/database.h"
#include "support/temp_dir.h"
#include "youtube/credentials.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace velkar::youtube {
namespace {

    class CredentialStore : public testing::Test {
    protected:
        void SetUp() override
        {
            auto db = settings::open_shared_database(m_dir / "velkar.db");
            ASSERT_TRUE(db.has_value()) << app_error_text(db.error());
            m_db = *db;
            m_sealer = key_file_sealer(m_dir / "data");
        }

        // Bypasses the save functions so that a test can plant malformed text. A failing ASSERT
        // leaves only this helper, not the calling test.
        void put_row(std::string const& value)
        {
            auto handle = m_db->lock();
            ASSERT_TRUE(handle.has_value());
            auto statement = (*handle)->prepare("INSERT OR REPLACE INTO settings(key, value) VALUES('youtube', ?1)");
            ASSERT_TRUE(statement.has_value());
            ASSERT_TRUE(statement->bind_text(1, value).has_value());
            ASSERT_TRUE(statement->step().has_value());
        }

        // Gives the raw text and its timestamp, or two empty strings when there is no row. The
        // check is an EXPECT because ASSERT works only in functions returning void.
        std::pair<std::string, std::string> row()
        {
            auto handle = m_db->lock();
            auto statement = (*handle)->prepare("SELECT value, updated_at FROM settings WHERE key = 'youtube'");
            EXPECT_TRUE(statement.has_value());
            if (!statement || !*statement->step())
                return {};
            return { statement->column_text(0), statement->column_text(1) };
        }

        std::string sealed(std::string const& secret)
        {
            auto text = seal_secret(m_sealer, secret);
            EXPECT_TRUE(text.has_value());
            return text.value_or("");
        }

        // Members are destroyed in reverse order, so the sealer and the database handle go before
        // the folder they work in.
        test::TempDir m_dir { "velkar-yt-store" };
        settings::SharedDb m_db;
        Sealer m_sealer;
    };

    TEST_F(CredentialStore, ReadsTheRowByTheStrictRules)
    {
        struct Case {
            char const* row;
            Stored expected;
        };
        // A missing field reads as an empty string and an unknown one is ignored. Any other
        // departure, such as a null, a repeated key or trailing text, empties the whole result:
        // with a null refresh token even the valid client ID "a" is dropped. None of these is an
        // error, hence the has_value check in the loop.
        Case const cases[] = {
            { R"({"clientId":"abc"})", { "abc", "", "" } },
            { R"({"clientId":"a","clientSecretSealed":"s","refreshTokenSealed":"t","extra":1})", { "a", "s", "t" } },
            { R"({"clientId":"a","refreshTokenSealed":null})", {} },
            { R"({"clientId":"a","clientId":"b"})", {} },
            { R"({"clientId":"a"} x)", {} },
            { R"({"clientId":5})", {} },
            { R"(["a"])", {} },
            { "no json", {} },
        };
        for (auto const& c : cases) {
            put_row(c.row);
            auto stored = load_youtube_store(m_db);
            ASSERT_TRUE(stored.has_value()) << c.row;
            EXPECT_EQ(*stored, c.expected) << c.row;
        }
    }

    TEST_F(CredentialStore, NoRowGivesNothing)
    {
        EXPECT_EQ(load_youtube_store(m_db).value(), Stored {});
        // Two layers are checked: the outer result succeeds, and the optional inside it is empty.
        // "Nothing stored" is thus distinct from "could not read".
        EXPECT_FALSE(load_client_credentials(m_db, m_sealer).value().has_value());
        EXPECT_FALSE(load_refresh_token(m_db, m_sealer).value().has_value());
        EXPECT_EQ(app_error_text(require_refresh_token(std::nullopt).error()), "Conecte sua conta do YouTube primeiro.");
    }

    TEST_F(CredentialStore, SavesInFixedOrderAndASecondSaveOnlyTouchesTheTime)
    {
        // Pins the length of the statement, so an edit to the SQL that changes its size must be
        // matched here.
        EXPECT_EQ(UPSERT_YOUTUBE_SQL.size(), 177u);
        // The keys are out of order, one is unknown and the client secret is missing. Saving must
        // reorder them, drop the unknown one and write the secret as an empty string.
        put_row(R"({"refreshTokenSealed":"t","unknown":true,"clientId":"a"})");
        auto stored = load_youtube_store(m_db).value();
        ASSERT_TRUE(save_youtube_store(m_db, stored).has_value());
        auto [value, first_time] = row();
        EXPECT_EQ(value, R"({"clientId":"a","clientSecretSealed":"","refreshTokenSealed":"t"})");
        // The two timestamps must differ, so the saves are kept a few milliseconds apart; this
        // relies on updated_at being finer than a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(save_youtube_store(m_db, stored).has_value());
        auto [again, second_time] = row();
        EXPECT_EQ(again, value);
        EXPECT_NE(second_time, first_time);
    }

    TEST_F(CredentialStore, NonTextValueAndPoisonedLockAreErrors)
    {
        {
            // A blob literal, which put_row cannot produce because it binds text. The inner block
            // ends the handle's life before the loader asks for the same lock.
            auto handle = m_db->lock();
            ASSERT_TRUE((*handle)->exec("INSERT INTO settings(key, value) VALUES('youtube', x'00ff')").has_value());
        }
        EXPECT_EQ(load_youtube_store(m_db).error().kind(), AppError::Kind::Db);
        // Comes last because loading and saving both fail at the lock from here on, before the row
        // matters.
        m_db->poison();
        EXPECT_EQ(load_youtube_store(m_db).error(), AppError::lock());
        EXPECT_EQ(save_youtube_store(m_db, {}).error(), AppError::lock());
    }

    TEST_F(CredentialStore, SealsWithAPrivateKeyFileAndRefusesTampering)
    {
        auto text = sealed("segredo-ç");
        auto key = m_dir / "data" / platform::SEALING_KEY_FILE_NAME;
        struct stat info {};
        ASSERT_EQ(::stat(key.c_str(), &info), 0);
        // The mask drops the file type bits, leaving owner read and write only.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, 32);
        EXPECT_EQ(unseal_secret(m_sealer, text).value().reveal(), "segredo-ç");
        // Sealing is randomised: the same secret never gives the same text twice.
        EXPECT_NE(sealed("segredo-ç"), text);

        // One flipped byte inside the sealed bytes.
        auto tampered = text;
        // The replacement always differs from the original character and stays in the base64
        // alphabet. The text therefore still decodes, and the failure comes from opening the seal
        // rather than from the "segredo corrompido" check.
        tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
        EXPECT_TRUE(unseal_secret(m_sealer, tampered).error().starts_with("DPAPI (abrir): ")) << unseal_secret(m_sealer, tampered).error();

        // Another user's key (another data folder): cannot be opened.
        auto other = key_file_sealer(m_dir / "other");
        (void)seal_secret(other, "x");
        EXPECT_TRUE(unseal_secret(other, text).error().starts_with("DPAPI (abrir): "));
        // A key file others could read is refused rather than trusted.
        ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
        // The same sealer worked before the chmod, so permissions are checked on use and not just
        // when it is built. Sealing is refused as well as opening.
        EXPECT_EQ(unseal_secret(m_sealer, text).error(), "DPAPI (abrir): a chave de selo pode ser lida por outros usuários");
        EXPECT_TRUE(seal_secret(m_sealer, "x").error().starts_with("DPAPI (proteger): "));
    }

    TEST_F(CredentialStore, RefusesNonCanonicalBase64AndNonUtf8)
    {
        auto text = sealed("abc");
        // In order: a trailing newline, a missing last character, a character from the URL-safe
        // alphabet, and leftover bits that are not zero. In "QR==" R is 17, or 010001, but a
        // single byte uses only its top two bits, so the final 01 makes the text non-canonical.
        for (auto const& bad : { text + "\n", text.substr(0, text.size() - 1), "-" + text.substr(1), std::string("QR==") })
            EXPECT_TRUE(unseal_secret(m_sealer, bad).error().starts_with("segredo corrompido: ")) << bad;
        // Sealing accepts arbitrary bytes; it is unsealing that insists on UTF-8, after the seal
        // has opened correctly.
        auto binary = sealed(std::string("\xff\xfe", 2));
        EXPECT_TRUE(unseal_secret(m_sealer, binary).error().starts_with("segredo corrompido: "));
    }

    TEST_F(CredentialStore, LoadersUnsealAndPassUnsealFailuresOnAsInvalid)
    {
        // The sealed texts are spliced between raw string pieces without JSON escaping, which
        // works because base64 has no quotes or backslashes.
        put_row(R"({"clientId":"id-1","clientSecretSealed":")" + sealed("shh") + R"(","refreshTokenSealed":")"
            + sealed("1//refresh") + R"("})");
        auto credentials = load_client_credentials(m_db, m_sealer).value();
        ASSERT_TRUE(credentials.has_value());
        EXPECT_EQ(credentials->client_id, "id-1");
        EXPECT_EQ(credentials->client_secret.reveal(), "shh");
        EXPECT_EQ(load_refresh_token(m_db, m_sealer).value()->reveal(), "1//refresh");

        // Valid base64 that is not a sealed secret: it passes the decoding check and fails at
        // opening, and the loaders keep that text as the detail of an Invalid error.
        put_row(R"({"clientId":"id-1","clientSecretSealed":"QUJD","refreshTokenSealed":"QUJD"})");
        auto broken = load_client_credentials(m_db, m_sealer);
        EXPECT_EQ(broken.error().kind(), AppError::Kind::Invalid);
        EXPECT_TRUE(broken.error().detail().starts_with("DPAPI (abrir): "));
        EXPECT_TRUE(load_refresh_token(m_db, m_sealer).error().detail().starts_with("DPAPI (abrir): "));
    }

    TEST_F(CredentialStore, ARefreshTokenIsNotStoredUnderAnotherClient)
    {
        // The row belongs to client "B" while the token was obtained for "A". The refusal must
        // leave the empty token field untouched.
        put_row(R"({"clientId":"B","clientSecretSealed":"c2VjcmV0","refreshTokenSealed":""})");
        auto refused = store_refresh_token(m_db, m_sealer, "A", SecretText("1//token"));
        EXPECT_EQ(app_error_text(refused.error()),
            "O Client ID mudou durante o login. Conecte sua conta do YouTube de novo.");
        EXPECT_EQ(load_youtube_store(m_db).value().refresh_token_sealed, "");

        ASSERT_TRUE(store_refresh_token(m_db, m_sealer, "B", SecretText("1//token")).has_value());
        auto stored = load_youtube_store(m_db).value();
        EXPECT_EQ(stored.client_id, "B");
        // The planted secret is not a real seal, yet storing succeeds and returns it unchanged, so
        // the token update copies this field without opening it.
        EXPECT_EQ(stored.client_secret_sealed, "c2VjcmV0");
        EXPECT_EQ(unseal_secret(m_sealer, stored.refresh_token_sealed).value().reveal(), "1//token");
        // Nothing of the token reaches the database file in clear.
        std::ifstream file(m_dir / "velkar.db", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), {});
        std::ifstream wal(m_dir / "velkar.db-wal", std::ios::binary);
        // SQLite may still hold a recent commit in the write-ahead log, so the main file alone
        // would prove little. If the log is absent, the stream yields nothing and the append adds
        // nothing.
        bytes.append(std::istreambuf_iterator<char>(wal), {});
        EXPECT_EQ(bytes.find("1//token"), std::string::npos);
    }

}
}
