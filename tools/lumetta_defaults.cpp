// lumetta-defaults: reads and writes the shared settings suite from the
// command line, in the manner of the macOS defaults tool.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "platform/ascii.h"
#include "platform/group_container.h"
#include "platform/settings.h"
#include "preview/ltql_preferences.h"

namespace {

using LTQLPreferences::PreferenceKey;
using platform::SettingsSuite;
using platform::SettingsValue;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: lumetta-defaults [--suite NAME] read [KEY]\n"
    "       lumetta-defaults [--suite NAME] write KEY [-bool|-int|-integer|-float|-string] VALUE\n"
    "       lumetta-defaults [--suite NAME] delete KEY\n"
    "       lumetta-defaults --help | --version\n"
    "\n"
    "Reads and writes the settings suite the preview and the host share (by default\n"
    "the application group's suite). read without KEY lists every settings key with\n"
    "the value the programs use, marking registered defaults, values they read\n"
    "otherwise than written and damaged values (read as the default), then every\n"
    "other stored key. write stores a string unless a type flag says otherwise;\n"
    "-bool takes true/false/yes/no/1/0. Writing a key that is no settings key, or\n"
    "a value the programs will not read as written, stores it with a warning.\n";

// Errors go to stderr together with the usage text, so stdout stays free for what was asked for.
// The status is returned so that a command can end with "return usage_error(...)".
int usage_error(std::string_view message) {
    std::cerr << "lumetta-defaults: " << message << "\n" << kUsage;
    return kExitUsage;
}

// ------------------------------------------------------------ printing

std::string hex_bytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // char may be signed: a byte of 0xFF would then be -1 and index before the table. The high
        // half comes first, so 0x4A gives "4a".
        const auto byte = static_cast<unsigned char>(c);
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

// Without a precision to_chars() writes the shortest text that reads back as the same number,
// whatever the locale: 0.1 gives "0.1" and 1.0 gives "1". That text fits well into 64 characters,
// so result.ec needs no test.
std::string real_text(double real) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, real);
    return std::string(buffer, result.ptr);
}

std::string json_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Scalars as the macOS tool prints them (Booleans as 1 and 0, data as hex in
// angle brackets); inside arrays and dictionaries strings are quoted so that
// the structure stays readable.
std::string format(const SettingsValue &value, bool nested) {
    // The string abc prints bare when nested is false and as "abc" inside an array; members are
    // formatted by this same function with true, at whatever depth. A value of none of these kinds
    // gives an empty text.
    if (auto flag = value.as_bool()) return *flag ? "1" : "0";
    if (auto number = value.as_integer()) return std::to_string(*number);
    if (auto number = value.as_real()) return real_text(*number);
    if (const auto *text = value.string_ptr()) return nested ? json_quoted(*text) : *text;
    if (const auto *bytes = value.data_ptr()) return "<" + hex_bytes(*bytes) + ">";
    if (const auto *items = value.array_ptr()) {
        std::string out = "[";
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (i > 0) out += ", ";
            out += format((*items)[i], true);
        }
        return out + "]";
    }
    if (const auto *members = value.dictionary_ptr()) {
        std::string out = "{";
        bool first = true;
        for (const auto &[name, member] : *members) {
            if (!first) out += ", ";
            first = false;
            out += json_quoted(name) + ": " + format(member, true);
        }
        return out + "}";
    }
    return {};
}

// ------------------------------------------------------------- parsing

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
    // from_chars() takes "-" but no "+", so one is dropped here: "+5" gives 5.
    if (text.starts_with('+')) text.remove_prefix(1);
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be used up: "12abc" stops at "a" and fails, as do an empty text and a
    // number out of range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// nullopt stands both for a text that does not fit the type and for an unknown flag;
