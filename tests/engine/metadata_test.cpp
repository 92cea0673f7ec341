// Metadata blocks at the start of a document, metadata lists (lookup,
// merging), metadata files, command text and YAML printing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "readers/metadata.h"
#include "engine_test_support.h"

namespace {

using druvo::testing::TempDir;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of a list in list order (newest first).
Pairs pairs_of(const druvo_metadata_item *list) {
    // An empty result stands for a null list as well, so cases without metadata can simply expect
    // no pairs.
    Pairs pairs;
    for (const druvo_metadata_item *item = list; item != nullptr; item = item->next) {
        pairs.emplace_back(item->key, item->value);
    }
    return pairs;
}

// What one extraction leaves behind: the pairs found and the text from the cursor onwards. Both
// are copies, so they outlive the buffer and the list.
struct Extraction {
    Pairs pairs;
    std::string rest;
};

// Runs the extraction on a copy of the text, because the reader takes a pointer to a writable
// cursor and moves it past the block that it accepts.
Extraction extract(const std::string &text, int mode) {
    std::string buffer = text;
    char *start = buffer.data();
    char *cursor = start;
    druvo_metadata_item *list = druvo_extract_metadata_for_mode(&cursor, mode);
    Extraction result{pairs_of(list), cursor};
    // The cursor moves within the caller's buffer.
    EXPECT_GE(cursor, start);
    // The cursor may equal the end, where the terminating zero is; that is the case when the block
    // takes up the whole text and the rest is empty.
    EXPECT_LE(cursor, start + buffer.size());
    druvo_free_metadata(list);
    return result;
}

struct ExtractCase {
    const char *name;
    // The number of the flavour, passed on as it is. The same text can give different results:
    // "Title: A" followed by prose yields a pair under 2 and none under 4.
    int mode;
    const char *text;
    Pairs pairs;  // newest first
    // The text that must remain for the body. For a refused block it is the whole input, which
    // shows that the cursor did not move.
    const char *rest;
};

TEST(MetadataExtract, BlocksOfEveryForm) {
    const ExtractCase cases[] = {
        {"yaml", 4, "---\ntitle: A\n---\nBody", {{"title", "A"}}, "\nBody"},
        {"yaml list of scalars", 4, "---\ntags: [a, b]\n---\n", {{"tags", "a, b"}}, "\n"},
        {"yaml sequence of mappings", 4, "---\nauthors: [{name: X}, {name: Y}]\n...\nz",
         {{"authors.1.name", "Y"}, {"authors.0.name", "X"}}, "\nz"},
        {"yaml nested mapping", 4, "---\na: {b: {c: 1}}\n---\n", {{"a.b.c", "1"}}, "\n"},
        {"yaml empty sequence and null", 4, "---\nx: []\ny: ~\nz: ''\n---\n",
         {{"z", ""}, {"y", "~"}}, "\n"},
        {"yaml mixed sequence", 4, "---\nm: [a, {k: v}]\n---\n", {{"m.1.k", "v"}, {"m.0", "a"}},
         "\n"},
        {"four dashes end the block after three", 4, "---\na: 1\n----\nB", {{"a", "1"}}, "-\nB"},
        {"yaml without a closing line takes the text", 4, "---\na: 1\nb: 2\n",
         {{"b", "2"}, {"a", "1"}}, ""},
        {"root list read by hand", 4, "---\n- x\nkey: 'v'\n---\nBody\n", {{"key", "v"}}, "Body\n"},
        {"mmd pairs newest first", 4, "Title: A\nAuthor: B\n\n# Heading",
         {{"Author", "B"}, {"Title", "A"}}, "# Heading"},
        {"mmd repeated key", 4, "A: 1\nA: 2\n\nx", {{"A", "2"}, {"A", "1"}}, "x"},
        {"leading space is trimmed", 2, " Title: A\nBody\n", {{"Title", "A"}}, "Body\n"},
        {"blank first line", 4, "\nTitle: A\n", {}, "\nTitle: A\n"},
        {"url key ends the block", 4, "Homepage: ftp://files\n\nx", {},
         "Homepage: ftp://files\n\nx"},
        {"short key before a url", 4, "URL: ftp://files\n\nx", {{"URL", "ftp://files"}}, "x"},
        {"no space after the colon", 4, "Key:value\n\nx", {}, "Key:value\n\nx"},
        {"list item", 4, "- Key: value\n", {}, "- Key: value\n"},
        {"ordered item", 4, "1. Key: value\n", {}, "1. Key: value\n"},
        {"heading", 4, "# Key: value\n", {}, "# Key: value\n"},
        {"link", 4, "See: [x](y)\n", {}, "See: [x](y)\n"},
        {"html before the colon", 4, "<b>Key</b>: v\n", {}, "<b>Key</b>: v\n"},
        {"punctuation in the key", 4, "Key!: v\n", {}, "Key!: v\n"},
        {"no newline at all", 4, "Title: A", {}, "Title: A"},
        {"last line is a pair", 2, "Title: A\nAuthor: B", {{"Author", "B"}, {"Title", "A"}}, ""},
        {"last line is prose", 2, "Title: A\nSome text", {{"Title", "A"}}, "Some text"},
        // Outside MultiMarkdown a block of pairs counts only whole: every
        // line a pair or an indented continuation, a blank line after it.
        {"prose after a pair", 4, "Warning: do not run this\nas root.\n", {},
         "Warning: do not run this\nas root.\n"},
        {"one pair without a blank line after", 3, "Step 1: install Ruby.\n", {},
         "Step 1: install Ruby.\n"},
        {"pairs up to the end", 5, "Title: A\nAuthor: B", {}, "Title: A\nAuthor: B"},
        {"indented continuation", 5, "Title: A long\n  title\nAuthor: B\n\nx",
         {{"Author", "B"}, {"Title", "A long title"}}, "x"},
        {"continuation only in the other flavours", 2, "Title: A\n  title\n\nx",
         {{"Title", "A"}}, "  title\n\nx"},
        {"pandoc title block", 4, "% My Title\n% Me\n\nText",
         {{"author", "Me"}, {"title", "My Title"}}, "\nText"},
        {"pandoc empty title", 0, "%\n% Me\n", {{"author", "Me"}}, ""},
        {"pandoc three lines at most", 4, "% T\n% A\n% D\n% X\n",
         {{"date", "D"}, {"author", "A"}, {"title", "T"}}, "% X\n"},
        {"mmd dash form", 2, "---\nTitle: A\nSome text\n", {{"Title", "A"}}, "Some text\n"},
        {"mmd dash form closed", 2, "---\nTitle: A\n...\nBody", {{"Title", "A"}}, "Body"},
        {"mmd dash form takes a flow list as text", 2, "---\nlist: [a, b]\n---\nB",
         {{"list", "[a, b]"}}, "B"},
        {"mmd dash form falls back to yaml", 2, "---\nlist:\n- a\n- b\n---\nB", {{"list", "a, b"}},
         "\nB"},
        {"dash form is only for mmd", 4, "---\nTitle: A\nSome text\n", {{"Title", "A"}},
         "---\nTitle: A\nSome text\n"},
    };
    // In keys, a dot joins the levels and a number gives the position in a sequence, so "m: [a,
    // {k: v}]" becomes m.0 = a and m.1.k = v. A sequence made up of scalars is joined into one
    // value instead, "a, b", and an empty one gives no pair.
    for (const ExtractCase &c : cases) {
        const Extraction got = extract(c.text, c.mode);
        EXPECT_EQ(got.pairs, c.pairs) << c.name;
        // The rest tells which reader took the block. After YAML the newline of the closing line
        // is still there, as in "\nBody"; after a block read line by line it is gone.
        EXPECT_EQ(got.rest, c.rest) << c.name;
    }
}

// A single pair on a line of 106 characters is taken for prose, even though a blank line follows
// it as a block of pairs requires.
TEST(MetadataExtract, OneLongLineIsNotMetadata) {
    const std::string line = "Note: " + std::string(100, 'x');
    EXPECT_TRUE(extract(line + "\n\nBody\n", 4).pairs.empty());
    // With a second pair the long line is accepted.
    EXPECT_EQ(extract(line + "\nB: c\n\nBody\n", 4).pairs.size(), 2u);
}

// Covers a null cursor address, a cursor that is null and a text of no length; none of them may be
// read past or moved.
TEST(MetadataExtract, NullAndEmptyTextGiveNothing) {
    EXPECT_EQ(druvo_extract_metadata_for_mode(nullptr, 4), nullptr);
    char *null_text = nullptr;
    EXPECT_EQ(druvo_extract_metadata(&null_text), nullptr);
    char empty[] = "";
    char *cursor = empty;
    EXPECT_EQ(druvo_extract_metadata(&cursor), nullptr);
    EXPECT_EQ(cursor, empty);
}

// Aliases let a short text describe a huge or endless tree. The walk over the nodes is cut off at
// a limit, and what was collected up to then is still returned.
TEST(MetadataExtract, AliasBombAndCycleStayBounded) {
    // Nine levels of ten aliases each would flatten to a billion pairs.
    std::string bomb = "---\na: &a [x, {k: v}]\n";
    std::string previous = "a";
    // Each round adds one line that names the line before it ten times: for 'b' it is "b: &b [*a,
    // *a, ...]". As "a" flattens to two pairs, "b" stands for 20 and "c" for 200.
    for (char level = 'b'; level <= 'j'; ++level) {
        bomb += std::string(1, level) + ": &" + level + " [";
        for (int i = 0; i < 10; ++i) bomb += (i > 0 ? ", *" : "*") + previous;
        bomb += "]\n";
        previous = std::string(1, level);
    }
    bomb += "---\nBody\n";
    std::string buffer = bomb;
    char *cursor = buffer.data();
    druvo_metadata_item *list = druvo_extract_metadata(&cursor);
    std::size_t count = 0;
    for (const druvo_metadata_item *item = list; item != nullptr; item = item->next) ++count;
    EXPECT_GT(count, 0u);
    EXPECT_LE(count, druvo::kYamlNodeVisitLimit);
    // The block counts as read even though its pairs were cut short: the cursor stands after the
    // closing dashes, not somewhere inside.
    EXPECT_STREQ(cursor, "\nBody\n");
    druvo_free_metadata(list);

    // A mapping that contains itself.
    std::string cycle = "---\nself: &s {name: x, again: *s}\n---\n";
    cursor = cycle.data();
    list = druvo_extract_metadata(&cursor);
    EXPECT_STREQ(druvo_metadata_get(list, "self.name"), "x");
    // The alias is followed into the mapping that contains it, so the name turns up again one
    // level deeper. How often that repeats is not checked, only that the call returns.
    EXPECT_STREQ(druvo_metadata_get(list, "self.again.name"), "x");
    druvo_free_metadata(list);
}

// Nesting `depth` flow sequences deep under the key "deep", with a plain
// key after it.
std::string nested_front_matter(std::size_t depth) {
    // A depth of 3 gives "deep: [[[x]]]". The second key shows whether reading carries on properly
    // after the nested value.
    return "---\ndeep: " + std::string(depth, '[') + "x" + std::string(depth, ']') +
           "\nafter: 1\n---\nBody\n";
}

// `count` scalars with an anchor each, each named again by an alias.
std::string anchored_front_matter(std::size_t count) {
    std::string text = "---\n";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // Writes two lines for each number: for 0 they are "k0: &a0 v0" and "r0: *a0". The value
        // of r0 tells whether the alias was resolved or kept as text.
        text += "k" + n + ": &a" + n + " v" + n + "\nr" + n + ": *a" + n + "\n";
    }
    return text + "---\nBody\n";
}

