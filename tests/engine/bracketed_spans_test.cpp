#include "inlines/bracketed_spans.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReferenceLabels, MatchIgnoringCaseAndWhiteSpaceRuns) {
    const struct {
        const char *label;
        std::string text;
        bool matches;
    } cases[] = {
        {"foo", "Foo", true},
        {"home page", "  Home \t\n Page ", true},
        {"a  b", "A b", true},
        {"home page", "homepage", false},
        {"home page", "home pages", false},
        {"home page", "home", false},
        {"", "", true},
        {"x", "", false},
        {"a", std::string("a\0", 2), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::reference_labels_match(c.label, c.text), c.matches)
            << c.label << " / " << c.text;
        EXPECT_EQ(reference_label_matches(c.label, c.text.data(), c.text.size()), c.matches)
            << c.label << " / " << c.text;
    }
}

}  // namespace
