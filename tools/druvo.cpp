// druvo: converts Markdown from a file or standard input with the Druvo engine
// and writes the result to standard output.
#include <druvo.h>

#include "command_line.h"
#include "flavour_names.h"
#include "option_fields.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace {

using druvo::tool::FieldKind;
using druvo::tool::OptionStorage;

constexpr int kExitInputError = 1;  // unreadable input, conversion or output failure
constexpr int kExitUsageError = 2;  // bad command line

void write_text(std::FILE *stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

// The line goes out in one write. The status is handed back so that a caller can end with "return
// report(...)"; a status of 0 makes the message a mere notice.
int report(int status, std::string_view message) {
    std::string line = "druvo: ";
    line += message;
    line += '\n';
    write_text(stderr, line);
    return status;
}

std::string in_quotes(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// The field lists come from option_fields(), so a field added to that table shows up here by
// itself, provided its kind is in kinds[].
std::string usage_text() {
    std::string text =
        "Usage: druvo [OPTIONS] [FILE]\n"
        "\n"
        "Converts Markdown from FILE (or standard input when FILE is missing or \"-\")\n"
        "and writes the result to standard output.\n"
        "\n"
        "Options:\n"
        "  --mode NAME|NUMBER    flavour: commonmark (0), gfm (1), multimarkdown or mmd (2),\n"
        "                        kramdown (3), unified (4, the default), quarto (5)\n"
        "  --format NUMBER       output format: 0 HTML, 1 Pandoc JSON before the tree passes,\n"
        "                        2 Pandoc JSON, 3-7 Markdown (CommonMark, GFM, MultiMarkdown,\n"
        "                        Kramdown, Unified), 8 terminal, 9 terminal with 256 colours,\n"
        "                        10 man page (roff), 11 man page (HTML), 12 table of contents,\n"
        "                        13 RTF; other numbers render HTML\n"
        "  --standalone          wrap the result into a complete document\n"
        "  --pretty              pretty-print the HTML\n"
        "  --opt FIELD=VALUE     set a field of the options record (repeatable); list\n"
        "                        fields get one more entry per use\n"
        "  --meta-file PATH      apply the keys of a metadata file to the options\n"
        "  --plugin-catalog URL  list the plugins of a remote catalogue (\"default\" for\n"
        "                        the default catalogue)\n"
        "  --list-plugins        list the installed plugins\n"
        "  --install-plugin ID|REPO\n"
        "                        install a plugin by catalogue id, or from a git\n"
        "                        repository (an address or owner/name)\n"
        "  --allow-untrusted-repo  let --install-plugin take a repository address\n"
        "  --no-post-install     do not run the plugin's post_install command\n"
        "  --uninstall-plugin ID remove an installed plugin\n"
        "  -h, --help            show this text\n"
        "  --version             show the engine's version\n"
        "  --                    end of options; the next argument is the input file\n"
        "\n"
        "Options taking a value also accept the form --option=VALUE. The flavour is\n"
        "applied first, then the metadata file, then the other options in the order\n"
        "given. When reading a file, base_directory defaults to the file's folder and\n"
        "input_file_path to the file, unless --opt or the metadata file set them.\n"
        "\n"
        "Values of --opt fields: true/false, yes/no, on/off or 1/0 for flags, whole\n"
        "numbers for numeric fields, text for strings.\n";

    // The settable fields, grouped by kind and wrapped to the terminal width.
    const FieldKind kinds[] = {FieldKind::Bool, FieldKind::Int, FieldKind::String,
                               FieldKind::StringList, FieldKind::StringArray};
    for (FieldKind kind : kinds) {
        text += "\nFields (";
        text += druvo::tool::field_kind_name(kind);
        text += "):\n";
        std::string line = " ";
        for (const druvo::tool::OptionField &field : druvo::tool::option_fields()) {
            // Room the record keeps for later fields is no setting to offer.
            if (field.kind != kind || field.name.starts_with("spare_")) continue;
            // The 1 is the space put before the name. A line of 70 characters takes a name of 7
            // (70 + 1 + 7 = 78), while a name of 8 would make 79 and starts a new line.
            if (line.size() + 1 + field.name.size() > 78) {
                text += line + "\n";
                line.assign(1, ' ');
            }
            line += " ";
            line += field.name;
        }
        text += line + "\n";
    }
    return text;
}

// from_chars() skips no blanks and takes no "+", and it stops at the first character it cannot
// use, hence the check that it reached the end: "12" gives 12, while "12x", "+12", an empty text
// and a number too large for int give nullopt.
std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    const char *end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Names are tried before numbers. A number has to lie between the first and the last mode
// constant, so an unknown one such as 6 ends as a usage error instead of reaching
// druvo_options_for_mode().
std::optional<int> parse_mode(std::string_view text) {
    if (std::optional<int> mode = druvo::flavour_named(text)) return mode;
    std::optional<int> number = parse_int(text);
    if (number && *number >= DRUVO_MODE_COMMONMARK && *number <= DRUVO_MODE_QUARTO) return number;
    return std::nullopt;
}

// "commonmark, gfm, multimarkdown, mmd, ...": every name --mode accepts.
std::string flavour_name_list() {
    std::string list;
    for (const druvo::FlavourName &flavour : druvo::kFlavourNames) {
        for (std::string_view name : {flavour.name, flavour.alias}) {
            if (name.empty()) continue;
            if (!list.empty()) list += ", ";
            list += name;
        }
    }
    return list;
}

// What the command line asks for.
struct Request {
    bool help = false;
    bool version = false;
    // A later --mode replaces an earlier one, and its place among the other options does not
    // matter: run() builds the record from it before anything else is applied.
    int mode = DRUVO_MODE_UNIFIED;
    std::optional<std::string> meta_file;
    std::vector<std::string> assignments;  // FIELD=VALUE, in command-line order
    std::optional<std::string> input;      // nothing: standard input
    // A plugin command instead of a conversion: its option and its value.
    std::optional<std::string> plugin_action;
    // Stays empty for --list-plugins, which takes no value.
    std::string plugin_argument;
    bool allow_untrusted_repo = false;
    bool run_post_install = true;
};

// Parses the arguments; returns an error message for a bad command line.
std::optional<std::string> parse_arguments(int argc, char **argv, Request &request) {
    druvo::tool::Arguments args(argc, argv);
    while (args.next()) {
        // This comes before the option names because after "--" even "--mode" is a file name. "-"
        // is stored as an input too, so "- notes.md" counts as two files.
        if (args.is_operand()) {
            if (request.input) {
                return "only one input file may be given (got " + in_quotes(*request.input) +
                       " and " + in_quotes(args.text()) + ")";
            }
            request.input = std::string(args.text());
            continue;
        }
        const std::string_view name = args.name();
        const bool plugin_flag = name == "--list-plugins" || name == "--allow-untrusted-repo" ||
                                 name == "--no-post-install";
        const bool flag = name == "-h" || name == "--help" || name == "--version" ||
                          name == "--standalone" || name == "--pretty" || plugin_flag;
        // Without this "--pretty=false" would be taken as "--pretty" and turn the setting on.
        if (flag && args.has_inline_value()) {
            return "option " + std::string(name) + " takes no value";
        }
        // Help and version end the parsing at once: later arguments are not checked, so "--help
        // --bogus" prints the help while "--bogus --help" is a usage error.
        if (name == "-h" || name == "--help") {
            request.help = true;
            return std::nullopt;
        }
        if (name == "--version") {
            request.version = true;
            return std::nullopt;
        }
        // --list-plugins is itself the plugin command and may appear once, with no other command
        // beside it; the two remaining flags just adjust an installation and may stand before or
        // after --install-plugin.
        if (plugin_flag) {
            if (name == "--allow-untrusted-repo") {
                request.allow_untrusted_repo = true;
            } else if (name == "--no-post-install") {
                request.run_post_install = false;
            } else if (request.plugin_action) {
                return "only one plugin command may be given";
            } else {
                request.plugin_action = std::string(name);
            }
            continue;
        }
        // What is left is --standalone and --pretty. They become assignments such as
        // "pretty=true", so set_option() handles them in one sequence with --opt and --format, in
        // command-line order.
        if (flag) {
            request.assignments.push_back(std::string(name.substr(2)) + "=true");
            continue;
        }
        const bool plugin_command = name == "--plugin-catalog" || name == "--install-plugin" ||
                                    name == "--uninstall-plugin";
        // The name is checked before value() is called, because value() may move on to the next
        // argument: text() would then quote that argument in place of the unknown option.
        if (name != "--mode" && name != "--format" && name != "--opt" && name != "--meta-file" &&
            !plugin_command) {
            return "unknown option " + in_quotes(args.text()) + " (see druvo --help)";
        }
        const std::optional<std::string_view> value = args.value();
        if (!value) return "option " + std::string(name) + " needs a value";

        if (plugin_command) {
            if (request.plugin_action) return "only one plugin command may be given";
            request.plugin_action = std::string(name);
            request.plugin_argument = std::string(*value);
        } else if (name == "--mode") {
            std::optional<int> mode = parse_mode(*value);
            if (!mode) {
                return "unknown mode " + in_quotes(*value) + " (expected " + flavour_name_list() +
                       " or 0-5)";
            }
            request.mode = *mode;
        } else if (name == "--format") {
            // Checked for being a number, not for its range, so 99 passes; the text then goes
            // through set_option() like any other field.
            if (!parse_int(*value)) return "--format expects a number, not " + in_quotes(*value);
            request.assignments.push_back("output_format=" + std::string(*value));
        } else if (name == "--opt") {
            // Arguments splits at the first "=", so "--opt=title=Notes" arrives here as
            // "title=Notes". A mistake in the field or its value is reported later, from
            // set_option().
            request.assignments.emplace_back(*value);
        } else {
            request.meta_file = std::string(*value);
        }
    }
    return std::nullopt;
}

// The strings a metadata file puts into the record are newly allocated and
// become ours. The record starts from a flavour's defaults (no strings) just
// before the file is applied, so every string field that changed came from
// it; they are released when the tool ends.
class MetaFileStrings {
public:
    MetaFileStrings() = default;
    // A copy would hold the same pointers, and both destructors would free them.
    MetaFileStrings(const MetaFileStrings &) = delete;
    MetaFileStrings &operator=(const MetaFileStrings &) = delete;

    // Two kinds of memory are released here: the texts go back through druvo_free_string(), the
    // array that held the stylesheet pointers through free(), which accepts null when no array was
    // taken.
    ~MetaFileStrings() {
        for (const char *text : strings_) druvo_free_string(const_cast<char *>(text));
        std::free(const_cast<const char **>(stylesheets_));
    }

    // Pointers are compared, not texts: a field whose pointer is the same as before was not set by
    // the file and is left alone. The call has to come before set_option() touches the record,
    // since a pointer stored for the command line would otherwise look like one from the file and
    // be freed here.
    void take(const druvo_options &before, const druvo_options &after) {
        // Strings in fields missing from this table are not collected, so a field that a metadata
        // file starts to fill has to be added here.
        const char *druvo_options::*const fields[] = {
            &druvo_options::csl_file,       &druvo_options::title,
            &druvo_options::base_directory, &druvo_options::wikilink_extension,
            &druvo_options::terminal_theme, &druvo_options::code_highlight_theme,
        };
        for (auto field : fields) {
            if (after.*field != nullptr && after.*field != before.*field) {
                strings_.push_back(after.*field);
            }
        }
        // A new array means new entries, so each one that is not null is taken without comparing
        // it; the array itself is freed apart from them.
        if (after.stylesheets != nullptr && after.stylesheets != before.stylesheets) {
            stylesheets_ = after.stylesheets;
            for (std::size_t i = 0; i < after.stylesheet_count; ++i) {
                if (after.stylesheets[i] != nullptr) strings_.push_back(after.stylesheets[i]);
            }
        }
    }

private:
    std::vector<const char *> strings_;
    const char **stylesheets_ = nullptr;
};

std::string describe_errno(int error) {
    return std::strerror(error);
}

// The largest input read, as in the preview: a document past it (or an
// endless device) is refused rather than read until memory runs out.
constexpr std::size_t kMaxInputBytes = 64 * 1024 * 1024;

// Reads a whole stream of at most kMaxInputBytes; false on a read error.
// Reading stops one byte past the limit, which tells too large apart.
bool read_stream(std::FILE *stream, std::string &text) {
    char buffer[65536];
    std::size_t got = 0;
    // The request shrinks near the limit of 67108864 bytes: with 67108860 bytes read it asks for 5
    // more. A file of exactly the limit gives 4, while a larger one fills all 5, which takes the
    // size past the limit and ends the loop.
    while (text.size() <= kMaxInputBytes &&
           (got = std::fread(buffer, 1, std::min(sizeof buffer, kMaxInputBytes + 1 - text.size()),
                             stream)) > 0) {
        text.append(buffer, got);
    }
    return std::ferror(stream) == 0;
}

std::string too_large_message(const std::string &what) {
    return what + " is larger than " + std::to_string(kMaxInputBytes) + " bytes";
}

// Reads the input named on the command line, or standard input.
std::optional<std::string> read_input(const std::optional<std::string> &path, std::string &text) {
    if (!path || *path == "-") {
        if (!read_stream(stdin, text)) {
            return "cannot read standard input: " + describe_errno(errno);
        }
        if (text.size() > kMaxInputBytes) return too_large_message("standard input");
        return std::nullopt;
    }
    std::error_code error;
    // On many systems fopen() opens a directory for reading and the failure comes with the first
    // read, so it is caught here. The error_code overload does not throw: a missing path gives
    // false, and fopen() then reports the reason.
    if (std::filesystem::is_directory(*path, error)) return in_quotes(*path) + " is a directory";
    std::FILE *file = std::fopen(path->c_str(), "rb");
    if (file == nullptr) return "cannot read " + in_quotes(*path) + ": " + describe_errno(errno);
    // A regular file's size is known: one allocation instead of doublings.
    struct stat status {};
    // fstat() asks about the file that is open, so the path cannot meanwhile mean another one.
    // Pipes, devices and files reporting a size of 0 skip this and rely on the limit in
    // read_stream().
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        if (static_cast<std::uint64_t>(status.st_size) > kMaxInputBytes) {
            std::fclose(file);
            return too_large_message(in_quotes(*path));
        }
        text.reserve(static_cast<std::size_t>(status.st_size));
    }
    const bool ok = read_stream(file, text);
    // Saved at once, because fclose() may overwrite errno.
    const int read_error = errno;
    std::fclose(file);
    if (!ok) return "cannot read " + in_quotes(*path) + ": " + describe_errno(read_error);
    if (text.size() > kMaxInputBytes) return too_large_message(in_quotes(*path));
    return std::nullopt;
}

// Finds the exact reason a metadata file cannot be used, which the plain true or false of
// druvo_options_apply_meta_file() does not give. The file is opened to test access, not to read
// it.
std::optional<std::string> check_meta_file(const std::string &path) {
    // The kind of file is checked first: opening a FIFO would wait for a writer.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) {
        return "cannot read metadata file " + in_quotes(path) + ": " + describe_errno(error.value());
    }
    if (!std::filesystem::is_regular_file(status)) {
        return "metadata file " + in_quotes(path) + " is not a regular file";
    }
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "cannot read metadata file " + in_quotes(path) + ": " + describe_errno(errno);
    }
    std::fclose(file);
    return std::nullopt;
}

