#pragma once

// One running instance per user: the first start holds a lock file and listens on a Unix socket beside it; a
// later start hands its command line over that socket and ends. The folder is private to the user (0700), the
// peer's uid is checked on every connection, and messages are size-capped; a malformed one is dropped. Peers are
// served side by side, each with a short deadline of its own, so connections that say nothing never keep a real
// second start from handing over.

#include "core/error.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <variant>
#include <vector>

namespace velkar::platform {

/// What a second start sends: its argument list (program path first) and its working directory.
struct InstanceMessage {
    std::vector<std::string> args;
    std::string cwd;
    bool operator==(InstanceMessage const&) const = default;
};

/// The largest message accepted (a length prefix above it drops the connection).
inline constexpr std::size_t MAX_INSTANCE_MESSAGE_BYTES = 64 * 1024;

/// {"args":[...],"cwd":"..."}.
std::string encode_instance_message(InstanceMessage const& message);
/// Empty for anything but an object with a string array "args" and a string "cwd".
std::optional<InstanceMessage> decode_instance_message(std::string_view text);

/// Only the user who runs this instance may drive it.
bool peer_allowed(uid_t peer_uid, uid_t own_uid);

/// `$XDG_RUNTIME_DIR/velkar`, or a per-user folder in /tmp when the session has no runtime folder.
std::filesystem::path instance_dir();

/// The first instance's side: the lock and the listening socket, and the thread that accepts hand-overs.
class InstanceServer {
public:
    ~InstanceServer();
    InstanceServer(InstanceServer const&) = delete;
    InstanceServer& operator=(InstanceServer const&) = delete;

    /// Starts accepting; `on_message` runs on the accepting thread for every well-formed message of an allowed
    /// peer (after the peer got its acknowledgement), in the order the messages became whole.
    void start(std::function<void(InstanceMessage)> on_message);
    /// Stops accepting, removes the socket and releases the lock. Also done by the destructor.
    void stop();

    /// Made by claim_instance; owns both descriptors.
    InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path);

private:
    void accept_loop();

    int m_lock_fd { -1 };
    int m_listen_fd { -1 };
    int m_wake[2] { -1, -1 };
    std::filesystem::path m_socket_path;
    std::function<void(InstanceMessage)> m_on_message;
    std::thread m_thread;
};

/// Another instance took the message.
struct HandedOver { };

/// Another instance holds the folder but did not take the message (`reason`, a Portuguese fragment): this start
/// must not run beside it.
struct HeldElsewhere {
    std::string reason;
};

/// This process is the first instance (it holds the server), or it handed its message to the first one, or the
/// first one holds the folder and did not answer.
using InstanceOutcome = std::variant<std::unique_ptr<InstanceServer>, HandedOver, HeldElsewhere>;

/// Claims the instance in `dir` (created 0700 if missing; refused when it belongs to someone else or others
/// may enter it). When another instance holds it, `message` is sent to it and the answer is HandedOver; when that
/// instance has no listener for 5 s, or does not acknowledge within 10 s, HeldElsewhere. A lock that comes free
/// meanwhile (the other instance ended) is taken. An error means the folder cannot be used at all.
Result<InstanceOutcome> claim_instance(std::filesystem::path const& dir, InstanceMessage const& message);

}
