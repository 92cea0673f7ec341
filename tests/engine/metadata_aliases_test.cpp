// YAML front matter whose aliases refer back into their own node, or fan
// out: a few bytes of document must not flatten into megabytes of pairs that
// every later lookup then walks.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "readers/metadata.h"

namespace {

struct Flattened {
    std::size_t pairs = 0;
    std::size_t distinctKeys = 0;
    std::size_t bytes = 0;  // keys and values
};

Flattened flatten(const std::string &document) {
    std::string buffer = document;
    char *cursor = buffer.data();
    const druvo::MetadataList list(druvo_extract_metadata(&cursor));
    Flattened result;
    std::set<std::string> keys;
    for (const druvo_metadata_item *item = list.get(); item != nullptr; item = item->next) {
        ++result.pairs;
        result.bytes += std::strlen(item->key) + std::strlen(item->value);
        keys.insert(item->key);
    }
    result.distinctKeys = keys.size();
    return result;
}

std::string fanOut() {
    // Nine levels of ten aliases each would flatten to a billion pairs.
    std::string bomb = "---\na: &a [x, {k: v}]\n";
    std::string previous = "a";
    for (char level = 'b'; level <= 'j'; ++level) {
        bomb += std::string(1, level) + ": &" + level + " [";
        for (int i = 0; i < 10; ++i) bomb += (i > 0 ? ", *" : "*") + previous;
        bomb += "]\n";
        previous = std::string(1, level);
    }
    return bomb + "---\n";
}

TEST(MetadataAliases, SelfReferenceAndFanOutStaySmall) {
    const struct {
        const char *name;
        std::string document;
    } cases[] = {
        {"sequence holding itself", "---\na: &b [b, *b]\n---\n"},
        {"mapping holding itself", "---\na: &s {n: x, s: *s}\n---\n"},
        {"aliases fanning out", fanOut()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Flattened flattened = flatten(c.document);
        EXPECT_GT(flattened.pairs, 0u);
        // Each pair has a path of its own: the walk stops before paths are
        // cut to the same key over and over.
        EXPECT_EQ(flattened.distinctKeys, flattened.pairs);
        // No more than a metadata file may hold.
        EXPECT_LE(flattened.bytes, druvo::kMetadataFileLimit);
    }
}

}  // namespace
