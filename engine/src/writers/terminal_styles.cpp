// Style words, colour reduction and the two theme file syntaxes.
#include "writers/terminal_styles.h"

#include <sys/stat.h>
#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/ascii.h"

namespace druvo::terminal {
namespace {

// Loads themes, turns their style words into SGR sequences and measures how many columns text
// takes on the screen. load_theme tries the YAML reader first and the line reader second; both
// fill a Theme through set_section_value and set_property. A Theme keeps its styles as words, and
// append_style translates them only when they are written, because the result depends on use_256.
// The measuring functions skip such sequences, so styled text comes out as wide as the same text
// without styles.
constexpr size_t kMaxWord = 63;
constexpr size_t kMaxLine = 1023;
constexpr size_t kMaxClass = 255;
constexpr long kMaxThemeFile = 1 << 20;

// In the order of the SGR codes: the index is added to 30 or 90 for text and to 40 or 100 for
// backgrounds, so the entries must not be rearranged.
constexpr std::string_view kColours[] = {"black", "red",     "green", "yellow",
                                         "blue",  "magenta", "cyan",  "white"};

int colour_index(std::string_view name) {
    for (int i = 0; i < 8; ++i) {
        if (kColours[i] == name) return i;
    }
    return -1;
}

// Compares plain characters, so neither the locale nor the bytes of a UTF-8 character can make a
// blank.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

void append_code(std::string &output, std::string_view code) {
    output += "\x1b[";
    output += code;
    output += 'm';
}

// An SGR parameter list written by the user: digits and separators only, so
// that the word cannot end the sequence and start another one.
bool is_parameter_list(std::string_view word) {
    for (char c : word) {
        if (!is_ascii_digit(c) && c != ';') return false;
    }
    return true;
}

bool is_hex(std::string_view digits) {
    if (digits.size() != 3 && digits.size() != 6) return false;
    for (char c : digits) {
        if (!is_hex_digit(c)) return false;
    }
    return true;
}

// Rounds 0..255 to the nearest of the six cube steps: 127 gives 2, 128 gives 3 and 255 gives 5.
int cube_step(int component) {
    const int step = static_cast<int>(component / 255.0 * 5 + 0.5);
    return step < 0 ? 0 : step > 5 ? 5 : step;
}

// Returns the parameters between "ESC[" and "m", or nothing for an unknown word, which
// append_style then leaves out. Exact names are tried before prefixes, and colour names before hex
// digits.
std::optional<std::string> word_code(std::string_view word, bool use_256) {
    static constexpr std::pair<std::string_view, int> kAttributes[] = {
        {"b", 1},         {"bold", 1},       {"d", 2},         {"dark", 2},
        {"i", 3},         {"italic", 3},     {"u", 4},         {"underline", 4},
        {"underscore", 4}, {"r", 7},         {"reverse", 7},   {"negative", 7}};
    for (const auto &[name, code] : kAttributes) {
        if (word == name) return std::to_string(code);
    }
    // Passed on as written, whatever use_256 says; only digits and semicolons get through.
    if ((word.starts_with("38;5;") || word.starts_with("48;5;")) && is_parameter_list(word)) {
        return std::string(word);
    }
    if (int n = colour_index(word); n >= 0) return std::to_string(30 + n);
    for (std::string_view prefix : {"intense_", "bright_"}) {
        if (word.starts_with(prefix)) {
            // "red" gives 31, "bright_red" and "intense_red" both give 91.
            if (int n = colour_index(word.substr(prefix.size())); n >= 0) {
                return std::to_string(90 + n);
            }
        }
    }
    // "on_red" gives 41 and "on_bright_red" 101. A word such as "on_f00" matches no name and falls
    // through to the hex test below.
    if (word.starts_with("on_")) {
        const std::string_view rest = word.substr(3);
        if (int n = colour_index(rest); n >= 0) return std::to_string(40 + n);
        for (std::string_view prefix : {"intense_", "bright_"}) {
            if (rest.starts_with(prefix)) {
                if (int n = colour_index(rest.substr(prefix.size())); n >= 0) {
                    return std::to_string(100 + n);
                }
            }
        }
    }
    if (word.starts_with('#')) return hex_colour_code(word.substr(1), false, use_256);
    // The number sign is optional here: "bg#f00", "bgf00" and "on_#f00" name the same background.
    for (std::string_view prefix : {"on_", "bg"}) {
        if (word.starts_with(prefix)) {
            std::string_view digits = word.substr(prefix.size());
            if (digits.starts_with('#')) digits.remove_prefix(1);
            return hex_colour_code(digits, true, use_256);
        }
    }
    return std::nullopt;
}

// Property values of both syntaxes.
bool is_true(std::string_view value) {
    return ascii_iequals(value, "true") || ascii_iequals(value, "yes") ||
           ascii_iequals(value, "on") || value == "1";
}

// Puts the attribute in front and keeps the colour: "red" becomes "b red", and an unset style
// becomes "b".
void make_bold(std::optional<std::string> &style) {
    style = style ? "b " + *style : std::string("b");
}

std::string cut(std::string_view text, size_t limit) {
    return std::string(text.substr(0, limit));
}

// Shared by both theme readers. Unknown sections and keys are ignored, and an empty value leaves
// the field as it was.
void set_property(Theme &theme, std::string_view section, std::string_view key,
                  std::string_view value) {
    if (value.empty()) return;
    // For sections with one style: colour_key is the key that sets it, and "bold" adds to it. A
    // bold value that is not true changes nothing.
    auto colour_or_bold = [&](std::optional<std::string> &style, std::string_view colour_key) {
        if (key == colour_key) {
            style = std::string(value);
        } else if (key == "bold" && is_true(value)) {
            make_bold(style);
        }
    };
    // "h1" to "h6" map to heading[0] to heading[5], and the range test keeps the index inside the
    // array.
    if (section.size() == 2 && section[0] == 'h' && section[1] >= '1' && section[1] <= '6') {
        colour_or_bold(theme.heading[section[1] - '1'], "color");
    } else if (section == "link") {
        if (key == "url") {
            theme.link_address = std::string(value);
        } else {
            colour_or_bold(theme.link_text, "text");
        }
    } else if (section == "code_span") {
        colour_or_bold(theme.code_span, "color");
    } else if (section == "code_block") {
        colour_or_bold(theme.code_block, "color");
    } else if (section == "blockquote") {
        if (key == "character") {
            theme.quote_character = std::string(value);
        } else {
            colour_or_bold(theme.quote_text, "color");
        }
    } else if (section == "table") {
        colour_or_bold(theme.table_border, "border");
    } else if (section == "span_classes") {
        // A class named twice keeps its first place in the list and takes the later style, so
        // names stay unique.
        for (auto &[name, style] : theme.span_classes) {
            if (name == key) {
                style = std::string(value);
                return;
            }
        }
        theme.span_classes.emplace_back(std::string(key), std::string(value));
    }
}

// For a top-level key that carries a value itself instead of opening a section; only list_marker
// does.
void set_section_value(Theme &theme, std::string_view section, std::string_view value) {
    if (section == "list_marker" && !value.empty()) theme.list_marker = std::string(value);
}

// Decides whether a YAML result counts: a first-level heading style, a code span style or a span
// class must be set. Otherwise load_theme reads the same text again line by line.
bool is_used(const Theme &theme) {
    return theme.heading[0] || theme.code_span || !theme.span_classes.empty();
}

std::optional<std::string> read_theme_file(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    struct stat info {};
    std::optional<std::string> text;
    // The check uses the open file, so it describes the very file that is read. An empty file
    // gives an empty string, not nothing.
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxThemeFile) {
        text.emplace();
        char buffer[4096];
        size_t read = 0;
        // Bounds the text again in case the file grows while it is read; it can pass the limit by
        // one buffer at most.
        while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0 &&
               text->size() <= static_cast<size_t>(kMaxThemeFile)) {
            text->append(buffer, read);
        }
    }
    std::fclose(file);
    return text;
}

}  // namespace