// Prints catalogue entries with the engine's print helper; the list only
// borrows the strings.
void print_plugins(const druvo_plugin_catalog *catalog) {
    // The vector gets its full size before the loop because entries point at one another: growing
    // it later could move them and leave those pointers dangling. With two plugins entry 0 points
    // to entry 1, and entry 1 holds null. A null catalogue gives an empty list.
    std::vector<druvo_remote_plugin_entry> entries(catalog != nullptr ? catalog->count : 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const druvo_plugin_info &info = catalog->plugins[i];
        entries[i] = {info.id, info.title, info.description, info.author, info.homepage, info.repo,
                      i + 1 < entries.size() ? &entries[i + 1] : nullptr};
    }
    const druvo_remote_plugin_list list{entries.empty() ? nullptr : entries.data(), entries.size()};
    druvo_remote_print_plugins(&list);
}

// Needs request.plugin_action to be set. parse_arguments() stores just four names in it, so the
// last branch stands for --uninstall-plugin without testing.
int run_plugin_command(const Request &request) {
    const std::string &action = *request.plugin_action;
    const std::string &argument = request.plugin_argument;
    // Zeroed so that an empty first byte means the engine left no message, in which case a general
    // text is reported.
    char message[512] = {};
    if (action == "--plugin-catalog") {
        const char *url =
            argument == "default" ? druvo_plugin_catalog_default_url() : argument.c_str();
        druvo_remote_plugin_list *list = druvo_remote_fetch_directory(url);
        if (list == nullptr) return report(kExitInputError, "failed to fetch plugin directory");
        druvo_remote_print_plugins(list);
        druvo_remote_free_plugins(list);
    } else if (action == "--list-plugins") {
        druvo_plugin_catalog *catalog = druvo_plugins_list_installed(nullptr);
        if (catalog == nullptr) return report(kExitInputError, "out of memory");
        print_plugins(catalog);
        druvo_plugin_catalog_free(catalog);
    } else if (action == "--install-plugin") {
        const druvo_plugin_install_options options{request.allow_untrusted_repo,
                                                   request.run_post_install};
        if (druvo_plugin_install(argument.c_str(), &options, message, sizeof message) != 0) {
            return report(kExitInputError, message[0] != '\0' ? message : "install failed");
        }
        // A failed post-install hook: installed all the same.
        if (message[0] != '\0') report(0, message);
    } else {
        if (druvo_plugin_uninstall(argument.c_str(), message, sizeof message) != 0) {
            return report(kExitInputError, message[0] != '\0' ? message : "uninstall failed");
        }
    }
    // stdout is buffered, so a full disk or a closed pipe may show up no earlier than this flush.
    return std::fflush(stdout) == 0 ? 0 : kExitInputError;
}

