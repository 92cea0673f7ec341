// lumetta-bench: times the druvo command against cmark-gfm and md4c, the
// preview program, and the engine's growth with input size, and prints the
// results as plain-text tables with the speed targets they are held to.
//
// Programs are timed as whole processes (start-up included, output to
// /dev/null), median of N runs after one warm-up; the parsers run in turn on
// each file, so that they are compared under the same machine load. The
// growth check calls the engine in this process instead, so that start-up
// does not hide the cost per byte of small inputs. The pathological set runs documents made to be
// slow through the programs, each run under a time-out and a memory cap. The
// engine targets compare CPU time rather than wall time, which a busy machine
// distorts less, and set each figure beside that of a base revision's build.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "druvo.h"
#include "pathological_inputs.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sizes and speeds in decimal units, as file sizes are usually quoted.
constexpr double kMegabyte = 1e6;

// ---- Command line -----------------------------------------------------------

struct Settings {
    bool help = false;
    bool pathological_only = false;
    bool targets_only = false;
    int runs = 7;
    fs::path build;   // the build folder holding tools/ and bench/
    fs::path corpus;  // the prepared corpus files
    std::optional<fs::path> base_build;  // a base revision's build, for "before" figures
};

constexpr const char *kUsage =
    "Usage: lumetta-bench [--runs N] [--build DIR] [--corpus DIR] [--base-build DIR]\n"
    "                     [--pathological-only | --targets-only]\n"
    "\n"
    "  --runs N      timed runs per row, after one warm-up (default 7)\n"
    "  --build DIR   build folder with tools/ and bench/ (default: this program's)\n"
    "  --corpus DIR  corpus files (default: BUILD/corpus, made by scripts/bench.sh)\n"
    "  --base-build DIR  a base revision's build with tools/, for the engine targets'\n"
    "                \"before\" column (left out without it)\n"
    "  --pathological-only  only the pathological set (needs no corpus)\n"
    "  --targets-only       only the engine targets\n";

std::optional<Settings> parse_arguments(int argc, char **argv) {
    Settings settings;
    // The runner lives in BUILD/bench/, so its build folder is two levels up.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    settings.build = error ? fs::path("build-bench") : self.parent_path().parent_path();
    std::optional<fs::path> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "-h" || arg == "--help") {
            settings.help = true;
        } else if (arg == "--runs" && has_value) {
            const std::string_view text = argv[++i];
            auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(),
                                                  settings.runs);
            if (failure != std::errc() || end != text.data() + text.size() || settings.runs < 1) {
                return std::nullopt;
            }
        } else if (arg == "--pathological-only") {
            settings.pathological_only = true;
        } else if (arg == "--targets-only") {
            settings.targets_only = true;
        } else if (arg == "--base-build" && has_value) {
            settings.base_build = argv[++i];
        } else if (arg == "--build" && has_value) {
            settings.build = argv[++i];
        } else if (arg == "--corpus" && has_value) {
            corpus = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    settings.corpus = corpus ? *corpus : settings.build / "corpus";
    return settings;
}

// ---- Formatting -------------------------------------------------------------

std::string fixed(double value, int precision) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(precision) << value;
    return text.str();
}

std::string milliseconds(double seconds) { return fixed(seconds * 1000.0, seconds < 0.01 ? 2 : 1); }

std::string megabytes(double bytes) { return fixed(bytes / kMegabyte, 2); }

std::string size_text(double bytes) {
    return bytes < kMegabyte ? fixed(bytes / 1e3, 1) + " KB" : megabytes(bytes) + " MB";
}

std::string speed(double bytes, double seconds) { return fixed(bytes / kMegabyte / seconds, 1); }

// A table printed with aligned columns: the first column left-aligned, the
// others right-aligned. A row may instead carry a note (an error) that
// follows its first cell.
class Table {
public:
    explicit Table(std::vector<std::string> headers) : headers_(std::move(headers)) {}

    void add(std::vector<std::string> cells) { rows_.push_back({std::move(cells), {}}); }
    void add_note(std::string first, std::string note) {
        rows_.push_back({{std::move(first)}, std::move(note)});
    }

    void print(std::ostream &out) const {
        std::vector<std::size_t> widths(headers_.size());
        for (std::size_t column = 0; column < headers_.size(); ++column) {
            widths[column] = headers_[column].size();
        }
        for (const Row &row : rows_) {
            for (std::size_t column = 0; column < row.cells.size(); ++column) {
                widths[column] = std::max(widths[column], row.cells[column].size());
            }
        }
        std::size_t total = 0;
        for (std::size_t width : widths) total += width + 2;
        print_cells(out, headers_, widths);
        out << "  " << std::string(total - 2, '-') << "\n";
        for (const Row &row : rows_) {
            if (row.note.empty()) {
                print_cells(out, row.cells, widths);
            } else {
                out << "  " << std::left << std::setw(static_cast<int>(widths[0]))
                    << row.cells[0] << "  " << row.note << "\n";
            }
        }
        out << "\n";
    }

private:
    struct Row {
        std::vector<std::string> cells;
        std::string note;
    };

