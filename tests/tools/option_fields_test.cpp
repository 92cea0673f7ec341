/*
 * Checks the table that describes each field of druvo_options, and the functions that set and show
 * those fields as text. An assignment is split by set_option, or a field found by name goes
 * straight to set_option_field; both write into the record and return nullopt on success or a
 * message on refusal. The record holds plain pointers, so the text and arrays behind them are kept
 * in an OptionStorage that has to live as long as they are read. The layout test underlies the
 * rest, because setting and rendering go through the same table entries.
 */
#include "option_fields.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace {

using druvo::tool::FieldKind;
using druvo::tool::OptionField;
using druvo::tool::OptionStorage;
using druvo::tool::find_option_field;
using druvo::tool::option_fields;
using druvo::tool::render_option_field;
using druvo::tool::set_option;
using druvo::tool::set_option_field;

// An unknown name records a failure and gives back an empty entry, so the calling test goes on
// instead of following a null pointer. The entry is static because a reference to it is returned.
const OptionField &field_named(std::string_view name) {
    const OptionField *field = find_option_field(name);
    if (field == nullptr) ADD_FAILURE() << "no field " << name;
    static const OptionField missing{};
    return field != nullptr ? *field : missing;
}

// Gives the next multiple of align at or above value, by integer division: 5 with align 4 is 8 / 4
// * 4 = 8, and 8 stays 11 / 4 * 4 = 8. The align must not be zero.
std::size_t round_up(std::size_t value, std::size_t align) {
    return (value + align - 1) / align * align;
}

// Each entry must start where the previous one ends (after alignment padding),
// so no field of the record can be missing between two entries, and the
// entries follow the record's own order.
TEST(OptionFieldTable, CoversEveryFieldOnceInDeclarationOrder) {
    const auto fields = option_fields();
    // The same 120 is used again in EverySettableFieldIsReachedAndIsolated, so a new field in the
    // record means changing both.
    ASSERT_EQ(fields.size(), 120u);

    std::set<std::string_view> names;
    std::size_t end = 0;
    for (const OptionField &field : fields) {
        EXPECT_TRUE(names.insert(field.name).second) << "duplicate " << field.name;
        // If the previous entry ends at 4 and this one needs alignment 8, it must start at 8. With
        // an 8-byte field left out between them it would start at 16 and fail here.
        EXPECT_EQ(field.offset, round_up(end, field.align)) << field.name;
        end = field.offset + field.size;
    }
    // The loop cannot see past the last entry, so its end, rounded up to the record's own
    // alignment, is compared with the full size.
    EXPECT_EQ(round_up(end, alignof(druvo_options)), sizeof(druvo_options));
}

TEST(OptionFieldTable, NamesMatchTheirPlaceAndKind) {
    struct Expected {
        std::string_view name;
        std::size_t offset;
        FieldKind kind;
        std::string_view count_name;
    };
    // The offsets come from offsetof, not from the table, so a name attached to the wrong entry is
    // caught. A StringArray names the field that holds its length; a StringList has no such field,
    // as it ends with a null pointer.
    const Expected cases[] = {
        {"mode", offsetof(druvo_options, mode), FieldKind::Int, ""},
        {"plugin_register_callback", offsetof(druvo_options, plugin_register_callback),
         FieldKind::NotSettable, ""},
        {"spare_flag_1", offsetof(druvo_options, spare_flag_1), FieldKind::Bool, ""},
        {"base_directory", offsetof(druvo_options, base_directory), FieldKind::String, ""},
        {"stylesheets", offsetof(druvo_options, stylesheets), FieldKind::StringArray,
         "stylesheet_count"},
        {"stylesheet_count", offsetof(druvo_options, stylesheet_count), FieldKind::Size, ""},
        {"toc_entries_out", offsetof(druvo_options, toc_entries_out), FieldKind::NotSettable, ""},
        {"toc_count_out", offsetof(druvo_options, toc_count_out), FieldKind::NotSettable, ""},
        {"bibliography_files", offsetof(druvo_options, bibliography_files),
         FieldKind::StringList, ""},
        {"concordance_files", offsetof(druvo_options, concordance_files), FieldKind::StringList,
         ""},
        {"scripts", offsetof(druvo_options, scripts), FieldKind::StringList, ""},
        {"ast_filters", offsetof(druvo_options, ast_filters), FieldKind::StringArray,
         "ast_filter_count"},
        {"progress_context", offsetof(druvo_options, progress_context), FieldKind::NotSettable,
         ""},
        {"hook_context", offsetof(druvo_options, hook_context), FieldKind::NotSettable, ""},
    };
    for (const Expected &expected : cases) {
        const OptionField &field = field_named(expected.name);
        EXPECT_EQ(field.name, expected.name);
        EXPECT_EQ(field.offset, expected.offset) << expected.name;
        EXPECT_EQ(field.kind, expected.kind) << expected.name;
        EXPECT_EQ(field.count_name, expected.count_name) << expected.name;
    }
    EXPECT_EQ(option_fields().front().name, "mode");
    EXPECT_EQ(option_fields().back().name, "hook_context");
    // Names are matched with their case, and an empty name finds nothing.
    EXPECT_EQ(find_option_field("Mode"), nullptr);
    EXPECT_EQ(find_option_field(""), nullptr);
}