// Takes three or six hex digits without the number sign; anything else gives nothing.
std::optional<std::string> hex_colour_code(std::string_view digits, bool background,
                                           bool use_256) {
    if (!is_hex(digits)) return std::nullopt;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        if (digits.size() == 3) {
            // Repeats the digit, as 17 is 0x11: "f" becomes 255 and "8" becomes 136, the same as
            // "88".
            rgb[i] = hex_digit_value(digits[i]) * 17;
        } else {
            rgb[i] = hex_digit_value(digits[2 * i]) * 16 + hex_digit_value(digits[2 * i + 1]);
        }
    }
    const int red = rgb[0], green = rgb[1], blue = rgb[2];
    // The strictly largest component decides: ff8000 becomes red, while a tie for the largest, as
    // in ffff00, becomes white.
    if (!use_256) {
        // Backgrounds too come out as a foreground colour: the 16-colour
        // palette's backgrounds would hide the text drawn on them.
        if (red > green && red > blue) return "31";
        if (green > red && green > blue) return "32";
        if (blue > red && blue > green) return "34";
        return "37";
    }
    int index = 0;
    // Greys use the finer ramp 232..255, with the cube's black 16 and white 231 at the ends. For
    // 808080 the step is 120 / 247 * 24 + 0.5, cut to 12, which gives index 244.
    if (red == green && green == blue) {
        if (red < 8) {
            index = 16;
        } else if (red > 248) {
            index = 231;
        } else {
            int step = static_cast<int>((red - 8) / 247.0 * 24 + 0.5);
            step = step < 0 ? 0 : step > 23 ? 23 : step;
            index = 232 + step;
        }
    } else {
        // ff8000 has the cube steps 5, 3 and 0, so its index is 16 + 180 + 18 + 0 = 214.
        index = 16 + 36 * cube_step(red) + 6 * cube_step(green) + cube_step(blue);
    }
    return std::string(background ? "48;5;" : "38;5;") + std::to_string(index);
}

