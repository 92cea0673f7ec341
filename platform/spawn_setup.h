// posix_spawn's attribute and file-action objects for the programs we
// start, released on every path. A started program reads /dev/null, has no
// signals blocked and SIGPIPE at its default, whatever our own settings.
#pragma once

#include <spawn.h>

namespace platform {

class SpawnSetup {
public:
    // What the program's output and error output become: a descriptor to
    // duplicate onto them; for output, kDiscard writes to /dev/null; for
    // errors, kInherit keeps ours. A process group of its own lets the
    // caller kill the program with whatever it started.
    static constexpr int kDiscard = -1;
    static constexpr int kInherit = -1;
    SpawnSetup(int output_fd, int errors_fd, bool own_process_group);
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    bool ready() const { return ready_; }
    const posix_spawnattr_t *attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t *actions() const { return &actions_; }

private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    bool attributes_ready_ = false;
    bool actions_ready_ = false;
    bool ready_ = false;
};

}  // namespace platform