TEST(MetadataExtract, YamlPastItsLimitsIsReadByHand) {
    // Within the limits the YAML reader takes it: the innermost scalar
    // flattens under one index per level.
    const Extraction nested = extract(nested_front_matter(druvo::kYamlDepthLimit - 1), 4);
    // The depth passed is one below the limit, because the mapping at the root takes up a level
    // too. The size is asserted because the next lines index the pairs.
    ASSERT_EQ(nested.pairs.size(), 2u);
    EXPECT_EQ(nested.pairs[0], (std::pair<std::string, std::string>("after", "1")));
    EXPECT_EQ(nested.pairs[1].second, "x");
    EXPECT_EQ(nested.rest, "\nBody\n");
    const Extraction anchored = extract(anchored_front_matter(druvo::kYamlAliasLimit), 3);
    ASSERT_GE(anchored.pairs.size(), 2u);
    // The list is newest first, so the oldest pairs are at the end: k0 is last and r0 just before
    // it. Its value "v0" shows that the YAML reader resolved the alias.
    EXPECT_EQ(anchored.pairs.end()[-2], (std::pair<std::string, std::string>("r0", "v0")));

    // One level or one anchor more: the block is read as YAML that does not
    // parse, line by line, and the body still follows it.
    const std::string deep = nested_front_matter(druvo::kYamlDepthLimit);
    const Extraction too_deep = extract(deep, 4);
    ASSERT_EQ(too_deep.pairs.size(), 2u);
    // The value read by hand is the bracket text itself. It starts at offset 10, after "---\n" (4)
    // and "deep: " (6), and has one bracket per level on either side of the x.
    EXPECT_EQ(too_deep.pairs[1].second, deep.substr(10, 2 * druvo::kYamlDepthLimit + 1));
    EXPECT_EQ(too_deep.rest, "Body\n");
    const Extraction too_many = extract(anchored_front_matter(druvo::kYamlAliasLimit + 1), 5);
    // The newest pair carries the highest number, which equals the limit, so this line also fixes
    // kYamlAliasLimit at 10000 and has to change along with it. The value keeps its star, as
    // reading by hand does not resolve aliases.
    EXPECT_EQ(too_many.pairs[0], (std::pair<std::string, std::string>("r10000", "*a10000")));
    EXPECT_EQ(too_many.pairs.size(), 2 * (druvo::kYamlAliasLimit + 1));
    EXPECT_EQ(too_many.rest, "Body\n");
}

