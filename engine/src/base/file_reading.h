// Reading whole files that the conversion is asked to take in (included
// documents, metadata files, stylesheets, images), with a bound on their size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace druvo {

// Whether `path` names a regular file of at most `max_bytes` bytes that can
// be opened for reading; nothing is read.
bool is_readable_regular_file(const char *path, std::uint64_t max_bytes);

// The whole content of a regular file of at most `max_bytes` bytes (possibly
// empty); nothing for other kinds of file, unreadable files and larger files.
// The file is opened without blocking and checked on the open descriptor, so
// that a FIFO or device is never waited on; at most one byte more than the
// limit is read, so that a file growing meanwhile is refused too.
std::optional<std::string> read_regular_file(const char *path, std::uint64_t max_bytes);

}  // namespace druvo
