/*
 * Checks how a heading's text becomes an id, and how an id written by hand is taken out of a
 * heading. The first tests work on plain strings; the later ones parse Markdown with cmark, run
 * the pass on one heading node, and then look in two places: the node's user data, which holds its
 * attribute string, and the text left in its children. Attributes that a heading should already
 * have must be set before the pass runs. Strings returned by the C functions are owned by CString,
 * and a Document frees its tree together with the attribute strings.
 */
#include "passes/html/header_ids.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/c_string.h"

namespace {

using druvo::CString;

// ---- Id formats -------------------------------------------------------------------

TEST(HeaderIdFormats, EachFormatTreatsTheSameTextItsOwnWay) {
    // The three expected columns stand for the formats 0, 1 and 2. In "a - b" GFM folds space,
    // dash and space into one dash, MultiMarkdown drops the spaces, and Kramdown makes a dash of
    // each character. Some literals are split, as in "a\xC3" "b", because a hex escape takes in
    // all hex digits that follow it and "b" is one. Text that leaves nothing usable gives
    // "header".
    const struct {
        const char *text;
        const char *gfm;
        const char *multimarkdown;
        const char *kramdown;
    } cases[] = {
        {"Hello, World!", "hello-world", "helloworld", "hello-world"},
        {"a - b", "a-b", "a-b", "a---b"},
        {"Version 2.0", "version-20", "version20", "version-2-0"},
        {"\xC3\x85ngstr\xC3\xB6m", "angstrm", "\xC3\x85ngstr\xC3\xB6m", "ngstrm"},
        {"ABC 123", "abc-123", "abc123", "abc-123"},
        {"?!.", "header", "header", "header"},
        {"", "header", "header", "header"},
        // Leading separators never appear; Kramdown keeps trailing ones.
        {" -Lead  trail- ", "lead-trail", "-leadtrail-", "lead--trail--"},
        // Kramdown: punctuation's dash absorbs one following space only.
        {"a,  b", "a-b", "ab", "a--b"},
        {"snake_case\ttab", "snakecasetab", "snakecasetab", "snake-case-tab"},
        // En and em dashes: kept by MultiMarkdown only, never a separator.
        {"a \xE2\x80\x93 b", "a-b", "a\xE2\x80\x93" "b", "a--b"},
        {"a\xE2\x80\x94" "b", "ab", "a\xE2\x80\x94" "b", "ab"},
        // Curly single quotes vanish everywhere.
        {"Don\xE2\x80\x99t \xE2\x80\x98quote\xE2\x80\x99", "dont-quote", "dontquote",
         "dont-quote"},
        // Latin-1 letters: some transliterated in GFM, all copied in MultiMarkdown.
        {"\xC3\x87\xC3\xA0 \xC3\x91\xC3\xB1\xC3\x9D\xC3\x97\xC3\x9F", "c-nnyos",
         "\xC3\x87\xC3\xA0\xC3\x91\xC3\xB1\xC3\x9D\xC3\x97\xC3\x9F", "header"},
        // Broken UTF-8: a lone continuation byte and a lead byte without its
        // continuation are dropped without swallowing the ASCII after them.
        {"a\xC3" "b\x80" "c\xE2\x80", "abc", "abc", "abc"},
    };
    for (const auto &c : cases) {
        // Without a lookup function no emoji names are known, so this table covers only the
        // handling of plain characters.
        EXPECT_EQ(druvo::generate_header_id(c.text, 0, nullptr), c.gfm) << c.text;
        EXPECT_EQ(druvo::generate_header_id(c.text, 1, nullptr), c.multimarkdown) << c.text;
        EXPECT_EQ(druvo::generate_header_id(c.text, 2, nullptr), c.kramdown) << c.text;
    }
}

TEST(HeaderIdFormats, OtherFormatNumbersAreGfmWithoutTrimming) {
    // These formats still drop leading separators and fold a run into one, but keep a trailing
    // one: the space and dash after "World" leave a single "-".
    for (int format : {3, -1, 99}) {
        EXPECT_EQ(druvo::generate_header_id("Hello, World -", format, nullptr), "hello-world-");
        EXPECT_EQ(druvo::generate_header_id(" -Hi", format, nullptr), "hi");
        EXPECT_EQ(druvo::generate_header_id("!!", format, nullptr), "header");
    }
    // The same text in format 0 loses that trailing dash, which is the whole difference between
    // the two.
    EXPECT_EQ(druvo::generate_header_id("Hello, World -", 0, nullptr), "hello-world");
}

// Knows two emoji; checks that it is asked about exactly one character.
const char *fake_emoji_lookup(const char *glyph, size_t length) {
    // The comparison covers the full length, so a call with two characters at once, or with part
    // of one, matches nothing and the expected name is missing from the id.
    const std::string_view character(glyph, length);
    if (character == "\xF0\x9F\x98\x84") return "smile";
    // This letter also has a GFM transliteration, "a". Giving it a name here lets the test show
    // which of the two is used.
    if (character == "\xC3\x85") return "angstrom_sign";
    return nullptr;
}

TEST(HeaderIdFormats, EmojiAreNamedInGfmOnly) {
    const std::string smile = "\xF0\x9F\x98\x84";
    EXPECT_EQ(druvo::generate_header_id(smile, 0, fake_emoji_lookup), "smile");
    // Kramdown drops the emoji and falls back to "header" although the lookup knows it, while
    // MultiMarkdown copies its bytes unchanged.
    EXPECT_EQ(druvo::generate_header_id(smile, 2, fake_emoji_lookup), "header");
    EXPECT_EQ(druvo::generate_header_id(smile, 1, fake_emoji_lookup), smile);
    EXPECT_EQ(druvo::generate_header_id(smile, 7, fake_emoji_lookup), "smile");

    // Names of adjacent emoji run together without a dash; only the spaces in the text separate
    // words.
    EXPECT_EQ(druvo::generate_header_id("I " + smile + smile + " you", 0, fake_emoji_lookup),
              "i-smilesmile-you");
    // An emoji name wins over transliteration; unknown glyphs are dropped.
    EXPECT_EQ(druvo::generate_header_id("\xC3\x85 \xF0\x9F\x98\x85", 0, fake_emoji_lookup),
              "angstrom_sign");
}

TEST(HeaderIdFormats, CInterface) {
    CString id(druvo_generate_header_id("Hello, World!", 2));
    EXPECT_STREQ(id.get(), "hello-world");
    CString empty(druvo_generate_header_id("", 0));
    EXPECT_STREQ(empty.get(), "header");
    // Null and empty text differ: empty text gets the fallback "header", null gives an empty
    // string and not a null pointer.
    CString null_text(druvo_generate_header_id(nullptr, 0));
    EXPECT_STREQ(null_text.get(), "");
}

// ---- Parsed headings --------------------------------------------------------------

struct DocumentDeleter {
    // Frees the node with all its descendants. A test must therefore not free a heading that hangs
    // in a Document, nor use it after the Document is gone.
    void operator()(cmark_node *node) const noexcept { cmark_node_free(node); }
};
using Document = std::unique_ptr<cmark_node, DocumentDeleter>;

Document parse(const std::string &markdown) {
    return Document(cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT));
}