    static void print_cells(std::ostream &out, const std::vector<std::string> &cells,
                            const std::vector<std::size_t> &widths) {
        std::string line = " ";
        for (std::size_t column = 0; column < cells.size(); ++column) {
            const std::string padding(widths[column] - cells[column].size(), ' ');
            line += " ";
            line += column == 0 ? cells[column] + padding : padding + cells[column];
            line += " ";
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << "\n";
    }

    std::vector<std::string> headers_;
    std::vector<Row> rows_;
};

// ---- Timing whole processes --------------------------------------------------

// A scratch folder for the children's output, error text and settings;
// removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        const fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        std::string name = (base / "lumetta-bench.XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("cannot create a scratch folder: " +
                                     std::string(std::strerror(errno)));
        }
        path_ = name;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;

    posix_spawn_file_actions_t *get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

struct Run {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the child
    double peak_bytes = 0;
    std::string error;  // empty when the program ran and exited 0
    bool timed_out = false;  // stopped at the time-out; no error then
};

// Bounds on one run; zero leaves it unbounded.
struct Limits {
    double timeout_seconds = 0;
    rlim_t address_space = 0;
};

// Waits until the child ends or the time is up; false when it was stopped.
bool wait_or_kill(pid_t pid, double timeout_seconds) {
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) return true;  // no pidfd: wait without a time-out
    pollfd ended{handle, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&ended, 1, static_cast<int>(timeout_seconds * 1000));
    } while (ready < 0 && errno == EINTR);
    close(handle);
    if (ready != 0) return true;
    kill(pid, SIGKILL);
    return false;
}

std::string first_line_of(const fs::path &file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Runs the program once with no input, its output discarded and its error
// text kept for the report.
Run run_once(const std::vector<std::string> &command, const fs::path &error_file,
             const Limits &limits = {}) {
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, error_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> argv;
    for (const std::string &arg : command) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    // The child's peak memory starts from ours (the address space is shared
    // until it execs): bring ours down to what we use now.
    std::ofstream("/proc/self/clear_refs") << "5";

    Run run;
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int failure = posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
    if (failure != 0) {
        run.error = "cannot start " + command[0] + ": " + std::strerror(failure);
        return run;
    }
    if (limits.address_space != 0) {
        // Set as the child starts: the program has allocated next to nothing yet.
        const rlimit cap{limits.address_space, limits.address_space};
        prlimit(pid, RLIMIT_AS, &cap, nullptr);
    }
    if (limits.timeout_seconds > 0) run.timed_out = !wait_or_kill(pid, limits.timeout_seconds);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            run.error = std::string("wait4 failed: ") + std::strerror(errno);
            return run;
        }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto to_seconds = [](const timeval &time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    run.cpu_seconds = to_seconds(usage.ru_utime) + to_seconds(usage.ru_stime);
    run.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in KiB
    if (run.timed_out) return run;
    if (WIFSIGNALED(status)) {
        run.error = "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                    strsignal(WTERMSIG(status)) + ")";
    } else if (WEXITSTATUS(status) != 0) {
        run.error = "exit status " + std::to_string(WEXITSTATUS(status));
        const std::string said = first_line_of(error_file);
        if (!said.empty()) run.error += ": " + said;
    }
    return run;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Measurement {
    double median_seconds = 0;
    double median_cpu_seconds = 0;
    std::vector<double> cpu_seconds;  // each timed run's, in order
    double peak_bytes = 0;  // the largest of the timed runs
    std::string error;
    bool ok() const { return error.empty(); }
};

class ProcessTimer {
public:
    ProcessTimer(int runs, fs::path scratch) : runs_(runs), scratch_(std::move(scratch)) {}

    Measurement measure(const std::vector<std::string> &command) {
        return measure_side_by_side({command}).front();
    }

    // The commands in turn, A B C A B C ..., after one warm-up round, so
    // that a drift in the machine's speed weighs on all of them alike.
    std::vector<Measurement> measure_side_by_side(
        const std::vector<std::vector<std::string>> &commands) {
        std::vector<Measurement> results(commands.size());
        std::vector<std::vector<double>> times(commands.size());
        std::vector<std::vector<double>> cpu_times(commands.size());
        const fs::path error_file = scratch_ / "stderr.txt";
        for (int round = 0; round <= runs_; ++round) {  // round 0 is the warm-up
            for (std::size_t i = 0; i < commands.size(); ++i) {
                Measurement &result = results[i];
                if (!result.ok()) continue;
                const Run run = run_once(commands[i], error_file);
                if (!run.error.empty()) {
                    result.error = run.error;
                    failed_ = true;
                    continue;
                }
                if (round == 0) continue;
                times[i].push_back(run.seconds);
                cpu_times[i].push_back(run.cpu_seconds);
                result.peak_bytes = std::max(result.peak_bytes, run.peak_bytes);
            }
        }
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (!results[i].ok()) continue;
            results[i].median_seconds = median(times[i]);
            results[i].median_cpu_seconds = median(cpu_times[i]);
            results[i].cpu_seconds = cpu_times[i];
        }
        return results;
    }

    bool any_failed() const { return failed_; }

private:
    int runs_;
    fs::path scratch_;
    bool failed_ = false;
};

// ---- The sections -----------------------------------------------------------

