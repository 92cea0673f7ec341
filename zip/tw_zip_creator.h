// Writing zip archives over minizip: entries from bytes, files, whole
// folders or an in-memory tree of files. Every entry is deflated (level 0
// when compression is off) and stamped with the current local time.
//
// Entry names are written exactly as given, so the caller decides what a
// name holds; the reader is the side that refuses unsafe names.
//
// Failures are silent: nothing for an archive that cannot be created, a
// skipped entry otherwise. Nothing throws. A creator is used by one thread
// at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Whether the path names a folder itself: a link to a folder is not one.
// False when the path does not exist.
bool TWIsFolder(const std::filesystem::path &path);

// A tree of files held in memory, zipped by TWZipCreator::zipFileWrapper.
struct TWFileWrapper {
    std::string filename;
    bool isFolder = false;
    std::string contents;                 // files only
    std::vector<TWFileWrapper> children;  // folders only

    static TWFileWrapper file(std::string name, std::string bytes) {
        return TWFileWrapper{std::move(name), false, std::move(bytes), {}};
    }
    static TWFileWrapper folder(std::string name, std::vector<TWFileWrapper> items) {
        return TWFileWrapper{std::move(name), true, {}, std::move(items)};
    }
};

class TWZipCreator {
public:
    // Called for each file before it is added; set `skip` to leave it out.
    using ProgressBlock = std::function<void(const std::filesystem::path &file, bool &skip)>;

    // Creates the parent folders, removes whatever is at the path and starts
    // a new archive there; nullptr when that fails.
    static std::unique_ptr<TWZipCreator> zipCreatorWithFile(const std::filesystem::path &path);

    ~TWZipCreator();  // closes an archive that was not committed
    TWZipCreator(const TWZipCreator &) = delete;
    TWZipCreator &operator=(const TWZipCreator &) = delete;

    // One entry; nothing for an empty name or a closed archive.
    void addData(std::string_view data, const std::string &name, bool compress);
    // The file's bytes as one entry; nothing when it is not a readable
    // regular file (links are followed).
    void addFile(const std::filesystem::path &file, const std::string &name, bool compress);
    // Every non-folder item below the folder, at any depth, named
    // `asFolder` + "/" + its relative path.
    void addFolder(const std::filesystem::path &folder, const std::string &asFolder);
    // Writes the central directory and closes the archive.
    void commitToFile();

    static bool pathExtensionIsWorthCompressing(const std::filesystem::path &) { return true; }

    // Zips every file below the folder under its relative path, leaving out
    // folders and a top-level ".DS_Store" (one in a sub-folder stays).
    static void zipFolder(const std::filesystem::path &folder, const std::filesystem::path &archive,
                          const ProgressBlock &progress = {});
    // Zips a folder wrapper's files under their paths inside it.
    static void zipFileWrapper(const TWFileWrapper &wrapper, const std::filesystem::path &archive);
    static void recurseFileWrapper(const TWFileWrapper &wrapper, const std::string &path,
                                   TWZipCreator &zip);

private:
    TWZipCreator() = default;
    void *zipFile_ = nullptr;  // minizip's handle, kept opaque here
};