// Looks only at the direct children of the document, so a heading inside a list or a quote is not
// found. Returns null when there is none.
cmark_node *first_heading(cmark_node *document) {
    for (cmark_node *node = cmark_node_first_child(document); node != nullptr;
         node = cmark_node_next(node)) {
        if (cmark_node_get_type(node) == CMARK_NODE_HEADING) return node;
    }
    return nullptr;
}

// A null result is shown as "<NULL>" so that it cannot pass for the empty text of an empty
// heading.
std::string heading_text(cmark_node *heading) {
    CString text(druvo_extract_heading_text(heading));
    return text ? text.get() : "<NULL>";
}

std::string attributes_of(cmark_node *node) {
    const auto *attributes = static_cast<const char *>(cmark_node_get_user_data(node));
    return attributes != nullptr ? attributes : "<none>";
}

// Has the signature cmark asks for. The allocator argument is ignored because the string did not
// come from cmark's allocator and is released with std::free.
void free_string(cmark_mem *, void *data) { std::free(data); }

// Hands the node a heap copy and the function that frees it, so the string lives as long as the
// node. The pass is expected to extend this string, which is why a literal would not do.
void give_attributes(cmark_node *node, const char *attributes) {
    cmark_node_set_user_data(node, druvo::copy_to_c_string(attributes));
    cmark_node_set_user_data_free_func(node, free_string);
}

