// The hand-over between two starts, on real Unix sockets in a private folder.

#include "platform/single_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velkar::platform {
namespace {

    // Collects what a server's callback delivers so that the test's thread can wait for it. The
    // mutex lets the callback run on another thread.
    struct Inbox {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<InstanceMessage> messages;

        void add(InstanceMessage m)
        {
            {
                // The inner block ends the lock before the notify, so a woken waiter does not run
                // straight into a held mutex.
                std::scoped_lock lock(mutex);
                messages.push_back(std::move(m));
            }
            changed.notify_all();
        }
        bool wait_for(std::size_t count)
        {
            std::unique_lock lock(mutex);
            // The predicate is checked before sleeping, so a message that came before the wait
            // still counts. Returns false if fewer than count arrive in 5 s.
            return changed.wait_for(lock, std::chrono::seconds(5), [&] { return messages.size() >= count; });
        }
    };

    // Claims the folder and expects to be its first instance. Returns null when the claim failed
    // or another instance holds the folder, so callers check the pointer before they use it.
    std::unique_ptr<InstanceServer> claim_first(std::filesystem::path const& dir)
    {
        auto outcome = claim_instance(dir, { { "velkar" }, "/" });
        EXPECT_TRUE(outcome.has_value()) << app_error_text(outcome.error());
        if (!outcome || !std::holds_alternative<std::unique_ptr<InstanceServer>>(*outcome))
            return nullptr;
        // Moves the pointer out of the variant; the caller then owns the server, and the instance
        // lasts as long as that pointer.
        return std::move(std::get<std::unique_ptr<InstanceServer>>(*outcome));
    }

    // Connects without going through claim_instance, so a test can send broken bytes or nothing at
    // all. The caller owns the descriptor and must close it.
    int connect_raw(std::filesystem::path const& socket)
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    TEST(InstanceMessage, RoundTripsAndRefusesEveryOtherShape)
    {
        InstanceMessage message { { "/usr/bin/velkar", "--sair", "nome com \"aspas\" & <x>" }, "/home/ana" };
        EXPECT_EQ(decode_instance_message(encode_instance_message(message)), message);
        // Each text breaks one thing: no JSON, an array instead of an object, a missing cwd, args
        // that is not a list, an argument or cwd that is a number, and an object left open.
        for (auto const* bad : { "", "[]", "{\"args\":[\"a\"]}", "{\"args\":\"a\",\"cwd\":\"/\"}",
                 "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":3}", "{\"args\":[],\"cwd\":\"/\"" })
            EXPECT_FALSE(decode_instance_message(bad).has_value()) << bad;
        // A peer's deeply nested message is refused, not recursed into until the stack runs out.
        std::string deep = R"({"args":[],"cwd":"/","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
        EXPECT_FALSE(decode_instance_message(deep).has_value());
    }

    TEST(InstanceMessage, OnlyTheSameUserMayDriveTheInstance)
    {
        // The two user ids must be equal. Id 0 gets no exception, so even root is turned away from
        // an instance of user 1000.
        EXPECT_TRUE(peer_allowed(1000, 1000));
        EXPECT_FALSE(peer_allowed(0, 1000));
        EXPECT_FALSE(peer_allowed(1001, 1000));
    }

    TEST(SingleInstance, ASecondStartHandsItsCommandLineToTheFirst)
    {
        test::TempDir temp;
        // The folder does not exist yet; the claim creates it.
        auto dir = temp / "velkar";
        auto first = claim_first(dir);
        ASSERT_NE(first, nullptr);
        struct stat info { };
        ASSERT_EQ(::stat(dir.c_str(), &info), 0);
        // The mask strips the file type bits that st_mode also carries.
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        Inbox inbox;
        // Comes before the second claim, because this installs the callback that the handed-over
        // command line ends in.
        first->start([&](InstanceMessage m) { inbox.add(std::move(m)); });
        auto second = claim_instance(dir, { { "/usr/bin/velkar", "--sair" }, "/tmp" });
        ASSERT_TRUE(second.has_value()) << app_error_text(second.error());
        EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
        // The second start may have its answer before the callback has stored the message, so the
        // test waits before reading.
        ASSERT_TRUE(inbox.wait_for(1));
        EXPECT_EQ(inbox.messages[0], (InstanceMessage { { "/usr/bin/velkar", "--sair" }, "/tmp" }));

        // Once the first instance ends, the next start is the first one again.
        first.reset();
        EXPECT_NE(claim_first(dir), nullptr);
    }

