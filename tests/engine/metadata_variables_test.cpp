// Metadata variables ("[%key]") and their transform chains.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "readers/metadata.h"
#include "passes/source/metadata_variables.h"
#include "engine_test_support.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each prepend puts its pair at the head, so the list runs in reverse order: of two pairs, the
// second comes first. An empty `Pairs` leaves the head null.
druvo::MetadataList make_list(const Pairs &in_document_order) {
    druvo_metadata_item *list = nullptr;
    for (const auto &[key, value] : in_document_order) druvo::metadata_prepend(&list, key, value);
    return druvo::MetadataList(list);
}

// Runs one replacement on a fresh list, with the transforms switch set explicitly over the
// defaults. A null result becomes "<NULL>", because building a std::string from a null pointer is
// undefined. The text is copied before its buffer is released.
std::string replace(const std::string &text, const Pairs &metadata, bool transforms = true) {
    druvo::MetadataList list = make_list(metadata);
    druvo_options options = druvo_options_default();
    options.metadata_transforms = transforms;
    char *result = druvo_metadata_replace_variables(text.c_str(), list.get(), &options);
    if (result == nullptr) return "<NULL>";
    std::string out = result;
    druvo_free_string(result);
    return out;
}

// One row of a table. Tests whose rows share a metadata list set `value` to null and must not read
// it.
struct Case {
    const char *value;  // the value of `x`
    const char *text;
    const char *expected;
};

