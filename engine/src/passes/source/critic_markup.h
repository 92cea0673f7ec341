// CriticMarkup: editorial changes written in the source, shown as markup or
// resolved by keeping the text after the change (accept) or before it
// (reject).
//
//   {++inserted++}  {--deleted--}  {~~old~>new~~}  {==highlighted==}  {>>comment<<}
//
// Constructs do not nest, may span lines, and are read inside code too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace druvo {

enum CriticKind : int {
    kCriticNone = 0,
    kCriticInsertion = 1,
    kCriticDeletion = 2,
    kCriticSubstitution = 3,
    kCriticHighlight = 4,
    kCriticComment = 5,
};

// The values of druvo_options.critic_mode.
enum CriticMode : int { kCriticAccept = 0, kCriticReject = 1, kCriticShowMarkup = 2 };

struct CriticMatch {
    int kind = kCriticNone;
    size_t length = 0;  // from "{" through the closing sequence
    // What stands between the opening and the closing; for a substitution
    // with "~>", the new text after it.
    std::string_view content;
    // A substitution's text before "~>"; none without "~>".
    std::optional<std::string_view> old_text;
};

// The construct starting at the first byte of `text`, if any.
CriticMatch critic_match(std::string_view text);

// What replaces a construct in the given mode (empty when the mode drops
// it); nothing for a mode other than accept, reject and markup. The content
// is copied as written, without escaping.
std::optional<std::string> critic_render(int kind, std::string_view content,
                                         std::optional<std::string_view> old_text, int mode);

}  // namespace druvo
