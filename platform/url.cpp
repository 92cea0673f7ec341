/*
 * Parses, builds and resolves URLs whose parts are stored percent-encoded, with an absent part
 * kept distinct from an empty one. Parsing cuts the text at its delimiters and keeps valid
 * escapes, while the text setters take plain text and escape '%' as well. Getters decode on the
 * way out, and text() joins the stored parts without decoding. Reference resolution also works on
 * the stored parts, so an escaped delimiter is not mistaken for a real one.
 */
#include "platform/url.h"

#include <arpa/inet.h>

#include <system_error>

#include "platform/ascii.h"

namespace platform {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that is_hex accepts; anything else falls through to the last line and gives
// a meaningless number.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

void append_escape(std::string& out, char c) {
    // A plain char may be signed, and a negative value would index outside kHexDigits. Byte 0xC3
    // gives "%C3".
    const auto u = static_cast<unsigned char>(c);
    out += '%';
    out += kHexDigits[u >> 4];
    out += kHexDigits[u & 0x0F];
}

bool is_valid_scheme(std::string_view text) {
    if (text.empty() || !is_alpha(text[0])) return false;
    for (char c : text)
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// Keeps valid escapes and allowed characters, escapes the rest. Refuses a
// broken escape. The caller has already refused controls and the space.
std::optional<std::string> normalise_component(std::string_view text, CharSet allowed) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so at i = 0 the test 2 >= 2
            // refuses it before text[i + 2] is read.
            if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return std::nullopt;
            // The escape is copied undecoded and with its digits' case unchanged, so "%2f" does
            // not turn into a path separator.
            out.append(text.substr(i, 3));
            i += 2;
        } else if (allowed.contains(c)) {
            out += c;
        } else {
            append_escape(out, c);
        }
    }
    return out;
}

// A registered host name: allowed characters and escapes are kept (letters
// lower-cased), bytes outside ASCII escaped, any other ASCII refused.
std::optional<std::string> normalise_reg_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return std::nullopt;
            out.append(text.substr(i, 3));
            i += 2;
        } else if (url_chars::host.contains(c)) {
            out += ascii_lower(c);
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            append_escape(out, c);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

bool is_ipv6_address(std::string_view text) {
    if (text.empty() || text.size() > 45) return false;
    // inet_pton needs a terminated string, which a view does not promise.
    const std::string copy(text);
    in6_addr address{};
    return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool is_ip_future(std::string_view text) {
    if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) return false;
    std::size_t i = 1;
    while (i < text.size() && is_hex(text[i])) ++i;
    // i == 1 means that no hex digit followed the "v".
    if (i == 1 || i >= text.size() || text[i] != '.') return false;
    ++i;
    if (i == text.size()) return false;
    const CharSet allowed = url_chars::unreserved | url_chars::sub_delims | CharSet::of(":");
    for (; i < text.size(); ++i)
        if (!allowed.contains(text[i])) return false;
    return true;
}

// An empty port is allowed and means none. False when it is not a port.
bool parse_port(std::string_view text, std::optional<std::uint16_t>& port) {
    // Leading zeros go before the length test, so that it counts significant digits. Five digits
    // give at most 99999, which fits in unsigned; the range test then refuses 65536 and above. The
    // port is reset first, so a refused text leaves none behind.
    port.reset();
    if (text.empty()) return true;
    while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);  // "0080" is port 80
    if (text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::optional<std::string> decoded(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    return percent_decode(*raw);
}

}  // namespace

std::string percent_encode(std::string_view text, CharSet allowed) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // '%' is escaped even if the set allows it, so that percent_decode gives back the original
        // text: "50%" becomes "50%25".
        if (c != '%' && allowed.contains(c)) out += c;
        else append_escape(out, c);
    }
    return out;
}

// Works on bytes: the result may contain NUL or ill-formed UTF-8, and '+' stays a plus sign. A
// single broken escape fails the whole text.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return std::nullopt;
        out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        i += 2;
    }
    return out;
}