// A chain can turn the text into a list of pieces. On "a, b ,c", split(,) gives three trimmed
// pieces; a following upper yields "A, B, C", while a chain that ends at split yields the first
// piece, "a".
TEST(MetadataVariables, TransformTable) {
    // slice takes a start and a count, substring a start and an excluded end: on "abcdef",
    // slice(0,3) gives "abc" and substr(1,3) gives "bc". In truncate(8,...) the suffix counts
    // toward the limit, leaving 8 - 3 = 5 characters, "Hello". A regex replace starts afresh on
    // the remaining text, so ^a matches at each step and "aaa" becomes "XXX". A broken pattern or
    // an unknown transform leaves the value as it was.
    const Case cases[] = {
        {"a, b ,c", "[%x:split(,):join( | )]", "a | b | c"},
        {"a, b ,c", "[%x:split(,)]", "a"},
        {"a, b ,c", "[%x:split(,):upper]", "A, B, C"},
        {"a b", "[%x:split]", "a"},
        {"a, b", "[%x:first]", "a"},
        {"a, b", "[%x:last]", "b"},
        {"a, b", "[%x:last:upper]", "B"},
        {"a,b", "[%x:join]", "a, b"},
        {"a;b", "[%x:split(;):join(-)]", "a-b"},
        {"abcdef", "[%x:slice(0,3)]", "abc"},
        {"abcdef", "[%x:slice(1)]", "bcdef"},
        {"abcdef", "[%x:slice(-2,2)]", "ab"},
        {"abcdef", "[%x:slice(9)]", ""},
        {"abcdef", "[%x:slice(2,0)]", ""},
        {"abcdef", "[%x:slice]", "abcdef"},
        {"a,b,c", "[%x:split(,):slice(1,1)]", "b"},
        {"abcdef", "[%x:substring(2)]", "cde"},
        {"abcdef", "[%x:substring(-3)]", "de"},
        {"abcdef", "[%x:substr(1,3)]", "bc"},
        {"abcdef", "[%x:substring(4,2)]", ""},
        {"abcdef", "[%x:substring(2,99)]", "cdef"},
        {"abcdef", "[%x:substring]", "abcdef"},
        {"Hello, World_2!", "[%x:slug]", "hello-world-2"},
        {"a-b c", "[%x:slugify]", "ab-c"},
        {" lead  trail_ ", "[%x:slug]", "-lead-trail"},
        {"Hello wonderful world", "[%x:truncate(8,...)]", "Hello..."},
        {"abcdef", "[%x:truncate(3)]", "abc"},
        {"abcdef", "[%x:truncate(2,...)]", "ab..."},
        {"abc", "[%x:truncate(5,...)]", "abc"},
        {"abc", "[%x:truncate(-1)]", "abc"},
        {"3.14159", "[%x:format(%.2f)]", "3.14"},
        {"3.14159", "[%x:format(%+08.3f units, 100%%)]", "+003.142 units, 100%"},
        {"pi", "[%x:format(%.2f)]", "pi"},
        {"2024-05-06", "[%x:strftime(%Y)]", "2024"},
        {"2024-05-06 13:45", "[%x:strftime(%H.%M %A)]", "13.45 Monday"},
        {"May 6", "[%x:strftime(%Y)]", "May 6"},
        {"2024-05-06", "[%x:strftime]", "2024-05-06"},
        {"42", "[%x:pad(5,0)]", "00042"},
        {"42", "[%x:pad(4)]", "  42"},
        {"42", "[%x:pad(4, )]", "  42"},
        {"42", "[%x:pad(1,0)]", "42"},
        {"a1b22", "[%x:replace(regex:[0-9]+,#)]", "a#b#"},
        {"aaa", "[%x:replace(regex:^a,X)]", "XXX"},
        {"a-b-c", "[%x:replace(-,+)]", "a+b+c"},
        {"abc", "[%x:replace(b,x,y)]", "ax,yc"},
        {"abc", "[%x:replace(b)]", "abc"},
        {"abc", "[%x:replace(regex:(,x)]", "abc"},
        {"hELLO wORLD", "[%x:title]", "Hello World"},
        {"hello world", "[%x:capitalize]", "Hello world"},
        {"MiXed", "[%x:upper]-[%x:lower]", "MIXED-mixed"},
        {"  pad  ", "[%x:trim]", "pad"},
        {"", "[%x:default(none)]", "none"},
        {"set", "[%x:default(none)]", "set"},
        // Characters past ASCII stay whole; a stray byte shows as U+FFFD.
        {"<a href=\"x\">'&'\x01\xC3\xA9\xE2\x80\x94\xA9!", "[%x:escape]",
         "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&#1;\xC3\xA9\xE2\x80\x94&#65533;!"},
        {"/a/b/c.txt", "[%x:basename]", "c.txt"},
        {"plain", "[%x:basename]", "plain"},
        {"a b/c~\xC3\xA9", "[%x:urlencode]", "a%20b%2Fc~%C3%A9"},
        {"a%20b+c%zz", "[%x:urldecode]", "a b c%zz"},
        {"v", "[%x:prefix(> )][%x:suffix(!)]", "> vv!"},
        {"hello", "[%x:remove(l)]", "heo"},
        {"ab", "[%x:repeat(3)]", "ababab"},
        {"ab", "[%x:repeat(0)]", "ab"},
        {"abc", "[%x:reverse]", "cba"},
        {"abc", "[%x:length]", "3"},
        {"hello", "[%x:contains(ell)] [%x:contains(z)] [%x:contains]", "true false false"},
        {"v", "[%x:unknown(1):Upper]", "v"},
        {"v", "[%x:]", "v"},
        {"v", "[%x:upper(]", "[%x:upper(]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(replace(c.text, {{"x", c.value}}), c.expected) << c.text << " with " << c.value;
    }
}

// Keys match regardless of case and spaces, so "TI TLE" finds Title. Brackets are paired while
// looking for the end: in "x [%open [%title]" the closing bracket belongs to the inner opening
// one, so the outer variable stays open and the whole text is kept, inner variable included.
TEST(MetadataVariables, ScanAndLookup) {
    // The key "title:upper" tells the two readings apart: with transforms on, "[%title:upper]" is
    // Title put through upper and gives "A"; with them off it finds "odd key".
    const Pairs metadata = {{"Title", "A"}, {"a[b]c", "nested"}, {"title:upper", "odd key"}};
    const Case cases[] = {
        {nullptr, "# [%title]", "# A"},
        {nullptr, "[% title ]", "A"},
        {nullptr, "[%TI TLE]", "A"},
        {nullptr, "[%missing] and [%title]", "[%missing] and A"},
        {nullptr, "[%a[b]c]", "nested"},
        {nullptr, "x [%open [%title]", "x [%open [%title]"},
        {nullptr, "[%", "[%"},
        {nullptr, "[%title:upper]", "A"},
        {nullptr, "50% off [%title]", "50% off A"},
    };
    for (const Case &c : cases) EXPECT_EQ(replace(c.text, metadata), c.expected) << c.text;

    // Without transforms the whole inner text is the key.
    EXPECT_EQ(replace("[%title:upper]", metadata, false), "odd key");
    EXPECT_EQ(replace("[%title:lower]", metadata, false), "[%title:lower]");

    // An inner text of 512 bytes or more is left as written.
    const std::string long_key(512, 'k');
    const std::string shorter(511, 'k');
    // Both keys exist, so the longer one stays as written because of its length and not because
    // the lookup misses.
    const Pairs long_keys = {{long_key, "L"}, {shorter, "S"}};
    EXPECT_EQ(replace("[%" + long_key + "]", long_keys), "[%" + long_key + "]");
    EXPECT_EQ(replace("[%" + shorter + "]", long_keys), "S");

    // An inserted value is not scanned again.
    EXPECT_EQ(replace("[%a]", {{"a", "[%b]"}, {"b", "no"}}), "[%b]");
}

// No text gives null back; text without a list gives a copy. The caller owns each returned string
// and releases it with druvo_free_string.
TEST(MetadataVariables, NullArguments) {
    EXPECT_EQ(druvo_metadata_replace_variables(nullptr, nullptr, nullptr), nullptr);
    char *copy = druvo_metadata_replace_variables("[%x]", nullptr, nullptr);
    EXPECT_STREQ(copy, "[%x]");
    druvo_free_string(copy);
    // Without options, transforms are off.
    druvo::MetadataList list = make_list({{"x", "v"}});
    char *plain = druvo_metadata_replace_variables("[%x:upper][%x]", list.get(), nullptr);
    EXPECT_STREQ(plain, "[%x:upper]v");
    druvo_free_string(plain);
}

// A refused format leaves the value unchanged. In printf, %n writes through a pointer, %s and %d
// expect a type other than double, and %* or a second %f reads an argument that was not passed.
// %lf means the same as %f and is accepted.
TEST(MetadataVariables, HostileFormatsAreNeverPassedOn) {
    const Case cases[] = {
        {"3.5", "[%x:format(%n)]", "3.5"},
        {"3.5", "[%x:format(%.2f%n)]", "3.5"},
        {"3.5", "[%x:format(%s)]", "3.5"},
        {"3.5", "[%x:format(%d)]", "3.5"},
        {"3.5", "[%x:format(%f %f)]", "3.5"},
        {"3.5", "[%x:format(%*f)]", "3.5"},
        {"3.5", "[%x:format(%Lf)]", "3.5"},
        {"3.5", "[%x:format(%1$f)]", "3.5"},
        {"3.5", "[%x:format(%999f)]", "3.5"},
        {"3.5", "[%x:format(%.300f)]", "3.5"},
        {"3.5", "[%x:format(no conversion)]", "3.5"},
        {"3.5", "[%x:format(%)]", "3.5"},
        {"3.5", "[%x:format(%lf)]", "3.500000"},
        {"1e3", "[%x:format(%g)]", "1000"},
    };
    for (const Case &c : cases) EXPECT_EQ(replace(c.text, {{"x", c.value}}), c.expected) << c.text;
}

// A transform that would grow past its limit hands back its input. The repeat count has a limit of
// its own: 100,000 copies of "ab" are 200,000 bytes, well below 1 MiB, and are still refused.
TEST(MetadataVariables, GrowingTransformsAreCapped) {
    const std::string value(200, 'v');
    EXPECT_EQ(replace("[%x:repeat(100000)]", {{"x", "ab"}}), "ab");
    // 10,000 copies of 200 bytes would pass 1 MiB.
    EXPECT_EQ(replace("[%x:repeat(10000)]", {{"x", value}}), value);
    // 5,000 * 200 = 1,000,000 bytes stays under 1 MiB (1,048,576), so this one goes through.
    EXPECT_EQ(replace("[%x:repeat(5000)]", {{"x", value}}).size(), 1000000u);
    EXPECT_EQ(replace("[%x:pad(99999999999)]", {{"x", "1"}}), "1");
    EXPECT_EQ(replace("[%x:pad(3000,0)]", {{"x", "1"}}).size(), 3000u);
    // Patterns that match the empty string neither split nor stall.
    EXPECT_EQ(replace("[%x:split(x*):join(-)]", {{"x", "a b"}}), "a b");
    EXPECT_EQ(replace("[%x:replace(regex:x*,-)]", {{"x", "abc"}}), "abc");
    // The empty match before "a" is passed over, then "bb" matches as one run and becomes a single
    // "-".
    EXPECT_EQ(replace("[%x:replace(regex:b*,-)]", {{"x", "abbc"}}), "a-c");
}

// All hundred values would come to about 100 MiB. The output must stay below 20 MiB and still hold
// at least one whole value and one untouched variable.
TEST(MetadataVariables, OutputOfManyLargeValuesIsBounded) {
    const std::string big(1024 * 1024, 'b');
    std::string text;
    for (int i = 0; i < 100; ++i) text += "[%big] ";
    const std::string out = replace(text, {{"big", big}});
    EXPECT_LT(out.size(), 20u * 1024u * 1024u);
    EXPECT_NE(out.find(big), std::string::npos);
    EXPECT_NE(out.find("[%big]"), std::string::npos);  // the rest stay as written
}

// ---- Through the pipeline ---------------------------------------------------------------

TEST(MetadataVariables, RegexTransformsOverLongValues) {
    // 800 KB and 400,000 matches: each search resumes where the last ended.
    const std::string value = "[%x:repeat(10000):";
    // `value` ends in a colon so that further transforms can be appended. 80 * 10,000 gives
    // 800,000 bytes, and swapping b for c one to one keeps that length.
    EXPECT_EQ(replace(value + "replace(regex:b,c):length]", {{"x", std::string(80, 'b')}}),
              "800000");
    std::string pairs;
    for (int i = 0; i < 40; ++i) pairs += "ab";
    // 400,000 one-letter pieces and 399,999 two-byte separators make 400,000 + 799,998 =
    // 1,199,998. An empty piece after the final b would add two more, so none is kept.
    EXPECT_EQ(replace(value + "split(b):length]", {{"x", pairs}}), "1199998");  // "a, a, ..."
    EXPECT_EQ(replace(value + "split(b):last]", {{"x", pairs + "z"}}), "z");

    // Repetition lets glibc read to the end from every start: fine on short
    // values, refused (the text stays) once the square of the length is spent.
    EXPECT_EQ(replace("[%x:replace(regex:b.*c,-)]", {{"x", "abxcbc d"}}), "a- d");
    EXPECT_EQ(replace("[%x:split(b+):join(-)]", {{"x", "abbcbd"}}), "a-c-d");
    const std::string long_value = std::string(40000, 'b') + "c";
    // If the search ran, b.*c would match from the first b to the c and leave just "-"; getting
    // the whole value back shows that it was refused.
    EXPECT_EQ(replace("[%x:replace(regex:b.*c,-)]", {{"x", long_value}}), long_value);
    EXPECT_EQ(replace("[%x:replace(regex:bc,-)]", {{"x", long_value}}),
              std::string(39999, 'b') + "-");
    const std::string medium(20000, 'b');
    // The allowance is shared by the variables of one call. The splits find no c and yield the
    // whole value; b* would turn it into "-" if it still ran.
    const std::string three = "[%x:split(b.*c)] [%x:split(b.*c)] [%x:replace(regex:b*,-)]";
    EXPECT_EQ(replace(three, {{"x", medium}}),
              medium + " " + medium + " " + medium);  // the third search is not afforded
}

// The heading id is built after replacement, so "A a | b" gives "a-a-b" and not an id made from
// the variable names.
TEST(MetadataVariablesPipeline, HeadingFromMetadataPerFlavour) {
    const std::string doc = "Title: A\nTags: a, b\n\n# [%title] [%tags:split(,):join( | )]\n";
    EXPECT_EQ(druvo::testing::convert(doc, DRUVO_MODE_UNIFIED),
              "<h1 id=\"a-a-b\">A a | b</h1>\n");
    // MultiMarkdown replaces variables without transforms.
    const std::string mmd = druvo::testing::convert(doc, DRUVO_MODE_MULTIMARKDOWN);
    EXPECT_NE(mmd.find(">A [%tags:split(,):join( | )]</h1>"), std::string::npos) << mmd;
    // GFM reads no metadata block at all.
    const std::string gfm = druvo::testing::convert(doc, DRUVO_MODE_GFM);
    EXPECT_NE(gfm.find("<p>Title: A"), std::string::npos) << gfm;
    EXPECT_NE(gfm.find("[%title]"), std::string::npos) << gfm;
}

}  // namespace
