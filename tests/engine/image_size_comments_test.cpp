/*
 * Feeds hand-written comments to the parser for image attributes and compares the pairs that come
 * back as plain text. The read helper runs one parse over a byte range, flattens the pairs into a
 * string, frees the record and turns failure into a word, so a table case needs only two strings.
 * The last test bypasses the helper because its record has to live through two parses.
 */
#include "passes/source/image_size_comments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The pairs as "key=value;" in stored order, or "rejected".
std::string read(const std::string &text, size_t limit, std::string *rest = nullptr) {
    // Zeroed because the loop below reads count even when the parse has failed.
    druvo_bear_image_attrs attrs = {};
    const char *after = nullptr;
    bool ok = druvo_parse_bear_image_comment(text.data(), text.data() + limit, &after, &attrs);
    std::string pairs;
    for (int i = 0; i < attrs.count; ++i) {
        pairs += std::string(attrs.pairs[i].key) + "=" + attrs.pairs[i].value + ";";
    }
    druvo_free_bear_image_attrs(&attrs);
    // Pairs left behind by a failed parse give a string that no case expects, so a half-filled
    // record shows up as a mismatch.
    if (!ok) return pairs.empty() ? "rejected" : "rejected but kept " + pairs;
    if (rest != nullptr) *rest = std::string(after, text.data() + text.size());
    return pairs;
}

std::string read(const std::string &text) { return read(text, text.size()); }

TEST(ImageSizeComments, KeepsTheKnownKeysOfAWellFormedComment) {
    // A repeated key keeps its first position but takes its last value: width 1, id i, width 3em
    // gives width=3em;id=i;. Numbers stay as spelled, so 320.5e1 is not evaluated.
    const struct {
        const char *text;
        const char *pairs;
    } cases[] = {
        {"<!--{\"width\":320,\"height\":\"200\"}-->", "width=320;height=200;"},
        {"<!--{\"width\":320.5e1}-->", "width=320.5e1;"},
        {"<!--{\"title\":\"caf\\u00e9\"}-->", "title=caf\xC3\xA9;"},
        {"<!--{\"title\":\"\\ud83d\\ude00\"}-->", "title=\xF0\x9F\x98\x80;"},
        {"<!-- \n {\"class\":\"a b\", \"id\":\"x\", \"rel\":\"r\", \"style\":\"s\"}\t-->",
         "class=a b;id=x;rel=r;style=s;"},
        // Values stay as decoded text: the attribute writer escapes them.
        {"<!--{\"title\":\"a \\\"b\\\" & <c>\"}-->", "title=a \"b\" & <c>;"},
        {"<!--{\"width\":1,\"width\":2}-->", "width=2;"},
        {"<!--{\"width\":1,\"id\":\"i\",\"width\":\"3em\"}-->", "width=3em;id=i;"},
        // Read and dropped: other keys, numbers for string keys, other kinds.
        {"<!--{\"alt\":\"x\",\"meta\":{\"a\":[1,2]}}-->", ""},
        {"<!--{\"style\":5,\"width\":true,\"height\":null,\"id\":[\"a\"]}-->", ""},
        {"<!--{}-->", ""},
        // Rejected.
        {"<!--{\"width\":012}-->", "rejected"},
        {"<!--{\"width\":1,}-->", "rejected"},
        {"<!-- {\"a\":1} x -->", "rejected"},
        {"<!-- x {\"a\":1} -->", "rejected"},
        {"<!--[1]-->", "rejected"},
        {"<!---->", "rejected"},
        {"<!--{\"title\":\"a-->b\"}-->", "rejected"},
        {"<!--{\"width\":1}", "rejected"},
        {"<!-{\"width\":1}-->", "rejected"},
        {"<!--{\"width\":1,\"title\":\"\\udc00\"}-->", "rejected"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read(c.text), c.pairs) << c.text;
    }
}

TEST(ImageSizeComments, EndsAfterTheCommentAndNeverReadsPastTheLimit) {
    std::string rest;
    EXPECT_EQ(read("<!--{\"width\":9}--> tail -->", std::strlen("<!--{\"width\":9}--> tail -->"),
                   &rest),
              "width=9;");
    EXPECT_EQ(rest, " tail -->");

    // The closing "-->" lies past the limit, in whole or in part.
    std::string text = "<!--{\"width\":9}-->";
    // The text has 18 bytes. A limit of 15 hides the whole closing mark, 17 leaves only its two
    // dashes, and 6 ends inside the braces. The hidden bytes still exist in the string, so a
    // parser that looked past the limit would succeed and fail the test.
    EXPECT_EQ(read(text, text.size() - 3), "rejected");
    EXPECT_EQ(read(text, text.size() - 1), "rejected");
    EXPECT_EQ(read(text, 6), "rejected");
}

TEST(ImageSizeComments, AFailedParseEmptiesARecordThatHeldPairs) {
    druvo_bear_image_attrs attrs = {};
    std::string good = "<!--{\"width\":1}-->";
    std::string bad = "<!--{\"width\":01}-->";
    const char *after = nullptr;
    // Asserted, since the check below means something only if the record really held a pair before
    // the bad comment was parsed.
    ASSERT_TRUE(druvo_parse_bear_image_comment(good.data(), good.data() + good.size(), &after,
                                               &attrs));
    EXPECT_EQ(attrs.count, 1);
    EXPECT_FALSE(
        druvo_parse_bear_image_comment(bad.data(), bad.data() + bad.size(), &after, &attrs));
    EXPECT_EQ(attrs.count, 0);
    druvo_free_bear_image_attrs(&attrs);
}

}  // namespace
