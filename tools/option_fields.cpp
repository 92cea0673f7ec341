#include "option_fields.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstddef>

namespace druvo::tool {
namespace {

// Each macro builds one table entry; naming the field through the member
// pointer makes the compiler check that the kind matches the field's C type.
#define DRUVO_FIELD(f, k)                                                     \
    .name = #f, .kind = FieldKind::k, .offset = offsetof(druvo_options, f),   \
    .size = sizeof(druvo_options::f), .align = alignof(decltype(druvo_options::f))
#define BOOL_FIELD(f) OptionField{DRUVO_FIELD(f, Bool), .flag = &druvo_options::f}
#define INT_FIELD(f, lo, hi) \
    OptionField{DRUVO_FIELD(f, Int), .integer = &druvo_options::f, .min_value = (lo), .max_value = (hi)}
#define SIZE_FIELD(f) OptionField{DRUVO_FIELD(f, Size), .count = &druvo_options::f}
#define STRING_FIELD(f) OptionField{DRUVO_FIELD(f, String), .string = &druvo_options::f}
#define LIST_FIELD(f) OptionField{DRUVO_FIELD(f, StringList), .list = &druvo_options::f}
#define ARRAY_FIELD(f, n)                                                      \
    OptionField{DRUVO_FIELD(f, StringArray), .count = &druvo_options::n,       \
                .list = &druvo_options::f, .count_name = #n}
#define FIXED_FIELD(f) \
    OptionField{DRUVO_FIELD(f, NotSettable), \
                .is_set = [](const druvo_options &o) { return o.f != nullptr; }}

constexpr int kIntMax = INT_MAX;
constexpr int kIntMin = INT_MIN;

const std::array kFields = {
    INT_FIELD(mode, 0, 5),
    BOOL_FIELD(enable_plugins),
    BOOL_FIELD(load_plugin_directories),
    FIXED_FIELD(plugin_register_callback),
    BOOL_FIELD(tables),
    BOOL_FIELD(footnotes),
    BOOL_FIELD(definition_lists),
    BOOL_FIELD(smart),
    BOOL_FIELD(math),
    BOOL_FIELD(critic_markup),
    BOOL_FIELD(wiki_links),
    BOOL_FIELD(task_lists),
    BOOL_FIELD(spare_flag_1),
    BOOL_FIELD(callouts),
    BOOL_FIELD(py_callouts),
    BOOL_FIELD(quarto_callouts),
    BOOL_FIELD(quarto_extensions),
    BOOL_FIELD(quarto_raw),
    BOOL_FIELD(quarto_example_lists),
    BOOL_FIELD(quarto_line_blocks),
    BOOL_FIELD(quarto_roman_lists),
    BOOL_FIELD(quarto_code_attrs),
    BOOL_FIELD(quarto_diagrams),
    BOOL_FIELD(quarto_shortcodes),
    BOOL_FIELD(quarto_strict_lists),
    BOOL_FIELD(quarto_xrefs),
    BOOL_FIELD(special_markers),
    BOOL_FIELD(fenced_divs),
    BOOL_FIELD(bracketed_spans),
    BOOL_FIELD(grid_tables),
    INT_FIELD(critic_mode, 0, 2),
    BOOL_FIELD(spare_flag_2),
    BOOL_FIELD(metadata_variables),
    BOOL_FIELD(metadata_transforms),
    BOOL_FIELD(file_includes),
    INT_FIELD(spare_int, kIntMin, kIntMax),
    STRING_FIELD(base_directory),
    // Numbers outside the known formats render HTML, so any int is accepted.
    INT_FIELD(output_format, kIntMin, kIntMax),
    BOOL_FIELD(unsafe),
    BOOL_FIELD(validate_utf8),
    BOOL_FIELD(github_pre_lang),
    BOOL_FIELD(standalone),
    BOOL_FIELD(pretty),
    BOOL_FIELD(xhtml),
    BOOL_FIELD(strict_xhtml),
    ARRAY_FIELD(stylesheets, stylesheet_count),
    SIZE_FIELD(stylesheet_count),
    STRING_FIELD(title),
    STRING_FIELD(terminal_theme),
    INT_FIELD(terminal_width, 0, kIntMax),
    BOOL_FIELD(paginate),
    BOOL_FIELD(paginate_symbols),
    BOOL_FIELD(terminal_inline_images),
    INT_FIELD(terminal_image_width, 1, kIntMax),
    BOOL_FIELD(hard_breaks),
    BOOL_FIELD(no_soft_breaks),
    BOOL_FIELD(header_ids),
    BOOL_FIELD(header_anchors),
    INT_FIELD(id_format, 0, 2),
    INT_FIELD(toc_min_level, 1, 6),
    INT_FIELD(toc_max_level, 1, 6),
    FIXED_FIELD(toc_entries_out),
    FIXED_FIELD(toc_count_out),
    BOOL_FIELD(relaxed_tables),
    INT_FIELD(table_attributes_mode, kIntMin, kIntMax),
    BOOL_FIELD(advanced_tables),
    BOOL_FIELD(mixed_lists),
    BOOL_FIELD(alpha_lists),
    BOOL_FIELD(sup_sub),
    BOOL_FIELD(strikethrough),
    BOOL_FIELD(autolink),
    BOOL_FIELD(obfuscate_emails),
    BOOL_FIELD(embed_images),
    BOOL_FIELD(image_captions),
    BOOL_FIELD(title_captions_only),
    BOOL_FIELD(citations),
    LIST_FIELD(bibliography_files),
    STRING_FIELD(csl_file),
    BOOL_FIELD(suppress_bibliography),
    BOOL_FIELD(link_citations),
    BOOL_FIELD(show_tooltips),
    STRING_FIELD(spare_string),
    BOOL_FIELD(indices),
    BOOL_FIELD(index_paren_syntax),
    BOOL_FIELD(index_caret_syntax),
    BOOL_FIELD(index_brace_syntax),
    BOOL_FIELD(suppress_index),
    BOOL_FIELD(group_index_by_letter),
    LIST_FIELD(concordance_files),
    INT_FIELD(wikilink_space, 0, 3),
    STRING_FIELD(wikilink_extension),
    BOOL_FIELD(wikilink_sanitize),
    LIST_FIELD(scripts),
    BOOL_FIELD(embed_stylesheets),
    BOOL_FIELD(aria_labels),
    BOOL_FIELD(emoji),
    BOOL_FIELD(emoji_autocorrect),
    STRING_FIELD(code_highlighter),
    BOOL_FIELD(code_line_numbers),
    BOOL_FIELD(highlight_language_only),
    STRING_FIELD(code_highlight_theme),
    BOOL_FIELD(widont),
    BOOL_FIELD(code_is_poetry),
    BOOL_FIELD(markdown_in_html),
    BOOL_FIELD(random_footnote_ids),
    BOOL_FIELD(hashtags),
    BOOL_FIELD(style_hashtags),
    BOOL_FIELD(proofreader),
    BOOL_FIELD(hr_page_break),
    BOOL_FIELD(title_from_h1),
    BOOL_FIELD(page_break_before_footnotes),
    STRING_FIELD(input_file_path),
    ARRAY_FIELD(ast_filters, ast_filter_count),
    SIZE_FIELD(ast_filter_count),
    BOOL_FIELD(strict_filters),
    FIXED_FIELD(progress_callback),
    FIXED_FIELD(progress_context),
    FIXED_FIELD(parser_hook),
    FIXED_FIELD(parser_cleanup_hook),
    FIXED_FIELD(hook_context),
};

#undef DRUVO_FIELD
#undef BOOL_FIELD
#undef INT_FIELD
#undef SIZE_FIELD
#undef STRING_FIELD
#undef LIST_FIELD
#undef ARRAY_FIELD
#undef FIXED_FIELD

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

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
    if (list == nullptr) return entries;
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
        if (value.empty() || error != std::errc() || stop != end || parsed < field.min_value ||
            parsed > field.max_value) {
            return name + " expects a whole number from " + std::to_string(field.min_value) +
                   " to " + std::to_string(field.max_value) + ", not " + in_quotes(value);
        }
        options.*field.integer = parsed;
        return std::nullopt;
    }
    case FieldKind::String:
        options.*field.string = storage.keep(value);
        return std::nullopt;
    case FieldKind::StringList:
    case FieldKind::StringArray: {
        std::vector<const char *> entries = list_entries(options, field);
        entries.push_back(storage.keep(value));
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
        if (options.*field.list == nullptr) return "(none)";
        std::string out = "[";
        bool first = true;
        for (const char *entry : list_entries(options, field)) {
            if (!first) out += ", ";
            first = false;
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
