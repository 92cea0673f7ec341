/*
 * Turns one run of the registry tool into text plus an optional error, and turns registry text
 * into registrations. The two halves share no state and do not call each other: a caller passes
 * the text through splitPluginkitLines and then each line through parsePluginkitLine, which works
 * equally for pasted text. The child's bytes are checked as UTF-8 before they reach a result, and
 * a line that does not parse is dropped without an error.
 */
#include "host/pluginkit_registrations.h"

#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"
#include "platform/unicode.h"

namespace LTQLDiagnostics {

namespace {

// Far beyond any real registry listing; only bounds a runaway program.
constexpr std::size_t kMaxOutputBytes = 16 * 1024 * 1024;

// The check is all or nothing: one bad byte empties the whole text, so results never carry a
// half-decoded listing.
std::string utf8OrEmpty(std::string bytes) {
    return platform::is_valid_utf8(bytes) ? std::move(bytes) : std::string();
}

// Whole seconds are worded as seconds and anything else stays in milliseconds, so nothing is
// rounded: 30000 gives "30 seconds", 1000 "1 second" and 1500 "1500 milliseconds".
std::string describeLimit(std::chrono::milliseconds limit) {
    const long long count = limit.count();
    if (count % 1000 == 0) {
        const long long seconds = count / 1000;
        return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    }
    return std::to_string(count) + (count == 1 ? " millisecond" : " milliseconds");
}

// The tokens of a text separated by runs of white space or line ends.
std::vector<std::string_view> tokens(std::string_view text) {
    // The views point into `text`, which must outlive them. `start` is npos between tokens and
    // otherwise holds the offset where the current token began. Bytes that do not decode count as
    // part of a token, not as a separator.
    std::vector<std::string_view> found;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const platform::DecodedCodePoint decoded = platform::decode_utf8(text, i);
        const bool space = decoded.valid && platform::is_whitespace_or_newline(decoded.code_point);
        if (space && start != std::string_view::npos) {
            found.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += decoded.length;
    }
    // A token that runs to the end of the text meets no closing space in the loop, so it is added
    // here.
    if (start != std::string_view::npos) found.push_back(text.substr(start));
    return found;
}

}  // namespace

std::string pluginkitProgram() {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // std::string.
    const char *standIn = std::getenv(std::string(pluginkitEnvironmentVariable).c_str());
    if (standIn != nullptr && *standIn != '\0') return standIn;
    return std::string(pluginkitPath);
}

PluginkitResult runPluginkit(std::chrono::milliseconds limit) {
    std::vector<std::string> argv = {pluginkitProgram()};
    argv.insert(argv.end(), pluginkitArguments.begin(), pluginkitArguments.end());
    platform::ChildOutcome outcome = platform::run_child_process(argv, limit, kMaxOutputBytes);

    PluginkitResult result;
    // Checked first because the exit status and signal mean nothing for a child that never ran;
    // launch_error is the errno value worded by strerror.
    if (!outcome.started) {
        result.error = "Could not start " + argv.front() + ": " + std::strerror(outcome.launch_error);
        return result;
    }
    std::string output = utf8OrEmpty(std::move(outcome.output));
    std::string errors = utf8OrEmpty(std::move(outcome.errors));
    if (!outcome.timed_out && outcome.exit_code == 0) {
        result.output = std::move(output);
        return result;
    }
    // `trimmed` is a view into `errors`, so `errors` must stay untouched until the message has
    // been copied out; that is why it is moved from only at the end.
    const std::string_view trimmed = platform::trim_whitespace_and_newlines(errors);
    // The timeout is tested before the error output, so a stopped tool is reported as such even if
    // it had already printed messages.
    if (outcome.timed_out) {
        result.error = "pluginkit did not finish within " + describeLimit(limit) + " and was stopped.";
    } else if (!trimmed.empty()) {
        result.error = std::string(trimmed);
    } else if (outcome.term_signal != 0) {
        result.error = "pluginkit was ended by signal " + std::to_string(outcome.term_signal);
    } else {
        result.error = "pluginkit exited " + std::to_string(outcome.exit_code);
    }
    result.output = output.empty() ? std::move(errors) : std::move(output);
    return result;
}

std::vector<std::string> splitPluginkitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos;
         start = end + 1, end = text.find('\n', start)) {
        std::size_t lineEnd = end;
        // The test against `start` keeps an empty line from looking at the character before it.
        // For example, "a\r\n\r\nb" gives "a", "" and "b".
        if (lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
        lines.emplace_back(text.substr(start, lineEnd - start));
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

std::optional<ExtensionHit> parsePluginkitLine(std::string_view line) {
    const std::string_view trimmed = platform::trim_whitespace(line);
    if (trimmed.empty()) return std::nullopt;

    ExtensionHit hit;
    std::string_view rest;
    if (trimmed.front() == '+' || trimmed.front() == '-') {
        hit.state = trimmed.front() == '+' ? RegistrationState::enabled : RegistrationState::disabled;
        rest = platform::trim_whitespace(trimmed.substr(1));
    } else {
        // Without a mark only a line that looks like "identifier(version)"
        // counts, so that headings and messages of the tool are skipped.
        if (trimmed.find('.') == std::string_view::npos ||
            trimmed.find('(') == std::string_view::npos)
            return std::nullopt;
        hit.state = RegistrationState::unknown;
        rest = trimmed;
    }

    // A lone "+" or "-" leaves no tokens and is rejected just below, which makes front() and
    // back() valid from there on.
    const std::vector<std::string_view> parts = tokens(rest);
    if (parts.empty()) return std::nullopt;
    const std::string_view first = parts.front();
    // The first "(" is paired with the last ")", so "com.example.viewer(1.4(2))" gives the version
    // "1.4(2)". Without such a pair the whole token becomes the identifier and the version stays
    // unset.
    const std::size_t open = first.find('(');
    const std::size_t close = first.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        hit.bundleID = std::string(first.substr(0, open));
        hit.version = std::string(first.substr(open + 1, close - open - 1));
    } else {
        hit.bundleID = std::string(first);
    }
    // Marked lines skipped the earlier test for a dot, so this is what rejects a line such as "-
    // none found".
    if (hit.bundleID.find('.') == std::string::npos) return std::nullopt;
    if (parts.back().starts_with('/')) hit.path = std::string(parts.back());
    return hit;
}

}  // namespace LTQLDiagnostics
