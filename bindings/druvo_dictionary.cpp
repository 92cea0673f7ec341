/*
 * Reads loosely typed option values as booleans or integers by testing the variant's alternatives
 * in turn, strings going through the leading-integer reader.
 */
#include "bindings/druvo_dictionary.h"

#include <cctype>
#include <charconv>
#include <string_view>

std::optional<bool> DruvoValue::as_bool() const {
    if (const bool *flag = std::get_if<bool>(&value)) return *flag;
    if (const std::int64_t *number = std::get_if<std::int64_t>(&value)) return *number != 0;
    if (const double *number = std::get_if<double>(&value)) return *number != 0.0;
    return std::nullopt;
}

std::optional<std::int64_t> DruvoValue::as_integer() const {
    if (const bool *flag = std::get_if<bool>(&value)) return *flag ? 1 : 0;
    if (const std::int64_t *number = std::get_if<std::int64_t>(&value)) return *number;
    if (const double *number = std::get_if<double>(&value)) {
        // NaN fails the self-comparison, and casting a double outside the int64 range is
        // undefined, so both give nullopt. Other values truncate towards zero: 2.9 gives 2.
        if (*number != *number || *number >= 9.2e18 || *number <= -9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(*number);
    }
    if (const std::string *text = std::get_if<std::string>(&value)) {
        std::string_view rest = *text;
        return druvo_bindings::read_leading_integer(rest);
    }
    return std::nullopt;
}

std::optional<std::int64_t> druvo_bindings::read_leading_integer(std::string_view &rest) {
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) {
        rest.remove_prefix(1);
    }
    std::int64_t number = 0;
    // from_chars takes a minus but no plus and stops at the first non-digit: " 12,5" gives 12 and
    // leaves ",5". Overflow gives nullopt too.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    rest.remove_prefix(static_cast<size_t>(end - rest.data()));
    return number;
}