// Each known word becomes a sequence of its own: "b red" writes ESC[1m and then ESC[31m. No reset
// is written, so the caller has to end the style.
void append_style(std::string &output, std::string_view style, bool use_256) {
    size_t at = 0;
    while (at < style.size()) {
        while (at < style.size() && is_blank(style[at])) ++at;
        size_t end = at;
        while (end < style.size() && !is_blank(style[end])) ++end;
        if (end > at) {
            // Only the first 63 bytes of a word are looked up; the rest is skipped, because the
            // scan goes on from the uncut end.
            const std::string_view word = style.substr(at, std::min(end - at, kMaxWord));
            if (auto code = word_code(word, use_256)) append_code(output, *code);
        }
        at = end;
    }
}

// Follows libyaml's events with a stack of open collections. Returns null on a syntax error or
// when is_used finds nothing, and drops what was gathered so far.
std::unique_ptr<Theme> theme_from_yaml(std::string_view text) {
    yaml_parser_t parser{};
    if (yaml_parser_initialize(&parser) == 0) return nullptr;
    // The parser reads straight from this text without copying it, so the text must stay alive
    // until the parser is deleted.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.data()),
                                 text.size());
    auto theme = std::make_unique<Theme>();
    // One open collection. In a mapping, scalars alternate between key and value, and
    // expecting_key tells which comes next; in a sequence it has no meaning.
    struct Frame {
        bool mapping;
        bool expecting_key = true;
        std::string key;
    };
    std::vector<Frame> frames;
    bool failed = false;
    bool done = false;
    // A value (scalar or collection) fills the slot of the mapping above it.
    auto value_taken = [&] {
        if (!frames.empty() && frames.back().mapping) frames.back().expecting_key = true;
    };
    while (!done && !failed) {
        yaml_event_t event{};
        // A failed parse delivers no event, so the loop is left without deleting one.
        if (yaml_parser_parse(&parser, &event) == 0) {
            failed = true;
            break;
        }
        // A break inside the cases leaves only the switch, so every event still reaches
        // yaml_event_delete. The scalar view points into the event, so whatever is kept from it
        // must be copied before that.
        switch (event.type) {
            case YAML_STREAM_END_EVENT: done = true; break;
            case YAML_MAPPING_START_EVENT:
            case YAML_SEQUENCE_START_EVENT:
                frames.push_back({event.type == YAML_MAPPING_START_EVENT, true, {}});
                break;
            case YAML_MAPPING_END_EVENT:
            case YAML_SEQUENCE_END_EVENT:
                // The finished collection is popped first, so that value_taken marks the slot of
                // its parent. In "h1: {color: red}" the end of the inner mapping makes the outer
                // one expect a key again.
                if (!frames.empty()) frames.pop_back();
                value_taken();
                break;
            case YAML_SCALAR_EVENT: {
                const std::string_view scalar(reinterpret_cast<const char *>(event.data.scalar.value),
                                              event.data.scalar.length);
                // List items and a lone top-level scalar have no key, so they are ignored.
                if (frames.empty() || !frames.back().mapping) break;
                Frame &frame = frames.back();
                if (frame.expecting_key) {
                    frame.key = cut(scalar, kMaxWord);
                    frame.expecting_key = false;
                    break;
                }
                // Depth one is a section with its own value, depth two a property of a section.
                // Deeper values are ignored, but still switch expecting_key back. A list at the
                // root is excluded because its frame has no key to name a section.
                if (frames.size() == 1) {
                    set_section_value(*theme, frame.key, scalar);
                } else if (frames.size() == 2 && frames[0].mapping) {
                    set_property(*theme, frames[0].key, frame.key, scalar);
                }
                frame.expecting_key = true;
                break;
            }
            // Aliases are not followed; one standing as a value only fills its slot, so that the
            // next scalar is read as a key.
            case YAML_ALIAS_EVENT: value_taken(); break;
            default: break;
        }
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    if (failed || !is_used(*theme)) return nullptr;
    return theme;
}