struct Program {
    std::string name;
    std::vector<std::string> command;  // the input file is appended
};

// The figures the targets are checked against; missing when a run failed.
// Ratios are against cmark-gfm with its extensions on, in the same run.
struct Figures {
    std::optional<double> gfm_vs_cmark;         // node-api.md
    std::optional<double> unified_vs_cmark;     // node-api.md
    std::optional<double> commonmark_vs_cmark;  // node-api.md
    std::optional<double> small_gfm_vs_cmark;   // the 100 KB document
    std::optional<double> peak_gfm_vs_cmark;    // node-api.md
    std::optional<double> empty_instructions;   // druvo --mode gfm on empty input
    std::optional<double> cmark_empty_instructions;
    std::map<std::string, double> growth;       // mode name -> 10x/1x time
    std::map<std::string, double> growth_per_byte;  // mode name -> 100x/1x time per byte
    std::optional<double> preview_readme_seconds;
};

const char *const kCmarkGfm = "cmark-gfm (extensions on)";

// Built only where md4c's HTML library was found.
fs::path md4c_driver(const Settings &settings) {
    return settings.build / "bench" / "lumetta-bench-md4c";
}

std::vector<Program> parser_programs(const Settings &settings) {
    const std::string druvo = (settings.build / "tools" / "druvo").string();
    std::vector<Program> programs = {
        {"druvo --mode commonmark", {druvo, "--mode", "commonmark"}},
        {"druvo --mode gfm", {druvo, "--mode", "gfm"}},
        {"druvo --mode unified", {druvo, "--mode", "unified"}},
        {kCmarkGfm,
         {"cmark-gfm", "-e", "table", "-e", "strikethrough", "-e", "autolink", "-e", "tagfilter",
          "-e", "tasklist"}},
    };
    const fs::path md4c = md4c_driver(settings);
    if (fs::exists(md4c)) programs.push_back({"md4c-html (GitHub dialect)", {md4c.string()}});
    return programs;
}

void compare_parsers(const Settings &settings, ProcessTimer &timer, Figures &figures) {
    std::cout << "1. Parsers, whole process, output to /dev/null, run side by side\n\n";
    if (!fs::exists(md4c_driver(settings))) {
        std::cout << "  (no md4c row: md4c-html was not found when building)\n\n";
    }
    const std::vector<Program> programs = parser_programs(settings);
    for (const char *name : {"node-api.md", "doc-100k.md", "cmark-spec.md", "features.md"}) {
        const fs::path file = settings.corpus / name;
        const double bytes = static_cast<double>(fs::file_size(file));
        std::cout << "  " << name << " (" << size_text(bytes) << ")\n";
        Table table({"program", "median ms", "MB/s", "peak MB", "vs cmark-gfm"});
        std::vector<std::vector<std::string>> commands;
        for (const Program &program : programs) {
            commands.push_back(program.command);
            commands.back().push_back(file.string());
        }
        const std::vector<Measurement> measured = timer.measure_side_by_side(commands);
        std::map<std::string, Measurement> results;
        for (std::size_t i = 0; i < programs.size(); ++i) results[programs[i].name] = measured[i];
        const Measurement &cmark = results[kCmarkGfm];
        auto ratio = [&](const Measurement &m) -> std::optional<double> {
            if (!m.ok() || !cmark.ok() || cmark.median_seconds <= 0) return std::nullopt;
            return m.median_seconds / cmark.median_seconds;
        };
        for (const Program &program : programs) {
            const Measurement &m = results[program.name];
            if (!m.ok()) {
                table.add_note(program.name, "error: " + m.error);
                continue;
            }
            const std::optional<double> vs = ratio(m);
            table.add({program.name, milliseconds(m.median_seconds),
                       speed(bytes, m.median_seconds), megabytes(m.peak_bytes),
                       vs ? fixed(*vs, 2) + "x" : "-"});
        }
        table.print(std::cout);
        if (std::string(name) == "node-api.md") {
            figures.gfm_vs_cmark = ratio(results["druvo --mode gfm"]);
            figures.unified_vs_cmark = ratio(results["druvo --mode unified"]);
            figures.commonmark_vs_cmark = ratio(results["druvo --mode commonmark"]);
            const Measurement &gfm = results["druvo --mode gfm"];
            if (gfm.ok() && cmark.ok() && cmark.peak_bytes > 0) {
                figures.peak_gfm_vs_cmark = gfm.peak_bytes / cmark.peak_bytes;
            }
        } else if (std::string(name) == "doc-100k.md") {
            figures.small_gfm_vs_cmark = ratio(results["druvo --mode gfm"]);
        }
    }
}

// The instructions a command executes on empty input, counted by
// valgrind's callgrind; nullopt when valgrind is missing or the run failed.
std::optional<double> count_instructions(std::vector<std::string> command,
                                         const fs::path &scratch) {
    command.insert(command.begin(), {"valgrind", "--tool=callgrind",
                                     "--callgrind-out-file=/dev/null"});
    const fs::path report = scratch / "callgrind.txt";
    if (!run_once(command, report).error.empty()) return std::nullopt;
    std::ifstream in(report);
    constexpr std::string_view kCollected = "Collected : ";
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(kCollected);
        if (at == std::string::npos) continue;
        const char *digits = line.c_str() + at + kCollected.size();
        double count = 0;
        const auto [end, failure] = std::from_chars(digits, line.c_str() + line.size(), count);
        if (failure == std::errc()) return count;
    }
    return std::nullopt;
}