// ---- Lookup and merging -------------------------------------------------------------

druvo_metadata_item *make_list(const Pairs &in_document_order) {
    // The caller owns the list that is returned. Prepending puts the last pair at the head, so a
    // lookup meets the latest one first.
    druvo_metadata_item *list = nullptr;
    for (const auto &[key, value] : in_document_order) druvo::metadata_prepend(&list, key, value);
    return list;
}

TEST(MetadataLookup, IgnoresCaseThenWhiteSpace) {
    druvo::MetadataList list(make_list(
        {{"Base Header Level", "2"}, {"HTML Header", "<x>"}, {"title", "old"}, {"Title", "new"},
         {"", "empty key"}, {"html   footer", "f"}}));
    EXPECT_STREQ(druvo_metadata_get(list.get(), "base header level"), "2");
    // White space is left out of the comparison, so "HTML Header" is found without its space, and
    // below a tab matches the three spaces in "html   footer".
    EXPECT_STREQ(druvo_metadata_get(list.get(), "htmlheader"), "<x>");
    EXPECT_STREQ(druvo_metadata_get(list.get(), "HTML\tFooter"), "f");
    EXPECT_STREQ(druvo_metadata_get(list.get(), "TITLE"), "new");  // latest first
    EXPECT_EQ(druvo_metadata_get(list.get(), "missing"), nullptr);
    // An empty key finds nothing, although the list does contain a pair whose key is empty.
    EXPECT_EQ(druvo_metadata_get(list.get(), ""), nullptr);
    EXPECT_EQ(druvo_metadata_get(list.get(), nullptr), nullptr);

    // The index the variable references use answers as the walk does.
    const druvo::MetadataIndex index(list.get());
    for (const char *key : {"base header level", "htmlheader", "HTML\tFooter", "TITLE", "title",
                            "Ti tle", "missing", "", " "}) {
        const char *walked = druvo_metadata_get(list.get(), key);
        const char *indexed = index.find(key);
        // Catches a key that only one of the two lookups finds; the texts are compared below only
        // when both found one. Any change to how keys are matched has to be made in both.
        EXPECT_EQ(walked == nullptr, indexed == nullptr) << key;
        if (walked && indexed) {
            EXPECT_STREQ(walked, indexed) << key;
        }
    }
    EXPECT_EQ(druvo_metadata_get(nullptr, "title"), nullptr);
}

