#include "base/attributes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/c_string.h"
#include "druvo.h"
#include "passes/inline_extensions.h"

namespace {

struct RecordDeleter {
    void operator()(druvo_attributes *attributes) const { druvo_free_attributes(attributes); }
};
using Record = std::unique_ptr<druvo_attributes, RecordDeleter>;

Record parse(const std::string &inside) {
    return Record(parse_ial_content(inside.c_str(), inside.size()));
}

std::string text_of(const druvo_attributes *attributes) {
    druvo::CString text(attributes_to_html(attributes));
    return text.get();
}

std::vector<std::string> classes_of(const druvo_attributes &attributes) {
    return {attributes.classes, attributes.classes + attributes.class_count};
}

TEST(Attributes, ListInsidesGiveTheirAttributeText) {
    const struct {
        const char *inside;
        const char *text;
    } cases[] = {
        {" #a .b .c key=v}", "id=\"a\" class=\"b c\" key=\"v\""},
        {".x", "class=\"x\""},
        {"", ""},
        {"   }", ""},
        // Lone markers are skipped; a "#" inside an id belongs to it.
        {"# . .a", "class=\"a\""},
        {".a #", "class=\"a\""},
        {"#a#b.c", "id=\"a#b\" class=\"c\""},
        {"#first #second", "id=\"second\""},
        // Width and height: pixels as attributes, anything else in the style.
        {"width=300px height=50%", "width=\"300\" style=\"height: 50%\""},
        {"width=1.5em", "style=\"width: 1.5em\""},
        {"width=px height=", "width=\"\" height=\"\""},
        {"style=\"color:red\" width=50% height=2", "height=\"2\" style=\"color:red; width: 50%\""},
        {"style=\"\" k=v", "k=\"v\""},
        // Values: quotes with their escapes decoded (a backslash before
        // anything but punctuation stays), typographic quotes.
        {"fig-alt=\"we entered \\\"Prices\\\"\"", "fig-alt=\"we entered &quot;Prices&quot;\""},
        {"t='it\\'s' u=\"x y\"", "t=\"it's\" u=\"x y\""},
        {"p=\"c:\\\\dir \\d \\n \\} \\\\\" .x", "class=\"x\" p=\"c:\\dir \\d \\n } \\\""},
        {"bare=a\\\"b", "bare=\"a\\&quot;b\""},
        {"title=\xE2\x80\x9CHi there\xE2\x80\x9D .x", "class=\"x\" title=\"Hi there\""},
        {"title=\xE2\x80\x9DHi\xE2\x80\x9D", "title=\"Hi\""},
        // An unclosed typographic quote reads on; an unclosed ASCII one ends.
        {"title=\xE2\x80\x9CHi .x", "class=\"x\" title=\"\""},
        {"k=\"unclosed .x", "k=\"\""},
        {"k=v}rest", "k=\"v\""},
        // Marker words are pairs the text never shows; other bare words vanish.
        {"mp4 webm @2x auto word .c", "class=\"c\""},
        // An attribute is written once: the last value of a name (any case)
        // wins; id and class pairs join the id and classes in their order.
        {"k=1 k=2", "k=\"2\""},
        {"Title=a title=b data-x=1 DATA-X=2", "title=\"b\" DATA-X=\"2\""},
        {"width=10 width=20% height=1 height=2 style=a style=b",
         "height=\"2\" style=\"b; width: 20%\""},
        {"#a id=b .c class=\"d e\" .f", "id=\"b\" class=\"c d e f\""},
        {"id=b #a", "id=\"a\""},
        // Escaped on write; an author's character reference stays.
        {"k='a\" onclick=\"x'", "k=\"a&quot; onclick=&quot;x\""},
        {"#i\"d .c<l> v=&copy;&x", "id=\"i&quot;d\" class=\"c&lt;l&gt;\" v=\"&copy;&amp;x\""},
        // A key that would be more than one attribute name is not written.
        {"x><b=1 ok=2", "ok=\"2\""},
        // Event handlers would run script from the document: never written.
        {"onclick=x OnLoad=y one=1 data-on=2", "data-on=\"2\""},
    };
    for (const auto &c : cases) {
        Record record = parse(c.inside);
        ASSERT_NE(record, nullptr) << c.inside;
        EXPECT_EQ(text_of(record.get()), c.text) << c.inside;
    }
    EXPECT_EQ(text_of(nullptr), "");
}

TEST(Attributes, RecordHoldsValuesAsWritten) {
    Record record = parse(" #a .b .c key=v title=\"a \\\"b\\\"\" mp4 webm @2x key=w}");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->id, "a");
    EXPECT_EQ(classes_of(*record), (std::vector<std::string>{"b", "c"}));
    ASSERT_EQ(record->attribute_count, 6);
    const char *keys[] = {"key", "title", "data-video-mp4", "data-video-webm", "data-srcset-2x",
                          "key"};
    const char *values[] = {"v", "a \"b\"", "1", "1", "1", "w"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(record->keys[i], keys[i]);
        EXPECT_STREQ(record->values[i], values[i]);
    }
    EXPECT_EQ(find_attribute_key(record.get(), "key"), 0);
    EXPECT_EQ(find_attribute_key(record.get(), "data-srcset-2x"), 4);
    EXPECT_EQ(find_attribute_key(record.get(), "Key"), -1);
    EXPECT_EQ(find_attribute_key(nullptr, "key"), -1);
}