void count_start_up(const Settings &settings, const fs::path &scratch, Figures &figures) {
    std::cout << "  empty input, instructions counted by valgrind --tool=callgrind\n";
    Table table({"program", "instructions"});
    for (const Program &program : parser_programs(settings)) {
        const std::optional<double> count = count_instructions(program.command, scratch);
        if (!count) {
            table.add_note(program.name, "no count (is valgrind installed?)");
            continue;
        }
        table.add({program.name, fixed(*count / 1e6, 2) + " M"});
        if (program.name == "druvo --mode gfm") figures.empty_instructions = count;
        if (program.name == kCmarkGfm) figures.cmark_empty_instructions = count;
    }
    table.print(std::cout);
}

void time_preview(const Settings &settings, const fs::path &scratch, ProcessTimer &timer,
                  Figures &figures) {
    std::cout << "2. lumetta-preview FILE -o PAGE.html, whole process\n\n";
    Table table({"file", "size", "median ms", "MB/s", "peak MB"});
    const std::string preview = (settings.build / "tools" / "lumetta-preview").string();
    for (const char *name : {"readme.md", "node-api.md"}) {
        const fs::path file = settings.corpus / name;
        const double bytes = static_cast<double>(fs::file_size(file));
        const Measurement m =
            timer.measure({preview, file.string(), "-o", (scratch / "page.html").string()});
        if (!m.ok()) {
            table.add_note(name, "error: " + m.error);
            continue;
        }
        table.add({name, size_text(bytes), milliseconds(m.median_seconds),
                   speed(bytes, m.median_seconds), megabytes(m.peak_bytes)});
        if (std::string(name) == "readme.md") figures.preview_readme_seconds = m.median_seconds;
    }
    table.print(std::cout);
}

// Times one conversion in this process; nullopt when the engine failed.
std::optional<double> convert_once(const std::string &text, const druvo_options &options) {
    const Clock::time_point start = Clock::now();
    char *html = druvo_markdown_to_html(text.data(), text.size(), &options);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (html == nullptr) return std::nullopt;
    druvo_free_string(html);
    return seconds;
}

// Median of `runs` conversions after one warm-up; nullopt when the engine failed.
std::optional<double> time_conversion(const std::string &text, const druvo_options &options,
                                      int runs) {
    std::vector<double> times;
    for (int i = 0; i <= runs; ++i) {
        const std::optional<double> seconds = convert_once(text, options);
        if (!seconds) return std::nullopt;
        if (i > 0) times.push_back(*seconds);
    }
    return median(times);
}

