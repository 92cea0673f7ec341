// One running instance of a program per user and key, as the desktop of the
// original platform keeps one running application that receives the URLs
// opened later: the first start claims the instance (a lock) and listens on
// a Unix socket; later starts send it their arguments and learn whether it
// handled them.
//
// Both files live in a folder private to the user (private_runtime_folder):
// "<name>.lock" and "<name>.sock", where <name> is a short hash of a key
// (the programs use the real path of their shared container, so that
// instances of different containers, tests among them, never meet). The
// instance removes both when it closes; one that died leaves them to the
// next claim, which takes them over.
//
// The exchange on one connection: the sender writes its arguments, each
// ending in a NUL byte, and shuts its side down. The instance answers "R"
// once it has read the whole message and handed it on, then "1" (handled)
// or "0" (not handled); a message it refuses gets "0" at once. A sender that
// sees the connection end before any answer may try again: its message
// was never taken.
//
// Bounds: the instance serves only senders of its own user (SO_PEERCRED)
// and reads at most kMaxInstanceMessageBytes per message within
// kInstanceReadLimit; it reads the messages of several senders at once, so
// that senders that are slow or send nothing hold up no other. A sender
// waits for the answer only as long as it says.
//
// All functions are thread-safe and never throw.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::size_t kMaxInstanceMessageBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kInstanceReadLimit{2000};

struct InstanceEndpoint {
    std::filesystem::path socket;
    std::filesystem::path lock;
};

// 16 lower-case hexadecimal digits (FNV-1a, 64 bits) of the key.
std::string instance_name(std::string_view key);

// The endpoint of `key` in private_runtime_folder(), falling back on
// private_temp_folder() when the socket's path would not fit a socket
// address; nullopt when no private folder can be had.
std::optional<InstanceEndpoint> instance_endpoint(std::string_view key);

class PrimaryInstance {
public:
    // Answers one message; may be called from any thread, once (later calls
    // are ignored). A message whose reply is dropped uncalled gets "R" and
    // then the end of the connection.
    using Reply = std::function<void(bool handled)>;
    // Called with each message's arguments on the instance's own thread
    // (during close(), on the thread that closes).
    using Handler = std::function<void(std::vector<std::string> arguments, Reply reply)>;

    enum class ClaimError {
        held_elsewhere,  // another process holds the lock: send it the arguments
        failed,          // the lock or the socket could not be set up
    };
    struct Claim {
        std::unique_ptr<PrimaryInstance> instance;
        std::optional<ClaimError> error;
    };

    // Takes the lock without waiting and listens on the socket (a socket
    // left behind by an instance that died is replaced). The handler is
    // called from now on.
    static Claim claim(const InstanceEndpoint &endpoint, Handler handler);

    // Closes as close() does.
    ~PrimaryInstance();
    PrimaryInstance(const PrimaryInstance &) = delete;
    PrimaryInstance &operator=(const PrimaryInstance &) = delete;

    // Stops listening: the socket's name goes first, so that no new sender
    // can connect, then the messages of senders that connected before are
    // still read and handed to the handler, then the lock file is removed
    // and released.
    // Returns how many messages were handed over that way. Later calls do
    // nothing and return 0.
    std::size_t close();

private:
    struct State;
    explicit PrimaryInstance(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

enum class ForwardOutcome {
    handled,
    not_handled,        // also: refused
    no_answer_in_time,  // the instance is busy: it may still act on the message
    no_instance,        // nothing took the message: no instance listens, or it was closing
};

// Whether the arguments make a message the instance takes: at least one,
// none holding NUL, at most kMaxInstanceMessageBytes in all (a NUL ending
// each).
bool fits_instance_message(const std::vector<std::string> &arguments);

// Sends the arguments to the instance listening at the endpoint and waits
// at most `wait` for its answer. Arguments that do not fit a message are
// not sent (not_handled).
ForwardOutcome forward_to_instance(const InstanceEndpoint &endpoint,
                                   const std::vector<std::string> &arguments,
                                   std::chrono::milliseconds wait);

}  // namespace platform
