/*
 * Reads the JSON object in an HTML comment at the start of a byte range and hands back a few of
 * its members as C strings. The parse entry point empties the caller's struct, lets the reader
 * find the comment's end and parse what lies before it, and stores each accepted member in a fixed
 * array of pairs. Any failure empties the struct again, so a caller sees a full result or none.
 */
#include "passes/source/image_size_comments.h"

#include <cstdlib>
#include <string_view>

#include "base/c_string.h"
#include "base/json_reader.h"
#include "base/skip_regions.h"

namespace {

// Deeper objects in a size comment are not what an editor writes.
constexpr int kMaxDepth = 32;

bool is_kept_key(std::string_view key) {
    for (std::string_view kept : {"width", "height", "style", "class", "id", "rel", "title"}) {
        if (key == kept) return true;
    }
    return false;
}

bool takes_number(std::string_view key) { return key == "width" || key == "height"; }

// Stores a copy of the pair, replacing the value of an earlier pair with the
// same key. False when memory runs out.
bool store(druvo_bear_image_attrs *attrs, std::string_view key, std::string_view value) {
    // Copied before the old value is freed, so running out of memory leaves the earlier pair
    // intact.
    char *copy = druvo::copy_to_c_string(value);
    if (copy == nullptr) return false;
    for (int i = 0; i < attrs->count; ++i) {
        if (key == attrs->pairs[i].key) {
            std::free(attrs->pairs[i].value);
            attrs->pairs[i].value = copy;
            return true;
        }
    }
    // Seven distinct keys fill seven slots exactly.
    druvo_bear_image_attr &pair = attrs->pairs[attrs->count];
    pair.key = druvo::copy_to_c_string(key);
    if (pair.key == nullptr) {
        std::free(copy);
        return false;
    }
    pair.value = copy;
    // Counted only once both strings are set, so freeing by count never meets a half-filled pair.
    ++attrs->count;
    return true;
}

// May return false with some pairs already stored; the caller has to free them.
bool read_comment(std::string_view text, size_t *comment_end, druvo_bear_image_attrs *attrs) {
    constexpr std::string_view open = "<!--";
    constexpr std::string_view close = "-->";
    // Seven is the length of "<!--" plus "-->"; the search starts after the opening, so "<!-->"
    // does not close itself.
    if (text.size() < 7 || !text.starts_with(open)) return false;
    size_t close_at = druvo::find_text(text, close, open.size());
    if (close_at == std::string_view::npos) return false;

    // The comment ends at its first "-->": the object must lie before it.
    std::string_view inside = text.substr(0, close_at);
    size_t at = druvo::json::skip_white_space(inside, open.size());
    if (at >= inside.size() || inside[at] != '{') return false;
    auto parsed = druvo::json::parse_value(inside, at, kMaxDepth);
    // Only white space may follow the object. With {"title":"a-->b"} the text is cut inside the
    // string and the parse fails.
    if (!parsed || druvo::json::skip_white_space(inside, parsed->end) != inside.size()) {
        return false;
    }
    using Kind = druvo::json::Value::Kind;
    for (const auto &member : parsed->value.members) {
        if (!is_kept_key(member.key)) continue;
        // A member of another kind, such as "width":true or "class":5, is skipped without failing
        // the comment.
        bool storable = member.value.kind == Kind::string ||
                        (member.value.kind == Kind::number && takes_number(member.key));
        if (storable && !store(attrs, member.key, member.value.text)) return false;
    }
    *comment_end = close_at + close.size();
    return true;
}

}  // namespace

extern "C" {

bool druvo_parse_bear_image_comment(const char *start, const char *end, const char **after,
                                    druvo_bear_image_attrs *attrs) {
    if (attrs == nullptr) return false;
    // Runs before the range is checked, so a bad range also leaves the struct empty; an
    // uninitialised struct would free stray pointers here.
    druvo_free_bear_image_attrs(attrs);
    if (start == nullptr || end == nullptr || end <= start) return false;
    std::string_view text(start, static_cast<size_t>(end - start));
    size_t comment_end = 0;
    bool ok = false;
    try {
        ok = read_comment(text, &comment_end, attrs);
    } catch (...) {
        ok = false;  // out of memory: as if nothing were there
    }
    if (!ok) {
        druvo_free_bear_image_attrs(attrs);
        return false;
    }
    if (after != nullptr) *after = start + comment_end;
    return true;
}

void druvo_free_bear_image_attrs(druvo_bear_image_attrs *attrs) {
    if (attrs == nullptr) return;
    for (int i = 0; i < attrs->count && i < 7; ++i) {
        std::free(attrs->pairs[i].key);
        std::free(attrs->pairs[i].value);
        // Nulls the freed pointers, so a second call frees nothing twice.
        attrs->pairs[i] = {};
    }
    attrs->count = 0;
}

}  // extern "C"
