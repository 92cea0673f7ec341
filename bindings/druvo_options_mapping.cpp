/*
 * Writes dictionary values and the preview's fixed settings into an existing druvo_options record,
 * whose fields keep their earlier values where no usable one is given. Flags come from the rows of
 * option_fields.def, expanded by macro; strings and table-of-contents levels are handled one by
 * one. Text the record points at is first copied into RecordStrings, which must therefore outlive
 * the use of the record.
 */
#include "bindings/druvo_options_mapping.h"

#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

namespace druvo_bindings {

namespace {

void apply_flag(const DruvoDictionary &dictionary, const char *key, bool &field) {
    const auto found = dictionary.find(key);
    // Integer 0 clears the flag and 2.5 sets it, while the string "true" is ignored. is_number
    // holds for exactly the kinds as_bool can read, so the dereference below has a value.
    if (found == dictionary.end() || !found->second.is_number()) return;
    field = *found->second.as_bool();
}

// A row of option_fields.def without a bindings key; a key on a field that is
// not a flag finds no overload above and fails to build.
constexpr std::nullptr_t none = nullptr;
// For a row marked none this is an exact match on nullptr_t and beats the const char * version, so
// the row expands to a call that does nothing.
template <class Field>
void apply_flag(const DruvoDictionary &, std::nullptr_t, Field &) {}

// A dictionary key sets one field.
constexpr bool bindings_keys_are_unique() {
    constexpr const char *keys[] = {
#define DRUVO_OPTION(field, type, default_value, commonmark, gfm, multimarkdown, kramdown, \
                     unified, quarto, bindings_key, ...)                                   \
    bindings_key,
#include "option_fields.def"
#undef DRUVO_OPTION
    };
    // Compares each key with those before it. none becomes a null pointer in the array, and such
    // rows are skipped because several may share it.
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (keys[i] != nullptr && keys[j] != nullptr &&
                std::string_view(keys[i]) == std::string_view(keys[j])) {
                return false;
            }
        }
    }
    return true;
}
static_assert(bindings_keys_are_unique(), "a bindings key of option_fields.def names two fields");

const std::string *dictionary_string(const DruvoDictionary &dictionary, const char *key) {
    // A missing key and a value that is not a string both give null, so callers treat them alike.
    // The pointer leads into the dictionary.
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : found->second.as_string();
}

// "min,max": two decimal integers, white space allowed before each number.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_level_pair(std::string_view text) {
    // "2, 4" reads 2, steps over the comma, then reads 4. White space before the comma is
    // rejected, and text after the second number is ignored.
    std::string_view rest = text;
    const auto min = read_leading_integer(rest);
    if (!min || rest.empty() || rest.front() != ',') return std::nullopt;
    rest.remove_prefix(1);
    const auto max = read_leading_integer(rest);
    if (!max) return std::nullopt;
    return std::pair{*min, *max};
}

// The path of a file URL ("file://" with an empty or "localhost" host),
// percent-decoded; nullopt for other URLs.
std::optional<std::string> file_url_path(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size() || lower_ascii(url.substr(0, scheme.size())) != scheme) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(scheme.size());
    const size_t slash = rest.find('/');
    const std::string_view host = slash == std::string_view::npos ? rest : rest.substr(0, slash);
    if (!host.empty() && lower_ascii(host) != "localhost") return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // The query or fragment is cut before decoding, so an escaped %3F or %23 stays part of the
    // file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        // "%20" becomes one space: both characters after the percent must be hex digits, and i
        // then skips them. A malformed or cut-off escape is copied as it stands.
        if (rest[i] == '%' && i + 2 < rest.size()) {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(rest.data() + i + 1, rest.data() + i + 3, value, 16);
            if (error == std::errc() && end == rest.data() + i + 3) {
                path.push_back(static_cast<char>(value));
                i += 2;
                continue;
            }
        }
        path.push_back(rest[i]);
    }
    return path;
}