// Consumes the path from the front while building the output, and each pass shortens the input, so
// the loop ends. For "/a/b/../c" the output grows to "/a/b"; then "/../c" leaves "/c" to read and
// cuts the output to "/a", giving "/a/c".
std::string remove_dot_segments(std::string_view path) {
    std::string_view in = path;
    std::string out;
    out.reserve(path.size());
    auto drop_last_segment = [&out] {
        const auto slash = out.rfind('/');
        // Without a slash the single segment is erased whole. On an empty output this does
        // nothing, so surplus ".." segments cannot climb above the root.
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // Two characters, not three: the second slash stays as the start of the next segment.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            drop_last_segment();
        } else if (in == "/..") {
            in = "/";
            drop_last_segment();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // Move the first segment (with its leading "/", if any) to the output.
            const auto next = in.find('/', 1);
            const auto length = next == std::string_view::npos ? in.size() : next;
            out.append(in.substr(0, length));
            in.remove_prefix(length);
        }
    }
    return out;
}

// An item without a value gives "a", one with an empty value "a=", and parse_query tells them
// apart again. The query_item set must exclude '&' and '=', or a name containing them would split
// when read back.
std::string compose_query(const std::vector<QueryItem>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += '&';
        out += percent_encode(items[i].name, url_chars::query_item);
        if (items[i].value) {
            out += '=';
            out += percent_encode(*items[i].value, url_chars::query_item);
        }
    }
    return out;
}

// Splits first and decodes each piece afterwards, so "%26" in a value does not separate items.
// Empty pieces count: "a&" gives two items, the second with an empty name.
std::optional<std::vector<QueryItem>> parse_query(std::string_view query) {
    std::vector<QueryItem> items;
    if (query.empty()) return items;
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        // Only the first '=' separates, so "a=b=c" has the name "a" and the value "b=c".
        const auto eq = piece.find('=');
        auto name = percent_decode(piece.substr(0, eq));
        if (!name) return std::nullopt;
        QueryItem item{std::move(*name), std::nullopt};
        if (eq != std::string_view::npos) {
            item.value = percent_decode(piece.substr(eq + 1));
            if (!item.value) return std::nullopt;
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return items;
}

std::optional<Url> Url::parse(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Refused up front because the later steps would escape these characters instead of
        // rejecting them. Bytes from 0x80 up pass and are escaped later.
        if (u <= 0x20 || u == 0x7F) return std::nullopt;
    }
    Url url;
    std::string_view rest = text;

    // The first delimiter decides: in "a/b:c" it is '/', so there is no scheme and the colon
    // belongs to the path.
    const auto scheme_end = rest.find_first_of(":/?#");
    if (scheme_end != std::string_view::npos && rest[scheme_end] == ':') {
        // A colon in the first segment is only allowed after a scheme.
        const std::string_view scheme = rest.substr(0, scheme_end);
        if (!is_valid_scheme(scheme)) return std::nullopt;
        url.scheme_ = ascii_lower(scheme);
        rest.remove_prefix(scheme_end + 1);
    }

    // The fragment must be cut off before the query is sought, since it may contain '?': "a#b?c"
    // has the fragment "b?c" and no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment_ = normalise_component(rest.substr(hash + 1), url_chars::fragment);
        if (!url.fragment_) return std::nullopt;
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query_ = normalise_component(rest.substr(question + 1), url_chars::query);
        if (!url.query_) return std::nullopt;
        rest = rest.substr(0, question);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // Query and fragment are already gone, so a slash or the end of the text closes the
        // authority.
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        url.has_authority_ = true;

        if (const auto at = authority.find('@'); at != std::string_view::npos) {
            const std::string_view userinfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            if (authority.find('@') != std::string_view::npos) return std::nullopt;
            // The first colon ends the user name; later ones belong to the password. "u:@h" stores
            // an empty password, "u@h" none.
            const auto colon = userinfo.find(':');
            url.user_ = normalise_component(userinfo.substr(0, colon), url_chars::user);
            if (!url.user_) return std::nullopt;
            if (colon != std::string_view::npos) {
                url.password_ = normalise_component(userinfo.substr(colon + 1), url_chars::password);
                if (!url.password_) return std::nullopt;
            }
        }

        std::string_view port_text;
        // An IP literal contains colons itself, so the port is looked for only after the closing
        // bracket.
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            const std::string_view literal = authority.substr(1, close - 1);
            if (!is_ipv6_address(literal) && !is_ip_future(literal)) return std::nullopt;
            // The brackets are stored with the host: text() writes them as they are and host()
            // strips them.
            url.host_ = "[" + ascii_lower(literal) + "]";
            const std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                port_text = after.substr(1);
            }
        } else {
            const auto colon = authority.find(':');
            auto host = normalise_reg_name(authority.substr(0, colon));
            if (!host) return std::nullopt;
            url.host_ = std::move(*host);
            if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
        }
        // "h:" is accepted as having no port, and text() then writes it without the colon.
        if (!parse_port(port_text, url.port_)) return std::nullopt;
    }

    // Dot segments are kept here; resolve() is what removes them. After an authority the rest is
    // either empty or starts with '/'.
    auto path = normalise_component(rest, url_chars::path);
    if (!path) return std::nullopt;
    url.path_ = std::move(*path);
    return url;
}