// write_command() rules out the second with is_type_flag() first, so it can blame the value.
std::optional<SettingsValue> typed_value(std::string_view flag, std::string_view text) {
    if (flag == "-string") return SettingsValue(text);
    if (flag == "-int" || flag == "-integer") {
        if (auto number = parse_number<std::int64_t>(text)) return SettingsValue(*number);
        return std::nullopt;
    }
    if (flag == "-float") {
        if (auto number = parse_number<double>(text)) return SettingsValue(*number);
        return std::nullopt;
    }
    if (flag == "-bool" || flag == "-boolean") {
        // Upper and lower case count as equal, so "YES" is true. Other texts, "on" or "2" among
        // them, are refused here although meant() understands them when they are already stored.
        for (std::string_view yes : {"true", "yes", "1"}) {
            if (platform::ascii_iequals(text, yes)) return SettingsValue(true);
        }
        for (std::string_view no : {"false", "no", "0"}) {
            if (platform::ascii_iequals(text, no)) return SettingsValue(false);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Has to name the same flags as typed_value(): one missing here is refused as unknown, one missing
// there has each of its values refused.
bool is_type_flag(std::string_view flag) {
    return flag == "-string" || flag == "-int" || flag == "-integer" || flag == "-float" ||
           flag == "-bool" || flag == "-boolean";
}

// --------------------------------------------------------- settings keys

std::optional<PreferenceKey> settings_key(std::string_view name) {
    // The comparison is exact, so a name in the wrong case is no settings key; warn_about_write()
    // then looks again without regard to case to offer the right spelling.
    for (PreferenceKey key : LTQLPreferences::kAllPreferenceKeys) {
        if (LTQLPreferences::rawValue(key) == name) return key;
    }
    return std::nullopt;
}

// What the programs' reader of a settings key makes of the value stored now.
struct Reading {
    std::optional<std::string> value;  // Booleans as "1" and "0"; nullopt: nothing
    std::string_view accepts;          // what the reader takes, for people
    bool boolean = false;
};

// Asks the accessors the programs use, so whatever they make of a stored value shows in the
// result. It takes no suite and reads the shared one, which is why callers use it just for the
// application group's suite. A value being written has to be stored before this is called.
Reading read_setting(PreferenceKey key) {
    using namespace LTQLPreferences;
    constexpr std::string_view kWholeNumber = "a whole number";
    constexpr std::string_view kText = "a string";
    switch (key) {
    case PreferenceKey::druvoMode:
        return {std::string(rawValue(druvoModeValue())),
                "commonmark, gfm, multimarkdown, kramdown, unified or quarto, in lower case"};
    case PreferenceKey::previewStyleIndex:
        return {std::to_string(previewStyleIndexValue()), kWholeNumber};
    case PreferenceKey::customStylePath: return {customStylePathValue(), kText};
    case PreferenceKey::syntaxTheme: return {syntaxThemeValue(), kText};
    case PreferenceKey::fontSizePercent:
        return {std::to_string(fontSizePercentValue()),
                "a whole number from 50 to 150 in steps of 10, written with -int"};
    case PreferenceKey::frontMatterDisplay:
        return {std::string(rawValue(frontMatterDisplayValue())),
                "hide, table or code, in lower case"};
    case PreferenceKey::previewRenderGeneration:
        return {std::to_string(previewRenderGenerationValue()), kWholeNumber};
    // These share the Boolean return below the switch. With no default label, a compiler can warn
    // about a key added to the enum but not here.
    case PreferenceKey::enableSyntaxHighlight:
    case PreferenceKey::enableMathJax:
    case PreferenceKey::enableMermaid:
    case PreferenceKey::showOpenInLumettaButton:
    case PreferenceKey::showTableOfContents:
    case PreferenceKey::enableQuartoSupport:
    case PreferenceKey::useCustomStyle:
    case PreferenceKey::fluidWindowZoom:
        break;
    }
    return {sharedSuite().boolean(rawValue(key)) ? "1" : "0", "true or false, written with -bool",
            true};
}

// The value as its writer meant it, in the reader's terms: Booleans as "1"
// or "0" (nullopt for a text that names none), anything else as printed.
std::optional<std::string> meant(const SettingsValue &value, bool boolean) {
    if (!boolean) return format(value, false);
    if (auto flag = value.as_bool()) return *flag ? "1" : "0";
    // Any number but zero means true, so 2 gives "1"; the text "2" gives the same through
    // parse_number() below.
    if (auto number = value.as_integer()) return *number != 0 ? "1" : "0";
    if (auto number = value.as_real()) return *number != 0 ? "1" : "0";
    if (const auto *text = value.string_ptr()) {
        for (std::string_view yes : {"true", "yes", "on"}) {
            if (platform::ascii_iequals(*text, yes)) return "1";
        }
        for (std::string_view no : {"false", "no", "off"}) {
            if (platform::ascii_iequals(*text, no)) return "0";
        }
        if (auto number = parse_number<std::int64_t>(*text)) return *number != 0 ? "1" : "0";
    }
    return std::nullopt;
}

// How the programs read the stored value when that is not as written
// ("unified" for a druvoMode of "GFM"); nullopt when it is.
std::optional<std::string> misread(const Reading &reading, const SettingsValue &stored) {
    // reading.value is tested first because two empty optionals compare equal: a missing reading
    // and a text that names no Boolean would otherwise pass as a match. If a Boolean key holds the
    // string "yes" and the programs read "0", meant() gives "1" and the result is "false".
    if (reading.value && meant(stored, reading.boolean) == reading.value) return std::nullopt;
    if (!reading.value) return std::string("nothing");
    if (reading.boolean) return std::string(*reading.value == "1" ? "true" : "false");
    return *reading.value;
}

// Warns about a key no program reads as a setting, or a value it will not
// read as written.
void warn_about_write(std::string_view name, const SettingsValue &stored) {
    // The value is already stored when this runs; it prints to stderr and changes nothing, so the
    // exit status stays 0.
    const std::optional<PreferenceKey> key = settings_key(name);
    if (!key) {
        std::string hint;
        for (PreferenceKey candidate : LTQLPreferences::kAllPreferenceKeys) {
            if (platform::ascii_iequals(LTQLPreferences::rawValue(candidate), name)) {
                hint = " (did you mean " + std::string(LTQLPreferences::rawValue(candidate)) + "?)";
            }
        }
        std::cerr << "lumetta-defaults: warning: " << name << " is not a settings key" << hint
                  << "; stored anyway\n";
        return;
    }
    const Reading reading = read_setting(*key);
    if (auto read_as = misread(reading, stored)) {
        // The stored value is printed quoted if it is a string, which tells the text "1" from the
        // number 1.
        std::cerr << "lumetta-defaults: warning: the programs read " << name << " = "
                  << format(stored, true) << " as " << *read_as << " (" << name << " takes "
                  << reading.accepts << "); stored anyway\n";
    }
}

// How a damaged stored value is marked: it reads as its default.
constexpr std::string_view kDamaged = "the stored value is damaged";

// Every stored key with its value, a damaged one marked.
void list_stored(const SettingsSuite &suite, const std::vector<std::string> &keys) {
    for (const std::string &key : keys) {
        // A damaged key can still have a value, its registered default, and is then shown with
        // both; without a default the name and the mark are all there is. A key with neither
        // prints nothing.
        if (auto value = suite.object(key)) {
            std::cout << key << " = " << format(*value, false);
            if (suite.damaged(key)) std::cout << " (default; " << kDamaged << ")";
            std::cout << "\n";
        } else if (suite.damaged(key)) {
            std::cout << key << " (" << kDamaged << ")\n";
        }
    }
}

// Every settings key with the value the programs use, then the other stored
// keys.
void list_settings(const SettingsSuite &suite) {
    // object() also answers with registered defaults, so this list of stored keys is what tells a
    // default from a value someone wrote.
    const std::vector<std::string> stored = suite.keys();
    auto is_stored = [&stored](std::string_view key) {
        return std::find(stored.begin(), stored.end(), key) != stored.end();
    };
    for (PreferenceKey key : LTQLPreferences::kAllPreferenceKeys) {
        const std::string name(LTQLPreferences::rawValue(key));
        const std::optional<SettingsValue> value = suite.object(name);
        const bool damaged = is_stored(name) && suite.damaged(name);
        if (!value) {
            std::cout << name << " (not set" << (damaged ? "; " + std::string(kDamaged) : "")
                      << ")\n";
            continue;
        }
        std::cout << name << " = " << format(*value, false);
        // The order of the tests matters. A damaged value is already replaced by the default, and
        // an unwritten one is the default, so comparing with the programs' reading makes sense
        // just for an intact stored value.
        if (damaged) {
            std::cout << " (default; " << kDamaged << ")";
        } else if (!is_stored(name)) {
            std::cout << " (default)";
        } else if (auto read_as = misread(read_setting(key), *value)) {
            std::cout << " (read as " << *read_as << ")";
        }
        std::cout << "\n";
    }
    std::vector<std::string> others;
    std::copy_if(stored.begin(), stored.end(), std::back_inserter(others),
                 [](const std::string &key) { return !settings_key(key); });
    list_stored(suite, others);
}

// ------------------------------------------------------------ commands

// Only the host's observer tells open previews about a settings change; a
// change made here must reach them as well when the host is not running.
void announce_if_render_affecting(std::string_view suite_name, std::string_view key) {
    // The preferences belong to the application group's suite, so a key of the same name in
    // another suite must not raise the generation. Commands call this after synchronize() has
    // succeeded, so that a preview that reacts finds the new value.
    if (suite_name != platform::kApplicationGroupId) return;
    if (LTQLPreferences::isRenderAffectingKey(key)) LTQLPreferences::bumpPreviewRenderGeneration();
}

// Worded like the message of the macOS defaults tool.
void report_missing(std::string_view suite, std::string_view key) {
    std::cerr << "The domain/default pair of (" << suite << ", " << key << ") does not exist\n";
}

// Without a key the suite decides the list: settings keys with their defaults for the application
// group, a plain dump of stored keys for others. With a key, a registered default prints like a
// stored value, and status 1 means there is neither.
int read_command(const SettingsSuite &suite, std::string_view suite_name,
                 const std::vector<std::string_view> &args) {
    if (args.size() > 1) return usage_error("read takes at most one key");
    if (args.empty() && suite_name == platform::kApplicationGroupId) {
        list_settings(suite);
        return 0;
    }
    if (args.empty()) {
        list_stored(suite, suite.keys());
        return 0;
    }
    const auto value = suite.object(args[0]);
    if (!value) {
        report_missing(suite_name, args[0]);
        return kExitFailure;
    }
    std::cout << format(*value, false) << "\n";
    return 0;
}

int write_command(SettingsSuite &suite, std::string_view suite_name,
                  const std::vector<std::string_view> &args) {
    // Two arguments are a key and a string, three put the type between them. With two the second
    // is the value even if it looks like a flag: "write KEY -int" stores the text "-int".
    if (args.size() < 2 || args.size() > 3) return usage_error("write takes a key, an optional type and a value");
    std::optional<SettingsValue> value;
    if (args.size() == 2) {
        value = SettingsValue(args[1]);
    } else {
        if (!is_type_flag(args[1])) return usage_error("unknown type " + std::string(args[1]));
        value = typed_value(args[1], args[2]);
        if (!value) {
            return usage_error("\"" + std::string(args[2]) + "\" is not a valid " +
                               std::string(args[1].substr(1)) + " value");
        }
    }
    if (!suite.set(args[0], *value) || !suite.synchronize()) {
        std::cerr << "lumetta-defaults: could not write " << args[0] << " in " << suite.folder().native()
                  << "\n";
        return kExitFailure;
    }
    // This follows the write because the check reads the setting back the way the programs do.
    if (suite_name == platform::kApplicationGroupId) warn_about_write(args[0], *value);
    announce_if_render_affecting(suite_name, args[0]);
    return 0;
}

int delete_command(SettingsSuite &suite, std::string_view suite_name,
                   const std::vector<std::string_view> &args) {
    if (args.size() != 1) return usage_error("delete takes one key");
    // Stored keys include damaged values, so that those can be deleted too.
    const auto keys = suite.keys();
    // object() would not do for this test: it also finds a registered default, which is not stored
    // and cannot be deleted.
    if (std::find(keys.begin(), keys.end(), args[0]) == keys.end()) {
        report_missing(suite_name, args[0]);
        return kExitFailure;
    }
    if (!suite.remove(args[0]) || !suite.synchronize()) {
        std::cerr << "lumetta-defaults: could not delete " << args[0] << "\n";
        return kExitFailure;
    }
    announce_if_render_affecting(suite_name, args[0]);
    return 0;
}

// argv comes without the program's name. The suite option is recognised before the command alone,
// and --help and --version as the very first argument; whatever follows the command is passed to
// it untouched.
int run(const std::vector<std::string_view> &argv) {
    std::string_view suite_name = platform::kApplicationGroupId;
    std::size_t next = 0;
    if (next < argv.size() && (argv[next] == "--help" || argv[next] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (next < argv.size() && argv[next] == "--version") {
        std::cout << druvo::tool::version_line("lumetta-defaults");
        return 0;
    }
    if (next < argv.size() && argv[next] == "--suite") {
        if (next + 1 >= argv.size()) return usage_error("--suite needs a name");
        suite_name = argv[next + 1];
        next += 2;
    } else if (next < argv.size() && argv[next].starts_with("--suite=")) {
        suite_name = argv[next].substr(8);
        ++next;
    }
    if (next >= argv.size()) return usage_error("no command given");
    const std::string_view command = argv[next++];
    const std::vector<std::string_view> args(argv.begin() + static_cast<std::ptrdiff_t>(next), argv.end());
    // Checked before the suite is opened, so a mistyped command touches no settings, and the last
    // return below can stand for delete without testing.
    if (command != "read" && command != "write" && command != "delete") {
        return usage_error("unknown command " + std::string(command));
    }

    auto suite = SettingsSuite::open(suite_name);
    if (!suite) {
        std::cerr << "lumetta-defaults: cannot open the settings suite " << suite_name
                  << " (no group container, or a name that is not a folder name)\n";
        return kExitFailure;
    }
    // The programs' registered defaults live in their own memory: the same
    // ones are registered here, so that reads see what the programs see.
    if (suite_name == platform::kApplicationGroupId) LTQLPreferences::registerPreferenceDefaults();
    if (command == "read") return read_command(*suite, suite_name, args);
    if (command == "write") return write_command(*suite, suite_name, args);
    return delete_command(*suite, suite_name, args);
}

}  // namespace

int main(int argc, char **argv) {
    // An exception, std::bad_alloc for example, ends as a message and status 1. The loop starts at
    // 1 to skip the program's name.
    try {
        std::vector<std::string_view> args;
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        return run(args);
    } catch (const std::exception &error) {
        std::cerr << "lumetta-defaults: " << error.what() << "\n";
        return kExitFailure;
    }
}