std::string parent_path(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    // "/a.md" lies in the root, which the last line would turn into an empty string.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

void RecordStrings::set_stylesheet(druvo_options &options, std::string_view sheet) {
    // The copy comes first, because the record must point at this object's own text and not at the
    // caller's view.
    stylesheet = sheet;
    stylesheets[0] = stylesheet.c_str();
    options.stylesheets = stylesheets;
    options.stylesheet_count = 1;
}

void RecordStrings::set_title(druvo_options &options, std::string_view text) {
    title = text;
    options.title = title.c_str();
}

void apply_conversion_options(const DruvoDictionary &dictionary, druvo_options &options,
                              RecordStrings &strings) {
    // The flags: the bindings keys of option_fields.def. Each sets its own
    // field, so their order does not matter.
#define DRUVO_OPTION(field, type, default_value, commonmark, gfm, multimarkdown, kramdown, \
                     unified, quarto, bindings_key, ...)                                   \
    apply_flag(dictionary, bindings_key, options.field);
#include "option_fields.def"
#undef DRUVO_OPTION
    // An empty style sheet or title counts as absent.
    if (const std::string *sheet = dictionary_string(dictionary, "stylesheet");
        sheet != nullptr && !sheet->empty()) {
        strings.set_stylesheet(options, *sheet);
    }
    if (const std::string *title = dictionary_string(dictionary, "title");
        title != nullptr && !title->empty()) {
        strings.set_title(options, *title);
    }
    if (const std::string *format = dictionary_string(dictionary, "outputFormat")) {
        // "RTF" in any letter case selects RTF; another string selects HTML, even if the record
        // held something else.
        options.output_format = lower_ascii(*format) == "rtf" ? DRUVO_FORMAT_RTF : DRUVO_FORMAT_HTML;
    }
}

void apply_toc_options(const DruvoDictionary &dictionary, druvo_options &options) {
    if (const std::string *format = dictionary_string(dictionary, "idFormat")) {
        const std::string lowered = lower_ascii(*format);
        // "MMD" gives 1 and "Kramdown" 2; another string gives 0 rather than leaving the field
        // alone.
        options.id_format = lowered == "mmd" ? 1 : lowered == "kramdown" ? 2 : 0;
    }
    const auto found = dictionary.find("tocMinMax");
    if (found == dictionary.end()) return;
    std::optional<std::pair<std::int64_t, std::int64_t>> levels;
    if (const std::string *text = found->second.as_string()) {
        levels = parse_level_pair(*text);
    } else if (const DruvoArray *array = found->second.as_array(); array && array->size() >= 2) {
        // as_integer also takes numeric strings and truncates doubles, so ["2", 4.9] gives 2 and
        // 4. Elements past the second are ignored.
        const auto min = (*array)[0].as_integer();
        const auto max = (*array)[1].as_integer();
        if (min && max) levels = std::pair{*min, *max};
    }
    if (!levels) return;
    const auto [min, max] = *levels;
    // Passing means 1 <= min <= max <= 6, so the casts to int lose nothing. Both bounds are
    // checked before either is written: "3,2" changes neither.
    if (min < 1 || max > 6 || min > max) return;
    options.toc_min_level = static_cast<int>(min);
    options.toc_max_level = static_cast<int>(max);
}

void apply_preview_file_limits(druvo_options &options) {
    options.file_includes = false;
    options.embed_images = false;
    options.enable_plugins = false;
    options.standalone = false;
    options.embed_stylesheets = false;
}

void apply_preview_profile(druvo_options &options, const std::optional<std::string> &source_url,
                           bool enable_autolink, RecordStrings &strings) {
    options.unsafe = true;
    options.header_ids = true;
    options.critic_markup = true;
    options.critic_mode = 2;
    options.autolink = enable_autolink;
    apply_preview_file_limits(options);
    // The settings above hold for any source; a missing, non-file or pathless URL just leaves the
    // path fields as they were.
    if (!source_url) return;
    const std::optional<std::string> path = file_url_path(*source_url);
    if (!path || path->empty()) return;
    strings.input_file_path = *path;
    options.input_file_path = strings.input_file_path.c_str();
    strings.base_directory = parent_path(*path);
    if (!strings.base_directory.empty()) options.base_directory = strings.base_directory.c_str();
}

// Works on A to Z alone and ignores the locale, so the bytes of multibyte UTF-8 characters pass
// through unchanged.
std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char &c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

}  // namespace druvo_bindings
