// The index page built from the registry, and where it goes in the HTML.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"
#include "passes/html/generated_index.h"

namespace {

// The heading and the opening <div> that start each generated page. The tests add the matching
// "</div>\n" themselves.
const std::string kHead = "<h1 id=\"index-section\">Index</h1>\n<div class=\"index\">\n";

// The link from an index item back to its place in the text. It begins with the space that parts
// it from the term, and the anchor is passed without "#".
std::string go(const char *anchor) {
    return std::string(" <a class=\"index-return\" href=\"#") + anchor +
           "\"><sup>[go]</sup></a>";
}

// A registry filled by hand, in the order entries are added.
class Registry {
public:
    // The registry owns the entries with their strings and references, so tests free nothing.
    // Don't copy a Registry: both copies would hold the same list and each would free it.
    ~Registry() { druvo_free_index_registry(&registry_); }

    // Returns the new entry so that a test can mark it as primary or hand it to refer(). The
    // reference stays good when more entries are added, since each entry is a node of its own and
    // adding only relinks pointers.
    druvo_index_entry &add(const char *term, const char *subterm = nullptr,
                           const char *anchor = nullptr) {
        druvo_index_entry *entry = druvo_index_entry_new(term, DRUVO_INDEX_SYNTAX_CARET);
        // The strings are copied, so a caller may pass text from a temporary std::string, as the
        // test of accents does for its anchors.
        if (subterm != nullptr) entry->subterm = druvo::copy_to_c_string(subterm);
        if (anchor != nullptr) entry->anchor_id = druvo::copy_to_c_string(anchor);
        // Taken before the count goes up, so the first entry has position 0.
        entry->position = static_cast<int>(registry_.entry_count);
        // Entries go in at the head. After three calls the list runs 2, 1, 0 by position, so a
        // page in the right order can't come from simply walking the list.
        entry->next = registry_.entries;
        registry_.entries = entry;
        ++registry_.entry_count;
        return *entry;
    }
    // Adds a "See" reference, or a "See also" one if see_also is true. References are appended, so
    // they keep the order of the calls.
    static void refer(druvo_index_entry &entry, const char *text, bool see_also) {
        // calloc zeroes the node, so its next pointer is null and the walk to the tail in a later
        // call stops there.
        auto *reference =
            static_cast<druvo_index_reference *>(std::calloc(1, sizeof(druvo_index_reference)));
        reference->text = druvo::copy_to_c_string(text);
        reference->see_also = see_also;
        // Walking by the address of the link, not by the node, lets one loop serve both cases:
        // with no references yet, tail still points at entry.references itself.
        druvo_index_reference **tail = &entry.references;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = reference;
    }