TEST(OptionFieldSet, BoolAcceptsTheUsualWordsOnly) {
    const OptionField &tables = field_named("tables");
    OptionStorage storage;
    const std::pair<const char *, bool> accepted[] = {
        {"true", true}, {"false", false}, {"1", true},   {"0", false},  {"yes", true},
        {"no", false},  {"on", true},     {"off", false}, {"TRUE", true}, {"Off", false},
    };
    for (const auto &[text, value] : accepted) {
        druvo_options options{};
        // The field starts at the opposite value, so a setter that accepts the word but writes
        // nothing fails the check.
        options.tables = !value;
        EXPECT_EQ(set_option_field(options, tables, text, storage), std::nullopt) << text;
        EXPECT_EQ(options.tables, value) << text;
    }
    // Near misses are refused: no trimming of spaces, no match on a prefix, no number other than 0
    // and 1. The field starts as true, so a refusal that still wrote false would show.
    for (const char *text : {"", "maybe", "2", "truee", " true", "y"}) {
        druvo_options options{};
        options.tables = true;
        auto error = set_option_field(options, tables, text, storage);
        ASSERT_TRUE(error.has_value()) << text;
        EXPECT_NE(error->find("tables"), std::string::npos) << *error;
        EXPECT_TRUE(options.tables) << "changed by rejected " << text;
    }
}

TEST(OptionFieldSet, IntMustBeAWholeNumberInRange) {
    struct Case {
        const char *field;
        const char *text;
        bool ok;
        int value;
    };
    // The limits belong to the field: toc_max_level takes 6 but not 7, while spare_int takes the
    // whole range of int. 2147483648 is one past INT_MAX and must be refused, not wrapped round. A
    // sign is allowed only as a minus, and the text must be digits to its end. The value of a
    // refused case is not used.
    const Case cases[] = {
        {"toc_max_level", "4", true, 4},
        {"toc_max_level", "6", true, 6},
        {"toc_max_level", "7", false, 0},
        {"toc_min_level", "0", false, 0},
        {"critic_mode", "3", false, 0},
        {"mode", "5", true, 5},
        {"mode", "-1", false, 0},
        {"spare_int", "-42", true, -42},
        {"spare_int", "2147483647", true, INT_MAX},
        {"spare_int", "-2147483648", true, INT_MIN},
        {"spare_int", "2147483648", false, 0},
        {"output_format", "99", true, 99},
        {"spare_int", "", false, 0},
        {"spare_int", "12x", false, 0},
        {"spare_int", " 12", false, 0},
        {"spare_int", "+12", false, 0},
        {"spare_int", "1.5", false, 0},
        {"spare_int", "abc", false, 0},
    };
    OptionStorage storage;
    for (const Case &c : cases) {
        const OptionField &field = field_named(c.field);
        druvo_options options{};
        // 77 is none of the values in the cases, so it shows whether the field was written: "4"
        // must turn it into 4, while a refused "7" must leave 77.
        options.*field.integer = 77;
        auto error = set_option_field(options, field, c.text, storage);
        EXPECT_EQ(!error.has_value(), c.ok) << c.field << "=" << c.text;
        EXPECT_EQ(options.*field.integer, c.ok ? c.value : 77) << c.field << "=" << c.text;
    }
}

