/*
 * Expands the rows of option_fields.def into a constant table whose entries hold member pointers,
 * then reads and writes a druvo_options record through them. set_option splits the text and looks
 * up the name, and set_option_field switches on the entry's kind to parse and store the value.
 * render_option_field takes the same table entry in the other direction. Strings and arrays made
 * while setting live in the caller's OptionStorage, so it must outlive the record's use of them.
 */
#include "option_fields.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstddef>

namespace druvo::tool {
namespace {

// What the type column of option_fields.def says, for make_field below.
struct BoolType {};
// Both bounds are inclusive: set_option_field refuses only values below min_value or above
// max_value.
struct IntType {
    int min_value;
    int max_value;
};
// The empty structs carry no data; their type alone picks the make_field overload.
struct SizeType {};
struct StringType {};
struct ListType {};
// Holds the count field both as a member pointer, for updating it, and as its name.
struct ArrayType {
    std::size_t druvo_options::*count;
    std::string_view count_name;
};
struct FixedType {};

// DRUVO_OPTION pastes DRUVO_TOOL_ onto a row's type word, so each word used in the .def needs a
// macro here. A row type INT(0, 9) becomes DRUVO_TOOL_INT(0, 9) and then IntType{(0), (9)}.
#define DRUVO_TOOL_BOOL BoolType{}
#define DRUVO_TOOL_INT(min, max) IntType{(min), (max)}
#define DRUVO_TOOL_SIZE SizeType{}
#define DRUVO_TOOL_STRING StringType{}
#define DRUVO_TOOL_LIST ListType{}
#define DRUVO_TOOL_ARRAY(count) ArrayType{&druvo_options::count, #count}
#define DRUVO_TOOL_FIXED FixedType{}

// The entry of one field. Storing the member pointer checks that the type
// column matches the field's C type.
template <auto Field>
OptionField make_field(OptionField field, BoolType) {
    field.kind = FieldKind::Bool;
    field.flag = Field;
    return field;
}

template <auto Field>
OptionField make_field(OptionField field, IntType type) {
    field.kind = FieldKind::Int;
    field.integer = Field;
    field.min_value = type.min_value;
    field.max_value = type.max_value;
    return field;
}

// Shares the count accessor with StringArray entries; only kind tells the two apart.
template <auto Field>
OptionField make_field(OptionField field, SizeType) {
    field.kind = FieldKind::Size;
    field.count = Field;
    return field;
}

template <auto Field>
OptionField make_field(OptionField field, StringType) {
    field.kind = FieldKind::String;
    field.string = Field;
    return field;
}

template <auto Field>
OptionField make_field(OptionField field, ListType) {
    field.kind = FieldKind::StringList;
    field.list = Field;
    return field;
}

template <auto Field>
OptionField make_field(OptionField field, ArrayType type) {
    field.kind = FieldKind::StringArray;
    field.list = Field;
    field.count = type.count;
    field.count_name = type.count_name;
    return field;
}

template <auto Field>
OptionField make_field(OptionField field, FixedType) {
    field.kind = FieldKind::NotSettable;
    // Field is a template argument, so the lambda captures nothing and converts to a plain
    // function pointer. That lets fields of different pointer types share one is_set signature.
    field.is_set = [](const druvo_options &options) { return options.*Field != nullptr; };
    return field;
}

// Columns after the type are swallowed by the variadic part. The NotSettable kind is a placeholder
// that make_field overwrites, and the trailing comma turns each row into one array element.
#define DRUVO_OPTION(field, type, ...)                                                   \
    make_field<&druvo_options::field>(                                                   \
        OptionField{.name = #field, .kind = FieldKind::NotSettable,                      \
                    .offset = offsetof(druvo_options, field),                            \
                    .size = sizeof(druvo_options::field),                                \
                    .align = alignof(decltype(druvo_options::field))},                   \
        DRUVO_TOOL_##type),

// The element count is deduced from the rows, and their order becomes the order option_fields()
// reports.
const std::array kFields = {
#include "option_fields.def"
};

#undef DRUVO_OPTION
#undef DRUVO_TOOL_BOOL
#undef DRUVO_TOOL_INT
#undef DRUVO_TOOL_SIZE
#undef DRUVO_TOOL_STRING
#undef DRUVO_TOOL_LIST
#undef DRUVO_TOOL_ARRAY
#undef DRUVO_TOOL_FIXED

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches whole words without trimming: "OFF" is lowered to "off" and gives false, while "off "
// and empty text give nullopt.
std::optional<bool> parse_bool(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), lower_ascii);
    if (lower == "true" || lower == "yes" || lower == "on" || lower == "1") return true;
    if (lower == "false" || lower == "no" || lower == "off" || lower == "0") return false;
    return std::nullopt;
}

std::string in_quotes(std::string_view text) {
    std::string out = "'";
    out += text;
    out += "'";
    return out;
}

// The current entries of a list or array field, without the terminator.
std::vector<const char *> list_entries(const druvo_options &options, const OptionField &field) {
    std::vector<const char *> entries;
    const char **list = options.*field.list;
    // A null list counts as empty whatever the count field says, so a first append starts from
    // nothing.
    if (list == nullptr) return entries;
    // An array is copied by its count, so null entries inside it survive; a list ends at its first
    // null.
    if (field.kind == FieldKind::StringArray) {
        entries.assign(list, list + options.*field.count);
    } else {
        for (const char **entry = list; *entry != nullptr; ++entry) entries.push_back(*entry);
    }
    return entries;
}

}  // namespace

