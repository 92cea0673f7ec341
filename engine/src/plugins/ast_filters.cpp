// AST filters: outside commands that take the document as Pandoc JSON on
// standard input and print the changed document, run one after another.
//
// Each runs as `/bin/sh -c COMMAND` (the command is the user's own) through
// the engine's child runner, which feeds the input while it reads the
// output. The target format reaches the child as DRUVO_TARGET_FORMAT in its
// own environment: conversions run on several threads at once, and changing
// our environment while another thread reads it is not safe.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>

#include "base/c_string.h"
#include "base/child_process.h"
#include "writers/writers_plugins.h"

namespace druvo {
namespace {

// A filter gets this long before it is killed and counted as failed: far
// more than a filter needs for a large document, while a hung one cannot
// hold the conversion for ever.
constexpr std::chrono::seconds kFilterTimeout{60};

// A filter may add to the document, but not without bound.
constexpr size_t kMinOutputCap = size_t{64} << 20;
constexpr size_t kOutputGrowth = 8;

// Why a filter failed, for its message.
std::string failure_of(const ChildResult &result) {
    if (result.failed_to_start) return "could not be started";
    if (result.timed_out) return "took too long and was stopped";
    if (result.output_overflow) return "printed too much and was stopped";
    if (result.exit_status == -1) return "was killed by a signal";
    if (result.exit_status != 0) return "exited with status " + std::to_string(result.exit_status);
    return "printed no Pandoc JSON the engine could read";
}

// The document `current` becomes after the filter, or nullptr when it failed
// (`failure` then says why).
cmark_node *run_filter(cmark_node *current, const char *command, const char *target_format,
                       std::string &failure) {
    const CString json(druvo_cmark_to_pandoc_json(current));
    if (!json) {
        failure = "could not be given the document";
        return nullptr;
    }
    const std::string_view input(json.get());
    ChildRequest request;
    request.argv = {"/bin/sh", "-c", command};
    if (!is_empty(target_format)) request.environment = {{"DRUVO_TARGET_FORMAT", target_format}};
    request.input = input;
    request.timeout = kFilterTimeout;
    request.max_output = std::max(kMinOutputCap, input.size() * kOutputGrowth);
    request.inherit_errors = true;
    const ChildResult result = run_child_process(request);
    cmark_node *filtered =
        result.succeeded() ? druvo_pandoc_json_to_cmark(result.output.c_str()) : nullptr;
    if (filtered == nullptr) failure = failure_of(result);
    return filtered;
}

cmark_node *run_filters(cmark_node *document, const druvo_options &options,
                        const char *target_format) {
    cmark_node *current = document;
    for (size_t i = 0; i < options.ast_filter_count; ++i) {
        const char *command = options.ast_filters[i];
        if (is_empty(command)) continue;
        cmark_node *filtered = nullptr;
        std::string failure;
        try {
            filtered = run_filter(current, command, target_format, failure);
        } catch (const std::bad_alloc &) {
            filtered = nullptr;
            failure = "ran out of memory";
        }
        if (filtered == nullptr) {
            // The filter's own messages went to standard error too: this
            // one names it among them.
            std::fprintf(stderr, "druvo: AST filter \"%s\" %s%s\n", command, failure.c_str(),
                         options.strict_filters ? "" : "; it was skipped");
            if (!options.strict_filters) continue;
            if (current != document) cmark_node_free(current);
            return nullptr;
        }
        // No blocks at all for a document that has some is far more likely
        // a filter gone wrong than a wish to empty the document: ignored.
        if (cmark_node_first_child(filtered) == nullptr &&
            cmark_node_first_child(current) != nullptr) {
            cmark_node_free(filtered);
            continue;
        }
        if (current != document) cmark_node_free(current);
        current = filtered;
    }
    return current;
}

}  // namespace
}  // namespace druvo

extern "C" cmark_node *druvo_run_ast_filters(cmark_node *document, const druvo_options *options,
                                             const char *target_format) {
    if (document == nullptr || options == nullptr || options->ast_filters == nullptr ||
        options->ast_filter_count == 0) {
        return document;
    }
    return druvo::run_filters(document, *options, target_format);
}
