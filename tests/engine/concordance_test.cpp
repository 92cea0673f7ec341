#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "druvo.h"
#include "passes/inline_extensions.h"
#include "temp_folder.h"

namespace {

// Applies concordance files (paths as listed, relative to the folder) to a
// text; "<NULL>" when the pass changed nothing.
class Concordance : public ::testing::Test {
protected:
    std::string apply(const std::string &text, std::vector<std::string> files) {
        listed_ = std::move(files);
        std::vector<const char *> paths;
        for (const std::string &f : listed_) paths.push_back(f.c_str());
        paths.push_back(nullptr);
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
        options.indices = true;
        options.concordance_files = paths.data();
        const std::string base = folder_.path().string();
        options.base_directory = base.c_str();
        char *result = druvo_apply_concordance(text.c_str(), &options);
        if (result == nullptr) return "<NULL>";
        std::string out = result;
        std::free(result);
        return out;
    }

    // One rule file holding `rules`, applied to `text`.
    std::string apply_rules(const std::string &rules, const std::string &text) {
        folder_.write("rules.txt", rules);
        return apply(text, {"rules.txt"});
    }

    test_support::TempFolder folder_{"concordance"};
    std::vector<std::string> listed_;
};

struct Case {
    const char *rules;
    const char *text;
    const char *expected;
};

TEST_F(Concordance, RulesMatchAsWritten) {
    const Case cases[] = {
        // No capital: without case; a capital or "=": with case.
        {"fox\tVulpes", "The fox met a Fox.",
         "The [fox]{^Vulpes} met a [Fox]{^Vulpes}."},
        {"=Ash\tAsh tree", "Ash and ash", "[Ash]{^Ash tree} and ash"},
        {"Cat", "Cat and cat", "[Cat]{^} and cat"},
        // "\=" is a literal "=", matched without case even with capitals.
        {"\\=Kb", "5 =kb", "5 [=kb]{^}"},
        // \b before a word starts one, after a word character ends one.
        {"\\bowl\\b\tStrix", "owl bowl owls owl.",
         "[owl]{^Strix} bowl owls [owl]{^Strix}."},
        {"cat\\b", "concat cats", "con[cat]{^} cats"},
        {"\\bcat", "concat cats", "concat [cat]{^}s"},
        {"(cat)\\b", "cats cat", "cats [cat]{^}"},
        {"\\d+\\s\\w+", "in 12 cats_x!", "in [12 cats_x]{^}!"},
        // Other escapes stay escapes; "\\" is one escaped backslash.
        {"a\\.b", "axb a.b", "axb [a.b]{^}"},
        {"a\\\\b", "a\\b ab", "[a\\b]{^} ab"},
        // Comments, blank lines, leading blanks, CRLF, runs of tabs, a
        // second tab ending the term, and a term trimmed of blanks.
        {"# fox\tNo\n\n   fox\t\t\t Vulpes \tignored\r\n", "a fox",
         "a [fox]{^Vulpes}"},
        // A pattern that does not compile is skipped; empty matches are.
        {"[unclosed\nx*\tX", "a xx b", "a [xx]{^X} b"},
        // Nothing matched: nothing to do.
        {"wolf", "a fox", "<NULL>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(apply_rules(c.rules, c.text), c.expected) << c.rules << " on " << c.text;
    }
}

TEST_F(Concordance, LeavesWhatMustStayAsWrittenAlone) {
    const Case cases[] = {
        {"", "[den](http://fox.example/den) fox", "[den](http://fox.example/den) [fox]{^Vulpes}"},
        {"", "[den](/fox/den \"fox den\") x", "<NULL>"},
        {"", "<a href=\"fox.html\">fox</a>", "<a href=\"fox.html\">[fox]{^Vulpes}</a>"},
        {"", "<http://fox.example> and x@fox.example", "<NULL>"},
        {"", "see http://fox.example/den, www.fox.example, a.b@fox.example", "<NULL>"},
        {"", "<!-- a\nfox -->", "<NULL>"},
        {"", "`fox` and ``a\nfox``, fox", "`fox` and ``a\nfox``, [fox]{^Vulpes}"},
        {"", "```\nfox\n```\nfox", "```\nfox\n```\n[fox]{^Vulpes}"},
        {"", "para\n\n    fox\n", "<NULL>"},
        {"", "[den]: /fox/den\n", "<NULL>"},
        // Existing index marks, with the words they index.
        {"", "[red fox]{^} fox{^} {^fox} {index fox}", "<NULL>"},
        {"", "a fox{^x} fox", "a fox{^x} [fox]{^Vulpes}"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(apply_rules("fox\tVulpes", c.text), c.expected) << c.text;
    }
}

TEST_F(Concordance, EarlierRulesAndFilesWin) {
    // A later rule does not mark inside an earlier rule's match.
    EXPECT_EQ(apply_rules("red fox\tVulpes\nfox\tCanid\nred\tColour",
                          "a red fox, a fox, red"),
              "a [red fox]{^Vulpes}, a [fox]{^Canid}, [red]{^Colour}");

    // Each file reads the text the previous one made, so its marks protect.
    folder_.write("first.txt", "fox\tVulpes\n");
    folder_.write("second.txt", "fox\tOther\nden\tLair\n");
    EXPECT_EQ(apply("the fox den", {"first.txt", "second.txt"}),
              "the [fox]{^Vulpes} [den]{^Lair}");
}

TEST_F(Concordance, UnreadableFilesWarnAndTheOthersStillApply) {
    folder_.write("rules.txt", "fox\tVulpes\n");
    folder_.write("folder/inner.txt", "den\n");
    const std::string absolute = (folder_ / "rules.txt").string();

    testing::internal::CaptureStderr();
    EXPECT_EQ(apply("fox den", {"missing.txt", "folder", absolute}), "[fox]{^Vulpes} den");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: could not read concordance file: missing.txt\n"
              "Warning: could not read concordance file: folder\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(apply("fox den", {"missing.txt"}), "<NULL>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: could not read concordance file: missing.txt\n");
}

TEST_F(Concordance, RunsOnlyWithIndicesAndFiles) {
    folder_.write("rules.txt", "fox\n");
    const char *files[] = {"rules.txt", nullptr};
    const std::string base = folder_.path().string();
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.base_directory = base.c_str();
    options.concordance_files = files;
    options.indices = false;
    EXPECT_EQ(druvo_apply_concordance("fox", &options), nullptr);
    options.indices = true;
    options.concordance_files = nullptr;
    EXPECT_EQ(druvo_apply_concordance("fox", &options), nullptr);
    EXPECT_EQ(druvo_apply_concordance(nullptr, &options), nullptr);
}

// Many matches and many unclosed openers in one long text: each match must
// not rescan the text, nor each opener search to its end.
TEST_F(Concordance, LongTextsWithManyMatchesAndOpeners) {
    std::string text, expected;
    for (int i = 0; i < 5000; ++i) {
        text += "fox {^ ](x `a <b ";
        expected += "[fox]{^V} {^ ](x `a <b ";
    }
    const std::string marked = apply_rules("\\bfox\\b\tV", text);
    EXPECT_TRUE(marked == expected) << marked.substr(0, 200);
}

}  // namespace
