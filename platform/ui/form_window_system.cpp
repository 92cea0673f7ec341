/*
 * Finds the window module on disk, loads it and calls its exported entry function to get the
 * window system. The first candidate that is a regular file is the one loaded, and if it fails to
 * load or start, no later candidate is tried. Failures come back as nullptr with the cause in the
 * caller's string.
 */
#include "platform/ui/form_window_system.h"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform::ui::form {
namespace {

namespace fs = std::filesystem;

constexpr const char *kModuleName = "lumetta-form-gtk.so";
constexpr const char *kEntryName = "lumetta_form_gtk_create";

using CreateWindowSystem = WindowSystem *(*)(std::string *reason);

// Where the module may be, in the order it is looked for.
std::vector<fs::path> moduleCandidates() {
    // An empty value counts as unset. A path given here is the sole candidate, so a wrong one
    // fails and is named in the reason.
    if (const char *set = std::getenv("LUMETTA_FORM_GTK_MODULE"); set && *set) {
        return {fs::path(set)};
    }
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return {};
    const fs::path folder = program.parent_path();
    // A program in /opt/app/bin looks there first, then in /opt/app/lib/lumetta-quick-look, the
    // ".." being resolved as text.
    return {folder / kModuleName,
            (folder / ".." / "lib" / "lumetta-quick-look" / kModuleName).lexically_normal()};
}

}  // namespace

std::unique_ptr<WindowSystem> loadWindowSystem(std::string &reason) {
    const std::vector<fs::path> candidates = moduleCandidates();
    // Points into candidates, which must therefore stay unchanged until the last use.
    const fs::path *found = nullptr;
    for (const fs::path &candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            found = &candidate;
            break;
        }
    }
    if (!found) {
        std::string looked;
        for (const fs::path &candidate : candidates) {
            looked += (looked.empty() ? "" : ", ") + candidate.string();
        }
        reason = "the window module is missing (" +
                 (looked.empty() ? std::string("the program's folder is unknown") : looked) + ")";
        return nullptr;
    }
    // Kept loaded for the life of the process: the window system's code and
    // the toolkit it brings stay in use until exit.
    void *handle = dlopen(found->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *error = dlerror();
        reason = error ? error : "cannot load " + found->string();
        return nullptr;
    }
    void *entry = dlsym(handle, kEntryName);
    if (!entry) {
        reason = found->string() + " lacks " + kEntryName;
        return nullptr;
    }
    std::string why;
    WindowSystem *system = reinterpret_cast<CreateWindowSystem>(entry)(&why);
    if (!system) {
        reason = why.empty() ? "the window system cannot start" : why;
        return nullptr;
    }
    return std::unique_ptr<WindowSystem>(system);
}

}  // namespace platform::ui::form