// Reads "key: value" lines without ever failing; lines it cannot use are skipped. Indentation
// tells sections from properties: an unindented line opens a section, and indented ones set its
// properties.
Theme theme_from_lines(std::string_view text) {
    Theme theme;
    std::string section;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        // A long line is cut to 1023 bytes, but the next one starts after the real line end, so
        // the cut part is not read as a line.
        std::string_view line = text.substr(at, std::min(end - at, kMaxLine));
        at = end + 1;
        if (const size_t cr = line.find('\r'); cr != std::string_view::npos) line = line.substr(0, cr);
        const std::string_view content = trim_c_space(line);
        if (content.empty() || content.front() == '#') continue;
        // Splits at the first colon, so the value may contain more of them.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = trim_c_space(line.substr(0, colon));
        std::string_view value = trim_c_space(line.substr(colon + 1));
        // Looks at the untrimmed line, since trimming removes the indentation that matters here.
        // The line is not empty, because its trimmed content was not.
        if (!is_blank(line.front())) {
            section = cut(key, kMaxWord);
            set_section_value(theme, section, value);
            continue;
        }
        // The last matching quote closes the value and what follows it is dropped: "red" in double
        // quotes followed by # warm gives red. If the opening quote is the only one, just that
        // quote is removed.
        if (!value.empty() && (value.front() == '\'' || value.front() == '"')) {
            const size_t close = value.rfind(value.front());
            value = trim_c_space(close > 0 ? value.substr(1, close - 1) : value.substr(1));
        }
        set_property(theme, section, cut(key, kMaxWord), value);
    }
    return theme;
}

// Null means that the file could not be read, was not a regular file or was too large. Once there
// is text a theme is returned, even if the line reader found nothing in it.
std::unique_ptr<Theme> load_theme(const std::string &path) {
    const std::optional<std::string> text = read_theme_file(path);
    if (!text) return nullptr;
    if (auto theme = theme_from_yaml(*text)) return theme;
    return std::make_unique<Theme>(theme_from_lines(*text));
}

// Only builds the name and does not look whether the file exists: "night" gives
// .config/druvo/terminal/themes/night.theme under HOME. Without HOME there is no path.
std::optional<std::string> theme_path(std::string_view name) {
    const char *home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    std::string path = home;
    path += "/.config/druvo/terminal/themes/";
    path += name;
    path += ".theme";
    return path;
}

// The result points into the theme, so it holds only while the theme lives and its span_classes
// are unchanged. Null means that no class has a style.
const std::string *span_style(const Theme *theme, std::string_view attributes) {
    if (theme == nullptr || theme->span_classes.empty()) return nullptr;
    size_t at = attributes.find("class=");
    // A match must stand at the start or after a blank, so that "data-class=" is not taken for the
    // attribute.
    while (at != std::string_view::npos && at > 0 && !is_blank(attributes[at - 1])) {
        at = attributes.find("class=", at + 1);
    }
    if (at == std::string_view::npos) return nullptr;
    std::string_view value = attributes.substr(at + 6);
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        const char quote = value.front();
        value.remove_prefix(1);
        // Without a closing quote find returns npos, and the whole rest counts as the value.
        value = value.substr(0, value.find(quote));
    } else {
        size_t end = 0;
        while (end < value.size() && !is_blank(value[end]) && value[end] != '/' && value[end] != '>') ++end;
        value = value.substr(0, end);
    }
    value = value.substr(0, kMaxClass);
    size_t word = 0;
    while (word < value.size()) {
        while (word < value.size() && is_blank(value[word])) ++word;
        size_t end = word;
        while (end < value.size() && !is_blank(value[end])) ++end;
        const std::string_view name = value.substr(word, end - word);
        // The order in the attribute decides, not the order in the theme: for "a b" the style of a
        // wins even if the theme lists b first.
        for (const auto &[class_name, style] : theme->span_classes) {
            // Blanks at the end of the value leave an empty last word, which must not match a
            // class with an empty name.
            if (!name.empty() && class_name == name) return &style;
        }
        word = end;
    }
    return nullptr;
}