TEST(HeadingText, JoinsTheLiteralsOfTheWholeHeading) {
    // A soft line break adds nothing, so the two Setext lines run together. In the title "a > b"
    // the quoted ">" must not end the tag, and the spaces on both sides of a comment remain, which
    // leaves two in "Head  end".
    const struct {
        const char *markdown;
        const char *text;
    } cases[] = {
        {"Setext\nheading\n======", "Setextheading"},
        // Raw HTML gives the text a reader sees: tags go, code keeps its own.
        {"# A `<b>` <b>bold</b> *em **strong***", "A <b> bold em strong"},
        {"# Using <span title=\"a > b\">red</span> spans", "Using red spans"},
        {"# [Go](/x) ![alt](/i.png) here", "Go alt here"},
        // Comments are invisible, and passes leave markers in them.
        {"# Head <!--CITE:doe--> end", "Head  end"},
        {"#", ""},
    };
    for (const auto &c : cases) {
        Document document = parse(c.markdown);
        EXPECT_EQ(heading_text(first_heading(document.get())), c.text) << c.markdown;
    }
}

TEST(HeadingText, EmptyForNullAndOtherNodes) {
    // The result must be an empty string and not null, or the helper would return its marker.
    EXPECT_EQ(heading_text(nullptr), "");
    Document document = parse("Just a paragraph");
    EXPECT_EQ(heading_text(cmark_node_first_child(document.get())), "");
}

TEST(HeadingText, SurvivesVeryDeepNesting) {
    // The tree is built by hand because only its depth matters. A function that called itself for
    // each level could exhaust the stack at this depth.
    Document document(cmark_node_new(CMARK_NODE_DOCUMENT));
    cmark_node *heading = cmark_node_new(CMARK_NODE_HEADING);
    cmark_node_append_child(document.get(), heading);
    // Built from the bottom up: cmark checks every new child against all
    // ancestors of its parent, which a detached parent does not have.
    cmark_node *subtree = cmark_node_new(CMARK_NODE_TEXT);
    cmark_node_set_literal(subtree, "deep");
    // Each step puts the chain so far under a new emphasis node, so the text stays at the bottom
    // and the last node made is the top, which alone is then attached to the heading.
    for (int i = 0; i < 200000; ++i) {
        cmark_node *emphasis = cmark_node_new(CMARK_NODE_EMPH);
        cmark_node_append_child(emphasis, subtree);
        subtree = emphasis;
    }
    cmark_node_append_child(heading, subtree);
    EXPECT_EQ(heading_text(heading), "deep");
}

// ---- Manual ids in a text -----------------------------------------------------------

