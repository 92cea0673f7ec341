// lumetta-defaults: reads and writes the shared settings suite from the
// command line, in the manner of the macOS defaults tool.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/ascii.h"
#include "platform/group_container.h"
#include "platform/settings.h"

namespace {

using platform::SettingsSuite;
using platform::SettingsValue;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: lumetta-defaults [--suite NAME] read [KEY]\n"
    "       lumetta-defaults [--suite NAME] write KEY [-bool|-int|-integer|-float|-string] VALUE\n"
    "       lumetta-defaults [--suite NAME] delete KEY\n"
    "       lumetta-defaults --help\n"
    "\n"
    "Reads and writes the settings suite the preview and the host share (by default\n"
    "the application group's suite). read without KEY lists every stored key.\n"
    "write stores a string unless a type flag says otherwise; -bool takes\n"
    "true/false/yes/no/1/0.\n";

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
        const auto byte = static_cast<unsigned char>(c);
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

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
    if (text.starts_with('+')) text.remove_prefix(1);
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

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

bool is_type_flag(std::string_view flag) {
    return flag == "-string" || flag == "-int" || flag == "-integer" || flag == "-float" ||
           flag == "-bool" || flag == "-boolean";
}

// ------------------------------------------------------------ commands

void report_missing(std::string_view suite, std::string_view key) {
    std::cerr << "The domain/default pair of (" << suite << ", " << key << ") does not exist\n";
}

int read_command(const SettingsSuite &suite, std::string_view suite_name,
                 const std::vector<std::string_view> &args) {
    if (args.size() > 1) return usage_error("read takes at most one key");
    if (args.empty()) {
        for (const auto &key : suite.keys()) {
            if (auto value = suite.object(key)) std::cout << key << " = " << format(*value, false) << "\n";
        }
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

int write_command(SettingsSuite &suite, const std::vector<std::string_view> &args) {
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
    return 0;
}

int delete_command(SettingsSuite &suite, std::string_view suite_name,
                   const std::vector<std::string_view> &args) {
    if (args.size() != 1) return usage_error("delete takes one key");
    // Stored keys include damaged values, so that those can be deleted too.
    const auto keys = suite.keys();
    if (std::find(keys.begin(), keys.end(), args[0]) == keys.end()) {
        report_missing(suite_name, args[0]);
        return kExitFailure;
    }
    if (!suite.remove(args[0]) || !suite.synchronize()) {
        std::cerr << "lumetta-defaults: could not delete " << args[0] << "\n";
        return kExitFailure;
    }
    return 0;
}

int run(const std::vector<std::string_view> &argv) {
    std::string_view suite_name = platform::kApplicationGroupId;
    std::size_t next = 0;
    if (next < argv.size() && (argv[next] == "--help" || argv[next] == "-h")) {
        std::cout << kUsage;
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
    if (command != "read" && command != "write" && command != "delete") {
        return usage_error("unknown command " + std::string(command));
    }

    auto suite = SettingsSuite::open(suite_name);
    if (!suite) {
        std::cerr << "lumetta-defaults: cannot open the settings suite " << suite_name
                  << " (no group container, or a name that is not a folder name)\n";
        return kExitFailure;
    }
    if (command == "read") return read_command(*suite, suite_name, args);
    if (command == "write") return write_command(*suite, args);
    return delete_command(*suite, suite_name, args);
}

}  // namespace

int main(int argc, char **argv) {
    try {
        std::vector<std::string_view> args;
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        return run(args);
    } catch (const std::exception &error) {
        std::cerr << "lumetta-defaults: " << error.what() << "\n";
        return kExitFailure;
    }
}