std::string read_file(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool check_growth(const Settings &settings, int runs, Figures &figures) {
    std::cout << "3. Growth with input size, in process (druvo_markdown_to_html)\n\n";
    const fs::path file = settings.corpus / "cmark-spec.md";
    std::string once = read_file(file);
    if (!once.empty() && once.back() != '\n') once += '\n';
    once += '\n';  // each copy starts a new block
    const std::string folder = settings.corpus.string();
    const std::string path = file.string();

    Table table({"mode", "copies", "size", "median ms", "time vs 1x", "ns/byte", "vs 1x"});
    bool ok = true;
    for (const auto &[name, mode] : {std::pair{"gfm", DRUVO_MODE_GFM},
                                     std::pair{"unified", DRUVO_MODE_UNIFIED}}) {
        druvo_options options = druvo_options_for_mode(mode);
        options.base_directory = folder.c_str();
        options.input_file_path = path.c_str();
        std::optional<double> base_per_byte;
        std::optional<double> base_seconds;
        for (int copies : {1, 10, 100}) {
            std::string text;
            text.reserve(once.size() * static_cast<std::size_t>(copies));
            for (int i = 0; i < copies; ++i) text += once;
            const std::string label = std::to_string(copies) + "x";
            const std::optional<double> measured = time_conversion(text, options, runs);
            if (!measured) {
                table.add_note(name, "error: the engine returned no result for " + label);
                ok = false;
                break;
            }
            const double seconds = *measured;
            const double per_byte = seconds * 1e9 / static_cast<double>(text.size());
            if (!base_per_byte) base_per_byte = per_byte;
            if (!base_seconds) base_seconds = seconds;
            const double vs = per_byte / *base_per_byte;
            const double grew = seconds / *base_seconds;
            table.add({name, label, size_text(static_cast<double>(text.size())),
                       milliseconds(seconds), fixed(grew, 1) + "x", fixed(per_byte, 2),
                       fixed(vs, 2) + "x"});
            if (copies == 10) figures.growth[name] = grew;
            if (copies == 100) figures.growth_per_byte[name] = vs;
        }
    }
    table.print(std::cout);
    return ok;
}

void report_targets(const Figures &figures) {
    std::cout << "4. Targets (reported, not enforced); ratios against cmark-gfm with its "
                 "extensions on, from section 1\n\n";
    Table table({"target", "now", "target", "result"});
    auto add = [&](const std::string &target, std::optional<double> value, double limit,
                   const std::string &unit, bool strict, int precision = 2) {
        const std::string limit_text = (strict ? "< " : "<= ") + fixed(limit, precision) + unit;
        if (!value) {
            table.add({target, "-", limit_text, "no figure"});
            return;
        }
        const bool met = strict ? *value < limit : *value <= limit;
        table.add({target, fixed(*value, precision) + unit, limit_text, met ? "met" : "MISSED"});
    };
    auto from = [](const std::map<std::string, double> &figures_by_mode,
                   const std::string &mode) -> std::optional<double> {
        auto found = figures_by_mode.find(mode);
        if (found == figures_by_mode.end()) return std::nullopt;
        return found->second;
    };
    add("druvo --mode gfm, node-api.md", figures.gfm_vs_cmark, 1.2, "x", false);
    add("druvo --mode unified, node-api.md", figures.unified_vs_cmark, 2.0, "x", false);
    add("druvo --mode commonmark, node-api.md", figures.commonmark_vs_cmark, 1.05, "x", false);
    add("a 100 KB document, GFM (doc-100k.md)", figures.small_gfm_vs_cmark, 1.3, "x", false);
    std::optional<double> empty_millions;
    if (figures.empty_instructions) empty_millions = *figures.empty_instructions / 1e6;
    std::string empty_label = "empty input, instructions, GFM";
    if (figures.cmark_empty_instructions) {
        empty_label += " (cmark-gfm " + fixed(*figures.cmark_empty_instructions / 1e6, 2) + " M)";
    }
    add(empty_label, empty_millions, 1.0, " M", true);
    add("peak memory, GFM, node-api.md", figures.peak_gfm_vs_cmark, 1.2, "x", false);
    add("growth, gfm: time for 10x the text", from(figures.growth, "gfm"), 11, "x", false, 1);
    add("growth, unified: time for 10x the text", from(figures.growth, "unified"), 11, "x",
        false, 1);
    add("growth, gfm: ns/byte at 100x, vs 1x", from(figures.growth_per_byte, "gfm"), 1.5, "x",
        false);
    add("growth, unified: ns/byte at 100x, vs 1x", from(figures.growth_per_byte, "unified"), 1.5,
        "x", false);
    std::optional<double> preview_ms;
    if (figures.preview_readme_seconds) preview_ms = *figures.preview_readme_seconds * 1000.0;
    add("lumetta-preview on readme.md", preview_ms, 10.0, " ms", true);
    table.print(std::cout);
}

// ---- Engine targets against a base revision ---------------------------------

// The LD_PRELOAD library that counts large allocations, built next to this program.
fs::path allocation_counter(const Settings &settings) {
    return settings.build / "bench" / "lumetta-bench-count-allocations.so";
}

// An environment variable for the children started while this lives.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const std::string &value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const char *name_;
    std::optional<std::string> old_;
};

// The allocations of at least 90 % of the input's size in one run of the
// command: each of them is as good as a copy of the whole text. nullopt when
// the run failed.
std::optional<double> count_text_copies(const Settings &settings, const fs::path &scratch,
                                        const std::vector<std::string> &command,
                                        std::uintmax_t input_bytes) {
    const fs::path count_file = scratch / "large-allocations.txt";
    std::error_code ignored;
    fs::remove(count_file, ignored);
    Run run;
    {
        const ScopedVariable preload("LD_PRELOAD", allocation_counter(settings).string());
        const ScopedVariable large("LUMETTA_BENCH_LARGE_BYTES",
                                   std::to_string((input_bytes * 9 + 9) / 10));
        const ScopedVariable file("LUMETTA_BENCH_COUNT_FILE", count_file.string());
        run = run_once(command, scratch / "stderr.txt");
    }
    std::ifstream in(count_file);
    double count = 0;
    if (!run.error.empty() || !(in >> count)) return std::nullopt;
    return count;
}

// One program against a reference in one revision: the ratios of their
// CPU times and of their instructions. The time ratio is the median of the
// ratios of each pair of runs (program, then reference), so that a change
// in the machine's load weighs on both sides of a ratio alike.
struct Compared {
    std::optional<double> time_ratio;
    std::optional<double> instruction_ratio;
    double program_seconds = 0;
    double reference_seconds = 0;
    std::string error;
};

class TargetRunner {
public:
    TargetRunner(const fs::path &scratch, int runs) : scratch_(scratch), runs_(runs) {}

