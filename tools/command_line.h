// The command-line form the programs share: "--name value" or "--name=value"
// for an option with a value, "--" ends the options, and "-" or any
// argument not starting with "-" is an operand. Each program keeps its own
// table of options; this only walks the arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace druvo::tool {

class Arguments {
public:
    Arguments(int argc, char **argv) : argc_(argc), argv_(argv) {}

    // Moves to the next argument, stepping over the first "--"; false at the
    // end.
    bool next();

    // "-", an argument not starting with "-", or anything after "--".
    bool is_operand() const;
    // The argument as given.
    std::string_view text() const { return argv_[index_]; }
    // An option's name: a long option up to its "=", a short one whole.
    std::string_view name() const { return name_; }
    // The option was written "--name=value".
    bool has_inline_value() const { return inline_value_.has_value(); }
    // The option's value: the part after "=", else the next argument (which
    // is used up); nullopt when there is none.
    std::optional<std::string_view> value();

private:
    int argc_;
    char **argv_;
    int index_ = 0;
    bool options_ended_ = false;
    std::string_view name_;
    std::optional<std::string_view> inline_value_;
};

// "PROGRAM VERSION\n": every program answers --version with the engine's
// version.
std::string version_line(std::string_view program);

}  // namespace druvo::tool