Url Url::file_url(const std::filesystem::path& path, bool is_directory) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // If the current directory cannot be had, the path is used as given, and the next steps still
    // make it start with '/'.
    if (error) absolute = path;
    std::string text = absolute.lexically_normal().string();
    if (!text.starts_with('/')) text.insert(text.begin(), '/');
    if (is_directory && !text.ends_with('/')) text += '/';
    Url url;
    url.scheme_ = "file";
    url.has_authority_ = true;
    url.path_ = percent_encode(text, url_chars::path);
    return url;
}

std::optional<std::filesystem::path> Url::file_path() const {
    if (scheme_ != "file") return std::nullopt;
    // A file on another host has no local path; an empty host and "localhost" both mean this
    // machine.
    if (has_authority_ && !host_.empty() && host_ != "localhost") return std::nullopt;
    if (!path_.starts_with('/')) return std::nullopt;
    auto text = percent_decode(path_);
    // An escaped NUL would cut the name short in system calls that take C strings.
    if (!text || text->find('\0') != std::string::npos) return std::nullopt;
    while (text->size() > 1 && text->ends_with('/')) text->pop_back();
    return std::filesystem::path(*text);
}

// This URL is the base. The more the reference supplies, the less is taken from the base: a scheme
// replaces everything, an authority all but the scheme, a path the base's path and query.
Url Url::resolve(const Url& reference) const {
    Url target;
    if (!reference.scheme_.empty()) {
        target = reference;
        target.path_ = remove_dot_segments(reference.path_);
        return target;
    }
    if (reference.has_authority_) {
        target = reference;
        target.path_ = remove_dot_segments(reference.path_);
    } else {
        target = *this;  // base authority
        if (reference.path_.empty()) {
            // With an empty path the base's path stays, and its query too unless the reference has
            // one: "#s" keeps the query, "?y" replaces it.
            if (reference.query_) target.query_ = reference.query_;
        } else {
            if (reference.path_.starts_with('/')) {
                target.path_ = remove_dot_segments(reference.path_);
            } else if (has_authority_ && path_.empty()) {
                target.path_ = remove_dot_segments("/" + reference.path_);
            } else {
                const auto slash = path_.rfind('/');
                // The reference replaces what follows the base's last slash: base "/b/c/d" and
                // "../g" merge to "/b/c/../g", which reduces to "/b/g".
                const std::string merged =
                    (slash == std::string::npos ? std::string{} : path_.substr(0, slash + 1)) + reference.path_;
                target.path_ = remove_dot_segments(merged);
            }
            // Copied even when absent, since the base's query belongs to the path just replaced.
            target.query_ = reference.query_;
        }
    }
    // Set after the branches, because a target copied from a reference with an authority has no
    // scheme yet. The base's fragment is not inherited.
    target.scheme_ = scheme_;
    target.fragment_ = reference.fragment_;
    return target;
}

std::optional<Url> Url::resolve(std::string_view reference) const {
    auto parsed = parse(reference);
    if (!parsed) return std::nullopt;
    return resolve(*parsed);
}

