// One running instance: claiming it, handing it arguments, and closing it
// without losing the messages of senders that connected before.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "platform/uuid.h"

namespace {

using namespace std::chrono_literals;
using platform::ForwardOutcome;
using platform::InstanceEndpoint;
using platform::PrimaryInstance;

// An endpoint of its own for every test.
InstanceEndpoint fresh_endpoint() {
    const std::optional<InstanceEndpoint> endpoint =
        platform::instance_endpoint("single-instance-test-" + platform::make_uuid());
    EXPECT_TRUE(endpoint);
    return endpoint.value_or(InstanceEndpoint{});
}

// A raw client: connects and sends `message` as is; -1 when it cannot
// connect. Connecting returns once the connection waits in the listener's
// queue.
int connect_and_send(const InstanceEndpoint &endpoint, std::string_view message,
                     bool shut_down = true) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint.socket.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    (void)!send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    if (shut_down) shutdown(fd, SHUT_WR);
    return fd;
}

// Reads the answer until the instance closes the connection.
std::string read_answer(int fd) {
    std::string answer;
    char buffer[16];
    ssize_t got = 0;
    while (fd >= 0 && (got = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, got);
    if (fd >= 0) close(fd);
    return answer;
}

std::string raw_exchange(const InstanceEndpoint &endpoint, std::string_view message,
                         bool shut_down = true) {
    return read_answer(connect_and_send(endpoint, message, shut_down));
}

TEST(SingleInstance, EndpointLiesInAPrivateFolderAndIsNamedByItsKey) {
    const InstanceEndpoint endpoint = fresh_endpoint();
    EXPECT_EQ(endpoint.socket.parent_path(), endpoint.lock.parent_path());
    struct stat info {};
    ASSERT_EQ(lstat(endpoint.socket.parent_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());

    EXPECT_EQ(platform::instance_name("a"), platform::instance_name("a"));
    EXPECT_NE(platform::instance_name("a"), platform::instance_name("b"));
    EXPECT_EQ(platform::instance_name("a").size(), 16u);
}

TEST(SingleInstance, TheFirstClaimWinsAndLaterSendersGetItsAnswer) {
    const InstanceEndpoint endpoint = fresh_endpoint();
    EXPECT_EQ(platform::forward_to_instance(endpoint, {"x"}, 1s), ForwardOutcome::no_instance);

    std::mutex mutex;
    std::vector<std::vector<std::string>> seen;
    PrimaryInstance::Reply held;
    PrimaryInstance::Claim first = PrimaryInstance::claim(
        endpoint, [&](std::vector<std::string> arguments, PrimaryInstance::Reply reply) {
            const bool handled = arguments.front() == "yes";
            {
                std::lock_guard lock(mutex);
                seen.push_back(std::move(arguments));
            }
            if (seen.back().front() == "hold") {
                held = std::move(reply);
            } else if (seen.back().front() != "drop") {
                reply(handled);
            }
        });
    ASSERT_TRUE(first.instance);
    const PrimaryInstance::Claim second = PrimaryInstance::claim(endpoint, nullptr);
    EXPECT_FALSE(second.instance);
    EXPECT_EQ(second.error, PrimaryInstance::ClaimError::held_elsewhere);

    EXPECT_EQ(platform::forward_to_instance(endpoint, {"yes", "", "a b&c"}, 5s),
              ForwardOutcome::handled);
    EXPECT_EQ(platform::forward_to_instance(endpoint, {"no"}, 5s), ForwardOutcome::not_handled);
    // A message taken but never answered is not handled, and not sent again.
    EXPECT_EQ(platform::forward_to_instance(endpoint, {"drop"}, 5s), ForwardOutcome::not_handled);
    // Taken, but the answer is late: said as such.
    EXPECT_EQ(platform::forward_to_instance(endpoint, {"hold"}, 100ms),
              ForwardOutcome::no_answer_in_time);
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"yes", "", "a b&c"}));
}

TEST(SingleInstance, RefusesMessagesOutOfBounds) {
    const InstanceEndpoint endpoint = fresh_endpoint();
    int handled = 0;
    PrimaryInstance::Claim claim =
        PrimaryInstance::claim(endpoint, [&](std::vector<std::string>, PrimaryInstance::Reply reply) {
            ++handled;
            reply(true);
        });
    ASSERT_TRUE(claim.instance);

    const std::string too_long(platform::kMaxInstanceMessageBytes + 1, 'u');
    EXPECT_EQ(platform::forward_to_instance(endpoint, {too_long}, 1s), ForwardOutcome::not_handled);
    EXPECT_EQ(platform::forward_to_instance(endpoint, {std::string("a\0b", 3)}, 1s),
              ForwardOutcome::not_handled);
    // Sent by hand: too long, not ended by NUL, and a sender that never
    // finishes its message (answered once the read limit has passed).
    EXPECT_EQ(raw_exchange(endpoint, std::string(platform::kMaxInstanceMessageBytes + 10, 'u') + '\0'),
              "0");
    EXPECT_EQ(raw_exchange(endpoint, "no end"), "0");
    EXPECT_EQ(raw_exchange(endpoint, std::string("slow\0", 5), false), "0");
    EXPECT_EQ(raw_exchange(endpoint, std::string("fine\0", 5)), "R1");
    EXPECT_EQ(handled, 1);
}

