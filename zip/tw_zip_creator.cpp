/*
 * Builds zip archives entry by entry through the minizip handle kept in zipFile_. Files on disk
 * and in-memory trees alike end up in addData, where an entry is opened, written in pieces and
 * closed. zipCreatorWithFile comes first, and commitToFile or else the destructor finishes the
 * archive; zipFolder and zipFileWrapper run that whole sequence themselves. After a commit the
 * handle is null, which turns later adds into no-ops.
 */
#include "zip/tw_zip_creator.h"

#include <sys/stat.h>

#include <minizip/zip.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

zipFile handle(void *p) { return static_cast<zipFile>(p); }

// Archive names always use "/", whatever the caller's base looks like.
std::string joinName(const std::string &base, const std::string &relative) {
    // An empty base adds no slash, so top-level wrapper children keep their bare name: "" and
    // "a.txt" give "a.txt", while "docs" and "docs/" both give "docs/a.txt".
    if (base.empty()) return relative;
    if (base.back() == '/') return base + relative;
    return base + "/" + relative;
}

zip_fileinfo currentTimeInfo() {
    zip_fileinfo info{};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) {
        info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        // std::tm counts years from 1900 and minizip takes the full year, so 124 becomes 2024.
        // Months start at 0 in both and need no shift.
        info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
    return info;
}

}  // namespace

bool TWIsFolder(const fs::path &path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::unique_ptr<TWZipCreator> TWZipCreator::zipCreatorWithFile(const fs::path &path) {
    std::error_code ignored;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
    fs::remove_all(path, ignored);
    zipFile file = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (file == nullptr) return nullptr;
    std::unique_ptr<TWZipCreator> creator(new TWZipCreator());
    creator->zipFile_ = file;
    return creator;
}

TWZipCreator::~TWZipCreator() {
    if (zipFile_ != nullptr) zipClose(handle(zipFile_), nullptr);
}

void TWZipCreator::addData(std::string_view data, const std::string &name, bool compress) {
    // A NUL would cut the stored name short.
    if (zipFile_ == nullptr || name.empty() || name.find('\0') != std::string::npos) return;
    zip_fileinfo info = currentTimeInfo();
    // The local header is written before the data, so room for 64-bit sizes has to be requested up
    // front, from 0xffffffff bytes on.
    int zip64 = data.size() >= 0xffffffffu ? 1 : 0;
    if (zipOpenNewFileInZip64(handle(zipFile_), name.c_str(), &info, nullptr, 0, nullptr, 0,
                              nullptr, Z_DEFLATED, compress ? Z_DEFAULT_COMPRESSION : 0,
                              zip64) != ZIP_OK) {
        return;
    }
    while (!data.empty()) {
        // minizip takes an unsigned length, so with 32 bits 5 GiB goes in as 4294967295 bytes and
        // then 1073741825. Empty data skips the loop and leaves an empty entry.
        std::size_t piece = std::min<std::size_t>(data.size(), UINT_MAX);
        if (zipWriteInFileInZip(handle(zipFile_), data.data(), static_cast<unsigned>(piece)) !=
            ZIP_OK) {
            break;
        }
        data.remove_prefix(piece);
    }
    zipCloseFileInZip(handle(zipFile_));
}

void TWZipCreator::addFile(const fs::path &file, const std::string &name, bool compress) {
    std::error_code error;
    if (zipFile_ == nullptr || !fs::is_regular_file(file, error)) return;
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return;
    addData(bytes, name, compress);
}

void TWZipCreator::addFolder(const fs::path &folder, const std::string &asFolder) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // The iterator does not descend into links to folders. Such a link is no folder to
        // TWIsFolder either, so it reaches addFile, which follows it, finds no regular file and
        // drops it.
        if (TWIsFolder(it->path())) continue;
        std::string relative = it->path().lexically_relative(folder).generic_string();
        addFile(it->path(), joinName(asFolder, relative),
                pathExtensionIsWorthCompressing(it->path()));
    }
}

void TWZipCreator::commitToFile() {
    if (zipFile_ == nullptr) return;
    zipClose(handle(zipFile_), nullptr);
    // Clearing the handle keeps the destructor from closing it again and makes a second commit do
    // nothing.
    zipFile_ = nullptr;
}

void TWZipCreator::zipFolder(const fs::path &folder, const fs::path &archive,
                             const ProgressBlock &progress) {
    fs::path root = platform::standardized_path(folder);
    auto zip = zipCreatorWithFile(archive);
    if (!zip) return;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path &item = it->path();
        std::string relative = item.lexically_relative(root).generic_string();
        if (TWIsFolder(item) || relative == ".DS_Store") continue;
        if (progress) {
            bool skip = false;
            progress(item, skip);
            if (skip) continue;
        }
        zip->addFile(item, relative, pathExtensionIsWorthCompressing(item));
    }
    zip->commitToFile();
}

void TWZipCreator::recurseFileWrapper(const TWFileWrapper &wrapper, const std::string &path,
                                      TWZipCreator &zip) {
    // The top wrapper's own filename never enters a name: a root holding folder "img" with "x.png"
    // yields "img/x.png". Folders get no entry of their own, so an empty one leaves no trace.
    if (!wrapper.isFolder) return;
    for (const TWFileWrapper &child : wrapper.children) {
        std::string childPath = joinName(path, child.filename);
        if (child.isFolder) {
            recurseFileWrapper(child, childPath, zip);
        } else {
            zip.addData(child.contents, childPath,
                        pathExtensionIsWorthCompressing(child.filename));
        }
    }
}

void TWZipCreator::zipFileWrapper(const TWFileWrapper &wrapper, const fs::path &archive) {
    auto zip = zipCreatorWithFile(archive);
    if (!zip) return;
    recurseFileWrapper(wrapper, "", *zip);
    zip->commitToFile();
}
