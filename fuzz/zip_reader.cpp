// Fuzzes the zip reader on archive bytes: the walk, extraction to memory,
// unpacking into a folder and extraction of one named entry.
//
// Input layout: byte 0, bit 0 opens the bytes through zipReaderWithData
// (else they are written to an archive file first), bit 1 also extracts the
// first entry by name; the rest is the archive.
//
// Everything happens in a scratch folder of this process (also the reader's
// temporary files: TMPDIR points into it), which is emptied after every
// input. The checks: nothing is written outside the unpack folders, nothing
// written is a link, the byte cap holds, and the reader's temporary file goes
// away with the reader.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_support.h"
#include "platform/group_container.h"
#include "platform/unicode.h"
#include "zip/tw_zip_reader.h"

namespace fs = std::filesystem;

namespace {

constexpr TWZipLimits kLimits{64, 1U << 20};
// Entries read into memory per archive: each can be a thousand times the
// size of its compressed bytes.
constexpr std::size_t kEntriesReadToMemory = 16;

struct Paths {
    fs::path archive, unpacked, single, temporary;
};

// Valid once TMPDIR points into the scratch folder.
const Paths &paths() {
    static const Paths p{fuzz::scratchFolder() / "archive.zip", fuzz::scratchFolder() / "out",
                         fuzz::scratchFolder() / "single",
                         platform::private_temp_folder().value_or(fs::path())};
    return p;
}

bool isUnder(const fs::path &path, const fs::path &folder) {
    const std::string &text = path.native();
    return text.size() > folder.native().size() && text.starts_with(folder.native()) &&
           text[folder.native().size()] == '/';
}

// The walk reports usable names only; returns the first few.
std::vector<std::string> walk(TWZipReader &reader) {
    std::vector<std::string> names;
    std::size_t count = 0;
    reader.recurseWithBlock([&](TWZipReader &current, const std::string &name, bool &stop) {
        fuzz::check(!name.empty() && name.back() != '/', "no empty names or folders");
        fuzz::check(name.find('\\') == std::string::npos, "backslashes become slashes");
        fuzz::check(platform::is_valid_utf8(name), "names are UTF-8");
        if (names.size() < kEntriesReadToMemory) {
            (void)current.extractCurrentEntry();
            names.push_back(name);
        }
        stop = ++count >= kLimits.maxEntries;
    });
    return names;
}

// Everything in the scratch folder lies in the places this target wrote to
// (or the reader's temporary file); nothing is a link.
void checkScratchFolder(const TWZipReader &reader) {
    std::uintmax_t unpackedBytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(fuzz::scratchFolder(), error), end; it != end;
         it.increment(error)) {
        if (error) break;
        const fs::path &path = it->path();
        const bool allowed = path == paths().archive || path == paths().unpacked ||
                             path == paths().single || path == paths().temporary ||
                             path == reader.volatilePath() || isUnder(path, paths().unpacked) ||
                             isUnder(path, paths().single);
        if (!allowed) std::fprintf(stderr, "unexpected: %s\n", path.c_str());
        fuzz::check(allowed, "nothing is written outside the destination");
        fuzz::check(!it->is_symlink(), "nothing written is a link");
        if (isUnder(path, paths().unpacked) && it->is_regular_file()) {
            unpackedBytes += it->file_size();
        }
    }
    fuzz::check(unpackedBytes <= kLimits.maxTotalBytes, "the byte cap holds");
}

void emptyScratchFolder() {
    std::error_code ignored;
    fs::remove(paths().archive, ignored);
    fs::remove_all(paths().unpacked, ignored);
    fs::remove_all(paths().single, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The reader writes in-memory archives under $TMPDIR: keep them here.
    setenv("TMPDIR", fuzz::scratchFolder().c_str(), 1);
    fuzz::check(isUnder(paths().temporary, fuzz::scratchFolder()),
                "the reader's temporary folder is in the scratch folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte();
    const std::string_view archive = input.rest();

    std::unique_ptr<TWZipReader> reader;
    if ((selector & 0x01) != 0) {
        reader = TWZipReader::zipReaderWithData(archive);
    } else {
        std::ofstream(paths().archive, std::ios::binary)
            .write(archive.data(), static_cast<std::streamsize>(archive.size()));
        reader = TWZipReader::zipReaderWithFile(paths().archive);
    }

    if (reader) {
        const std::vector<std::string> names = walk(*reader);
        const std::int64_t count = reader->extractFilesIntoFolder(paths().unpacked, kLimits);
        fuzz::check(count >= TWZipReader::kLimitsExceeded, "a count or the limits result");
        if ((selector & 0x02) != 0 && !names.empty()) {
            (void)reader->extractFile(names.front());
            (void)reader->extractFile(names.front(), paths().single / "entry");
        }
        checkScratchFolder(*reader);
        reader.reset();
    }
    std::error_code ignored;
    fuzz::check(fs::is_empty(paths().temporary, ignored),
                "the reader's temporary file goes with it");
    emptyScratchFolder();
    return 0;
}
