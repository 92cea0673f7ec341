// Front matter at the top of a Markdown document: a YAML block between "---"
// lines, or MultiMarkdown "key: value" lines. The preview separates it before
// conversion (so that flavours which do not read metadata never see it) and
// shows it above the document as a table, as the raw block, or not at all.
//
// Detection is deliberately narrow: a block is taken only when it starts at
// the top and every line looks like metadata, so prose is never swallowed.
// The YAML reader knows only a simple top level (scalars, flat lists,
// indented blocks); anything else is shown raw.
//
// Lines are the text split at every line feed: empty lines stay, and a
// carriage return before a line feed stays at the end of its line. "White
// space" means spaces, tabs and the other Unicode space separators, never
// line ends.
//
// Every function is pure and may be called from any thread. Nothing throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/ltql_preferences.h"

namespace LTQLFrontMatter {

enum class Kind { yaml, mmd };

struct Pair {
    std::string key;
    std::string value;
    friend bool operator==(const Pair &, const Pair &) = default;
};

struct Extraction {
    Kind kind = Kind::yaml;
    std::string rawBlock;                  // the block's lines, delimiters included
    std::string body;                      // the document after the block
    std::vector<Pair> mmdPairs;            // in document order; empty for YAML
    std::optional<std::string> yamlInner;  // between the delimiters; absent for MultiMarkdown
    friend bool operator==(const Extraction &, const Extraction &) = default;
};

// One top-level YAML value as the simple reader sees it.
struct YAMLTopValue {
    enum class Case { scalar, sequence, nestedBlock };
    Case kind = Case::scalar;
    std::string text;                // scalar and nestedBlock
    std::vector<std::string> items;  // sequence

    static YAMLTopValue scalar(std::string text);
    static YAMLTopValue sequence(std::vector<std::string> items);
    static YAMLTopValue nestedBlock(std::string text);
    friend bool operator==(const YAMLTopValue &, const YAMLTopValue &) = default;
};

struct YAMLEntry {
    std::string key;
    YAMLTopValue value;
    friend bool operator==(const YAMLEntry &, const YAMLEntry &) = default;
};

struct StrippedText {
    std::string text;
    std::string removedPrefix;  // the empty lines taken off, line ends included
};

// Drops a leading byte-order mark (not counted in the prefix), then every
// empty line ("\n" or "\r\n") at the start. A line holding a space stops it.
StrippedText stripLeadingBlankLines(std::string_view text);

// A YAML block: first line "---", closed by the first later "---" or "...".
// One blank line right after the closing line is dropped from the body.
std::optional<Extraction> extractYAMLFrontMatter(std::string_view text);

// MultiMarkdown lines from the very first line: nothing when blank lines were
// removed before it (`removedPrefix` not empty), when the first line opens
// with "---", or when the only pair sits on a line of 101 or more
// user-perceived characters (grapheme clusters). With `wholeBlockOnly` (the
// flavours other than MultiMarkdown, as the engine reads them) the block
// counts only when every line is a pair or an indented continuation of the
// value above, and a blank line follows it.
std::optional<Extraction> extractMultiMarkdownFrontMatter(std::string_view text,
                                                          std::string_view removedPrefix,
                                                          bool wholeBlockOnly = false);

// The HTML shown above the document: "" when hidden or when there is no
// front matter; a two-column table; or the escaped raw block in a <pre>.
// YAML that the simple reader can not read is shown raw in table mode too.
std::string frontMatterHTML(const std::optional<Extraction> &extraction,
                            LTQLPreferences::FrontMatterDisplay display);

// The pieces frontMatterHTML is built from.

// Entries in order, or nothing when the text is not a simple top level.
std::optional<std::vector<YAMLEntry>> parseYAMLTopLevel(std::string_view text);
// The table of escaped pairs (an empty body for no pairs).
std::string pairsTableHTML(const std::vector<Pair> &pairs);
// The table of the YAML's top level, or nothing when it can not be read.
std::optional<std::string> yamlTableHTML(std::string_view inner);

}  // namespace LTQLFrontMatter
