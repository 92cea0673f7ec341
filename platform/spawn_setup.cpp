/*
 * Builds the attribute and file-action objects that a posix_spawn call takes. The constructor
 * initialises both and records every setting, and ready() is true only if each step succeeded; the
 * destructor releases what was initialised.
 */
#include "platform/spawn_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace platform {

SpawnSetup::SpawnSetup(int output_fd, int errors_fd, bool own_process_group) {
    if (::posix_spawnattr_init(&attributes_) != 0) return;
    attributes_ready_ = true;
    if (::posix_spawn_file_actions_init(&actions_) != 0) return;
    actions_ready_ = true;
    sigset_t none;
    sigset_t defaults;
    // A blocked mask and ignored signals survive exec, so both are set explicitly: an empty mask,
    // and SIGPIPE back to its default.
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
    ready_ = ::posix_spawnattr_setflags(&attributes_, flags) == 0 &&
             (!own_process_group || ::posix_spawnattr_setpgroup(&attributes_, 0) == 0) &&
             ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
             ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
             ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY,
                                                0) == 0;
    // File actions run in the child in the order added, so an errors_fd of 1 would follow the
    // output chosen here.
    if (ready_) {
        ready_ = output_fd == kDiscard
                     ? ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null",
                                                          O_WRONLY, 0) == 0
                     : ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO) == 0;
    }
    // kInherit and kDiscard are both -1: here it adds no action, while for output it opens
    // /dev/null.
    if (ready_ && errors_fd != kInherit) {
        ready_ = ::posix_spawn_file_actions_adddup2(&actions_, errors_fd, STDERR_FILENO) == 0;
    }
}

SpawnSetup::~SpawnSetup() {
    if (actions_ready_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) ::posix_spawnattr_destroy(&attributes_);
}

}  // namespace platform