    Compared compare(const std::vector<std::string> &program,
                     const std::vector<std::string> &reference) {
        Compared compared;
        ProcessTimer timer(runs_, scratch_);
        const std::vector<Measurement> measured = timer.measure_side_by_side({program, reference});
        if (!measured[0].ok() || !measured[1].ok()) {
            compared.error = !measured[0].ok() ? program[0] + ": " + measured[0].error
                                               : reference[0] + ": " + measured[1].error;
            return compared;
        }
        compared.program_seconds = measured[0].median_cpu_seconds;
        compared.reference_seconds = measured[1].median_cpu_seconds;
        std::vector<double> ratios;
        for (std::size_t run = 0; run < measured[0].cpu_seconds.size(); ++run) {
            const double reference_seconds = measured[1].cpu_seconds[run];
            if (reference_seconds > 0) {
                ratios.push_back(measured[0].cpu_seconds[run] / reference_seconds);
            }
        }
        if (!ratios.empty()) compared.time_ratio = median(ratios);
        const std::optional<double> program_count = instructions(program);
        const std::optional<double> reference_count = instructions(reference);
        if (program_count && reference_count && *reference_count > 0) {
            compared.instruction_ratio = *program_count / *reference_count;
        }
        return compared;
    }

private:
    // Instruction counts do not vary from run to run: each command is counted once.
    std::optional<double> instructions(const std::vector<std::string> &command) {
        std::string key;
        for (const std::string &arg : command) key += arg + '\n';
        auto found = counted_.find(key);
        if (found == counted_.end()) {
            found = counted_.emplace(key, count_instructions(command, scratch_)).first;
        }
        return found->second;
    }

    fs::path scratch_;
    int runs_;
    std::map<std::string, std::optional<double>> counted_;
};

// The engine's targets, each figure beside that of a base revision's build
// when there is one. Returns false when a program of this build failed.
bool report_engine_targets(const Settings &settings, const fs::path &scratch) {
    std::cout << "Engine targets (reported, not enforced): whole-process CPU time, user and "
                 "system, against the\nreference named, the median of the ratios of runs taken "
                 "in pairs; beside each, the ratio of\ninstructions counted by callgrind\n\n";
    double load[3] = {0, 0, 0};
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    std::cout << "  load average " << fixed(load[0], 2) << " " << fixed(load[1], 2) << " "
              << fixed(load[2], 2) << " on " << processors << " processors\n";
    if (load[0] / static_cast<double>(processors) > 0.5) {
        std::cout << "  WARNING: the 1-minute load is above 0.5 per processor; the time ratios "
                     "are unreliable (the instruction ratios are not affected)\n";
    }
    if (!settings.base_build) {
        std::cout << "  (no \"before\" column: no base build was given)\n";
    }
    std::cout << "\n";

    struct Revision {
        std::string name;
        fs::path tools;
        bool own;  // this build: its failures count
    };
    std::vector<Revision> revisions;
    if (settings.base_build) revisions.push_back({"before", *settings.base_build / "tools", false});
    revisions.push_back({"now", settings.build / "tools", true});

    const std::vector<std::string> cmark = {"cmark-gfm", "-e", "table", "-e", "strikethrough",
                                            "-e", "autolink", "-e", "tagfilter", "-e", "tasklist"};
    const fs::path whole = settings.corpus / "node-api.md";
    const fs::path part = settings.corpus / "doc-150k.md";
    const fs::path readme = settings.corpus / "readme.md";
    const std::string page = (scratch / "page.html").string();
    auto with = [](std::vector<std::string> command, const fs::path &file) {
        command.push_back(file.string());
        return command;
    };
    auto druvo = [](const Revision &revision, const char *mode) {
        return std::vector<std::string>{(revision.tools / "druvo").string(), "--mode", mode};
    };

    struct Row {
        std::string label;
        std::function<std::vector<std::string>(const Revision &)> program;
        std::function<std::vector<std::string>(const Revision &)> reference;
        double target;
    };
    const std::vector<Row> rows = {
        {"GFM, node-api.md, vs cmark-gfm",
         [&](const Revision &r) { return with(druvo(r, "gfm"), whole); },
         [&](const Revision &) { return with(cmark, whole); }, 1.0},
        {"Unified, node-api.md, vs cmark-gfm",
         [&](const Revision &r) { return with(druvo(r, "unified"), whole); },
         [&](const Revision &) { return with(cmark, whole); }, 1.3},
        {"CommonMark, doc-150k.md, vs cmark-gfm",
         [&](const Revision &r) { return with(druvo(r, "commonmark"), part); },
         [&](const Revision &) { return with(cmark, part); }, 1.0},
        {"GFM, doc-150k.md, vs cmark-gfm",
         [&](const Revision &r) { return with(druvo(r, "gfm"), part); },
         [&](const Revision &) { return with(cmark, part); }, 1.1},
        {"lumetta-preview, readme.md, vs druvo --mode unified",
         [&](const Revision &r) {
             return std::vector<std::string>{(r.tools / "lumetta-preview").string(),
                                             readme.string(), "-o", page};
         },
         [&](const Revision &r) { return with(druvo(r, "unified"), readme); }, 1.3},
    };

    auto ratio_text = [](std::optional<double> value) {
        return value ? fixed(*value, 2) + "x" : std::string("-");
    };
    auto result_text = [](std::optional<double> value, double target) {
        if (!value) return std::string("no figure");
        return *value <= target ? std::string("met") : std::string("MISSED");
    };

    bool ok = true;
    std::vector<std::string> errors;
    TargetRunner runner(scratch, settings.runs);
    Table table({"row", "before", "instr.", "now", "instr.", "target", "result"});
    Table times({"row", "before: program / reference ms", "now: program / reference ms"});
    for (const Row &row : rows) {
        std::map<std::string, Compared> by_revision;
        for (const Revision &revision : revisions) {
            Compared compared = runner.compare(row.program(revision), row.reference(revision));
            if (!compared.error.empty()) {
                errors.push_back(row.label + ", " + revision.name + ": " + compared.error);
                if (revision.own) ok = false;
            }
            by_revision[revision.name] = std::move(compared);
        }
        const Compared &before = by_revision["before"];
        const Compared &now = by_revision["now"];
        table.add({row.label, ratio_text(before.time_ratio), ratio_text(before.instruction_ratio),
                   ratio_text(now.time_ratio), ratio_text(now.instruction_ratio),
                   "<= " + fixed(row.target, 1) + "x", result_text(now.time_ratio, row.target)});
        auto ms = [](const Compared &compared) {
            if (!compared.time_ratio) return std::string("-");
            return milliseconds(compared.program_seconds) + " / " +
                   milliseconds(compared.reference_seconds);
        };
        times.add({row.label, ms(before), ms(now)});
    }
    // Copies of the whole text: the target is for Unified, the other modes
    // are shown beside it.
    const std::uintmax_t whole_bytes = fs::file_size(whole);
    constexpr double kCopiesTarget = 8;
    for (const char *mode : {"unified", "gfm", "commonmark"}) {
        std::map<std::string, std::optional<double>> copies;
        for (const Revision &revision : revisions) {
            copies[revision.name] =
                count_text_copies(settings, scratch, with(druvo(revision, mode), whole), whole_bytes);
            if (!copies[revision.name]) {
                errors.push_back(std::string("copies, ") + mode + ", " + revision.name +
                                 ": no count (the run failed or the counter is missing)");
                if (revision.own) ok = false;
            }
        }
        auto count_text = [](std::optional<double> value) {
            return value ? fixed(*value, 0) : std::string("-");
        };
        const bool unified = std::string(mode) == "unified";
        table.add({std::string("copies of the whole text, ") + mode + ", node-api.md",
                   count_text(copies["before"]), "", count_text(copies["now"]), "",
                   unified ? "<= " + fixed(kCopiesTarget, 0) : "(shown)",
                   unified ? result_text(copies["now"], kCopiesTarget) : ""});
    }
    table.print(std::cout);
    std::cout << "  CPU time, medians\n";
    times.print(std::cout);
    for (const std::string &error : errors) std::cout << "  error: " << error << "\n";
    if (!errors.empty()) std::cout << "\n";
    return ok;
}

