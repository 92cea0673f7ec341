// The loosely typed options dictionary of the string-conversion interface:
// string keys with boolean, number, string or array values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct DruvoValue;
using DruvoArray = std::vector<DruvoValue>;

struct DruvoValue {
    std::variant<bool, std::int64_t, double, std::string, DruvoArray> value;

    DruvoValue(bool flag) : value(flag) {}
    DruvoValue(int number) : value(std::int64_t{number}) {}
    DruvoValue(std::int64_t number) : value(number) {}
    DruvoValue(double number) : value(number) {}
    DruvoValue(const char *text) : value(std::string(text)) {}
    DruvoValue(std::string text) : value(std::move(text)) {}
    DruvoValue(DruvoArray array) : value(std::move(array)) {}

    // Booleans and numbers are all number objects.
    bool is_number() const {
        return std::holds_alternative<bool>(value) || std::holds_alternative<std::int64_t>(value) ||
               std::holds_alternative<double>(value);
    }
    // The boolean reading of a number: non-zero is true.
    std::optional<bool> as_bool() const;
    // The integer reading of a number, or of a string holding a decimal
    // integer (leading white space allowed); nullopt for anything else.
    std::optional<std::int64_t> as_integer() const;
    const std::string *as_string() const { return std::get_if<std::string>(&value); }
    const DruvoArray *as_array() const { return std::get_if<DruvoArray>(&value); }

    bool operator==(const DruvoValue &) const = default;
};

using DruvoDictionary = std::map<std::string, DruvoValue>;

namespace druvo_bindings {

// Reads a decimal integer after optional leading white space and moves
// `rest` past it; nullopt (and `rest` unspecified) when there is none.
std::optional<std::int64_t> read_leading_integer(std::string_view &rest);

}  // namespace druvo_bindings