// Senders that connect and send nothing are each given the read limit, and
// meanwhile another sender is answered: they are still waiting when it is.
TEST(SingleInstance, IdleSendersHoldUpNoOther) {
    const InstanceEndpoint endpoint = fresh_endpoint();
    PrimaryInstance::Claim claim =
        PrimaryInstance::claim(endpoint, [](std::vector<std::string>, PrimaryInstance::Reply reply) {
            reply(true);
        });
    ASSERT_TRUE(claim.instance);
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(connect_and_send(endpoint, "", false));

    EXPECT_EQ(platform::forward_to_instance(endpoint, {"x"}, 30s), ForwardOutcome::handled);
    for (const int fd : idle) {
        char byte = 0;
        EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), -1) << byte;
        EXPECT_EQ(errno, EAGAIN);
    }
    // Once their limit has passed, each is refused.
    for (const int fd : idle) EXPECT_EQ(read_answer(fd), "0");
}

TEST(SingleInstance, ClosingServesWaitingSendersAndFreesTheClaim) {
    const InstanceEndpoint endpoint = fresh_endpoint();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::string> seen;
    PrimaryInstance::Claim claim = PrimaryInstance::claim(
        endpoint, [&](std::vector<std::string> arguments, PrimaryInstance::Reply reply) {
            std::unique_lock lock(mutex);
            seen.push_back(arguments.front());
            // The first message holds the instance's thread, so that the
            // second waits in the listener's queue.
            if (arguments.front() == "first") released.wait(lock, [&] { return release; });
            reply(true);
        });
    ASSERT_TRUE(claim.instance);
    EXPECT_TRUE(std::filesystem::exists(endpoint.lock));

    auto first = std::async(std::launch::async, [&] {
        return platform::forward_to_instance(endpoint, {"first"}, 10s);
    });
    ASSERT_TRUE(test_support::eventually([&] {
        std::lock_guard lock(mutex);
        return !seen.empty();
    }));
    const int second = connect_and_send(endpoint, std::string("second\0", 7));
    ASSERT_GE(second, 0);
    auto closed = std::async(std::launch::async, [&] { return claim.instance->close(); });
    // Closing takes the name away first.
    ASSERT_TRUE(test_support::eventually([&] { return !std::filesystem::exists(endpoint.socket); }));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();

    EXPECT_EQ(first.get(), ForwardOutcome::handled);
    // The second sender is answered either way: by close, or by the
    // instance's thread when it took the connection before it saw the close.
    EXPECT_LE(closed.get(), 1u);
    EXPECT_EQ(read_answer(second), "R1");
    EXPECT_EQ(claim.instance->close(), 0u);

    // Nothing is left behind in the shared folder.
    EXPECT_FALSE(std::filesystem::exists(endpoint.socket));
    EXPECT_FALSE(std::filesystem::exists(endpoint.lock));
    EXPECT_EQ(platform::forward_to_instance(endpoint, {"x"}, 1s), ForwardOutcome::no_instance);
    EXPECT_TRUE(PrimaryInstance::claim(endpoint, nullptr).instance);
}

// Closing removes the lock file: a process that opened it before must not
// take a lock on the removed file for a claim, while a later claimant makes
// a new one.
TEST(SingleInstance, ALockOnARemovedLockFileClaimsNothing) {
    const InstanceEndpoint endpoint = fresh_endpoint();
    PrimaryInstance::Claim first = PrimaryInstance::claim(endpoint, nullptr);
    ASSERT_TRUE(first.instance);
    // What a starting process holds: the old lock file, opened before close.
    const int opened_before = open(endpoint.lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(opened_before, 0);
    EXPECT_EQ(PrimaryInstance::claim(endpoint, nullptr).error,
              PrimaryInstance::ClaimError::held_elsewhere);
    first.instance->close();
    // The old file is now free to lock, but no longer the lock.
    ASSERT_EQ(flock(opened_before, LOCK_EX | LOCK_NB), 0);
    PrimaryInstance::Claim second = PrimaryInstance::claim(endpoint, nullptr);
    EXPECT_TRUE(second.instance);
    close(opened_before);
    // A lock file left by an instance that died is taken over.
    second.instance.reset();
    const int left = open(endpoint.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(left, 0);
    close(left);
    EXPECT_TRUE(PrimaryInstance::claim(endpoint, nullptr).instance);
}

TEST(SingleInstance, ASocketLeftBehindIsReplaced) {
    const InstanceEndpoint endpoint = fresh_endpoint();
    {
        // What a killed instance leaves: a bound socket nobody listens on.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, endpoint.socket.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        close(fd);
    }
    EXPECT_EQ(platform::forward_to_instance(endpoint, {"x"}, 1s), ForwardOutcome::no_instance);
    PrimaryInstance::Claim claim =
        PrimaryInstance::claim(endpoint, [](std::vector<std::string>, PrimaryInstance::Reply reply) {
            reply(true);
        });
    ASSERT_TRUE(claim.instance);
    EXPECT_EQ(platform::forward_to_instance(endpoint, {"x"}, 5s), ForwardOutcome::handled);
}

}  // namespace