// ---- Pathological inputs ----------------------------------------------------

// A run is stopped here and reported as a time-out, so that a program that
// is still slow on one of these cannot hold the benchmark for minutes.
constexpr double kPathologicalTimeout = 10;
// Some of these inputs once took gigabytes; a run gets this much address space.
constexpr rlim_t kPathologicalMemory = rlim_t{4} << 30;
// A run slower than this is timed once: repeating it would tell nothing more.
constexpr double kTimedOnceOver = 1.0;
// The most a larger input may cost, in times the 1x time, for each time it
// is larger, to count as linear: at 10x, linear growth gives 10 (less where
// start-up weighs), n log n about 12 and timing noise a little more, while
// n^1.2 already gives 16 and n^2 100.
constexpr double kLinearAtMostPerScale = 1.5;

struct BoundedTiming {
    std::optional<double> seconds;  // none when the run timed out
    double peak_bytes = 0;
    std::string error;
};

// Median of the timed runs after a warm-up, or the warm-up alone where it
// was slow or timed out.
BoundedTiming time_bounded(const std::vector<std::string> &command, const fs::path &error_file,
                           int runs) {
    const Limits limits{kPathologicalTimeout, kPathologicalMemory};
    BoundedTiming timing;
    std::vector<double> times;
    for (int i = 0; i <= runs; ++i) {
        const Run run = run_once(command, error_file, limits);
        timing.peak_bytes = std::max(timing.peak_bytes, run.peak_bytes);
        if (!run.error.empty()) {
            timing.error = run.error;
            return timing;
        }
        if (run.timed_out) return timing;
        if (i == 0 && run.seconds > kTimedOnceOver) {
            timing.seconds = run.seconds;
            return timing;
        }
        if (i > 0) times.push_back(run.seconds);
    }
    timing.seconds = median(times);
    return timing;
}

// Joins the cells of one column for a row's sizes.
std::string joined(const std::vector<std::string> &parts) {
    std::string text;
    for (const std::string &part : parts) text += (text.empty() ? "" : ", ") + part;
    return text.empty() ? "-" : text;
}