TEST(ManualHeaderId, FoundAtTheEndOfTheText) {
    // An id must be the last thing in the text apart from trailing spaces. The brace form needs a
    // "#" and passes on all that follows it, so "install .wide" comes back whole; the bracket form
    // rejects words with spaces between them. When the id was the entire text, the rest is an
    // empty string, not null.
    const struct {
        const char *text;
        const char *rest;  // nullptr: no manual id
        const char *id;
    } cases[] = {
        {"Setup {#install}", "Setup", "install"},
        {"Setup [install]", "Setup", "install"},
        {"Setup {#install .wide}  ", "Setup", "install .wide"},
        {"{#only}", "", "only"},
        {"Setup {#a} [b]", "Setup {#a}", "b"},  // the bracket form is tried first
        {"[a] b {#c}", "[a] b", "c"},
        {"Cost [%price] {#c}", "Cost [%price]", "c"},
        {"Setup {.wide}", nullptr, nullptr},
        {"Cost [%price]", nullptr, nullptr},
        {"Intro [intro] more", nullptr, nullptr},
        {"Release 3.0.19 [27 Jan 2026]", nullptr, nullptr},  // words, not an id
        {"Intro {#intro} more", nullptr, nullptr},
        {"Setup []", nullptr, nullptr},
        {"Setup {#}", nullptr, nullptr},
        {"Setup {#open", nullptr, nullptr},
        {"Setup {#a} {b}", nullptr, nullptr},  // only the last brace counts
        {"Plain", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        // The function takes the address of the pointer and may put another string there, so it
        // gets a heap copy instead of the literal.
        char *text = druvo::copy_to_c_string(c.text);
        char *const original = text;
        char *id = original;  // must be overwritten either way
        const bool found = druvo_extract_manual_header_id(&text, &id);
        // Ownership is taken only after the call, when it is settled which string text points to.
        // On a miss that is still the original and id is null.
        CString owned_text(text);
        CString owned_id(id);
        if (c.rest == nullptr) {
            EXPECT_FALSE(found) << c.text;
            // Compares the pointers and not the characters: without an id the caller's string must
            // not even be replaced by an equal one.
            EXPECT_EQ(text, original) << c.text;
            EXPECT_EQ(id, nullptr) << c.text;
        } else {
            ASSERT_TRUE(found) << c.text;
            EXPECT_STREQ(text, c.rest) << c.text;
            EXPECT_STREQ(id, c.id) << c.text;
        }
    }
}

TEST(ManualHeaderId, NullArguments) {
    char *id = nullptr;
    EXPECT_FALSE(druvo_extract_manual_header_id(nullptr, &id));
    EXPECT_EQ(id, nullptr);
    char *text = nullptr;
    EXPECT_FALSE(druvo_extract_manual_header_id(&text, &id));
    // Here owned keeps the string while raw is a second pointer to it, so a change made through
    // the argument would show as a difference between the two.
    CString owned(druvo::copy_to_c_string("Setup {#install}"));
    char *raw = owned.get();
    EXPECT_FALSE(druvo_extract_manual_header_id(&raw, nullptr));
    EXPECT_EQ(raw, owned.get());
    EXPECT_FALSE(druvo_process_manual_header_id(nullptr));
}

// ---- The manual-id pass on heading nodes --------------------------------------------

TEST(ManualHeaderIdPass, MovesTheIdIntoTheAttributeString) {
    Document document = parse("# Setup {#install}");
    cmark_node *heading = first_heading(document.get());
    ASSERT_TRUE(druvo_process_manual_header_id(heading));
    // The id leaves the visible text and becomes a quoted attribute, without the braces and the
    // "#".
    EXPECT_EQ(attributes_of(heading), "id=\"install\"");
    EXPECT_EQ(heading_text(heading), "Setup");
}

TEST(ManualHeaderIdPass, LeavesHeadingsWithoutAnIdAlone) {
    for (const char *markdown : {"# Setup {.wide}", "# Cost [%price]", "# Plain *words*",
                                 "# Intro [intro] more",
                                 "# Setup [install] more\n\n[install]: /x", "Not a heading"}) {
        Document document = parse(markdown);
        // Takes the first child whatever its type, because the last sample has no heading and
        // first_heading would return null for it.
        cmark_node *node = cmark_node_first_child(document.get());
        // Read before the pass runs, since a pass that finds nothing must also leave the text as
        // it was.
        const std::string before = heading_text(node);
        EXPECT_FALSE(druvo_process_manual_header_id(node)) << markdown;
        EXPECT_EQ(attributes_of(node), "<none>") << markdown;
        EXPECT_EQ(heading_text(node), before) << markdown;
    }
}

TEST(ManualHeaderIdPass, AppendsToExistingAttributes) {
    Document document = parse("## Setup {#install}");
    cmark_node *heading = first_heading(document.get());
    give_attributes(heading, "class=\"x\"");
    ASSERT_TRUE(druvo_process_manual_header_id(heading));
    // The existing attributes stay in front, and the id follows after one space.
    EXPECT_EQ(attributes_of(heading), "class=\"x\" id=\"install\"");
}

TEST(ManualHeaderIdPass, EscapesTheIdSoItCannotAddAttributes) {
    // The id text contains quotes that would close the attribute value and start an onclick
    // attribute. Written as character references, they remain part of the id.
    Document document = parse("# A {#x\" onclick=\"y}");
    cmark_node *heading = first_heading(document.get());
    ASSERT_TRUE(druvo_process_manual_header_id(heading));
    EXPECT_EQ(attributes_of(heading), "id=\"x&quot; onclick=&quot;y\"");
    EXPECT_EQ(heading_text(heading), "A");
}

TEST(ManualHeaderIdPass, LastQualifyingTextChildWins) {
    // The emphasis separates two pieces of text that both end in an id. Only the last one is used,
    // and "{#one}" stays in the heading as ordinary text.
    Document document = parse("# a {#one} *b* c {#two}");
    cmark_node *heading = first_heading(document.get());
    ASSERT_TRUE(druvo_process_manual_header_id(heading));
    EXPECT_EQ(attributes_of(heading), "id=\"two\"");
    EXPECT_EQ(heading_text(heading), "a {#one} b c");
}

TEST(ManualHeaderIdPass, BracketFormWithoutALinkDefinition) {
    // With no definition for "install", cmark leaves the brackets as plain text. The id is then
    // cut out of the text and the word disappears from the heading.
    Document document = parse("### Setup [install]");
    cmark_node *heading = first_heading(document.get());
    ASSERT_TRUE(druvo_process_manual_header_id(heading));
    EXPECT_EQ(attributes_of(heading), "id=\"install\"");
    EXPECT_EQ(heading_text(heading), "Setup");
}

TEST(ManualHeaderIdPass, LinkWordBecomesIdAndStaysVisible) {
    // Here the definition makes cmark turn "[install]" into a link node. The word becomes the id
    // as before, but it also stays in the heading, so the text is "Setup install".
    Document document = parse("# Setup [install]\n\n[install]: /docs");
    cmark_node *heading = first_heading(document.get());
    // A trailing line break does not hide the link.
    cmark_node_append_child(heading, cmark_node_new(CMARK_NODE_LINEBREAK));
    give_attributes(heading, "class=\"x\"");
    ASSERT_TRUE(druvo_process_manual_header_id(heading));
    EXPECT_EQ(attributes_of(heading), "class=\"x\" id=\"install\"");
    EXPECT_EQ(heading_text(heading), "Setup install");
    // The link itself has to go, leaving just its word; otherwise the heading would still point to
    // /docs.
    for (cmark_node *child = cmark_node_first_child(heading); child != nullptr;
         child = cmark_node_next(child)) {
        EXPECT_NE(cmark_node_get_type(child), CMARK_NODE_LINK);
    }
}

// Only "[word]" is an id; a link written with its own target or label is a link.
TEST(ManualHeaderIdPass, LinkFormNeedsOneShortcutWordAfterOtherText) {
    // The samples fail for different reasons: nothing before the link, two words, emphasis inside
    // it, a target written in place, a separate label, and an empty label.
    for (const char *markdown : {"# [install]\n\n[install]: /x",
                                 "# Setup [the install]\n\n[the install]: /x",
                                 "# Setup [*install*]\n\n[*install*]: /x",
                                 "# Setup [50%](/x)",
                                 "#### npm 7 - [#35631](https://example.com/pull/35631)",
                                 "# Setup [install][docs]\n\n[docs]: /x",
                                 "# Setup [install][]\n\n[install]: /x"}) {
        Document document = parse(markdown);
        cmark_node *heading = first_heading(document.get());
        EXPECT_FALSE(druvo_process_manual_header_id(heading)) << markdown;
        EXPECT_EQ(attributes_of(heading), "<none>") << markdown;
        // The return value alone would not show a damaged tree, so the link must also still be the
        // heading's last child.
        EXPECT_EQ(cmark_node_get_type(cmark_node_last_child(heading)), CMARK_NODE_LINK)
            << markdown;
    }
}

}  // namespace
