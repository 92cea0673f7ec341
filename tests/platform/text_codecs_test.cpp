/*
 * Checks the Base64 coder and the UUID maker through their public functions, with fixed cases
 * first and generated ones after. Encoding is compared with known text, and decoding is held to be
 * its exact inverse: it lets white space pass and answers nullopt for text that is not canonical.
 * The generated Base64 cases come from generators with fixed seeds, so a failing input turns up
 * again on the next run. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base64.h"
#include "platform/uuid.h"

namespace {

using platform::base64_decode;
using platform::base64_encode;

TEST(Base64, Rfc4648Vectors) {
    // The lengths run from 0 to 6 bytes, so each remainder by three occurs: "f" ends in two
    // padding signs, "fo" in one and "foo" in none.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(plain), encoded) << plain;
        EXPECT_EQ(base64_decode(encoded), plain) << encoded;
    }
}

TEST(Base64, UsesStandardAlphabetForHighSextets) {
    // The 24 bits split into 111110 111111 111110 111111, that is 62, 63, 62, 63: the two values
    // whose signs differ between the Base64 alphabets.
    EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
    EXPECT_EQ(base64_decode("+/+/"), std::string("\xfb\xff\xbf", 3));
    EXPECT_EQ(base64_decode("-_-_"), std::nullopt);  // URL-safe alphabet is not accepted
}

TEST(Base64, RoundTripsEveryByteAndLength) {
    std::string all;
    // 256 bytes are 85 full groups and one byte over, so this text also ends in padding.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(base64_decode(base64_encode(all)), all);

    std::mt19937 random(7);
    for (std::size_t length = 0; length < 64; ++length) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        const std::string encoded = base64_encode(bytes);
        EXPECT_EQ(encoded.size() % 4, 0u);
        EXPECT_EQ(base64_decode(encoded), bytes) << length;
    }
}

TEST(Base64, SkipsAsciiWhiteSpace) {
    EXPECT_EQ(base64_decode("Zm9v\nYmFy"), "foobar");
    EXPECT_EQ(base64_decode(" Zm 9v\tYm\r\nE= \f\v"), "fooba");
    EXPECT_EQ(base64_decode("Zg=\n="), "f");
    EXPECT_EQ(base64_decode(" \n"), "");
}

TEST(Base64, RejectsMalformedInput) {
    const char* invalid[] = {
        "Zm9",       // incomplete group without padding
        "Zm9vY",     // a single leftover character
        "Zg=",       // too little padding
        "Zg===",     // too much padding
        "Z===",      // padding after one character
        "====",      // padding only
        "Zm9v=",     // padding after a full group
        "Zm=v",      // data after padding
        "Zg==Zg==",  // padding in the middle
        "Zm9v!",     // character outside the alphabet
        "Zh==",      // leftover bits not zero
        "Zm9=",      // leftover bits not zero
        "Zm9v\xc3\xa9",
    };
    for (const char* text : invalid) EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    // The length is given because a plain C string would end at the NUL and leave the valid
    // "Zg==".
    EXPECT_EQ(base64_decode(std::string("Zg==\0", 5)), std::nullopt);
}

TEST(Base64, DecodesOnlyCanonicalTextOnRandomInput) {
    // Whatever the input, decoding must not fail badly, and what it accepts
    // must be the canonical encoding once white space is removed.
    std::mt19937 random(11);
    const std::string pool = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \n-_!\x80";
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 12, which is at most three full groups.
        std::string text(random() % 13, '\0');
        for (char& c : text) c = pool[random() % pool.size()];
        const auto decoded = base64_decode(text);
        if (!decoded) continue;
        ++accepted;
        std::string compact;
        for (char c : text)
            if (c != ' ' && c != '\n') compact += c;
        EXPECT_EQ(base64_encode(*decoded), compact) << text;
    }
    // Without an accepted text the loop would have compared nothing.
    EXPECT_GT(accepted, 0);
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

TEST(Uuid, HasCanonicalUpperCaseVersion4Form) {
    for (int i = 0; i < 200; ++i) {
        const std::string id = platform::make_uuid();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) EXPECT_EQ(id[k], '-') << id;
            else EXPECT_TRUE(is_upper_hex(id[k])) << id;
        }
        // Index 14 opens the third group and index 19 the fourth; a variant with the top bits 10
        // leaves 8, 9, A or B there.
        EXPECT_EQ(id[14], '4') << id;                                   // version
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;  // variant
    }
}

TEST(Uuid, IsUniqueAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 1000;
    // Sized before the threads start: each thread then appends to its own list only, and no lock
    // is needed.
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) made[t].push_back(platform::make_uuid());
        });
    for (auto& thread : threads) thread.join();
    std::set<std::string> all;
    for (const auto& list : made) all.insert(list.begin(), list.end());
    // The set drops duplicates, so it holds 4 * 1000 entries only if no two threads made the same
    // id.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
