// lumetta-viewer: hosts previews the way the system's previewing host runs
// the preview extension: one host per window over the real preview
// controller. With --dump it runs the same road without a display and
// prints the state of the window as JSON.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "lumetta_viewer_window.h"
#include "platform/appearance.h"
#include "platform/group_container.h"
#include "platform/queues.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/open_panel.h"
#include "platform/ui/preview_host.h"
#include "platform/ui/web_view.h"
#include "preview/presentation/preview_controller.h"
#include "preview/presentation/preview_views.h"
#include "preview/presentation/preview_web_view.h"
#include "preview/presentation/toc_sidebar.h"
#include "preview/text_bundle.h"

namespace {

namespace fs = std::filesystem;
using platform::ui::Rect;

// Statuses the program ends with, besides 0: 1 when a preview fails, does not finish in time or
// throws, 2 when the command line itself is wrong. Help and version requests end with 0.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A preview waits at most this long for its render (remote images included).
constexpr auto kRenderDeadline = std::chrono::seconds(120);

constexpr const char *kUsage =
    "Usage: lumetta-viewer [--size WxH] [--appearance light|dark] [--screenshot PICTURE.png] FILE...\n"
    "       lumetta-viewer --dump FILE [--size WxH] [--page PAGE.html] [--grant-folder DIR]\n"
    "\n"
    "Shows the preview of FILE (Markdown, a .textbundle folder or a .textpack\n"
    "archive) in a window: Left and Right move between the files given, Escape or\n"
    "Space closes it.\n"
    "\n"
    "  --screenshot PATH  write the window's picture as a PNG once the page has\n"
    "                     loaded, then close\n"
    "  --report-load-time print the time from start to the page's finished load\n"
    "  --dump             run without a display and print the window's state as JSON:\n"
    "                     frames, sidebar rows, grant button, page zoom, the scripts\n"
    "                     run in the page, and the file holding the page (null\n"
    "                     without --page)\n"
    "  --size WxH         the window's content size (default 900x700)\n"
    "  --appearance light|dark\n"
    "                     show the page and the window light or dark (default:\n"
    "                     $LUMETTA_APPEARANCE, else light pages in the desktop's window)\n"
    "  --page PATH        write the page the web view loaded to PATH (without it, the\n"
    "                     page is written nowhere)\n"
    "  --grant-folder DIR when the preview asks for a folder grant, grant DIR through\n"
    "                     its panel and show the preview after that\n"
    "  -h, --help         show this text\n"
    "  --version          show the version\n";

// What the command line asked for. `page` and `grantFolder` go only with `dump`, `screenshot` and
// `reportLoadTime` only without it; run() enforces this once all arguments are read, so the struct
// itself may briefly hold a mix. `files` has at least one entry by the time either mode starts.
struct Options {
    bool dump = false;
    std::vector<fs::path> files;
    std::optional<fs::path> screenshot;
    bool reportLoadTime = false;
    platform::ui::Size size{900, 700};
    std::optional<fs::path> page;
    std::optional<fs::path> grantFolder;
};

// Returns the status rather than exiting, so a caller can write `return usageError(...)`. The text
// goes to the error stream, which keeps standard output free for the JSON of a dump.
int usageError(const std::string &message) {
    std::cerr << "lumetta-viewer: " << message << "\n\n" << kUsage;
    return kExitUsage;
}

// Splits at the first lowercase x: "900x700" gives 900 and 700, while "900x700x2" fails because
// its second part, "700x2", is not all digits. Nothing is returned if either side is bad.
std::optional<platform::ui::Size> parseSize(std::string_view text) {
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view digits) -> std::optional<double> {
        // Only one to five digits pass, so signs, decimals, blanks and exponents are refused. This
        // also keeps std::stod below from throwing on empty or overflowing input. The largest side
        // is 99999.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        const double value = std::stod(std::string(digits));
        // Zero passes the digit test, so "0x700" is turned down here.
        return value >= 1 ? std::optional<double>(value) : std::nullopt;
    };
    const auto width = number(text.substr(0, x));
    const auto height = number(text.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return platform::ui::Size{*width, *height};
}

// The open panel answers with the folder given on the command line.
class FolderAnswer : public platform::ui::OpenPanelPresenter {
public:
    explicit FolderAnswer(fs::path folder) : folder_(std::move(folder)) {}
    // Ignores what the panel asks for and gives the same folder on every call, so no one has to be
    // there to choose.
    std::optional<fs::path> choose(const platform::ui::OpenPanel &) override { return folder_; }

private:
    fs::path folder_;
};

// Runs the main queue on its manual clock until nothing is due or waiting
// and `done` holds; background renders are waited for up to the deadline.
bool runUntil(platform::MainQueue &queue, platform::ManualClock &clock,
              const std::function<bool()> &done) {
    // The deadline runs on real time, unlike the queue's manual clock, because background work
    // takes real time. It is tested only between passes, so a long task on the queue can overrun
    // it.
    const auto deadline = std::chrono::steady_clock::now() + kRenderDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        std::size_t ran = queue.run_until_idle();
        // Delayed layout passes come due on the manual clock.
        for (int step = 0; step < 10; ++step) {
            // Ten steps of 100 ms move the manual clock one second per pass. The queue runs after
            // every step, so work that one delayed task schedules can come due in a later step of
            // the same pass.
            clock.advance(std::chrono::milliseconds(100));
            ran += queue.run_until_idle();
        }
        // A pass that ran anything is followed by another even if `done` already holds, since that
        // work may have queued more. True therefore means a whole second of manual time went by
        // with nothing to run.
        if (done() && ran == 0) return true;
        // The short real sleep keeps the loop from spinning while a background render has yet to
        // post its result.
        if (ran == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The four numbers become a JSON array in the order x, y, width, height.
nlohmann::ordered_json frameOf(const platform::ui::View &view) {
    const Rect frame = view.frame();
    return {frame.x(), frame.y(), frame.width(), frame.height()};
}

// Earlier versions left a copy of every dumped page in the private
// temporary folder; those older than a minute (not a run's of right now)
// are removed.
void removeLeftoverPageFiles() {
    const auto folder = platform::private_temp_folder();
    if (!folder) return;
    // Errors are collected here and ignored: the cleanup is best effort, and a folder that cannot
    // be opened gives an empty loop.
    std::error_code error;
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (const auto &entry : fs::directory_iterator(*folder, error)) {
        // The name is tested first, so other programs' files in the folder are not queried
        // further. A page written 30 seconds ago is later than the cutoff and stays; one from 90
        // seconds ago goes.
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("lumetta-viewer-page-") || !name.ends_with(".html") ||
            !entry.is_regular_file(error) || entry.last_write_time(error) > cutoff) {
            continue;
        }
        fs::remove(entry.path(), error);
    }
}

// Reads the shared views as they stand, so it has to run after the preview has settled and before
// dump() closes the host and resets those views. The result holds its own values and can be
// printed after that.
nlohmann::ordered_json dumpState(const Options &options) {
    using namespace LTQLPreview;
    const auto webView = sharedWebView();
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    const auto outline = sharedTOCOutline();
    // Walks the outline by visible row index, giving a flat list; a row whose item is not a table
    // of contents node is left out.
    for (int row = 0; row < outline->numberOfRows(); ++row) {
        if (const auto node = outline->itemAtRow(row).as<LTQLTOCNode>()) {
            rows.push_back({{"title", node->title}, {"level", node->level}, {"anchor", node->fragmentID}});
        }
    }
    const auto container = sidebarContainer();
    // A sidebar without a superview is not in the window. Its frame is then reported as null
    // rather than as a stale rectangle.
    const bool installed = container->superview() != nullptr;
    nlohmann::ordered_json scripts = nlohmann::ordered_json::array();
    // The list of scripts comes from the headless engine; with another engine it stays an empty
    // array.
    if (auto *engine = dynamic_cast<platform::ui::HeadlessWebEngine *>(&webView->engine())) {
        for (const auto &script : engine->scripts()) scripts.push_back(script);
    }
    const auto grant = grantFolderButton();
    return {
        {"file", options.files.front().string()},
        {"window", {options.size.width, options.size.height}},
        {"frames",
         {{"root", frameOf(*sharedRootView())},
          {"split", frameOf(*sharedSplitView())},
          {"sidebar", installed ? frameOf(*container) : nlohmann::ordered_json(nullptr)},
          {"content", frameOf(*sharedContentPane())},
          {"web", frameOf(*webView)}}},
        {"sidebar", {{"installed", installed}, {"rows", rows}}},
        {"grantButton", {{"visible", !grant->isHidden()}, {"title", grant->title()}}},
        {"pageZoom", webView->pageZoom()},
        {"scripts", scripts},
        {"page", options.page ? nlohmann::ordered_json(options.page->string())
                              : nlohmann::ordered_json(nullptr)},
    };
}

// Opens the file, optionally answers the folder grant, writes the page, takes the state, then
// tears everything down before printing. A timeout at either wait returns 1 without printing any
// JSON.
int dump(const Options &options) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::MainQueue queue(clock);
    // The queue must be in place before the host is built and opened, so that the work they post
    // lands on the queue runUntil() drives.
    platform::ui::setMainQueue(&queue);

    platform::ui::PreviewHost host(LTQLPreview::makePreviewController, options.size);
    bool answered = false;
    host.open(options.files.front(), [&answered](std::optional<std::string>) { answered = true; });
    if (!runUntil(queue, *clock, [&] { return answered; })) {
        std::cerr << "lumetta-viewer: the preview did not finish in time\n";
        return kExitFailure;
    }
    auto controller =
        std::dynamic_pointer_cast<LTQLPreview::LTQLPreviewViewController>(host.controller());

    std::optional<FolderAnswer> panelAnswer;
    // A hidden button means the preview asked for no folder, and the option is then passed over
    // without an error.
    if (options.grantFolder && !LTQLPreview::grantFolderButton()->isHidden()) {
        panelAnswer.emplace(*options.grantFolder);
        // The presenter is registered by plain pointer and only for the click, so the panel has to
        // be answered within performClick(). What follows the click is awaited below.
        platform::ui::setOpenPanelPresenter(&*panelAnswer);
        LTQLPreview::grantFolderButton()->performClick();
        platform::ui::setOpenPanelPresenter(nullptr);
        // The first wait's `answered` is already true and would not notice the reload, so this one
        // watches the path being loaded. With no load started, it ends as soon as the queue is
        // quiet.
        if (!runUntil(queue, *clock, [&] { return !controller->loadInFlightPath(); })) {
            std::cerr << "lumetta-viewer: the preview did not finish in time\n";
            return kExitFailure;
        }
    }

    if (options.page) {
        std::ofstream page(*options.page, std::ios::binary | std::ios::trunc);
        page << LTQLPreview::sharedWebView()->htmlString();
        // Flushing here brings a late write error to light; a file that could not be opened fails
        // the same test.
        if (!page.flush()) {
            std::cerr << "lumetta-viewer: cannot write " << *options.page << "\n";
            return kExitFailure;
        }
    }
    const nlohmann::ordered_json state = dumpState(options);
    const bool failed = controller->showingErrorPage();
    // Copied, like the state above, before the host closes.
    const std::string whyFailed = controller->errorMessage();

    host.close();  // as a window closes: a TextPack's unpacked folder goes
    // With a condition that always holds, this simply drains what closing posted, while the queue
    // is still registered.
    runUntil(queue, *clock, [] { return true; });
    LTQLPreview::resetPresentationForTesting();
    platform::ui::setMainQueue(nullptr);

    // The JSON is printed even for a failed preview, where it describes the error page; the status
    // of 1 tells the two apart.
    std::cout << state.dump(2) << "\n";
    if (failed) {
        std::cerr << "lumetta-viewer: " << options.files.front().string()
                  << " could not be previewed: " << whyFailed << "\n";
        return kExitFailure;
    }
    return 0;
}

// Arguments are handled from left to right: help or version ends the run where it stands, and a
// repeated option keeps its last value.
int run(int argc, char **argv) {
    Options options;
    druvo::tool::Arguments arguments(argc, argv);
    while (arguments.next()) {
        if (arguments.is_operand()) {
            // As lumetta-preview does: a bare file name has no parent, and
            // the preview would look for its folder's images nowhere.
            std::error_code noFolder;
            fs::path file = fs::absolute(fs::path(arguments.text()), noFolder);
            options.files.push_back(noFolder ? fs::path(arguments.text()) : std::move(file));
            continue;
        }
        const std::string_view name = arguments.name();
        if (name == "-h" || name == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (name == "--version") {
            std::cout << druvo::tool::version_line("lumetta-viewer");
            return 0;
        }
        if (name == "--dump") {
            if (arguments.has_inline_value()) return usageError("--dump takes no value");
            options.dump = true;
            continue;
        }
        if (name == "--report-load-time") {
            if (arguments.has_inline_value()) return usageError("--report-load-time takes no value");
            options.reportLoadTime = true;
            continue;
        }
        if (name == "--size" || name == "--page" || name == "--grant-folder" ||
            name == "--screenshot" || name == "--appearance") {
            const auto value = arguments.value();
            if (!value || value->empty()) return usageError(std::string(name) + " needs a value");
            if (name == "--size") {
                const auto size = parseSize(*value);
                if (!size) return usageError("--size must be WIDTHxHEIGHT, for example 900x700");
                options.size = *size;
            } else if (name == "--page") {
                options.page = fs::path(*value);
            } else if (name == "--screenshot") {
                options.screenshot = fs::path(*value);
            } else if (name == "--appearance") {
                const auto appearance = platform::parse_appearance(*value);
                if (!appearance) return usageError("--appearance takes light or dark");
                // Pages and, in the window, the toolkit read it from here.
                platform::set_application_appearance(appearance);
            } else {
                options.grantFolder = fs::path(*value);
            }
            continue;
        }
        return usageError("unknown option " + std::string(arguments.text()));
    }
    // Checks on combinations wait until the loop ends, so that options and files may come in any
    // order.
    if (options.files.empty()) return usageError("no FILE given");
    removeLeftoverPageFiles();
    if (!options.dump) {
        if (options.page || options.grantFolder) {
            return usageError("--page and --grant-folder go with --dump");
        }
        return runViewerWindow({options.files, options.size, options.screenshot,
                                options.reportLoadTime});
    }
    // dump() opens and reports only the first file, so more are refused rather than silently
    // dropped.
    if (options.files.size() > 1) return usageError("--dump shows one FILE");
    if (options.screenshot || options.reportLoadTime) {
        return usageError("--screenshot and --report-load-time need a window, not --dump");
    }
    return dump(options);
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        // An exception skips the orderly host.close() in dump(), so unpacked folders are removed
        // here before the program ends.
        LTQLTextBundle::removeUnpackFoldersBeforeExit();
        std::cerr << "lumetta-viewer: " << error.what() << "\n";
        return kExitFailure;
    }
}
