// lumetta-preview: renders a Markdown file, TextBundle or TextPack into the
// finished preview page under the shared settings, as the preview extension
// does for Quick Look.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "platform/appearance.h"
#include "platform/files.h"
#include "preview/local_image_access.h"
#include "preview/ltql_html.h"
#include "preview/ltql_preferences.h"
#include "preview/preview_page.h"
#include "preview/preview_processor.h"
#include "preview/remote_image_fetch.h"
#include "preview/remote_images_via_host.h"
#include "preview/text_bundle.h"

namespace {

namespace fs = std::filesystem;
using LTQLPreviewProcessor::PreviewPackage;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char *kUsage =
    "Usage: lumetta-preview FILE [-o PAGE.html | -o -] [--toc TOC.json] [--info] [--grant DIR]...\n"
    "                       [--appearance light|dark]\n"
    "\n"
    "Renders FILE (Markdown, a .textbundle folder or a .textpack archive) into the\n"
    "preview page under the shared settings. FILE \"-\" reads Markdown from standard\n"
    "input, with local images looked up in the current folder.\n"
    "\n"
    "  -o, --output PATH  write the page to PATH (\"-\" or no -o: standard output)\n"
    "  --toc PATH         write the table of contents as JSON (\"-\": standard output,\n"
    "                     with the page written to a file)\n"
    "  --info             print the folder-grant state and the base-URL choice\n"
    "  --grant DIR        grant the preview read access to DIR first (repeatable)\n"
    "  --appearance light|dark\n"
    "                     show the page light or dark (default: $LUMETTA_APPEARANCE,\n"
    "                     else the desktop's colour-scheme preference, else light)\n"
    "  -h, --help         show this text\n"
    "  --version          show the version\n"
    "  --                 end of options; the next argument is FILE\n"
    "\n"
    "Options taking a value also accept the form --option=VALUE. Ctrl-C or SIGTERM\n"
    "ends the program with status 128 + the signal's number, after removing an\n"
    "unpacked TextPack.\n";

struct Request {
    std::optional<fs::path> input;
    std::string output = "-";
    std::optional<fs::path> toc;
    bool info = false;
    std::vector<fs::path> grants;
    std::optional<platform::Appearance> appearance;
    bool help = false;
    bool version = false;
};

// Output goes through stdio: with no iostreams in the program, their set-up
// (the C++ locale) is not paid at every start.
bool print(std::FILE *stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

int usage_error(const std::string &message) {
    print(stderr, "lumetta-preview: " + message + "\n(see lumetta-preview --help)\n");
    return kExitUsage;
}

std::optional<std::string> parse(int argc, char **argv, Request &request) {
    druvo::tool::Arguments args(argc, argv);
    while (args.next()) {
        if (args.is_operand()) {
            if (request.input) return "only one file may be given";
            request.input = std::string(args.text());
            continue;
        }
        const std::string arg(args.name());
        // The option's value ("--name=value" or the next argument), when there is one.
        auto value = [&]() -> std::optional<std::string> {
            if (auto text = args.value()) return std::string(*text);
            return std::nullopt;
        };
        const bool flag = arg == "-h" || arg == "--help" || arg == "--version" || arg == "--info";
        if (flag && args.has_inline_value()) return "option " + arg + " takes no value";
        if (arg == "-h" || arg == "--help") {
            request.help = true;
        } else if (arg == "--version") {
            request.version = true;
        } else if (arg == "-o" || arg == "--output") {
            auto path = value();
            if (!path) return "option " + arg + " needs a path";
            request.output = *path;
        } else if (arg == "--toc") {
            auto path = value();
            if (!path) return "option --toc needs a path";
            request.toc = *path;
        } else if (arg == "--info") {
            request.info = true;
        } else if (arg == "--grant") {
            auto folder = value();
            if (!folder) return "option --grant needs a folder";
            request.grants.emplace_back(*folder);
        } else if (arg == "--appearance") {
            auto name = value();
            if (!name) return "option --appearance needs light or dark";
            request.appearance = platform::parse_appearance(*name);
            if (!request.appearance) return "option --appearance takes light or dark, not '" + *name + "'";
        } else {
            return "unknown option '" + std::string(args.text()) + "'";
        }
    }
    if (!request.help && !request.version && !request.input) return "no file given";
    return std::nullopt;
}

// The page shown when a document cannot be rendered: it names the file.
std::string error_page(const fs::path &file, const std::string &message,
                       const platform::ResourceBundle &bundle) {
    const std::string body =
        "<div class=\"ltql-style-warning\" role=\"alert\">\n<p><strong>" +
        LTQLHTML::escape(file.filename().string()) + "</strong> could not be previewed.</p>\n<p>" +
        LTQLHTML::escape(message) + "</p>\n</div>";
    return buildPreviewPage(file.stem().string(), body, bundle, PageFeatures{});
}

nlohmann::json toc_json(const std::vector<LTQLTOCNode::Ptr> &nodes) {
    nlohmann::json list = nlohmann::json::array();
    for (const LTQLTOCNode::Ptr &node : nodes) {
        list.push_back({{"title", node->title},
                        {"id", node->fragmentID},
                        {"level", node->level},
                        {"children", toc_json(node->children)}});
    }
    return list;
}

// The name standard input goes by: its page title, and the file whose
// folder (the current one) holds its local images.
constexpr const char *kStandardInputName = "Standard input.md";

// At most `limit` bytes of standard input; nothing when it cannot be read.
std::optional<std::string> read_standard_input(std::size_t limit) {
    std::string text;
    char buffer[65536];
    while (text.size() < limit) {
        const std::size_t got = std::fread(buffer, 1, std::min(sizeof buffer, limit - text.size()), stdin);
        text.append(buffer, got);
        if (got == 0) break;
    }
    if (std::ferror(stdin)) return std::nullopt;
    return text;
}

// Writes a result to standard output ("-") or replaces the file's content
// whole (a failed write leaves the old file); the error says why not.
std::error_code write_output(const std::string &path, const std::string &text) {
    if (path == "-") {
        const bool written = print(stdout, text);
        if (std::fflush(stdout) == 0 && written) return {};
        return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
    return platform::replace_file_contents(path, text);
}

// Whether writing to `output` would overwrite the document `input`.
bool names_same_file(const std::string &output, const fs::path &input) {
    if (output == "-") return false;
    const auto written = platform::file_identity(output);
    return written && written == platform::file_identity(input);
}

int run(int argc, char **argv) {
    Request request;
    if (auto error = parse(argc, argv, request)) return usage_error(*error);
    if (request.help) {
        print(stdout, kUsage);
        return 0;
    }
    if (request.version) {
        print(stdout, druvo::tool::version_line("lumetta-preview"));
        return 0;
    }
    const bool tocToStandardOutput = request.toc && request.toc->string() == "-";
    if (tocToStandardOutput && request.output == "-") {
        return usage_error("the page and the table of contents cannot both go to standard output");
    }

    platform::settle_application_appearance(request.appearance);
    LTQLPreferences::registerPreferenceDefaults();
    for (const fs::path &folder : request.grants) {
        if (auto problem = LTQLLocalImageAccess::saveFolderGrant(folder, std::nullopt)) {
            std::ostringstream message;  // the folder quoted as a path prints
            message << "lumetta-preview: cannot grant " << folder << ": " << *problem << "\n";
            print(stderr, message.str());
            return kExitFailure;
        }
    }

    // The document's folder is its path's parent: a bare file name has none.
    // Standard input is a document in the current folder.
    const bool fromStandardInput = *request.input == "-";
    std::error_code noFolder;
    fs::path input = fs::absolute(fromStandardInput ? fs::path(kStandardInputName) : *request.input,
                                  noFolder);
    if (noFolder) input = *request.input;
    std::optional<std::string> standardInput;
    if (fromStandardInput) {
        standardInput = read_standard_input(LTQLPreviewProcessor::kMaxDocumentBytes + 1);
        if (!standardInput) {
            print(stderr, "lumetta-preview: cannot read standard input\n");
            return kExitFailure;
        }
    }
    const std::string *tocOutput = request.toc ? &request.toc->native() : nullptr;
    for (const std::string *output : {static_cast<const std::string *>(&request.output), tocOutput}) {
        if (output != nullptr && !fromStandardInput && names_same_file(*output, input)) {
            print(stderr, "lumetta-preview: " + *output + " is the document itself; "
                          "choose another output file\n");
            return kExitFailure;
        }
    }
    const platform::ResourceBundle bundle = previewResourceBundle();
    // Remote images the preview cannot fetch itself are handed to the host
    // program, which it wakes with the host URL.
    LTQLRemoteImageFetch::setHostURLOpener(LTQLRemoteImageFetch::hostProgramOpener());
    const LTQLImageEmbedder::RemoteImageFetcher fetcher = LTQLRemoteImageFetch::remoteImageFetcher();
    LTQLPreviewProcessor::RenderResult result;
    try {
        if (standardInput && !LTQLTextBundle::isTextBundleURL(input)) {
            LTQLTextBundle::cleanupResolvedPackages();
            result = LTQLPreviewProcessor::renderTextPreview(*standardInput, input, bundle, fetcher);
        } else {
            result = LTQLPreviewProcessor::renderPreview(input, bundle, fetcher);
        }
    } catch (const std::exception &error) {
        // Out of memory or another failure deep in the render: an error page,
        // and no unpacked folder left behind, registered or not.
        LTQLTextBundle::cleanupResolvedPackages();
        LTQLTextBundle::removeUnpackFoldersBeforeExit();
        const bool outOfMemory = dynamic_cast<const std::bad_alloc *>(&error) != nullptr;
        result = {std::nullopt, outOfMemory ? std::string("not enough memory to render the document")
                                            : std::string(error.what())};
    }

    int status = 0;
    std::string page;
    if (result.ok()) {
        page = std::move(result.package->html);
        // The page shows their alt text; say once why the pictures are missing.
        if (const int missing = result.package->unresolvedRemoteImageCount; missing > 0) {
            // The failure text reads "status=N err=TEXT bytes=N": the error is the why.
            std::string why = LTQLRemoteImageFetch::lastFailureText();
            if (const auto err = why.find("err="); err != std::string::npos) {
                why = why.substr(err + 4, why.rfind(" bytes=") - err - 4);
            }
            print(stderr, "lumetta-preview: " + std::to_string(missing) + " remote image" +
                              (missing == 1 ? " was" : "s were") + " not fetched" +
                              (why.empty() ? std::string() : " (" + why + ")") +
                              "; the page shows their alt text\n");
        }
    } else {
        print(stderr, "lumetta-preview: " + input.string() + ": " + *result.error + "\n");
        page = error_page(input, *result.error, bundle);
        status = kExitFailure;
    }
    if (const std::error_code error = write_output(request.output, page)) {
        print(stderr, "lumetta-preview: cannot write " + request.output + ": " + error.message() + "\n");
        status = kExitFailure;
    }
    if (request.toc) {
        const nlohmann::json tree = result.ok() ? toc_json(result.package->tocRoots)
                                                : nlohmann::json::array();
        if (const std::error_code error = write_output(request.toc->string(), tree.dump(2) + "\n")) {
            print(stderr, "lumetta-preview: cannot write " + request.toc->string() + ": " +
                              error.message() + "\n");
            status = kExitFailure;
        }
    }
    if (request.info && result.ok()) {
        const PreviewPackage &package = *result.package;
        std::FILE *stream = request.output == "-" || tocToStandardOutput ? stderr : stdout;
        std::fprintf(stream, "needsFolderGrant: %s\nfolderGrantTitle: %s\nimageFolder: %s\n"
                             "useNeutralWebBaseURL: %s\n",
                     package.needsFolderGrant ? "true" : "false", package.folderGrantTitle.c_str(),
                     package.imageFolderURL.c_str(), package.useNeutralWebBaseURL ? "true" : "false");
    }
    // A TextPack's unpacked folder does not outlive the program.
    LTQLTextBundle::cleanupResolvedPackages();
    return status;
}

// Ctrl-C, SIGTERM and SIGHUP end the program without leaving a TextPack's
// unpacked folder behind. The signals are blocked here, before any other
// thread starts, so every thread inherits the block; one thread waits for
// them, removes the folders and exits with 128 + the signal's number. A
// signal the caller ignores (SIGINT of a background job) stays ignored.
void removeUnpackedFoldersOnSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    bool any = false;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&signals, signal);
        any = true;
    }
    if (!any || pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    std::thread([signals] {
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        LTQLTextBundle::removeUnpackFoldersBeforeExit();
        std::_Exit(128 + signal);
    }).detach();
}

}  // namespace

int main(int argc, char **argv) {
    // Past the file-size limit a write fails (and says so) rather than
    // killing the program half-way.
    signal(SIGXFSZ, SIG_IGN);
    removeUnpackedFoldersOnSignals();
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        LTQLTextBundle::removeUnpackFoldersBeforeExit();
        print(stderr, std::string("lumetta-preview: ") + error.what() + "\n");
        return kExitFailure;
    }
}