    // Builds the page alone, without placing it in a document. The string is made straight from
    // the result, so the tests call this only on registries that hold entries.
    std::string page(bool by_letter = true) const {
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
        options.group_index_by_letter = by_letter;
        druvo::CString html(druvo_generate_index_html(&registry_, &options));
        return html.get();
    }
    // Runs the pass that places the page. A null result shows as "<NULL>", which lets a test tell
    // "nothing inserted" from an empty string.
    std::string insert(const std::string &html, const druvo_options &options) const {
        return druvo::testing::pass_text(druvo_insert_index(html.c_str(), &registry_, &options));
    }

private:
    // The braces zero the struct. add() relies on that for the empty list and the count of 0.
    druvo_index_registry registry_{};
};

// The terms are added out of order to show the sorting, which ignores case: "avocado" comes before
// "Banana". A term is filed by its first visible character, so "<em>zebra</em>" goes under Z with
// its tags kept. A digit has a block of its own, and a term with neither letter nor digit goes
// under "?", ahead of the rest.
TEST(GeneratedIndex, SortsAndFilesTermsUnderTheirLetters) {
    Registry registry;
    registry.add("Banana", nullptr, "idxref-0");
    registry.add("avocado", nullptr, "idxref-1");
    registry.add("apple", nullptr, "idxref-2");
    registry.add("<em>zebra</em>", nullptr, "idxref-3");
    registry.add("42", nullptr, "idxref-4");
    registry.add("...", nullptr, "idxref-5");
    // The expected block for one letter. Each item is the whole content of its <li>, links
    // included.
    auto block = [](const char *letter, std::initializer_list<std::string> items) {
        std::string html = std::string("<dl>\n<dt>") + letter + "</dt>\n<dd>\n<ul>\n";
        for (const std::string &item : items) html += "<li>\n" + item + "</li>\n";
        return html + "</ul>\n</dd>\n</dl>\n";
    };
    EXPECT_EQ(registry.page(),
              kHead + block("?", {"..." + go("idxref-5")}) + block("4", {"42" + go("idxref-4")}) +
                  block("A", {"apple" + go("idxref-2"), "avocado" + go("idxref-1")}) +
                  block("B", {"Banana" + go("idxref-0")}) +
                  block("Z", {"<em>zebra</em>" + go("idxref-3")}) + "</div>\n");

    const std::string list = registry.page(false);
    // The 9 is the length of "<ul>\n<li>", and the 19 below that of "</li>\n</ul>\n</div>\n", so
    // both ends of the ungrouped list are compared exactly.
    EXPECT_EQ(list.substr(0, kHead.size() + 9), kHead + "<ul>\n<li>");
    EXPECT_EQ(list.find("<dl>"), std::string::npos);
    EXPECT_LT(list.find("apple"), list.find("Banana"));
    EXPECT_EQ(list.substr(list.size() - 19), "</li>\n</ul>\n</div>\n");
}

// Accented terms are filed under their base letter and ordered as if
// unaccented, so each letter has one block and the letters stand in order.
TEST(GeneratedIndex, FoldsAccentsForLettersAndOrder) {
    // The letters and their terms in order: "A: Apfel Ärger | B: ...".
    auto outline = [](const std::string &page) {
        std::string out;
        // Each <dt> holds a letter, and its terms lie between there and the next </dl>.
        for (size_t at = page.find("<dt>"); at != std::string::npos;
             at = page.find("<dt>", at + 1)) {
            const size_t end = page.find("</dt>", at);
            if (!out.empty()) out += " | ";
            out += page.substr(at + 4, end - at - 4) + ":";
            const size_t block_end = page.find("</dl>", end);
            // When no item is left, find() gives npos, which is not less than block_end, so the
            // loop ends after the last block too.
            for (size_t item = page.find("<li>\n", end); item < block_end;
                 item = page.find("<li>\n", item + 1)) {
                // The term starts 5 characters on, after "<li>\n", and ends at the space before
                // its link. For "<li>\nApfel <a" the link is found at item + 10, which leaves a
                // length of 5. Each term therefore needs an anchor.
                out += " " + page.substr(item + 5, page.find(" <a", item) - item - 5);
            }
        }
        return out;
    };
    // Quotes around a term are skipped when its letter is chosen, so «Zeit» is filed under Z. The
    // letter is shown as a capital, so ω-Limit and Ωmega share a block. Here ß sorts as ss:
    // "straße" is added before "strasse" yet listed after it, so terms that fold alike don't keep
    // the order in which they were added.
    const struct {
        std::vector<const char *> terms;
        const char *expected;
    } cases[] = {
        {{"Zebra", "Ofen", "Öl", "Birne", "Ärger", "Apfel"},
         "A: Apfel Ärger | B: Birne | O: Ofen Öl | Z: Zebra"},
        {{"Nut", "Écoute", "Cedar", "échelle", "ecru"},
         "C: Cedar | E: échelle Écoute ecru | N: Nut"},
        {{"Łódź", "lake", "Øre", "oar", "straße", "strasse", "Straßen"},
         "L: lake Łódź | O: oar Øre | S: strasse straße Straßen"},
        {{"'Apfel", "Apfel", "«Zeit»", "ω-Limit", "Ωmega", "42", "…"},
         "?: … | 4: 42 | A: 'Apfel Apfel | Z: «Zeit» | Ω: ω-Limit Ωmega"},
    };
    for (const auto &c : cases) {
        Registry registry;
        int anchor = 0;
        for (const char *term : c.terms) {
            // Each term gets an anchor so that it has the link outline() looks for.
            registry.add(term, nullptr, ("idxref-" + std::to_string(anchor++)).c_str());
        }
        EXPECT_EQ(outline(registry.page()), c.expected);
    }
}

// Spellings that differ only in case become one item under the first spelling. Being primary makes
// the link bold for the main term but not for a sub-entry, so "Tabby" gets a plain link.
TEST(GeneratedIndex, GroupsOccurrencesAndSubEntries) {
    Registry registry;
    registry.add("cat", nullptr, "idxref-0");
    registry.add("Cat", nullptr, "idxref-1").primary = true;
    registry.add("cat", "tabby", "idxref-2");
    registry.add("cat", "Tabby", "idxref-3").primary = true;
    registry.add("cat", "alley", "idxref-4");
    // The reference set on "wild" is expected as the last item of cat's sub-list, not inside
    // wild's own item. The one set on "cat" follows after the sub-list closes. Neither entry has
    // an anchor, so neither adds a link.
    Registry::refer(registry.add("cat", "wild"), "lynx", true);
    Registry::refer(registry.add("cat"), "feline", false);
    // substr(1) drops the leading space of go(), because that space stands before <strong> here.
    EXPECT_EQ(registry.page(false),
              kHead + "<ul>\n<li>\ncat" + go("idxref-0") + " <strong>" +
                  go("idxref-1").substr(1) + "</strong><ul>\n" +
                  "<li>\nalley" + go("idxref-4") + "</li>\n" +
                  "<li>\ntabby" + go("idxref-2") + go("idxref-3") + "</li>\n" +
                  "<li>\nwild</li>\n" +
                  "<li>\n<em>See also</em> lynx</li>\n</ul>\n. <em>See</em> feline</li>\n" +
                  "</ul>\n</div>\n");
}

// The three "puma" entries merge, and so do their references. "Cougar" repeats "cougar" in another
// case and is dropped, so the first spelling stays, and the rest are joined with "; ".
TEST(GeneratedIndex, ReferencesWithoutSubEntriesAreJoinedOnce) {
    Registry registry;
    Registry::refer(registry.add("puma"), "cougar", false);
    Registry::refer(registry.add("puma"), "Cougar", false);
    Registry::refer(registry.add("puma"), "mountain lion", false);
    // The term and the references hold characters that HTML must escape. The lone "<b>" comes out
    // as text, unlike the closed <em> pair in the sorting test.
    druvo_index_entry &cat = registry.add("R&D <b>", nullptr, "idxref-0");
    Registry::refer(cat, "pet & friend", true);
    Registry::refer(cat, "toy", true);
    Registry::refer(cat, "Pet & Friend", true);
    const std::string page = registry.page(false);
    EXPECT_NE(page.find("<li>\npuma. <em>See</em> cougar; mountain lion</li>\n"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<li>\nR&amp;D &lt;b&gt;" + go("idxref-0") +
                        ". <em>See also</em> pet &amp; friend; toy</li>\n"),
              std::string::npos)
        << page;
}

TEST(GeneratedIndex, GoesAtTheMarkerElseBeforeTheBodyEnd) {
    Registry registry;
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.indices = true;
    // The option is on, but without entries there is no page, so the pass returns null.
    EXPECT_EQ(registry.insert("<p>x</p>", options), "<NULL>");  // no entries

    registry.add("cat", nullptr, "idxref-0");
    // Built with the same grouping as the options below, or the text would not match what the pass
    // inserts.
    const std::string page = registry.page(options.group_index_by_letter);
    // Only the first marker is replaced; a second one stays as it is. Without a marker the page
    // goes before </body>, and without that at the end.
    EXPECT_EQ(registry.insert("<p>a</p><!--INDEX--><p>b</p><!--INDEX-->", options),
              "<p>a</p>" + page + "<p>b</p><!--INDEX-->");
    EXPECT_EQ(registry.insert("<body><p>a</p></body></html>", options),
              "<body><p>a</p>" + page + "</body></html>");
    EXPECT_EQ(registry.insert("<p>a</p>", options), "<p>a</p>" + page);

    options.suppress_index = true;
    EXPECT_EQ(registry.insert("<p>a</p>", options), "<NULL>");
    // Reset so that the last check shows indices alone, when off, to be enough to stop the index.
    options.suppress_index = false;
    options.indices = false;
    EXPECT_EQ(registry.insert("<p>a</p>", options), "<NULL>");
}

TEST(GeneratedIndex, ConvertsWithTheDocument) {
    // Nothing is switched on by hand: the index comes from the options that the mode gives.
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    const std::string placed =
        druvo::testing::convert("A (!cat) sat.\n\n{index}\n\nThe end.", options);
    EXPECT_LT(placed.find("<h1 id=\"index-section\">"), placed.find("<p>The end.</p>")) << placed;
    EXPECT_EQ(placed.find("<!--INDEX-->"), std::string::npos) << placed;

    // "##pet" names the term cat without marking an occurrence, so cat has no link of its own.
    // "#pet > wild" then files wild under it. The bar gives a "See" reference, and the quotes
    // around R&D are not part of the term.
    const std::string tagged = druvo::testing::convert(
        "x {^cat ##pet} y {^#pet > wild} {^puma|cougar} {^\"R&D\"}", options);
    EXPECT_NE(tagged.find("<li>\ncat<ul>\n<li>\nwild <a class=\"index-return\""),
              std::string::npos)
        << tagged;
    EXPECT_NE(tagged.find("<li>\npuma. <em>See</em> cougar</li>"), std::string::npos) << tagged;
    EXPECT_NE(tagged.find("<li>\nR&amp;D <a"), std::string::npos) << tagged;

    options.suppress_index = true;
    const std::string suppressed = druvo::testing::convert("A (!cat) sat.", options);
    // Suppressing the index drops only the page. The span that an entry would link to stays in the
    // text.
    EXPECT_EQ(suppressed, "<p>A <span class=\"index\" id=\"idxref-0\"></span> sat.</p>\n");
}

}  // namespace