    TEST(SingleInstance, ASocketLeftByADeadInstanceIsReplaced)
    {
        test::TempDir temp;
        auto dir = temp / "velkar";
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        // A socket file nobody listens on, as a killed instance leaves it.
        int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (dir / "instance.sock").c_str());
        // bind creates the socket file, and closing the descriptor does not remove it. With no
        // listen call, connecting to it is refused.
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);

        // Nobody holds the lock file here, so the socket file left behind must not stop this start
        // from becoming the first.
        auto first = claim_first(dir);
        ASSERT_NE(first, nullptr);
        Inbox inbox;
        first->start([&](InstanceMessage m) { inbox.add(std::move(m)); });
        auto second = claim_instance(dir, { { "velkar", "--painel" }, "/" });
        ASSERT_TRUE(second.has_value());
        EXPECT_TRUE(inbox.wait_for(1));
    }

    TEST(SingleInstance, OversizedAndMalformedMessagesAreDroppedAndTheServerGoesOn)
    {
        test::TempDir temp;
        auto dir = temp / "velkar";
        auto first = claim_first(dir);
        ASSERT_NE(first, nullptr);
        Inbox inbox;
        first->start([&](InstanceMessage m) { inbox.add(std::move(m)); });

        // The lengths are given because the second text starts with zero bytes, where a plain C
        // string would end. The first payload is a length of 4294967295 with no body. The second
        // is the length bytes 0 0 0 5 and the five characters of hello, so its framing fits but
        // its body is not JSON.
        for (std::string payload : { std::string("\xff\xff\xff\xff", 4), std::string("\0\0\0\x05hello", 9) }) {
            int fd = connect_raw(dir / "instance.sock");
            // MSG_NOSIGNAL turns a write to a connection the server has closed into an error;
            // otherwise SIGPIPE would end the test program.
            ASSERT_EQ(::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL), static_cast<ssize_t>(payload.size()));
            char ack = 0;
            // recv gives 0 once the server has closed the connection without sending anything.
            EXPECT_EQ(::recv(fd, &ack, 1, 0), 0) << "no acknowledgement for a refused message";
            ::close(fd);
        }
        // A peer that says nothing is given up on, and a real hand-over still gets through.
        int silent = connect_raw(dir / "instance.sock");
        auto second = claim_instance(dir, { { "velkar" }, "/" });
        ::close(silent);
        ASSERT_TRUE(second.has_value()) << app_error_text(second.error());
        ASSERT_TRUE(inbox.wait_for(1));
        // Just the real hand-over was delivered; both refused payloads came earlier and would have
        // been counted by now.
        EXPECT_EQ(inbox.messages.size(), 1u);
    }

    TEST(SingleInstance, ConnectionsThatSayNothingDoNotKeepARealSecondStartOut)
    {
        // A few, more than the old listen queue, and more than the server holds at once.
        for (int held : { 20, 200 }) {
            // Each round has its own folder and server, so the connections of one round do not
            // weigh on the next.
            test::TempDir temp;
            auto dir = temp / "velkar";
            auto first = claim_first(dir);
            ASSERT_NE(first, nullptr);
            Inbox inbox;
            first->start([&](InstanceMessage m) { inbox.add(std::move(m)); });
            std::vector<int> silent;
            for (int i = 0; i < held; ++i)
                silent.push_back(connect_raw(dir / "instance.sock"));
            // Some that stop half-way through their length.
            for (int i = 0; i < 5; ++i) {
                silent.push_back(connect_raw(dir / "instance.sock"));
                // The length takes four bytes, so after these two the server is still waiting for
                // the rest.
                ASSERT_EQ(::send(silent.back(), "\0\0", 2, MSG_NOSIGNAL), 2);
            }

            // Served one after the other, 2 s each, they would outlast the second start's wait of 10 s.
            auto second = claim_instance(dir, { { "velkar", "--painel" }, "/" });
            ASSERT_TRUE(second.has_value()) << held << ": " << app_error_text(second.error());
            EXPECT_TRUE(std::holds_alternative<HandedOver>(*second)) << held;
            ASSERT_TRUE(inbox.wait_for(1)) << held;
            EXPECT_EQ(inbox.messages[0], (InstanceMessage { { "velkar", "--painel" }, "/" }));
            // Closed only now, so that every one of them was open during the claim.
            for (int fd : silent)
                ::close(fd);
        }
    }

    TEST(SingleInstance, AHolderThatNeverListensKeepsTheSecondStartFromRunningAndAFreedLockIsTaken)
    {
        test::TempDir temp;
        auto dir = temp / "velkar";
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        // An instance that holds the lock and never listens (hung before its listener).
        int holder = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(holder, 0);
        // A flock lock belongs to the opened file and not to the process, so the claim below,
        // opening the file anew, meets it as it would another program's.
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        auto second = claim_instance(dir, { { "velkar" }, "/" });
        // Being shut out is a result with a reason, not an error, so the outcome has a value.
        ASSERT_TRUE(second.has_value()) << app_error_text(second.error());
        ASSERT_TRUE(std::holds_alternative<HeldElsewhere>(*second));
        EXPECT_EQ(std::get<HeldElsewhere>(*second).reason, "a instância aberta não atende");

        // The holder ends while a start is trying: that start becomes the first instance.
        std::thread ending([holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::close(holder);
        });
        // Usually begins while the lock is still held, so it has to keep trying and not give up at
        // the first refusal.
        auto third = claim_instance(dir, { { "velkar" }, "/" });
        // Joined before the first ASSERT, which would return from the test, and destroying a
        // thread not yet joined ends the program.
        ending.join();
        ASSERT_TRUE(third.has_value()) << app_error_text(third.error());
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceServer>>(*third));
    }

    TEST(SingleInstance, AFolderOthersMayEnterIsMadePrivate)
    {
        test::TempDir temp;
        auto dir = temp / "velkar";
        ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
        // mkdir's mode is cut by the umask, for example 0777 to 0755 under 022, so chmod sets the
        // open mode for certain.
        ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
        auto first = claim_first(dir);
        ASSERT_NE(first, nullptr);
        struct stat info { };
        ASSERT_EQ(::stat(dir.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }

}
}
