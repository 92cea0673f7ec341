// A table of the fields of the public options record (druvo_options), so that
// tools can read and write any field by its C name from text such as
// "tables=off" or "stylesheets=print.css". Made from the engine's rows in
// engine/src/options/option_fields.def.
#ifndef DRUVO_TOOLS_OPTION_FIELDS_H
#define DRUVO_TOOLS_OPTION_FIELDS_H

#include <druvo.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace druvo::tool {

enum class FieldKind {
    Bool,
    Int,
    Size,         // read-only from text: the counts follow their arrays
    String,
    StringList,   // NULL-terminated array of strings
    StringArray,  // array of strings with a separate count field
    NotSettable,  // callbacks, untyped pointers and out-slots
};

// One field of druvo_options. Exactly one accessor matches `kind`
// (StringArray uses `list` and `count`).
struct OptionField {
    std::string_view name;  // the C field name
    FieldKind kind;
    std::size_t offset;     // offsetof(druvo_options, name)
    std::size_t size;       // sizeof the field
    std::size_t align;      // alignof the field's type

    bool druvo_options::*flag = nullptr;
    int druvo_options::*integer = nullptr;
    int min_value = 0;  // accepted range of an Int field
    int max_value = 0;
    std::size_t druvo_options::*count = nullptr;
    const char *druvo_options::*string = nullptr;
    const char **druvo_options::*list = nullptr;
    std::string_view count_name = {};                     // StringArray: its count field
    bool (*is_set)(const druvo_options &) = nullptr;      // NotSettable: non-null pointer?
};

// Every field of druvo_options in declaration order.
std::span<const OptionField> option_fields();

// The field named exactly `name`, or nullptr.
const OptionField *find_option_field(std::string_view name);

// Keeps the strings and arrays that text-set fields point to alive for as
// long as the storage lives. Addresses handed out never move.
class OptionStorage {
public:
    const char *keep(std::string_view text);
    const char **keep(std::vector<const char *> entries);

private:
    std::deque<std::string> strings_;
    std::deque<std::vector<const char *>> arrays_;
};

// Sets `field` from `value`:
//   Bool        true/false, yes/no, on/off, 1/0 (any case)
//   Int         a whole decimal number inside the field's range
//   String      the value as given
//   StringList  appends the value; the list stays NULL-terminated
//   StringArray appends the value and increments the count field
// Size and NotSettable fields are refused. Returns an error message, or
// nothing when the field was set. `options` is unchanged on error.
std::optional<std::string> set_option_field(druvo_options &options, const OptionField &field,
                                            std::string_view value, OptionStorage &storage);

// Sets a field from "name=value" text; see set_option_field.
std::optional<std::string> set_option(druvo_options &options, std::string_view assignment,
                                      OptionStorage &storage);

// The field's value as text: "true"/"false", numbers in decimal, strings as
// they are, lists and arrays as "[a, b]", "(none)" for NULL pointers and
// "(set)" for non-null callbacks and pointers.
std::string render_option_field(const druvo_options &options, const OptionField &field);

std::string_view field_kind_name(FieldKind kind);

}  // namespace druvo::tool

#endif