TEST(OptionFieldSet, StringsOutliveTheTextTheyCameFrom) {
    OptionStorage storage;
    druvo_options options{};
    {
        std::string text = "A title long enough to live outside any small-string buffer";
        // The joined assignment is a temporary that is gone after this line, and the text it was
        // built from is overwritten and then destroyed. The title can only stay readable if it
        // points to a copy in storage.
        ASSERT_EQ(set_option(options, "title=" + text, storage), std::nullopt);
        text.assign(text.size(), 'x');
    }
    // Many more strings must not move the first one.
    for (int i = 0; i < 1000; ++i) storage.keep(std::to_string(i));
    // Storage that moved its strings while growing would leave this pointer dangling after the
    // thousand additions.
    EXPECT_STREQ(options.title, "A title long enough to live outside any small-string buffer");

    // An empty value is a real value: the field becomes an empty string, not a null pointer.
    ASSERT_EQ(set_option(options, "title=", storage), std::nullopt);
    EXPECT_STREQ(options.title, "");
    // Only the first equals sign separates name and value, so the second one stays part of the
    // text.
    ASSERT_EQ(set_option(options, "base_directory=a=b", storage), std::nullopt);
    EXPECT_STREQ(options.base_directory, "a=b");
}

TEST(OptionFieldSet, ListAppendsAndStaysNullTerminated) {
    OptionStorage storage;
    druvo_options options{};
    const char *callers[] = {"caller.js", nullptr};
    options.scripts = callers;

    ASSERT_EQ(set_option(options, "scripts=one.js", storage), std::nullopt);
    // Copying the record copies the pointer, not the array. The next append must therefore build a
    // new array: the copy still reads caller.js, one.js, null, while options reads caller.js,
    // one.js, two.js, null.
    const druvo_options earlier = options;  // a copy taken between two appends
    ASSERT_EQ(set_option(options, "scripts=two.js", storage), std::nullopt);

    ASSERT_NE(options.scripts, nullptr);
    EXPECT_STREQ(options.scripts[0], "caller.js");
    EXPECT_STREQ(options.scripts[1], "one.js");
    EXPECT_STREQ(options.scripts[2], "two.js");
    EXPECT_EQ(options.scripts[3], nullptr);
    // The caller's array is not written, and earlier copies stay valid.
    EXPECT_EQ(callers[1], nullptr);
    EXPECT_STREQ(earlier.scripts[1], "one.js");
    EXPECT_EQ(earlier.scripts[2], nullptr);

    // A list that starts out empty.
    ASSERT_EQ(set_option(options, "bibliography_files=refs.bib", storage), std::nullopt);
    // With no array to start from, the first append has to make one entry and its terminator.
    EXPECT_STREQ(options.bibliography_files[0], "refs.bib");
    EXPECT_EQ(options.bibliography_files[1], nullptr);
}

TEST(OptionFieldSet, ArrayAppendsAndKeepsItsCount) {
    OptionStorage storage;
    druvo_options options{};
    // The count, not a terminator, says how many entries a caller's array has.
    const char *callers[] = {"base.css", "not an entry"};
    options.stylesheets = callers;
    // The array has two elements but the count says one, so the second must never be taken over.
    // Two appends then give 1 + 2 = 3 entries, with print.css right after base.css.
    options.stylesheet_count = 1;

    ASSERT_EQ(set_option(options, "stylesheets=print.css", storage), std::nullopt);
    ASSERT_EQ(set_option(options, "stylesheets=dark.css", storage), std::nullopt);
    ASSERT_EQ(options.stylesheet_count, 3u);
    EXPECT_STREQ(options.stylesheets[0], "base.css");
    EXPECT_STREQ(options.stylesheets[1], "print.css");
    EXPECT_STREQ(options.stylesheets[2], "dark.css");

    ASSERT_EQ(set_option(options, "ast_filters=./filter.sh", storage), std::nullopt);
    // Each array has its own count: this one goes from 0 to 1 while the stylesheets stay at 3.
    EXPECT_EQ(options.ast_filter_count, 1u);
    EXPECT_STREQ(options.ast_filters[0], "./filter.sh");
    EXPECT_EQ(options.stylesheet_count, 3u);
}