TEST(MetadataMerge, LaterListsOverrideKeyByKey) {
    druvo::MetadataList first(make_list({{"a", "1"}, {"b", "2"}}));
    druvo::MetadataList second(make_list({{"A", "3"}}));
    // All three lists are released by owners of their own, so the merged list must consist of new
    // items and may not share any with its sources.
    druvo::MetadataList merged(druvo_merge_metadata(first.get(), second.get(), nullptr));
    // Keys are matched without regard to case, and the later spelling replaces the earlier one:
    // "a" is gone and "A" holds 3, while "b" stays.
    EXPECT_EQ(pairs_of(merged.get()), (Pairs{{"A", "3"}, {"b", "2"}}));
    // The arguments are not changed.
    EXPECT_EQ(pairs_of(first.get()), (Pairs{{"b", "2"}, {"a", "1"}}));

    // A null list in first place is passed over and does not end the arguments, so the second list
    // is still merged.
    druvo::MetadataList from_null(druvo_merge_metadata(nullptr, second.get(), nullptr));
    EXPECT_EQ(pairs_of(from_null.get()), (Pairs{{"A", "3"}}));
}

// ---- Files ----------------------------------------------------------------------------------

TEST(MetadataFile, ReadsEachFormButNotTheDashForm) {
    TempDir dir;
    struct Case {
        const char *content;
        Pairs pairs;
    } cases[] = {
        {"---\ntitle: T\nsmart: true\n---\nignored\n", {{"smart", "true"}, {"title", "T"}}},
        {"title: T\nstandalone: true\n", {{"standalone", "true"}, {"title", "T"}}},
        {"% T\n% A\n", {{"author", "A"}, {"title", "T"}}},
        {"no metadata here\n", {}},
    };
    // Unlike a block at the start of a document in flavour 4, the pairs of a file need no blank
    // line after them: the second case ends right after its last pair. A file without metadata
    // gives a null list, which reads as no pairs.
    for (const Case &c : cases) {
        const std::string path = dir.write("meta.txt", c.content);
        druvo::MetadataList list(druvo_load_metadata_from_file(path.c_str()));
        EXPECT_EQ(pairs_of(list.get()), c.pairs) << c.content;
    }
}