namespace {

// Both ends belong to the range.
struct Range {
    char32_t first, last;
};

// Marks that join the character before them, format characters and
// variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711},
    {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x0900, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C},
    {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF},
    {0xE0000, 0xE0FFF}};

// Characters two columns wide. Like kZeroWidth, the table must stay in ascending order without
// overlaps, because in_ranges searches it by halving.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};

template <size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t code) {
    const Range *end = ranges + N;
    // Finds the first range that does not end before the code; the code is inside if that range
    // has also begun. 0x2615 lands in 0x2614..0x2615, while 0x2616 lands on 0x2648..0x2653 and
    // fails the second test.
    const Range *found = std::lower_bound(ranges, end, code, [](const Range &range, char32_t c) {
        return range.last < c;
    });
    return found != end && found->first <= code;
}

}  // namespace

int character_columns(char32_t code) {
    // Neither table has entries below 0x300, so common text skips both searches. Control
    // characters take no column, tab and line feed included.
    if (code < 0x300) return code < 0x20 || code == 0x7F ? 0 : 1;
    // Must come before the wide test, because the tables overlap: U+3099 lies inside the wide
    // range 0x3041..0x33FF but joins the character before it.
    if (in_ranges(kZeroWidth, code)) return 0;
    return in_ranges(kWide, code) ? 2 : 1;
}

// The position must lie inside the text. A broken or cut-off sequence gives its first byte with
// length 1, so a caller that advances by length always moves on.
char32_t decode_character(std::string_view text, size_t at, size_t &length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    length = 1;
    size_t need = 0;
    char32_t code = lead;
    // Leads 0x80..0xC1 and those from 0xF8 up start no sequence and keep need at 0, as ASCII does.
    if (lead >= 0xF0 && lead < 0xF8) {
        need = 4;
        code = lead & 0x07;
    } else if (lead >= 0xE0) {
        need = lead < 0xF0 ? 3 : 0;
        code = lead & 0x0F;
    } else if (lead >= 0xC2) {
        need = 2;
        code = lead & 0x1F;
    }
    if (need == 0 || at + need > text.size()) return lead;
    for (size_t k = 1; k < need; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return lead;
        // Each following byte adds six bits: E2 80 94 goes from 0x2 to 0x80 and then to 0x2014.
        code = (code << 6) | (next & 0x3F);
    }
    // Set only after every following byte has passed, so the earlier returns keep the length of 1.
    length = need;
    return code;
}

// Length of the "ESC[" sequence starting at this position, or 0 if there is none or it is
// unfinished. "ESC[31m" has length 5.
size_t escape_length(std::string_view text, size_t at) {
    if (at + 1 >= text.size() || text[at] != '\x1b' || text[at + 1] != '[') return 0;
    // Starts after the bracket, which itself lies in the range of final bytes and would end the
    // sequence at once.
    for (size_t i = at + 2; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x40 && c <= 0x7E) return i + 1 - at;
        if (c < 0x20 || c > 0x3F) return 0;
    }
    return 0;
}

// ESC[1m followed by U+4E2D and "a" measures 0 + 2 + 1 = 3 columns.
size_t display_columns(std::string_view text) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size();) {
        if (const size_t escape = escape_length(text, i)) {
            i += escape;
            continue;
        }
        size_t length = 0;
        const char32_t code = decode_character(text, i, length);
        // Length 1 with a value from 0x80 up marks a byte that could not be decoded; it counts as
        // one column.
        columns += length == 1 && code >= 0x80 ? 1 : static_cast<size_t>(character_columns(code));
        i += length;
    }
    return columns;
}

}  // namespace druvo::terminal
