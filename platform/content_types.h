#pragma once

// Content types: a fixed table of type identifiers with their file-name
// extensions, MIME types and parent types, and the conformance test between
// two types.
//
// Identifiers, extensions and MIME types are compared ignoring ASCII letter
// case. Conformance is reflexive (for any identifier) and transitive over the
// table's parents. The Markdown dialects conform to
// net.daringfireball.markdown, which conforms to public.markdown and so to
// public.plain-text and public.text. A TextBundle (org.textbundle.package,
// "textbundle") is a package folder: com.apple.package, public.directory and
// public.composite-content. A TextPack (org.textbundle.compressed,
// "textpack") is a zip archive: public.zip-archive, public.archive,
// public.data and public.composite-content.
//
// Extensions not in the table get a dynamic type: its identifier is
// "dyn.ext." + the lower-cased extension when that is only letters, digits
// and "-", else "dyn.hex." + the extension's bytes in lower-case hex; it has
// no MIME type and conforms only to itself, public.data and public.item.
// An identifier that is neither in the table nor dynamic conforms only to
// itself.
//
// Everything here reads a table built once; all functions are thread-safe.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ContentType {
    std::string identifier;
    std::vector<std::string> extensions;  // preferred first, lower case
    std::vector<std::string> mime_types;  // preferred first, lower case
    std::vector<std::string> parents;     // direct parents only
    bool is_dynamic = false;

    friend bool operator==(const ContentType&, const ContentType&) = default;
};

// The type declared for the identifier (a dynamic identifier gives its
// dynamic type); nullopt for an unknown one.
std::optional<ContentType> type_for_identifier(std::string_view identifier);

// The first type in the table that lists the extension (without the dot),
// else a dynamic type. nullopt for an empty extension or one holding "/" or
// NUL, which no file name can end in.
std::optional<ContentType> type_for_extension(std::string_view extension);

// The first type in the table that lists the MIME type; parameters after
// ";" and surrounding white space are ignored ("text/plain; charset=utf-8").
std::optional<ContentType> type_for_mime(std::string_view mime);

std::optional<std::string> preferred_mime_type(std::string_view identifier);
std::optional<std::string> preferred_extension(std::string_view identifier);

// Whether `identifier` is `to` or descends from it.
bool conforms(std::string_view identifier, std::string_view to);

// The type of a file on disk, symbolic links followed: a folder whose
// extension names a package type gets that type, any other folder
// public.folder; a regular file gets the type of its extension
// (public.data when it has none or when that type is a folder type).
// nullopt when the path does not exist or is neither a file nor a folder.
std::optional<ContentType> type_for_file(const std::filesystem::path& path);

}  // namespace platform
