// A document read into text: the stand-in for the platform's attributed
// string, built from converted HTML or RTF. Only the characters are kept;
// this build carries no styling.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class DruvoDocumentType { html, rtf };

struct DruvoAttributedString {
    std::string string;  // the document's text, UTF-8

    bool operator==(const DruvoAttributedString &) const = default;

    // Reads an HTML or RTF document; nullopt when it is not valid UTF-8.
    static std::optional<DruvoAttributedString> read(std::string_view document,
                                                     DruvoDocumentType type);
};
