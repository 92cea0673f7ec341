/*
 * Walks argv one step at a time: next() has to return true before the other methods look at the
 * argument, and value() may move the position, so callers use name() and text() first.
 */
#include "command_line.h"

#include <druvo.h>

namespace druvo::tool {

bool Arguments::next() {
    ++index_;
    if (!options_ended_ && index_ < argc_ && text() == "--") {
        options_ended_ = true;
        ++index_;
    }
    if (index_ >= argc_) return false;
    const std::string_view arg = text();
    name_ = arg;
    inline_value_.reset();
    if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
        name_ = arg.substr(0, equals);
        inline_value_ = arg.substr(equals + 1);
    }
    return true;
}

bool Arguments::is_operand() const {
    const std::string_view arg = text();
    return options_ended_ || arg == "-" || !arg.starts_with("-");
}

std::optional<std::string_view> Arguments::value() {
    if (inline_value_) return inline_value_;
    // The next argument is taken whatever it looks like: "--opt --pretty" gives "--pretty" as the
    // value.
    if (index_ + 1 >= argc_) return std::nullopt;
    return std::string_view(argv_[++index_]);
}

std::string version_line(std::string_view program) {
    return std::string(program) + " " + druvo_version_string() + "\n";
}

}  // namespace druvo::tool