// Each input at its sizes (1x and 10x, or 1x, 2x and 4x, or one size where
// size is not what costs): the times, the peak memory of the largest, and
// how the time grew from the smallest to the largest. A run that fails is
// an error; a slow one is reported only.
bool time_pathological(const Settings &settings, const fs::path &scratch) {
    std::cout << "5. Pathological inputs, whole process, each run stopped after "
              << fixed(kPathologicalTimeout, 0) << " s and given "
              << fixed(static_cast<double>(kPathologicalMemory) / (1 << 30), 0)
              << " GiB; growth is linear when N times the text costs at most "
              << fixed(kLinearAtMostPerScale * 10, 0) << "/10 N times the 1x time\n\n";
    const std::string druvo = (settings.build / "tools" / "druvo").string();
    const std::string preview = (settings.build / "tools" / "lumetta-preview").string();
    const fs::path folder = scratch / "pathological";
    Table table({"input", "flavour", "scales", "sizes", "ms", "peak MB", "largest/1x", "growth"});
    bool ok = true;
    for (const pathological::Case &input : pathological::cases()) {
        const bool by_preview = input.runner == pathological::Runner::preview;
        std::vector<std::string> scales, sizes, times;
        std::optional<double> base_seconds;
        std::string growth = input.scales.size() == 1 ? "one size" : "";
        std::string ratio = "-";
        double peak_bytes = 0;
        std::string error;
        bool timed_out = false;
        for (int scale : input.scales) {
            scales.push_back(std::to_string(scale) + "x");
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            fs::create_directories(folder);
            const fs::path file = input.write(scale, folder);
            sizes.push_back(size_text(static_cast<double>(fs::file_size(file, ignored))));
            if (timed_out) {
                times.push_back("-");  // a smaller size timed out
                continue;
            }
            const std::vector<std::string> command =
                by_preview ? std::vector<std::string>{preview, file.string(), "-o",
                                                      (folder / "page.html").string()}
                           : std::vector<std::string>{druvo, "--mode", input.mode, file.string()};
            const BoundedTiming timing = time_bounded(command, scratch / "stderr.txt", settings.runs);
            peak_bytes = timing.peak_bytes;
            if (!timing.error.empty()) {
                error = "error at " + std::to_string(scale) + "x: " + timing.error;
                break;
            }
            const double limit = kLinearAtMostPerScale * scale / input.scales.front();
            if (!timing.seconds) {
                times.push_back("TIMEOUT");
                timed_out = true;
                growth = "TIMEOUT";
                // Timed out: at least this much slower than 1x.
                if (base_seconds && kPathologicalTimeout / *base_seconds > limit) {
                    ratio = ">" + fixed(kPathologicalTimeout / *base_seconds, 1) + "x";
                    growth = "SUPERLINEAR";
                }
                continue;
            }
            times.push_back(milliseconds(*timing.seconds));
            if (!base_seconds) {
                base_seconds = timing.seconds;
                continue;
            }
            const double grew = *timing.seconds / *base_seconds;
            ratio = fixed(grew, 1) + "x";
            if (growth != "SUPERLINEAR") growth = grew <= limit ? "linear" : "SUPERLINEAR";
        }
        if (!error.empty()) {
            table.add_note(input.name + " (" + (by_preview ? "preview" : input.mode) + ")", error);
            ok = false;
            continue;
        }
        table.add({input.name, by_preview ? "preview" : input.mode, joined(scales), joined(sizes),
                   joined(times), megabytes(peak_bytes), ratio, growth});
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    table.print(std::cout);
    return ok;
}

int run(const Settings &settings) {
    for (const char *name : {"node-api.md", "doc-100k.md", "doc-150k.md", "cmark-spec.md",
                             "features.md", "readme.md"}) {
        if (!settings.pathological_only && !fs::is_regular_file(settings.corpus / name)) {
            std::cerr << "lumetta-bench: " << (settings.corpus / name).string()
                      << " is missing; scripts/bench.sh prepares the corpus\n";
            return 1;
        }
    }
    ScratchFolder scratch;
    // The preview reads and writes its settings here, not in the user's folder.
    const fs::path container = scratch.path() / "group";
    fs::create_directories(container);
    setenv("LUMETTA_GROUP_CONTAINER", container.c_str(), 1);
    // And unpacks TextPacks here, where a run stopped at its time-out leaves them.
    const fs::path temporary = scratch.path() / "tmp";
    fs::create_directories(temporary);
    setenv("TMPDIR", temporary.c_str(), 1);

    std::cout << "lumetta-bench: druvo engine " << druvo_version_string() << ", median of "
              << settings.runs << " runs after one warm-up\n\n";
    if (settings.pathological_only) return time_pathological(settings, scratch.path()) ? 0 : 1;
    if (settings.targets_only) return report_engine_targets(settings, scratch.path()) ? 0 : 1;
    ProcessTimer timer(settings.runs, scratch.path());
    Figures figures;
    compare_parsers(settings, timer, figures);
    count_start_up(settings, scratch.path(), figures);
    time_preview(settings, scratch.path(), timer, figures);
    const bool growth_ok = check_growth(settings, settings.runs, figures);
    report_targets(figures);
    const bool engine_targets_ok = report_engine_targets(settings, scratch.path());
    const bool pathological_ok = time_pathological(settings, scratch.path());
    return timer.any_failed() || !growth_ok || !engine_targets_ok || !pathological_ok ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::optional<Settings> settings = parse_arguments(argc, argv);
    if (!settings) {
        std::cerr << kUsage;
        return 2;
    }
    if (settings->help) {
        std::cout << kUsage;
        return 0;
    }
    try {
        return run(*settings);
    } catch (const std::exception &error) {
        std::cerr << "lumetta-bench: " << error.what() << "\n";
        return 1;
    }
}