TEST(Attributes, ReadsOnlyTheFirst2047Bytes) {
    const std::string inside = std::string(2040, ' ') + ".abcdefghij";
    Record record = parse(inside);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(classes_of(*record), (std::vector<std::string>{"abcdef"}));
    // A length shorter than the text bounds the reading too.
    Record short_read(parse_ial_content(".abc .def", 4));
    EXPECT_EQ(text_of(short_read.get()), "class=\"abc\"");
}

TEST(Attributes, LargeRecordsAreWrittenWhole) {
    Record record(parse_ial_content("", 0));
    ASSERT_NE(record, nullptr);
    const std::string long_value(5000, 'v');
    std::string expected_classes;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "class" + std::to_string(i);
        ASSERT_TRUE(druvo::add_attribute_class(record.get(), name.c_str()));
        expected_classes += (i > 0 ? " " : "") + name;
    }
    ASSERT_TRUE(druvo::add_attribute_pair(record.get(), "style", long_value.c_str()));
    ASSERT_TRUE(druvo::add_attribute_pair(record.get(), "data-x", long_value.c_str()));
    EXPECT_EQ(text_of(record.get()), "class=\"" + expected_classes + "\" style=\"" + long_value +
                                         "\" data-x=\"" + long_value + "\"");
}

TEST(Attributes, MergeAppliesTheOverlayToACopy) {
    Record base = parse("#a .b k=1 k=2 x=y");
    Record overlay = parse("#c .b k=3 z=w");
    Record merged(merge_attributes(base.get(), overlay.get()));
    ASSERT_NE(merged, nullptr);
    // The overlay's k replaces the base's first and outvotes its later ones.
    EXPECT_EQ(text_of(merged.get()), "id=\"c\" class=\"b b\" k=\"3\" x=\"y\" z=\"w\"");
    EXPECT_EQ(merged->attribute_count, 3);
    EXPECT_EQ(text_of(base.get()), "id=\"a\" class=\"b\" k=\"2\" x=\"y\"");
    Record other_case = parse("K=4");
    Record merged_case(merge_attributes(base.get(), other_case.get()));
    EXPECT_EQ(text_of(merged_case.get()), "id=\"a\" class=\"b\" k=\"4\" x=\"y\"");

    // Without an overlay: a copy of its own, never the base itself.
    Record copy(merge_attributes(base.get(), nullptr));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), base.get());
    EXPECT_NE(copy->id, base->id);
    EXPECT_EQ(text_of(copy.get()), text_of(base.get()));

    // An overlay without an id keeps the base's; no base starts empty.
    Record classes_only = parse(".z");
    Record kept_id(merge_attributes(base.get(), classes_only.get()));
    EXPECT_EQ(text_of(kept_id.get()), "id=\"a\" class=\"b z\" k=\"2\" x=\"y\"");
    Record from_nothing(merge_attributes(nullptr, overlay.get()));
    EXPECT_EQ(text_of(from_nothing.get()), "id=\"c\" class=\"b\" k=\"3\" z=\"w\"");
    Record empty(merge_attributes(nullptr, nullptr));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(text_of(empty.get()), "");
}