// The order of the steps carries the precedence: the flavour's defaults, the metadata file, the
// assignments, and last the paths derived from the input, which fill fields that are still null.
// The input is read after all that, so a bad option is reported without waiting for standard
// input.
int run(int argc, char **argv) {
    Request request;
    if (auto error = parse_arguments(argc, argv, request)) return report(kExitUsageError, *error);
    if (request.help) {
        write_text(stdout, usage_text());
        return std::fflush(stdout) == 0 ? 0 : kExitInputError;
    }
    if (request.version) {
        write_text(stdout, druvo::tool::version_line("druvo"));
        return std::fflush(stdout) == 0 ? 0 : kExitInputError;
    }

    // A plugin command ends the run here; an input file or assignments given beside it are not
    // looked at.
    if (request.plugin_action) return run_plugin_command(request);

    druvo_options options = druvo_options_for_mode(request.mode);
    // options holds plain pointers into memory these two objects own, so both have to live until
    // the conversion is done.
    OptionStorage storage;
    MetaFileStrings meta_strings;

    if (request.meta_file) {
        if (auto error = check_meta_file(*request.meta_file)) {
            return report(kExitInputError, *error);
        }
        const druvo_options before = options;
        if (!druvo_options_apply_meta_file(&options, request.meta_file->c_str())) {
            return report(kExitInputError,
                          "no metadata could be read from " + *request.meta_file);
        }
        meta_strings.take(before, options);
    }

    // Mistakes in field names or values surface here, not in parse_arguments(), yet still exit
    // with the usage status.
    for (const std::string &assignment : request.assignments) {
        if (auto error = druvo::tool::set_option(options, assignment, storage)) {
            return report(kExitUsageError, *error);
        }
    }

    // Relative references in a document resolve against its own folder unless
    // --opt or the metadata file chose a base.
    const bool from_file = request.input && *request.input != "-";
    if (from_file) {
        // Null means that neither source set it. "docs/a.md" gives "docs", while "a.md" has an
        // empty parent path and gives ".". The folder is a local string that ends with this block,
        // so the record takes the pointer storage.keep() returns.
        if (options.base_directory == nullptr) {
            std::string folder = std::filesystem::path(*request.input).parent_path().string();
            options.base_directory = storage.keep(folder.empty() ? "." : folder);
        }
        if (options.input_file_path == nullptr) {
            options.input_file_path = storage.keep(*request.input);
        }
    }

    std::string text;
    if (auto error = read_input(request.input, text)) return report(kExitInputError, *error);
    // UTF-16 (its byte-order mark says so) would read as noise.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        const std::string name = from_file ? in_quotes(*request.input) : "standard input";
        return report(kExitInputError, name + " is UTF-16 text, not UTF-8; convert it first");
    }
    // A NUL byte reads as U+FFFD, as CommonMark says (the engine would stop
    // at it): the text after it stays.
    if (text.find('\0') != std::string::npos) {
        // The text grows by two bytes for each NUL: "a", NUL, "b" goes from 3 bytes to 5. Text
        // without a NUL skips the rebuild.
        std::string readable;
        readable.reserve(text.size());
        for (const char c : text) {
            if (c == '\0') readable += "\xEF\xBF\xBD";
            else readable += c;
        }
        text = std::move(readable);
    }

    char *result = druvo_markdown_to_html(text.data(), text.size(), &options);
    if (result == nullptr) {
        // The engine refuses a text whose parse would outgrow its memory.
        if (!druvo_markdown_within_limits(text.data(), text.size())) {
            const std::string name = from_file ? in_quotes(*request.input) : "standard input";
            return report(kExitInputError, name + " is too large or too complex to convert: its "
                                           "parse would need more memory than a conversion may take");
        }
        return report(kExitInputError, "conversion failed");
    }
    // fwrite() shows a short write by returning less than this length. The result is freed before
    // the test, so the error path does not leak it.
    const std::size_t length = std::strlen(result);
    const bool written = std::fwrite(result, 1, length, stdout) == length;
    druvo_free_string(result);
    if (!written || std::fflush(stdout) != 0) {
        return report(kExitInputError, "cannot write output: " + describe_errno(errno));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Exceptions such as std::bad_alloc from a string or an error thrown by std::filesystem end as
    // an ordinary message and status 1 instead of terminating the program.
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        return report(kExitInputError, error.what());
    }
}