std::string Url::text() const {
    std::string out;
    if (!scheme_.empty()) {
        out += scheme_;
        out += ':';
    }
    if (has_authority_) {
        out += "//";
        if (user_ || password_) {
            out += user_.value_or(std::string{});
            if (password_) {
                out += ':';
                out += *password_;
            }
            out += '@';
        }
        out += host_;
        if (port_) {
            out += ':';
            out += std::to_string(*port_);
        }
        // Without the slash, a path set as "a" would run into the host or port.
        if (!path_.empty() && !path_.starts_with('/')) out += '/';
    } else if (path_.starts_with("//")) {
        // Written bare, a path "//x" would be parsed back as the host "x"; the prefix gives
        // "/.//x".
        out += "/.";
    } else if (scheme_.empty()) {
        // A relative path such as "a:b" would be read as having the scheme "a", so it is written
        // "./a:b". A colon after the first slash does no harm.
        const auto first_segment = std::string_view(path_).substr(0, path_.find('/'));
        if (first_segment.find(':') != std::string_view::npos) out += "./";
    }
    out += path_;
    if (query_) {
        out += '?';
        out += *query_;
    }
    if (fragment_) {
        out += '#';
        out += *fragment_;
    }
    return out;
}

std::optional<std::string> Url::user() const { return decoded(user_); }
std::optional<std::string> Url::password() const { return decoded(password_); }

std::string Url::host() const {
    if (host_.starts_with('[') && host_.ends_with(']')) return host_.substr(1, host_.size() - 2);
    return percent_decode(host_).value_or(host_);
}

// Decoding loses the difference between "%2F" and a real slash, so the result cannot be split
// reliably into the original segments.
std::string Url::path() const { return percent_decode(path_).value_or(path_); }
std::optional<std::string> Url::query() const { return decoded(query_); }
std::optional<std::string> Url::fragment() const { return decoded(fragment_); }

// Reads the stored query, not query(), whose decoding would turn "%26" into a separator. A broken
// escape in it gives an empty list.
std::vector<QueryItem> Url::query_items() const {
    if (!query_) return {};
    return parse_query(*query_).value_or(std::vector<QueryItem>{});
}

// An empty scheme removes the current one; an invalid scheme returns false and leaves it
// unchanged.
bool Url::set_scheme(std::string_view scheme) {
    if (scheme.empty()) {
        scheme_.clear();
        return true;
    }
    if (!is_valid_scheme(scheme)) return false;
    scheme_ = ascii_lower(scheme);
    return true;
}

void Url::set_host(std::string_view host) {
    const std::string lowered = ascii_lower(host);
    // Takes an IPv6 address without brackets, as host() returns it, and adds them. Any other text
    // is escaped after lower-casing, so the escapes keep their upper-case digits.
    if (lowered.find(':') != std::string::npos && is_ipv6_address(lowered))
        host_ = "[" + lowered + "]";
    else
        host_ = percent_encode(lowered, url_chars::host);
    has_authority_ = true;
}

void Url::set_user(std::optional<std::string_view> user) {
    if (user) {
        user_ = percent_encode(*user, url_chars::user);
        has_authority_ = true;
    } else {
        // Removing the user leaves the authority in place; clear_authority() drops it.
        user_.reset();
    }
}

void Url::set_password(std::optional<std::string_view> password) {
    if (password) {
        password_ = percent_encode(*password, url_chars::password);
        // A password implies a user part, so user() then gives an empty name instead of none.
        if (!user_) user_ = std::string{};
        has_authority_ = true;
    } else {
        password_.reset();
    }
}

void Url::set_port(std::optional<std::uint16_t> port) {
    port_ = port;
    if (port) has_authority_ = true;
}

// Clears the parts as well as the flag: text() would skip them, but the getters would still return
// them.
void Url::clear_authority() {
    has_authority_ = false;
    user_.reset();
    password_.reset();
    host_.clear();
    port_.reset();
}

void Url::set_path(std::string_view path) { path_ = percent_encode(path, url_chars::path); }

// Takes plain text, so an existing escape is escaped again: "a%20b" becomes "a%2520b". An empty
// text keeps a bare '?', nullopt removes it.
void Url::set_query(std::optional<std::string_view> query) {
    if (query) query_ = percent_encode(*query, url_chars::query);
    else query_.reset();
}

void Url::set_query_items(const std::vector<QueryItem>& items) {
    if (items.empty()) query_.reset();
    else query_ = compose_query(items);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
    if (fragment) fragment_ = percent_encode(*fragment, url_chars::fragment);
    else fragment_.reset();
}

}  // namespace platform