struct Definition {
    std::string name;
    std::string text;
};

// Runs the extraction on a malloc'd copy, as the pipeline does.
std::vector<Definition> extract(const std::string &source, std::string &remaining) {
    druvo::CString buffer(druvo::copy_to_c_string(source));
    char *text = buffer.get();
    druvo_ald *list = druvo_extract_alds(&text);
    EXPECT_EQ(text, buffer.get());
    remaining = text;
    std::vector<Definition> found;
    for (const druvo_ald *d = list; d != nullptr; d = d->next) {
        found.push_back({d->name, text_of(d->attributes)});
    }
    druvo_free_alds(list);
    return found;
}

TEST(Attributes, DefinitionLinesLeaveTheText) {
    const struct {
        const char *source;
        const char *remaining;
        std::vector<std::pair<const char *, const char *>> definitions;
    } cases[] = {
        {"{:ref: .note}\nPara\n", "Para\n", {{"ref", "class=\"note\""}}},
        {"{: .note}\n", "{: .note}\n", {}},
        {"{:ref .note}\n", "{:ref .note}\n", {}},
        {"{:ref: .note\n", "{:ref: .note\n", {}},
        {"{:a}: .x}\n", "{:a}: .x}\n", {}},
        {"{::x}\n", "{::x}\n", {}},
        // Leading blanks allowed; what follows the "}" leaves with the line.
        {"a\n  {:warn: .warning} tail\nb", "a\nb", {{"warn", "class=\"warning\""}}},
        {"a\n{:x: #i k=v}", "a\n", {{"x", "id=\"i\" k=\"v\""}}},
        {"{:a: .one}\r\n{:b c: .two}\nz", "z", {{"a", "class=\"one\""}, {"b c", "class=\"two\""}}},
        {"{:n: k=v} {:m: .z}\n", "", {{"n", "k=\"v\""}}},
        // Fenced code keeps its lines.
        {"```\n{:x: .y}\n```\n{:z: .w}\n", "```\n{:x: .y}\n```\n", {{"z", "class=\"w\""}}},
        {"~~~~\n{:x: .y}\n~~~\n{:q: .r}\n~~~~\n", "~~~~\n{:x: .y}\n~~~\n{:q: .r}\n~~~~\n", {}},
    };
    for (const auto &c : cases) {
        std::string remaining;
        const std::vector<Definition> found = extract(c.source, remaining);
        EXPECT_EQ(remaining, c.remaining) << c.source;
        ASSERT_EQ(found.size(), c.definitions.size()) << c.source;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].name, c.definitions[i].first) << c.source;
            EXPECT_EQ(found[i].text, c.definitions[i].second) << c.source;
        }
    }
    char *none = nullptr;
    EXPECT_EQ(druvo_extract_alds(&none), nullptr);
    druvo_free_alds(nullptr);
}

TEST(Attributes, KramdownConversionDropsDefinitionsOutsideCode) {
    const std::string markdown = "{:warn: .warning}\nText\n\n```\n{:x: .y}\n```\n";
    const druvo_options options = druvo_options_for_mode(DRUVO_MODE_KRAMDOWN);
    druvo::CString html(druvo_markdown_to_html(markdown.c_str(), markdown.size(), &options));
    ASSERT_NE(html, nullptr);
    const std::string out = html.get();
    EXPECT_EQ(out.find("warn"), std::string::npos) << out;
    EXPECT_NE(out.find("Text</p>"), std::string::npos) << out;
    EXPECT_NE(out.find("{:x: .y}"), std::string::npos) << out;
}

}  // namespace
