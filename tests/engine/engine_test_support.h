// Helpers shared by the engine tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/c_string.h"
#include "druvo.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace druvo::testing {

// Converts Markdown with the given options; "<NULL>" when the engine fails.
inline std::string convert(const std::string &markdown, const druvo_options &options) {
    char *html = druvo_markdown_to_html(markdown.c_str(), markdown.size(), &options);
    if (html == nullptr) return "<NULL>";
    std::string result = html;
    druvo_free_string(html);
    return result;
}

inline std::string convert(const std::string &markdown, int mode) {
    return convert(markdown, druvo_options_for_mode(mode));
}

// CommonMark as its specification's examples are run: raw HTML on, no
// heading ids.
inline constexpr int kCommonMarkExamples = -1;

inline druvo_options options_for(int mode) {
    if (mode != kCommonMarkExamples) return druvo_options_for_mode(mode);
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_COMMONMARK);
    options.unsafe = true;
    options.header_ids = false;
    return options;
}

inline const char *mode_name(int mode) {
    switch (mode) {
        case kCommonMarkExamples: return "commonmark-examples";
        case DRUVO_MODE_COMMONMARK: return "commonmark";
        case DRUVO_MODE_GFM: return "gfm";
        case DRUVO_MODE_MULTIMARKDOWN: return "multimarkdown";
        case DRUVO_MODE_KRAMDOWN: return "kramdown";
        case DRUVO_MODE_UNIFIED: return "unified";
        case DRUVO_MODE_QUARTO: return "quarto";
        default: return "other";
    }
}

// A row of a table of conversions: a text, every flavour it must come out
// right in, and what the HTML must and must not hold.
struct OutputRow {
    const char *name;
    std::vector<int> modes;
    std::string markdown;
    std::vector<std::string> contains;
    std::vector<std::string> lacks = {};
    std::string exact = {};  // the whole output, when given
};

inline void check_row(const OutputRow &row) {
    for (int mode : row.modes) {
        const std::string html = convert(row.markdown, options_for(mode));
        const std::string where = std::string(row.name) + " in " + mode_name(mode) + ":\n" + html;
        if (!row.exact.empty() && html != row.exact) {
            ADD_FAILURE() << "expected " << row.exact << "\n" << where;
        }
        for (const std::string &part : row.contains) {
            if (html.find(part) == std::string::npos) ADD_FAILURE() << "missing " << part << "\n" << where;
        }
        for (const std::string &part : row.lacks) {
            if (html.find(part) != std::string::npos) ADD_FAILURE() << "unwanted " << part << "\n" << where;
        }
    }
}

// What a text or HTML pass gave back; "<NULL>" when it kept its input (the
// pass returned NULL).
inline std::string pass_text(char *result) {
    const druvo::CString owned(result);
    return owned ? std::string(owned.get()) : std::string("<NULL>");
}

// A row of a pass's table of cases.
struct PassCase {
    const char *name;
    std::string text;
    std::string expected;
};

// The bytes of a file a test reads; a failure of the test when it is missing.
inline std::string read_test_file(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << "missing " << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Collects what is written to standard error while it lives.
class CapturedStderr {
public:
    CapturedStderr() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(fileno(stderr));
        dup2(fileno(file_), fileno(stderr));
    }
    ~CapturedStderr() {
        restore();
        std::fclose(file_);
    }
    CapturedStderr(const CapturedStderr &) = delete;
    CapturedStderr &operator=(const CapturedStderr &) = delete;

    std::string text() {
        restore();
        std::rewind(file_);
        std::string content;
        char buffer[4096];
        size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, file_)) > 0) content.append(buffer, read);
        return content;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, fileno(stderr));
        close(saved_);
        saved_ = -1;
    }
    std::FILE *file_ = nullptr;
    int saved_ = -1;
};

// Sets an environment variable for the lifetime of the object.
using test_support::ScopedEnv;

// A fresh folder removed with everything in it.
class TempDir : public test_support::TempFolder {
public:
    TempDir() : TempFolder("druvo-test") {}
};

}  // namespace druvo::testing
