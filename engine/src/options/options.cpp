// The options record's defaults and the six flavours, both made from the
// rows of option_fields.def, and the one-time registration of cmark-gfm's
// core extensions.
#include <cstddef>
#include <mutex>
#include <type_traits>

#include "cmark_compat.h"
#include "druvo.h"

namespace {

// The values the rows write: flags are on or off, `same` keeps the default.
constexpr bool on = true;
constexpr bool off = false;
struct Same {};
constexpr Same same{};

template <class Field, class Value>
void assign(Field &field, Value value) {
    static_assert(std::is_same_v<Field, bool> == std::is_same_v<Value, bool>,
                  "a flag takes on or off, any other field a value of its own type");
    field = value;
}

template <class Field>
void assign(Field &, Same) {}

// Assigns the value of the flavour's column; the columns are in mode order.
template <class Field, class... Values>
void assign_for_mode(Field &field, int mode, Values... values) {
    int column = 0;
    ((column++ == mode ? assign(field, values) : void()), ...);
}

static_assert(DRUVO_MODE_COMMONMARK == 0 && DRUVO_MODE_GFM == 1 &&
                  DRUVO_MODE_MULTIMARKDOWN == 2 && DRUVO_MODE_KRAMDOWN == 3 &&
                  DRUVO_MODE_UNIFIED == 4 && DRUVO_MODE_QUARTO == 5,
              "the flavour columns of option_fields.def are in mode order");

// The rows cover every field of the record once, in order: each field starts
// where the one before it ends (after alignment) and the last one ends the
// record, so a field left out or out of place leaves a gap the check finds.
struct FieldPlace {
    std::size_t offset;
    std::size_t size;
    std::size_t align;
};

constexpr FieldPlace kFieldPlaces[] = {
#define DRUVO_OPTION(field, ...)                                   \
    {offsetof(druvo_options, field), sizeof(druvo_options::field), \
     alignof(decltype(druvo_options::field))},
#include "option_fields.def"
#undef DRUVO_OPTION
};

constexpr std::size_t aligned(std::size_t offset, std::size_t align) {
    return (offset + align - 1) / align * align;
}

constexpr bool rows_cover_the_record() {
    std::size_t end = 0;
    for (const FieldPlace &place : kFieldPlaces) {
        if (place.offset != aligned(end, place.align)) return false;
        end = place.offset + place.size;
    }
    return aligned(end, alignof(druvo_options)) == sizeof(druvo_options);
}
static_assert(rows_cover_the_record(),
              "option_fields.def must list every field of druvo_options in order");

}  // namespace

extern "C" {

druvo_options druvo_options_default(void) {
    druvo_options o{};  // padding zeroed as well
#define DRUVO_OPTION(field, type, default_value, ...) assign(o.field, default_value);
#include "option_fields.def"
#undef DRUVO_OPTION
    return o;
}

druvo_options druvo_options_for_mode(int mode) {
    druvo_options o = druvo_options_default();
    o.mode = mode;
    if (mode < DRUVO_MODE_COMMONMARK || mode > DRUVO_MODE_QUARTO) {
        return o;  // unknown flavours keep the defaults
    }
#define DRUVO_OPTION(field, type, default_value, commonmark, gfm, multimarkdown, kramdown, \
                     unified, quarto, ...)                                                 \
    assign_for_mode(o.field, mode, commonmark, gfm, multimarkdown, kramdown, unified, quarto);
#include "option_fields.def"
#undef DRUVO_OPTION
    return o;
}

void druvo_ensure_cmark_extensions(void) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        cmark_gfm_core_extensions_ensure_registered();
        // The table extension lets a cell hold only the library's own
        // inlines, so the parser dropped an inline of the engine's syntax
        // extensions (math) written in a cell, and its text with it. A cell
        // holds any inline.
        if (cmark_syntax_extension *table = cmark_find_syntax_extension("table")) {
            cmark_syntax_extension_set_can_contain_func(
                table, [](cmark_syntax_extension *, cmark_node *node, cmark_node_type child) {
                    const cmark_node_type type = cmark_node_get_type(node);
                    if (type == CMARK_NODE_TABLE) return int{child == CMARK_NODE_TABLE_ROW};
                    if (type == CMARK_NODE_TABLE_ROW) return int{child == CMARK_NODE_TABLE_CELL};
                    if (type == CMARK_NODE_TABLE_CELL) return int{(child & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE};
                    return 0;
                });
        }
    });
}

}  // extern "C"
