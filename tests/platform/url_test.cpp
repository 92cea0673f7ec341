/*
 * Checks URL parsing, building, percent-encoding, file path conversion and reference resolution by
 * comparing results with literal expected strings. A Url keeps its components in encoded form: the
 * raw accessors return that form, the plain ones decode it, and text() joins the components again.
 * The recurring rule is the round trip, in which parsing composed text must give back an equal
 * Url. Failure shows as an empty optional from the parsers and as false from set_scheme, while the
 * other setters escape what they are given. The tests share no state, but the relative file cases
 * depend on the working directory of the process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/url.h"

namespace {

using platform::QueryItem;
using platform::Url;

struct ParseCase {
    const char* input;
    const char* scheme;
    const char* host;  // decoded
    std::optional<std::uint16_t> port;
    const char* raw_path;
    std::optional<std::string> raw_query;
    std::optional<std::string> raw_fragment;
    const char* text;  // composed again
};

TEST(UrlParse, SplitsComponents) {
    const ParseCase cases[] = {
        {"HTTP://Example.COM:8080/A/b?X=1#Frag", "http", "example.com", 8080, "/A/b", "X=1", "Frag",
         "http://example.com:8080/A/b?X=1#Frag"},
        {"http://[::1]:8080/p", "http", "::1", 8080, "/p", {}, {}, "http://[::1]:8080/p"},
        {"https://[2001:DB8::A]/", "https", "2001:db8::a", {}, "/", {}, {}, "https://[2001:db8::a]/"},
        {"http://[v1.Fe:x]/", "http", "v1.fe:x", {}, "/", {}, {}, "http://[v1.fe:x]/"},
        {"http://example.com", "http", "example.com", {}, "", {}, {}, "http://example.com"},
        {"http://h:/x", "http", "h", {}, "/x", {}, {}, "http://h/x"},
        {"http://h:0080", "http", "h", 80, "", {}, {}, "http://h:80"},
        {"//cdn.example.com/i.png", "", "cdn.example.com", {}, "/i.png", {}, {}, "//cdn.example.com/i.png"},
        {"http://h/a%2Fb/c", "http", "h", {}, "/a%2Fb/c", {}, {}, "http://h/a%2Fb/c"},
        {"#only", "", "", {}, "", {}, "only", "#only"},
        {"?q", "", "", {}, "", "q", {}, "?q"},
        {"", "", "", {}, "", {}, {}, ""},
        {"http://h?", "http", "h", {}, "", "", {}, "http://h?"},
        {"http://h#a#b", "http", "h", {}, "", {}, "a%23b", "http://h#a%23b"},
        {"mailto:someone@example.com", "mailto", "", {}, "someone@example.com", {}, {},
         "mailto:someone@example.com"},
        {"file:///tmp/a%20b.md", "file", "", {}, "/tmp/a%20b.md", {}, {}, "file:///tmp/a%20b.md"},
        {"images/a.png", "", "", {}, "images/a.png", {}, {}, "images/a.png"},
        {"http://h/\xc3\xa4?q=\xc3\xa9#\xc3\xbc", "http", "h", {}, "/%C3%A4", "q=%C3%A9", "%C3%BC",
         "http://h/%C3%A4?q=%C3%A9#%C3%BC"},
        {"http://h/a|b{c}\\^`\"<>[]", "http", "h", {}, "/a%7Cb%7Bc%7D%5C%5E%60%22%3C%3E%5B%5D", {}, {},
         "http://h/a%7Cb%7Bc%7D%5C%5E%60%22%3C%3E%5B%5D"},
        {"http://\xc3\xa9xample.org/", "http", "\xc3\xa9xample.org", {}, "/", {}, {}, "http://%C3%A9xample.org/"},
        {"lumettaquicklook://open?action=fetchImages&job=AB-12", "lumettaquicklook", "open", {}, "",
         "action=fetchImages&job=AB-12", {}, "lumettaquicklook://open?action=fetchImages&job=AB-12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = Url::parse(c.input);
        // Ends the whole test at the first input that does not parse, since the lines below
        // dereference the optional; the trace above names the input.
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->raw_path(), c.raw_path);
        EXPECT_EQ(url->raw_query(), c.raw_query);
        EXPECT_EQ(url->raw_fragment(), c.raw_fragment);
        EXPECT_EQ(url->text(), c.text);
        // Composed text must be a fixed point: parsing it again yields an equal Url, even where
        // the first input was normalized.
        EXPECT_EQ(Url::parse(url->text()), url);
    }
}

TEST(UrlParse, DecodesComponentsButKeepsRawForms) {
    // The first colon ends the user, so the later one stays in the password: "p%40ss:w" is the raw
    // password. A literal "@" there has to be written as %40.
    const auto url = Url::parse("https://us%20er:p%40ss:w@host/a%2Fb/%C3%A4?x=%26#f%20g");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->raw_user(), "us%20er");
    EXPECT_EQ(url->user(), "us er");
    EXPECT_EQ(url->raw_password(), "p%40ss:w");
    EXPECT_EQ(url->password(), "p@ss:w");
    EXPECT_EQ(url->raw_path(), "/a%2Fb/%C3%A4");
    // Decoding turns %2F into a slash, so two raw segments, "a%2Fb" and "%C3%A4", now look like
    // three. Code that needs the segment boundaries must use raw_path().
    EXPECT_EQ(url->path(), "/a/b/\xc3\xa4");
    EXPECT_EQ(url->query(), "x=&");
    EXPECT_EQ(url->fragment(), "f g");

    const auto bare = Url::parse("mailto:x");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->has_authority());
    EXPECT_EQ(bare->user(), std::nullopt);
    EXPECT_EQ(bare->query(), std::nullopt);
    EXPECT_EQ(bare->fragment(), std::nullopt);
    // An empty authority still counts as one: the "//" makes the difference from "mailto:x",
    // although the host is empty in both.
    EXPECT_TRUE(Url::parse("file:///x")->has_authority());
}

TEST(UrlParse, RefusesInvalidInput) {
    const std::string invalid[] = {
        "http://exa mple.com/",  "http://h/a b",    "http://h/\tx",       std::string("http://h/\0", 10),
        "http://h/\x7f",         "http://h/%zz",    "http://h/%4",        "%",
        "http://h/100%",         "http://h:99999/", "http://h:8a/",       "http://h:-1/",
        "http://[::1/",          "http://[::g]/",   "http://[::1]x/",     "http://[1.2.3.4]/",
        "http://[v.x]/",         "1http://h/",      ":foo",               "a%:b",
        "http://u@v@h/",         "http://ho<st/",   "http://ho%zst/",     "-x:y",
    };
    for (const auto& text : invalid) EXPECT_EQ(Url::parse(text), std::nullopt) << text;
}

TEST(UrlParse, SurvivesRandomBytesAndRoundTrips) {
    // The fixed seed makes a failure repeatable, and the standard fixes the sequence this engine
    // yields. Taking remainders directly, without a library distribution, keeps the inputs the
    // same across standard libraries.
    std::mt19937 random(1234);
    // Rich in delimiters, so that random text often reaches the component splitting; about one
    // character in eight is an arbitrary byte instead.
    const std::string pool = "azAZ09:/?#[]@!$&'()*+,;=%-._~ \x80\xc3\xa4\"<>\\^`{|}";
    int parsed = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string text(random() % 24, '\0');
        for (char& c : text)
            c = (random() % 8 == 0) ? static_cast<char>(random()) : pool[random() % pool.size()];
        const auto url = Url::parse(text);
        if (!url) continue;
        ++parsed;
        const std::string composed = url->text();
        // Composed text is printable ASCII without spaces. The check also catches bytes from 0x80
        // up whether char is signed or not: they are either negative or above 0x7f.
        for (char c : composed) ASSERT_TRUE(c > 0x20 && c < 0x7f) << text;
        ASSERT_EQ(Url::parse(composed), url) << text;
        (void)url->host();
        (void)url->path();
        (void)url->query_items();
        (void)url->file_path();
        const auto base = Url::parse("http://a/b/c/d;p?q");
        const std::string resolved = base->resolve(*url).text();
        const auto reparsed = Url::parse(resolved);
        ASSERT_TRUE(reparsed) << text;
        // Compares text, not Url objects: a resolved path can be written differently from how it
        // is held, as with raw path "//g" and text "a:/.//g" further down.
        ASSERT_EQ(reparsed->text(), resolved) << text;
    }
    // Guards against an empty success: if parse refused nearly everything, the loop would skip its
    // checks and still pass.
    EXPECT_GT(parsed, 1000);
}

TEST(UrlQuery, SplitsItemsInOrderAndDecodes) {
    // Splitting comes before decoding, so %3D and %26 in the value of b do not act as separators.
    // The first "=" ends the name, which leaves "g=h" as the value of f. A plus stays a plus and
    // is not read as a space.
    const auto url = Url::parse("x://h?a=1&b=x%3Dy%26z&c&d=&e=a+b%2Bc&=v&a=2&f=g=h");
    ASSERT_TRUE(url);
    const std::vector<QueryItem> expected = {
        {"a", "1"}, {"b", "x=y&z"}, {"c", std::nullopt}, {"d", ""},   {"e", "a+b+c"},
        {"", "v"},  {"a", "2"},     {"f", "g=h"},
    };
    EXPECT_EQ(url->query_items(), expected);
    EXPECT_TRUE(Url::parse("x://h")->query_items().empty());
    // An empty query gives an empty list, not one item with an empty name.
    EXPECT_TRUE(Url::parse("x://h?")->query_items().empty());
    EXPECT_EQ(platform::parse_query("a=%zz"), std::nullopt);
}

TEST(UrlQuery, ComposesItemsThatSurviveSeparatorsInValues) {
    // An item without a value is written without "=", and an empty value with it, so the two stay
    // distinct after parsing.
    const std::vector<QueryItem> items = {
        {"file", "/Users/a b/x&y=z#1+2?\xc3\xa9%.md"},
        {"flag", std::nullopt},
        {"empty", ""},
        {"n&m=", "v"},
    };
    // The slash and the question mark stay literal in a value, while "&", "=", "#", "+" and "%"
    // are escaped. The plus is escaped although parse_query would leave it alone.
    const std::string query = platform::compose_query(items);
    EXPECT_EQ(query,
              "file=/Users/a%20b/x%26y%3Dz%231%2B2?%C3%A9%25.md&flag&empty=&n%26m%3D=v");
    EXPECT_EQ(platform::parse_query(query), items);
}

TEST(UrlQuery, BuildsWakeAndCompanionUrls) {
    Url wake;
    ASSERT_TRUE(wake.set_scheme("lumettaquicklook"));
    wake.set_host("open");
    wake.set_query_items({{"action", "fetchImages"}, {"job", "1B4E28BA-2FA1-41D2-883F-0016D3CCA427"}});
    EXPECT_EQ(wake.text(), "lumettaquicklook://open?action=fetchImages&job=1B4E28BA-2FA1-41D2-883F-0016D3CCA427");

    // A path arriving percent-encoded is decoded, then encoded again as a value.
    const auto incoming = Url::parse("lumettaquicklook://open?file=%2FUsers%2Fa%20b%2Fn%C3%B6tes.md");
    ASSERT_TRUE(incoming);
    const auto file = incoming->query_items().at(0).value;
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, "/Users/a b/n\xc3\xb6tes.md");
    Url companion;
    ASSERT_TRUE(companion.set_scheme("x-lumetta-3"));
    companion.set_host("open");
    companion.set_query_items({{"file", *file}});
    EXPECT_EQ(companion.text(), "x-lumetta-3://open?file=/Users/a%20b/n%C3%B6tes.md");

    // An empty list removes the query together with its "?", rather than leaving "open?".
    wake.set_query_items({});
    EXPECT_EQ(wake.text(), "lumettaquicklook://open");
}

TEST(UrlBuild, SettersEscapeAndValidate) {
    Url url;
    EXPECT_FALSE(url.set_scheme("1x"));
    EXPECT_FALSE(url.set_scheme("a b"));
    ASSERT_TRUE(url.set_scheme("HTTP"));
    // The host is given without brackets; text() adds them, as the colons would otherwise be
    // confused with the one before the port.
    url.set_host("::1");
    url.set_port(8080);
    url.set_user("a@b");
    url.set_password("p:w");
    url.set_path("/a b?c#d");
    url.set_query("q r");
    url.set_fragment("f#g");
    // Escaping depends on the component: "@" is escaped in the user, ":" stays in the password,
    // "?" and "#" are escaped in the path, and "#" in the fragment.
    EXPECT_EQ(url.text(), "http://a%40b:p:w@[::1]:8080/a%20b%3Fc%23d?q%20r#f%23g");
    EXPECT_EQ(url.host(), "::1");
    EXPECT_EQ(url.path(), "/a b?c#d");
    EXPECT_EQ(Url::parse(url.text()), url);

    url.set_host("Bad Host/x");
    EXPECT_EQ(url.raw_host(), "bad%20host%2Fx");
    // Removes user, password and port along with the host; path, query and fragment stay.
    url.clear_authority();
    EXPECT_EQ(url.text(), "http:/a%20b%3Fc%23d?q%20r#f%23g");
}

TEST(UrlPercent, EncodesAndDecodes) {
    EXPECT_EQ(platform::percent_encode("a b%/\xc3\xa9~", platform::url_chars::path), "a%20b%25/%C3%A9~");
    EXPECT_EQ(platform::percent_encode("a/b", platform::url_chars::path_segment), "a%2Fb");
    // The percent sign is escaped even when the allowed set contains it, since a bare one could
    // not be decoded again.
    EXPECT_EQ(platform::percent_encode("%", platform::CharSet::of("%")), "%25");
    EXPECT_EQ(platform::percent_decode("%41%2f%2F+"), "A//+");
    EXPECT_EQ(platform::percent_decode("%00"), std::string(1, '\0'));
    for (const char* bad : {"%", "%4", "%G1", "100%", "%%41"})
        EXPECT_EQ(platform::percent_decode(bad), std::nullopt) << bad;
}

TEST(UrlFile, EncodesPathsAndReadsThemBack) {
    const std::filesystem::path path = "/tmp/a b/\xc3\xbc#?%.md";
    const Url url = Url::file_url(path);
    EXPECT_EQ(url.text(), "file:///tmp/a%20b/%C3%BC%23%3F%25.md");
    EXPECT_EQ(url.file_path(), path);

    // The second argument marks a folder and adds the trailing slash. file_path() drops it again,
    // except for the root, where nothing would remain.
    const Url folder = Url::file_url("/tmp/dir", true);
    EXPECT_EQ(folder.text(), "file:///tmp/dir/");
    EXPECT_EQ(folder.file_path(), std::filesystem::path("/tmp/dir"));
    EXPECT_EQ(Url::file_url("/", true).file_path(), std::filesystem::path("/"));

    const Url relative = Url::file_url("x y.md");
    EXPECT_EQ(relative.file_path(), std::filesystem::current_path() / "x y.md");

    // Dot segments go, as a web view removes them from the URL it loads.
    EXPECT_EQ(Url::file_url("/tmp/docs/../a.md").text(), "file:///tmp/a.md");
    EXPECT_EQ(Url::file_url("/tmp/./docs/.", true).text(), "file:///tmp/docs/");
    EXPECT_EQ(Url::file_url("../a.md").file_path(),
              std::filesystem::current_path().parent_path() / "a.md");
}

TEST(UrlFile, FilePathOnlyForLocalFileUrls) {
    EXPECT_EQ(Url::parse("file://localhost/tmp/x")->file_path(), std::filesystem::path("/tmp/x"));
    EXPECT_EQ(Url::parse("FILE:/tmp/x")->file_path(), std::filesystem::path("/tmp/x"));
    // In order: another scheme, a remote host, a path that is not absolute, an encoded NUL, and no
    // scheme at all.
    for (const char* text : {"http://h/tmp/x", "file://server/tmp/x", "file:tmp/x", "file:///a%00b", "/tmp/x"})
        EXPECT_EQ(Url::parse(text)->file_path(), std::nullopt) << text;
}

struct ResolveCase {
    const char* reference;
    const char* expected;
};

TEST(UrlResolve, Rfc3986Examples) {
    // RFC 3986 section 5.4.1 (normal) and 5.4.2 (abnormal).
    const ResolveCase cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    // The reference replaces what follows the last slash of "/b/c/d;p". So "../g" becomes
    // "/b/c/../g" and then "/b/g", and surplus ".." segments stop at the root.
    const auto base = Url::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    for (const auto& c : cases) {
        // This overload parses the reference first and so returns an optional; the one taking a
        // Url returns a Url directly.
        const auto resolved = base->resolve(std::string_view(c.reference));
        ASSERT_TRUE(resolved) << c.reference;
        EXPECT_EQ(resolved->text(), c.expected) << c.reference;
    }
}

TEST(UrlResolve, ImageAddressesAndEdgeBases) {
    const auto page = Url::parse("https://example.com/docs/guide/readme.md#top");
    EXPECT_EQ(page->resolve("img/a%20b.png")->text(), "https://example.com/docs/guide/img/a%20b.png");
    EXPECT_EQ(page->resolve("../../logo.svg")->text(), "https://example.com/logo.svg");
    EXPECT_EQ(page->resolve("//cdn.example.net/x.png")->text(), "https://cdn.example.net/x.png");
    // An encoded slash does not separate segments, so the ".." here is part of one long segment
    // and removes nothing.
    EXPECT_EQ(page->resolve("a%2F..%2Fb")->text(), "https://example.com/docs/guide/a%2F..%2Fb");
    // The base has a host but an empty path, so a slash is put in; without it the result would
    // read as host "hx".
    EXPECT_EQ(Url::parse("http://h")->resolve("x")->text(), "http://h/x");
    EXPECT_EQ(page->resolve("http://h/a b"), std::nullopt);
    // A result that would read as an authority keeps its path.
    const auto opaque = Url::parse("a:b");
    const Url odd = opaque->resolve(*Url::parse("/.//g"));
    EXPECT_EQ(odd.raw_path(), "//g");
    EXPECT_EQ(odd.text(), "a:/.//g");
}

TEST(UrlResolve, RemovesDotSegments) {
    EXPECT_EQ(platform::remove_dot_segments("/a/b/c/./../../g"), "/a/g");
    EXPECT_EQ(platform::remove_dot_segments("mid/content=5/../6"), "mid/6");
    // Leading ".." segments of a relative path are dropped, not kept for a later merge.
    EXPECT_EQ(platform::remove_dot_segments("../../x"), "x");
    EXPECT_EQ(platform::remove_dot_segments("/.."), "/");
    EXPECT_EQ(platform::remove_dot_segments(""), "");
}

}  // namespace
