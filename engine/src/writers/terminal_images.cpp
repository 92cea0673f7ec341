// Choosing the image viewer, fetching remote pictures and running the viewer.
#include "writers/terminal_images.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/c_string.h"
#include "base/child_process.h"

namespace druvo::terminal {
namespace {

// Settles how pictures can be drawn, then turns an image address into viewer output followed by a
// caption line. settle_images gathers the options, terminal kind and installed tools into one
// ImageSettings, which draw_image reads for each picture. draw_image gets a local file, either
// found on disk or fetched with curl, hands it to show_image and calls append_caption once the
// viewer has succeeded. When it returns false nothing was added to the output, so the caller can
// still write a link.
constexpr off_t kMaxDownload = 10 * 1024 * 1024;
constexpr size_t kMaxCaption = 511;
constexpr size_t kMaxPath = 1024;
// A dash between two spaces: five bytes in UTF-8, which the caption limit counts.
constexpr std::string_view kDash = " \xE2\x80\x94 ";

bool env_set(const char *name) { return std::getenv(name) != nullptr; }

// stat follows symbolic links, so a link to a regular file passes, while directories, pipes and
// devices are refused.
bool is_readable_file(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

// Removes a downloaded picture however the drawing ends.
struct TemporaryFile {
    // Stays empty for local pictures, so that the destructor deletes only what was fetched.
    std::optional<std::string> path;
    ~TemporaryFile() {
        if (path) ::unlink(path->c_str());
    }
};

// The local file an address names; nothing for other schemes or when the
// file is missing.
std::optional<std::string> local_source(std::string_view url, const druvo_options *options) {
    std::string path;
    if (url.starts_with("file://")) {
        std::string_view rest = url.substr(7);
        if (rest.starts_with("localhost")) rest.remove_prefix(9);
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        path = rest.substr(slash);
    } else if (url.find("://") != std::string_view::npos) {
        return std::nullopt;
    } else {
        // A view need not end in a null byte, so the C function gets a std::string copy, which
        // lives until the call has returned.
        CString resolved(druvo_resolve_local_image_path(std::string(url).c_str(),
                                                        options->base_directory));
        if (!resolved) return std::nullopt;
        path = resolved.get();
        // A relative name that starts with "-" would read as an option.
        if (path.front() == '-') path.insert(0, "./");
    }
    if (!is_readable_file(path)) return std::nullopt;
    return path;
}

}  // namespace

const char *viewer_name(Viewer viewer) {
    switch (viewer) {
        case Viewer::imgcat: return "imgcat";
        case Viewer::chafa: return "chafa";
        case Viewer::viu: return "viu";
        case Viewer::catimg: return "catimg";
        case Viewer::none: break;
    }
    return "(none)";
}

std::optional<std::string> tool_path(std::string_view name) { return find_program_on_path(name); }

// Null options leave inline_images false and so no viewer. A width of zero or less keeps the
// default of 50.
ImageSettings settle_images(const druvo_options *options, bool use_256, bool debug) {
    ImageSettings settings;
    settings.use_256 = use_256;
    settings.debug = debug;
    settings.stdout_tty = ::isatty(STDOUT_FILENO) == 1;
    if (options != nullptr) {
        settings.inline_images = options->terminal_inline_images;
        settings.symbols = options->paginate_symbols;
        if (options->terminal_image_width > 0) settings.width = options->terminal_image_width;
    }
    const char *program = std::getenv("TERM_PROGRAM");
    settings.iterm = program != nullptr && std::strstr(program, "iTerm") != nullptr;
    settings.kitty = env_set("KITTY_WINDOW_ID");
    settings.wezterm = env_set("WEZTERM_EXECUTABLE") || env_set("WEZTERM_PANE");
    settings.curl = tool_path("curl").has_value();
    // The terminal facts and the curl check are already stored here; only the viewer stays none.
    if (!settings.inline_images || !settings.stdout_tty) return settings;
    // Symbols come from chafa alone, so without it no other viewer is tried.
    if (settings.symbols) {
        if (tool_path("chafa")) settings.viewer = Viewer::chafa;
        return settings;
    }
    // The first match wins. imgcat counts only inside iTerm, so a Kitty window with imgcat, chafa
    // and viu installed gets chafa.
    if (settings.iterm && tool_path("imgcat")) {
        settings.viewer = Viewer::imgcat;
    } else if (tool_path("chafa")) {
        settings.viewer = Viewer::chafa;
    } else if (tool_path("catimg")) {
        settings.viewer = Viewer::catimg;
    } else if (tool_path("viu")) {
        settings.viewer = Viewer::viu;
    }
    return settings;
}

// The order matters when several flags are set: requested symbols override every terminal, and
// iTerm or WezTerm comes before Kitty.
const char *chafa_format(const ImageSettings &settings) {
    if (settings.symbols) return "symbols";
    if (settings.iterm || settings.wezterm) return "iterm";
    if (settings.kitty) return "kitty";
    return "symbols";
}

// On success the caller owns the file and has to delete it, as draw_image does through
// TemporaryFile; on failure it is already gone.
std::optional<std::string> download_image(std::string_view url) {
    const char *tmpdir = std::getenv("TMPDIR");
    std::string pattern = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    pattern += "/druvo-timg-XXXXXX";
    if (pattern.size() >= kMaxPath) return std::nullopt;
    // mkstemp replaces the six X characters in place, so pattern then holds the real name. The
    // descriptor is not needed, because curl opens the file by name.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::nullopt;
    ::close(fd);
    ChildRequest request;
    // With -f an HTTP error makes curl fail instead of saving the error page as a picture; -L
    // follows redirects.
    request.argv = {"curl", "-fsSL", "-m", "60", "-o", pattern, std::string(url)};
    // Ten seconds more than curl's own limit of 60, so curl normally gives up first and reports
    // the failure itself.
    request.timeout = std::chrono::seconds(70);
    request.max_output = 1 << 16;
    const ChildResult result = run_child_process(request);
    struct stat info {};
    // Success of curl alone is not enough: an empty file or one above 10485760 bytes is deleted
    // and counts as a failure.
    if (result.succeeded() && ::stat(pattern.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size >= 1 && info.st_size <= kMaxDownload) {
        return pattern;
    }
    ::unlink(pattern.c_str());
    return std::nullopt;
}

// Output grows only after the viewer has succeeded, so a false result leaves it as it was.
bool show_image(std::string &output, const ImageSettings &settings, const std::string &path) {
    const std::string width = std::to_string(settings.width);
    std::vector<std::string> argv;
    switch (settings.viewer) {
        case Viewer::imgcat: argv = {"imgcat", "-W", width, path}; break;
        case Viewer::chafa:
            argv = {"chafa", "-f", chafa_format(settings), "-c", settings.use_256 ? "256" : "16",
                    "-s", width, path};
            break;
        case Viewer::viu:
            argv = {"viu"};
            // Without a terminal known to show real pictures, -b makes viu draw with block
            // characters.
            if (!settings.iterm && !settings.kitty && !settings.wezterm) argv.emplace_back("-b");
            argv.insert(argv.end(), {"-w", width, path});
            break;
        case Viewer::catimg: argv = {"catimg", "-w", width, path}; break;
        case Viewer::none: return false;
    }
    // Printed here because argv is moved into the request below and is empty afterwards.
    if (settings.debug) {
        std::fputs("[DRUVO_DEBUG_TERMINAL] exec:", stderr);
        for (const std::string &argument : argv) std::fprintf(stderr, " %s", argument.c_str());
        std::fputc('\n', stderr);
    }
    ChildRequest request;
    request.argv = std::move(argv);
    request.timeout = std::chrono::seconds(60);
    request.max_output = 64u << 20;
    const ChildResult result = run_child_process(request);
    if (!result.succeeded()) {
        if (settings.debug) {
            std::fprintf(stderr, "[DRUVO_DEBUG_TERMINAL] image tool exit status=%d\n",
                         result.exit_status);
        }
        return false;
    }
    if (settings.debug) {
        std::fprintf(stderr, "[DRUVO_DEBUG_TERMINAL] image tool wrote %zu bytes\n",
                     result.output.size());
    }
    output += result.output;
    // The caption has to start on its own line, even after a viewer that wrote nothing.
    if (result.output.empty() || result.output.back() != '\n') output += '\n';
    return true;
}

void append_caption(std::string &output, std::string_view path, std::string_view title,
                    std::string_view alt, const druvo_options *options, const Theme *theme,
                    bool use_256) {
    const size_t slash = path.rfind('/');
    std::string caption(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (!title.empty() && caption.size() < 508) {
        caption += kDash;
        caption += title;
    }
    const bool titles_only = options != nullptr && options->title_captions_only;
    // The alternative text is left out whole rather than cut, so no UTF-8 character is split. A
    // 5-byte name with a 20-byte title makes 30 bytes, which leaves room for 476 bytes of
    // alternative text after a second dash.
    if (!titles_only && !alt.empty() && alt != title &&
        caption.size() + kDash.size() + alt.size() <= kMaxCaption) {
        caption += kDash;
        caption += alt;
    }
    // Style and reset are added outside append_clean, which would strip their escape bytes.
    append_style(output,
                 theme != nullptr && theme->link_address ? *theme->link_address : "bright_black",
                 use_256);
    append_clean(output, caption);
    output += "\x1b[0m\n";
}

bool draw_image(std::string &output, const ImageSettings &settings, std::string_view url,
                std::string_view title, std::string_view alt, const druvo_options *options,
                const Theme *theme) {
    const char *reason = nullptr;
    // Testing options first also guards local_source, which reads the base directory through the
    // pointer.
    if (options == nullptr || !settings.inline_images) {
        reason = "terminal_inline_images disabled";
    } else if (!settings.stdout_tty) {
        reason = "stdout is not a TTY";
    } else if (settings.viewer == Viewer::none) {
        reason = "no image viewer on PATH";
    }
    // Debug lines go to a terminal too: the address is shown without controls.
    std::string shown_url;
    if (settings.debug) append_clean(shown_url, url);
    if (reason == nullptr) {
        // Declared outside the branches so that the fetched file outlives both the viewer and the
        // caption, and is deleted when this block ends.
        TemporaryFile download;
        std::optional<std::string> path;
        if (url.starts_with("http://") || url.starts_with("https://")) {
            if (settings.curl) {
                download.path = download_image(url);
                path = download.path;
            }
        } else if (!url.empty()) {
            path = local_source(url, options);
        }
        if (settings.debug) {
            std::fprintf(stderr, "[DRUVO_DEBUG_TERMINAL] image url=%s path=%s tool=%s\n",
                         shown_url.c_str(),
                         path ? path->c_str() : "(null)", viewer_name(settings.viewer));
        }
        if (path && show_image(output, settings, *path)) {
            append_caption(output, *path, title, alt, options, theme, settings.use_256);
            output += '\n';
            return true;
        }
        // Reached only after a failed attempt, so reason is never null in the debug line below.
        reason = "path resolve or viewer failed";
    }
    if (settings.debug) {
        std::fprintf(stderr, "[DRUVO_DEBUG_TERMINAL] image fallback (%s) url=%s\n", reason,
                     shown_url.c_str());
    }
    return false;
}

// Copies the stretches between dropped bytes; run marks where the next stretch begins. Only the
// control byte itself goes: ESC followed by "[0m" leaves "[0m" as plain text.
void append_clean(std::string &output, std::string_view text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool control = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f;
        // U+0080..U+009F: C1 controls, which some terminals obey in UTF-8.
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (!control && !c1) continue;
        output.append(text.substr(run, i - run));
        // Both bytes of a C1 control are skipped: C2 9B disappears, while C2 A9 is ordinary text
        // and stays.
        if (c1) ++i;
        run = i + 1;
    }
    output.append(text.substr(run));
}

}  // namespace druvo::terminal
