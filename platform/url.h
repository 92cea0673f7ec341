#pragma once

// URLs as RFC 3986 references: parsing, composing, percent-encoding, query
// items, file URLs and resolution of relative references.
//
// Parsing is strict where a lenient reading could change what the URL points
// at, and forgiving where it cannot:
// - refused (parse gives nullopt): ASCII control characters and the space
//   anywhere; a "%" not followed by two hexadecimal digits; a colon in the
//   first segment of a reference whose text before it is not a valid scheme;
//   a host holding characters that are not allowed in a host; an unclosed or
//   invalid "[...]" host (IPv6 in standard text form, or "v<hex>.<text>");
//   a port that is not decimal or above 65535; an "@" inside the user
//   information;
// - percent-encoded as UTF-8 bytes (so text() is always plain ASCII):
//   bytes 0x80-0xFF, and the printable ASCII characters that RFC 3986 does
//   not allow where they stand (such as '"', '<', '>', '\', '^', '`', '{',
//   '|', '}', and '[', ']' or a second '#' outside the host).
// The scheme and the host are lower-cased (percent-escapes keep their
// digits). Nothing else is normalised: dot segments stay until a reference
// is resolved, and escapes of unreserved characters stay escaped.
//
// Accessors come in pairs: raw_*() gives the component exactly as it appears
// in text(); the plain accessor gives it percent-decoded. Decoding never turns
// "+" into a space. All functions are safe on arbitrary bytes; a Url is a plain
// value and may be used from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A set of ASCII characters that percent_encode leaves as they are. Bytes
// outside ASCII are never in a set.
class CharSet {
public:
    constexpr CharSet() = default;
    static constexpr CharSet of(std::string_view chars) {
        CharSet set;
        for (char c : chars) set = set.with(c);
        return set;
    }
    constexpr CharSet operator|(CharSet other) const {
        CharSet set;
        set.low_ = low_ | other.low_;
        set.high_ = high_ | other.high_;
        return set;
    }
    constexpr CharSet without(std::string_view chars) const {
        CharSet set = *this;
        for (char c : chars) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 64) set.low_ &= ~(std::uint64_t{1} << u);
            else if (u < 128) set.high_ &= ~(std::uint64_t{1} << (u - 64));
        }
        return set;
    }
    constexpr bool contains(char c) const {
        const auto u = static_cast<unsigned char>(c);
        if (u < 64) return (low_ >> u & 1) != 0;
        if (u < 128) return (high_ >> (u - 64) & 1) != 0;
        return false;
    }

private:
    constexpr CharSet with(char c) const {
        CharSet set = *this;
        const auto u = static_cast<unsigned char>(c);
        if (u < 64) set.low_ |= std::uint64_t{1} << u;
        else if (u < 128) set.high_ |= std::uint64_t{1} << (u - 64);
        return set;
    }
    std::uint64_t low_ = 0;
    std::uint64_t high_ = 0;
};

// The characters each component may hold unescaped (RFC 3986 section 3).
namespace url_chars {
inline constexpr CharSet unreserved =
    CharSet::of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
inline constexpr CharSet sub_delims = CharSet::of("!$&'()*+,;=");
inline constexpr CharSet user = unreserved | sub_delims;
inline constexpr CharSet password = user | CharSet::of(":");
inline constexpr CharSet host = unreserved | sub_delims;
inline constexpr CharSet path_segment = unreserved | sub_delims | CharSet::of(":@");
inline constexpr CharSet path = path_segment | CharSet::of("/");
inline constexpr CharSet query = path | CharSet::of("?");
inline constexpr CharSet fragment = query;
// A name or value inside a query built from items: the query characters
// without the ones that separate or may be read as separators or spaces.
inline constexpr CharSet query_item = query.without("&=+");
}  // namespace url_chars

// Escapes every byte not in `allowed` (and every "%") as %XX, upper-case hex.
std::string percent_encode(std::string_view text, CharSet allowed);

// Decodes %XX escapes (either letter case). nullopt when a "%" is not
// followed by two hexadecimal digits. The result may hold any bytes,
// including NUL and invalid UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// Removes "." and ".." segments from a path (RFC 3986 section 5.2.4).
std::string remove_dot_segments(std::string_view path);

struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // nullopt: the item had no "="

    friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

// Builds query text (without the leading "?") from decoded items: names and
// values are escaped with url_chars::query_item, items joined with "&", an
// item without a value written as its name alone.
std::string compose_query(const std::vector<QueryItem>& items);

// Splits query text (without "?") into items in order: pieces between "&",
// the name before the first "=", the value after it, both percent-decoded.
// An empty query has no items; empty pieces ("a&&b") give items with an
// empty name. nullopt when an escape is malformed.
std::optional<std::vector<QueryItem>> parse_query(std::string_view query);

class Url {
public:
    // An empty relative reference.
    Url() = default;

    // Parses an absolute URL or a relative reference (see the rules above).
    // The empty string is the empty relative reference.
    static std::optional<Url> parse(std::string_view text);

    // "file://" + the absolute path, each byte outside url_chars::path
    // escaped. A relative path is made absolute against the current folder,
    // and "." and ".." segments are removed as a browser removes them, so
    // the URL is the one a web view reports back ("docs/../a.md" from the
    // command line names the same page as "a.md"). is_directory adds a
    // trailing "/" when the path has none.
    static Url file_url(const std::filesystem::path& path, bool is_directory = false);

    // The file-system path of a "file" URL whose host is empty or
    // "localhost": the decoded path, without a trailing "/" unless it is "/".
    // nullopt for other URLs, relative paths and paths holding NUL.
    std::optional<std::filesystem::path> file_path() const;

    // Resolves a reference against this URL as base (RFC 3986 section 5.2,
    // strict: a reference with a scheme is taken as absolute).
    Url resolve(const Url& reference) const;
    std::optional<Url> resolve(std::string_view reference) const;

    // The composed URL, always ASCII. For a parsed Url, parse(text()) gives
    // an equal Url. For a built one, the path is adjusted where it would
    // otherwise read differently: "/" put in front when there is an
    // authority, "/." before a path starting "//" without one, "./" before a
    // relative path whose first segment holds ":".
    std::string text() const;

    // Lower-cased; empty for a relative reference.
    const std::string& scheme() const { return scheme_; }
    bool is_absolute() const { return !scheme_.empty(); }
    // True when the text has "//" authority (also "file:///x" with its
    // empty host).
    bool has_authority() const { return has_authority_; }

    std::optional<std::string> user() const;
    const std::optional<std::string>& raw_user() const { return user_; }
    std::optional<std::string> password() const;
    const std::optional<std::string>& raw_password() const { return password_; }

    // Decoded and lower-cased, without the brackets of an IP literal
    // ("::1" for "http://[::1]/"); empty when there is none.
    std::string host() const;
    // As written in text(), brackets included.
    const std::string& raw_host() const { return host_; }
    std::optional<std::uint16_t> port() const { return port_; }

    std::string path() const;
    const std::string& raw_path() const { return path_; }
    std::optional<std::string> query() const;
    const std::optional<std::string>& raw_query() const { return query_; }
    std::optional<std::string> fragment() const;
    const std::optional<std::string>& raw_fragment() const { return fragment_; }

    // parse_query of the raw query; empty when there is no query.
    std::vector<QueryItem> query_items() const;

    // Setters take decoded text and escape what the component does not allow.
    // set_scheme refuses (false, nothing changed) text that is not a scheme;
    // an empty scheme makes the URL relative.
    bool set_scheme(std::string_view scheme);
    // Gives the URL an authority. A host holding ":" that is a valid IPv6
    // address is written in brackets.
    void set_host(std::string_view host);
    void set_user(std::optional<std::string_view> user);
    void set_password(std::optional<std::string_view> password);
    void set_port(std::optional<std::uint16_t> port);
    // Removes user, password, host and port, and the "//".
    void clear_authority();
    void set_path(std::string_view path);
    void set_query(std::optional<std::string_view> query);
    // compose_query of the items; an empty list removes the query.
    void set_query_items(const std::vector<QueryItem>& items);
    void set_fragment(std::optional<std::string_view> fragment);

    friend bool operator==(const Url&, const Url&) = default;

private:
    std::string scheme_;
    bool has_authority_ = false;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace platform
