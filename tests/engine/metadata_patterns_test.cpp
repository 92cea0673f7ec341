// Regular expressions that documents hand to the metadata transforms
// (split, replace): patterns whose compiled form or matching would explode
// are treated as patterns that do not compile, and ordinary ones still work.
#include <gtest/gtest.h>

#include <string>

#include "readers/metadata.h"
#include "passes/source/metadata_variables.h"

namespace {

// "[%value:<chain>]" over a one-pair list, with the flavour's defaults.
std::string transformed(const std::string &value, const std::string &chain) {
    druvo_metadata_item *list = nullptr;
    EXPECT_TRUE(druvo::metadata_prepend(&list, "value", value));
    const druvo::MetadataList owned(list);
    const druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    const std::string text = "[%value:" + chain + "]";
    char *result = druvo_metadata_replace_variables(text.c_str(), list, &options);
    std::string out = result != nullptr ? result : "<NULL>";
    druvo_free_string(result);
    return out;
}

TEST(MetadataPatterns, ExplodingPatternsAreRefused) {
    const struct {
        std::string pattern;
        bool tame;
    } cases[] = {
        {",", true},
        {"[,;] *", true},
        {"[]a-]+|\\.", true},
        {"[[:space:]]+", true},
        {"(ab|cd){2,3}", true},
        {"(a+)+", true},
        {"x{0,5}y{3,}", true},
        {"a" + std::string(40, '+'), false},  // each "+" doubles the compiled form
        {"((a{40}){40}){40}", false},
        {"a{40}{40}{40}", false},
        {"a{,2000}{,2000}", false},
        {"(a{1,2000}){2}", false},
        {"(a)\\1", false},  // back-references match in exponential time
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(druvo::PosixRegex(c.pattern).compiled(), c.tame);
    }
}

TEST(MetadataPatterns, TransformsFallBackOnRefusedPatterns) {
    const std::string stacked = "a" + std::string(40, '+');
    // split cuts at any character of a pattern that does not compile.
    EXPECT_EQ(transformed("banana", "split(" + stacked + "):join(-)"), "b-n-n");
    EXPECT_EQ(transformed("a;b, c", "split([;,]):join(-)"), "a-b-c");
    // replace leaves the value as it was.
    EXPECT_EQ(transformed("aaaa", "replace(regex:a{40}{40}{40},x)"), "aaaa");
    EXPECT_EQ(transformed("aaaa", "replace(regex:a{2},x)"), "xx");
}

}  // namespace
