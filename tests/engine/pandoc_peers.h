// Where the tests find the real Pandoc (pandoc-wasm under Node.js, in
// tests/peers) and Debian's pandocfilters, both installed by
// scripts/bootstrap.sh. In CI the bootstrap has run, so a missing peer is a
// failure there; elsewhere the tests that need one are skipped with a note.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace druvo::testing {

struct PandocPeers {
    std::string node = DRUVO_NODE_PATH;
    std::string pandoc_script = DRUVO_TEST_PEERS_DIR "/pandoc.mjs";
    std::string python = "/usr/bin/python3";  // Debian's, which sees Debian's modules
    bool required = false;  // in CI, after the bootstrap
    // Empty when the peer is there; else what is missing.
    std::string pandoc_missing;
    std::string pandocfilters_missing;
};

inline PandocPeers pandoc_peers() {
    PandocPeers peers;
    const char *ci = std::getenv("CI");
    peers.required = ci != nullptr && *ci != '\0';
    namespace fs = std::filesystem;
    if (!fs::is_regular_file(peers.node) ||
        !fs::exists(DRUVO_TEST_PEERS_DIR "/node_modules/pandoc-wasm/package.json")) {
        peers.pandoc_missing = "pandoc-wasm (in " DRUVO_TEST_PEERS_DIR
                               ") or Node.js is not installed: run scripts/bootstrap.sh";
    }
    const std::string check = peers.python + " -c 'import pandocfilters' 2>/dev/null";
    const int status = std::system(check.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        peers.pandocfilters_missing =
            "Debian's python3-pandocfilters is not installed: run scripts/bootstrap.sh";
    }
    return peers;
}

}  // namespace druvo::testing
