// One value of the settings suite: a Boolean, an integer, a real number, a
// string, bytes, an array of values or a dictionary of string to value.
// Values are immutable once built and cheap to copy (arrays and dictionaries
// are shared).
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class SettingsValue {
public:
    enum class Type { boolean, integer, real, string, data, array, dictionary };

    using Array = std::vector<SettingsValue>;
    using Dictionary = std::map<std::string, SettingsValue, std::less<>>;
    // Bytes, kept apart from text so that a string and a data value never
    // compare equal or read as each other.
    struct Data {
        std::string bytes;
        bool operator==(const Data &) const = default;
    };

    // Deepest nesting of arrays and dictionaries that is written or read;
    // deeper values fail to serialise and read as damaged.
    static constexpr int kMaxDepth = 64;

    SettingsValue(bool value) : storage_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    SettingsValue(T value) : storage_(static_cast<std::int64_t>(value)) {}
    SettingsValue(double value) : storage_(value) {}
    SettingsValue(std::string value) : storage_(std::move(value)) {}
    SettingsValue(std::string_view value) : storage_(std::string(value)) {}
    SettingsValue(const char *value) : storage_(std::string(value)) {}
    SettingsValue(Data value) : storage_(std::move(value)) {}
    SettingsValue(Array value);
    SettingsValue(Dictionary value);

    static SettingsValue data(std::string bytes) { return SettingsValue(Data{std::move(bytes)}); }

    Type type() const;
    bool is_bool() const { return type() == Type::boolean; }
    bool is_integer() const { return type() == Type::integer; }
    bool is_real() const { return type() == Type::real; }
    bool is_number() const { return is_integer() || is_real(); }
    bool is_string() const { return type() == Type::string; }
    bool is_data() const { return type() == Type::data; }
    bool is_array() const { return type() == Type::array; }
    bool is_dictionary() const { return type() == Type::dictionary; }

    // The value when it has exactly that type; no conversions.
    std::optional<bool> as_bool() const;
    std::optional<std::int64_t> as_integer() const;
    std::optional<double> as_real() const;
    std::optional<std::string> as_string() const;
    std::optional<std::string> as_data() const;  // the bytes
    std::optional<Array> as_array() const;
    std::optional<Dictionary> as_dictionary() const;

    // Borrowing access for large values: nullptr when the type differs.
    const std::string *string_ptr() const;
    const std::string *data_ptr() const;
    const Array *array_ptr() const;
    const Dictionary *dictionary_ptr() const;

    // Same type and same contents (reals compare by value, so NaN != NaN).
    bool operator==(const SettingsValue &other) const;

    // Type-tagged JSON: every value is an object with one member named after
    // its type ("bool", "int", "real", "string", "data", "array", "dict"), so
    // that Booleans, integers and reals stay apart; data is Base64 text;
    // non-finite reals are the strings "nan", "inf" and "-inf".
    // nullopt when a string or dictionary name is not valid UTF-8 or the
    // nesting is deeper than kMaxDepth.
    std::optional<std::string> to_json() const;
    // nullopt for anything that to_json() does not produce. Never throws.
    static std::optional<SettingsValue> from_json(std::string_view text);

private:
    using Storage = std::variant<bool, std::int64_t, double, std::string, Data,
                                 std::shared_ptr<const Array>, std::shared_ptr<const Dictionary>>;
    Storage storage_;
};

}  // namespace platform