std::span<const OptionField> option_fields() { return kFields; }

const OptionField *find_option_field(std::string_view name) {
    for (const OptionField &field : kFields) {
        if (field.name == name) return &field;
    }
    return nullptr;
}

// The copy supplies the terminating null a string_view may lack. Appending to a deque leaves
// existing elements in place, which matters because a short string can keep its characters inside
// the string object itself.
const char *OptionStorage::keep(std::string_view text) {
    return strings_.emplace_back(text).c_str();
}

const char **OptionStorage::keep(std::vector<const char *> entries) {
    return arrays_.emplace_back(std::move(entries)).data();
}

std::optional<std::string> set_option_field(druvo_options &options, const OptionField &field,
                                            std::string_view value, OptionStorage &storage) {
    const std::string name(field.name);
    switch (field.kind) {
    case FieldKind::Bool: {
        std::optional<bool> parsed = parse_bool(value);
        if (!parsed) {
            return name + " expects true/false, yes/no, on/off or 1/0, not " + in_quotes(value);
        }
        options.*field.flag = *parsed;
        return std::nullopt;
    }
    case FieldKind::Int: {
        int parsed = 0;
        const char *end = value.data() + value.size();
        auto [stop, error] = std::from_chars(value.data(), end, parsed);
        // from_chars skips no spaces and takes no leading plus. Comparing stop with end refuses
        // trailing text: "12px" parses as 12 but stops at the p.
        if (value.empty() || error != std::errc() || stop != end || parsed < field.min_value ||
            parsed > field.max_value) {
            return name + " expects a whole number from " + std::to_string(field.min_value) +
                   " to " + std::to_string(field.max_value) + ", not " + in_quotes(value);
        }
        options.*field.integer = parsed;
        return std::nullopt;
    }
    case FieldKind::String:
        // An empty value stores a pointer to an empty string, not null.
        options.*field.string = storage.keep(value);
        return std::nullopt;
    case FieldKind::StringList:
    case FieldKind::StringArray: {
        // Appending builds a new array and leaves the old one untouched, so an array supplied by
        // the caller is never written to.
        std::vector<const char *> entries = list_entries(options, field);
        entries.push_back(storage.keep(value));
        // Taken before the terminator is added: appending "b" to {"a"} gives a count of 2 and
        // three stored pointers.
        const std::size_t count = entries.size();
        entries.push_back(nullptr);  // arrays get a terminator too; it costs nothing
        options.*field.list = storage.keep(std::move(entries));
        if (field.kind == FieldKind::StringArray) options.*field.count = count;
        return std::nullopt;
    }
    case FieldKind::Size:
        return name + " follows its array and cannot be set; add entries to the array instead";
    case FieldKind::NotSettable:
        break;
    }
    return name + " cannot be set from text";
}

std::optional<std::string> set_option(druvo_options &options, std::string_view assignment,
                                      OptionStorage &storage) {
    // Splits at the first equals sign, so "a=b=c" sets field a to "b=c", and "a=" passes an empty
    // value.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string_view::npos) {
        return "expected FIELD=VALUE, not " + in_quotes(assignment);
    }
    const std::string_view name = assignment.substr(0, equals);
    const OptionField *field = find_option_field(name);
    if (field == nullptr) return "unknown option field " + in_quotes(name);
    return set_option_field(options, *field, assignment.substr(equals + 1), storage);
}

std::string render_option_field(const druvo_options &options, const OptionField &field) {
    switch (field.kind) {
    case FieldKind::Bool:
        return options.*field.flag ? "true" : "false";
    case FieldKind::Int:
        return std::to_string(options.*field.integer);
    case FieldKind::Size:
        return std::to_string(options.*field.count);
    case FieldKind::String: {
        const char *text = options.*field.string;
        return text != nullptr ? std::string(text) : std::string("(none)");
    }
    case FieldKind::StringList:
    case FieldKind::StringArray: {
        // Keeps a null pointer, "(none)", distinct from a list without entries, "[]".
        if (options.*field.list == nullptr) return "(none)";
        std::string out = "[";
        bool first = true;
        for (const char *entry : list_entries(options, field)) {
            if (!first) out += ", ";
            first = false;
            // Only a StringArray can hold a null entry here, since a StringList stops before one.
            out += entry != nullptr ? entry : "(none)";
        }
        return out + "]";
    }
    case FieldKind::NotSettable:
        return field.is_set(options) ? "(set)" : "(none)";
    }
    return {};
}

std::string_view field_kind_name(FieldKind kind) {
    switch (kind) {
    case FieldKind::Bool: return "bool";
    case FieldKind::Int: return "int";
    case FieldKind::Size: return "size";
    case FieldKind::String: return "string";
    case FieldKind::StringList: return "string list";
    case FieldKind::StringArray: return "string array";
    case FieldKind::NotSettable: return "not settable";
    }
    return "unknown";
}

}  // namespace druvo::tool