TEST(MetadataFile, RefusesLargeMissingAndSpecialFiles) {
    TempDir dir;
    // "a: 1\nb: " takes 8 bytes and the final newline one more, so filling up with the limit minus
    // 9 gives a file of exactly the permitted size.
    const std::string at_limit =
        "a: 1\nb: " + std::string(druvo::kMetadataFileLimit - 9, 'x') + "\n";
    // One more newline puts the file a single byte over the limit, and it is refused as a whole
    // rather than cut off.
    const std::string big = dir.write("big.txt", at_limit + "\n");
    EXPECT_EQ(druvo_load_metadata_from_file(big.c_str()), nullptr);
    const std::string exact = dir.write("exact.txt", at_limit);
    druvo::MetadataList list(druvo_load_metadata_from_file(exact.c_str()));
    EXPECT_NE(list, nullptr);

    EXPECT_EQ(druvo_load_metadata_from_file(nullptr), nullptr);
    EXPECT_EQ(druvo_load_metadata_from_file(""), nullptr);
    EXPECT_EQ(druvo_load_metadata_from_file((dir.path() / "missing").c_str()), nullptr);
    EXPECT_EQ(druvo_load_metadata_from_file(dir.path().c_str()), nullptr);
    // A FIFO without a writer and an endless device are refused, not waited on.
    const std::string fifo = (dir.path() / "fifo").string();
    // Opening a FIFO for reading normally blocks until a writer appears, so without the refusal
    // the test would hang here instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(druvo_load_metadata_from_file(fifo.c_str()), nullptr);
    EXPECT_EQ(druvo_load_metadata_from_file("/dev/zero"), nullptr);
}

// ---- Command text -------------------------------------------------------------------------

TEST(MetadataCommand, SegmentsEndOnlyAtCommasBeforeAnotherKey) {
    struct Case {
        const char *text;
        Pairs pairs;
    } cases[] = {
        {"title=My Doc, author=\"A, B\"", {{"author", "A, B"}, {"title", "My Doc"}}},
        {"a=1,2,b=3", {{"a", "1"}}},
        {"a=\"x\" ,b=2", {{"a", "x"}}},
        {"a='x',b=2", {{"b", "2"}, {"a", "x"}}},
        {"  k = spaced value  ", {{"k", "spaced value"}}},
        {"q=\" kept \"", {{"q", " kept "}}},
        {"open=\"unclosed", {{"open", "unclosed"}}},
        {"no equals sign", {}},
        {"", {}},
    };
    // A comma inside quotes does not end a value, so author keeps "A, B". White space around an
    // unquoted value is trimmed, but within quotes it stays, as in " kept ". An opening quote
    // without its partner is dropped.
    for (const auto &c : cases) {
        druvo::MetadataList list(druvo_parse_command_metadata(c.text));
        EXPECT_EQ(pairs_of(list.get()), c.pairs) << c.text;
    }
    EXPECT_EQ(druvo_parse_command_metadata(nullptr), nullptr);
}

// ---- YAML printing ------------------------------------------------------------------------

TEST(MetadataPrint, QuotesValuesThatNeedIt) {
    druvo::MetadataList list(
        make_list({{"plain", "text"}, {"time", "10:30"}, {"said", "a \"b\" \\ c\nd"}}));
    // A temporary file open for both writing and reading, which disappears when it is closed.
    std::FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    druvo_metadata_fprint_yaml_document(stream, list.get());
    // A null list and a null stream print nothing, so the text expected below contains the output
    // of the first call alone.
    druvo_metadata_fprint_yaml_mapping(stream, nullptr);
    druvo_metadata_fprint_yaml_mapping(nullptr, list.get());
    // A stream must be repositioned between writing and reading, and the text is needed from its
    // start.
    std::rewind(stream);
    std::string text;
    // The character is kept as an int, because EOF has to stay distinct from every byte value.
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(stream);
    // The pairs come out in list order, newest first. "10:30" is quoted because of its colon,
    // quotes and backslashes inside a value get a backslash in front, and plain words stay bare.
    EXPECT_EQ(text,
              "---\n"
              "said: \"a \\\"b\\\" \\\\ c\nd\"\n"
              "time: \"10:30\"\n"
              "plain: text\n"
              "---\n");
}

}  // namespace
