// What makes a bare e-mail address, shared by the autolink text pass and the
// corrections to the links the parser's autolink extension makes.
#pragma once

#include <cstddef>
#include <string_view>

#include "cmark_compat.h"

namespace druvo {

// [start, end) of an address in a text; empty when there is none.
struct MailAddress {
    size_t start = 0;
    size_t end = 0;
    bool found() const { return end > start; }
};

// Letters, digits, ".", "+", "-" and "_": what an address's local part holds.
bool is_mail_local_part_char(char c);

// The address GFM's extended autolinks read around the "@" at `at`: the
// local part is the run of letters, digits, ".", "+", "-" and "_" right
// before it (reaching back no further than `floor`); the domain after it is
// letters, digits, "-", "_" and dots each followed by a letter or digit,
// holds a dot and ends in a letter. A second "@" in the domain rejects it.
MailAddress gfm_mail_address(std::string_view text, size_t at, size_t floor = 0);

// Whether we refuse an address that GFM links, given the characters around
// it ('\0' for none): one that continues a word or a path ("ssh://git@host",
// or a local part cut short), one followed by ":", "/", "@" or a letter
// beyond ASCII (a remote such as "git@host:group/repo"), and a
// double-resolution image name such as "logo@2x.png".
bool refuses_mail_address(char before, std::string_view address, char after);

// The e-mail links the extension made of addresses we refuse become plain
// text again. Links the author wrote stay.
void unlink_refused_mail_links(cmark_node *root);

// Whether a source text holds an address GFM links and we refuse: only then
// can such a link exist, and the tree needs looking at.
bool may_hold_refused_mail_link(std::string_view text);

}  // namespace druvo