TEST(OptionFieldSet, RefusesBadAssignmentsAndFieldsThatCannotBeSet) {
    struct Case {
        const char *assignment;
        const char *in_message;
    };
    // A text without an equals sign is told the expected form, and an empty name counts as
    // unknown. The two counts are refused because they follow from appending to their arrays; set
    // by hand, they could promise entries that are not there.
    const Case cases[] = {
        {"nosuch=1", "nosuch"},
        {"tables", "FIELD=VALUE"},
        {"=1", "unknown"},
        {"stylesheet_count=2", "stylesheet_count"},
        {"ast_filter_count=1", "ast_filter_count"},
        {"progress_callback=1", "progress_callback"},
        {"toc_entries_out=1", "toc_entries_out"},
        {"hook_context=x", "hook_context"},
    };
    for (const Case &c : cases) {
        OptionStorage storage;
        druvo_options options{};
        auto error = set_option(options, c.assignment, storage);
        ASSERT_TRUE(error.has_value()) << c.assignment;
        EXPECT_NE(error->find(c.in_message), std::string::npos) << *error;
        EXPECT_EQ(options.stylesheet_count, 0u);
        EXPECT_EQ(options.ast_filter_count, 0u);
    }
}

// Setting any one field from text changes that field and no other.
TEST(OptionFieldSet, EverySettableFieldIsReachedAndIsolated) {
    OptionStorage storage;
    std::size_t settable = 0;
    for (const OptionField &field : option_fields()) {
        std::string value;
        std::string shown;
        // Each kind gets a value that it accepts and the text it should be shown as. For Int that
        // is the field's own upper limit, which is in range by definition.
        switch (field.kind) {
        case FieldKind::Bool: value = "yes"; shown = "true"; break;
        case FieldKind::Int: value = std::to_string(field.max_value); shown = value; break;
        case FieldKind::String: value = "text"; shown = "text"; break;
        case FieldKind::StringList:
        case FieldKind::StringArray: value = "entry"; shown = "[entry]"; break;
        case FieldKind::Size:
        // This continues the loop over the fields, not the switch, so these kinds are neither
        // counted nor set.
        case FieldKind::NotSettable: continue;
        }
        ++settable;
        druvo_options options{};
        ASSERT_EQ(set_option_field(options, field, value, storage), std::nullopt) << field.name;
        EXPECT_EQ(render_option_field(options, field), shown) << field.name;
        for (const OptionField &other : option_fields()) {
            // Both loops walk the same table, so comparing addresses is enough to skip the field
            // itself. The count of an array is skipped too, as it must change with the append;
            // other kinds have an empty count_name, which matches no field.
            if (&other == &field || other.name == field.count_name) continue;
            const druvo_options untouched{};
            EXPECT_EQ(render_option_field(options, other), render_option_field(untouched, other))
                << "setting " << field.name << " changed " << other.name;
        }
    }
    // That leaves 110 fields. The total guards against a field marked as not settable by mistake,
    // which the loop would pass over silently.
    EXPECT_EQ(settable, 120u - 2 - 8);  // two counts, eight callbacks, pointers and out-slots
}

TEST(OptionFieldRender, ShowsEachKind) {
    druvo_options options{};
    int context = 0;
    // A pointer that cannot be set from text is shown only as set or not, so any address that is
    // not null will do.
    options.progress_context = &context;
    options.critic_mode = 2;
    options.smart = true;
    const char *sheets[] = {"a.css", nullptr};
    options.stylesheets = sheets;
    // The count is 2 and the second entry is null, so the array is read by its count and the gap
    // appears as "(none)" inside the brackets. A list or array that is null as a whole is shown as
    // "(none)" without brackets.
    options.stylesheet_count = 2;

    const std::pair<const char *, const char *> cases[] = {
        {"smart", "true"},           {"tables", "false"},
        {"critic_mode", "2"},        {"title", "(none)"},
        {"scripts", "(none)"},       {"stylesheets", "[a.css, (none)]"},
        {"stylesheet_count", "2"},   {"progress_context", "(set)"},
        {"progress_callback", "(none)"},
    };
    for (const auto &[name, shown] : cases) {
        EXPECT_EQ(render_option_field(options, field_named(name)), shown) << name;
    }
}

}  // namespace
