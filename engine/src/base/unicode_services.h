// Unicode services from ICU, loaded the first time a conversion needs them
// (decoded BibTeX accents, an index's letters): loading ICU costs every
// process several milliseconds, more than converting a short document, so
// documents that need none of it never pay for it. Without ICU the text is
// left as it is and only ASCII is classified.
#pragma once

#include <string>
#include <string_view>

namespace druvo::unicode {

enum class Form { composed, decomposed };

// `text` (UTF-8) in Unicode's normal form NFC or NFD; `text` unchanged when
// ICU cannot be loaded or the text is not well-formed UTF-8.
std::string normalized(std::string_view text, Form form);

// The code points of UTF-8 text, an ill-formed sequence read as U+FFFD;
// and back.
std::u32string code_points(std::string_view text);
std::string utf8(std::u32string_view code_points);

// Character properties, as ICU gives them.
bool is_nonspacing_mark(char32_t c);
bool is_letter_or_digit(char32_t c);
char32_t case_folded(char32_t c);
char32_t upper_case(char32_t c);

// Whether a line may end between two characters that no space separates,
// as Unicode's line breaking (UAX #14) says for ideographic text: between
// two ideographs, kana or Hangul syllables, or such a character and a
// letter, except before closing punctuation, small kana and combining
// marks or after opening punctuation. Other pairs never break here (their
// opportunities are spaces). Without ICU the classes come from a short
// table of the CJK blocks and their common punctuation.
bool may_break_between(char32_t before, char32_t after);

}  // namespace druvo::unicode
