#include "platform/settings_value.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "platform/unicode.h"

namespace platform {

namespace {

using Json = nlohmann::ordered_json;

// Deepest bracket nesting of JSON text, strings skipped; checked before
// parsing so that a damaged file cannot drive the recursive conversion below
// into the stack.
int bracket_depth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::optional<Json> encode(const SettingsValue &value, int depth);

std::optional<Json> encode_array(const SettingsValue::Array &array, int depth) {
    Json items = Json::array();
    for (const auto &item : array) {
        auto encoded = encode(item, depth + 1);
        if (!encoded) return std::nullopt;
        items.push_back(std::move(*encoded));
    }
    return Json{{"array", std::move(items)}};
}

std::optional<Json> encode_dictionary(const SettingsValue::Dictionary &dictionary, int depth) {
    Json members = Json::object();
    for (const auto &[name, item] : dictionary) {
        if (!is_valid_utf8(name)) return std::nullopt;
        auto encoded = encode(item, depth + 1);
        if (!encoded) return std::nullopt;
        members[name] = std::move(*encoded);
    }
    return Json{{"dict", std::move(members)}};
}

Json encode_real(double real) {
    if (std::isnan(real)) return Json{{"real", "nan"}};
    if (std::isinf(real)) return Json{{"real", real > 0 ? "inf" : "-inf"}};
    return Json{{"real", real}};
}

std::optional<Json> encode(const SettingsValue &value, int depth) {
    if (depth > SettingsValue::kMaxDepth) return std::nullopt;
    switch (value.type()) {
    case SettingsValue::Type::boolean:
        return Json{{"bool", *value.as_bool()}};
    case SettingsValue::Type::integer:
        return Json{{"int", *value.as_integer()}};
    case SettingsValue::Type::real:
        return encode_real(*value.as_real());
    case SettingsValue::Type::string:
        if (!is_valid_utf8(*value.string_ptr())) return std::nullopt;
        return Json{{"string", *value.string_ptr()}};
    case SettingsValue::Type::data:
        return Json{{"data", base64_encode(*value.data_ptr())}};
    case SettingsValue::Type::array:
        return encode_array(*value.array_ptr(), depth);
    case SettingsValue::Type::dictionary:
        return encode_dictionary(*value.dictionary_ptr(), depth);
    }
    return std::nullopt;
}

std::optional<SettingsValue> decode(const Json &json, int depth);

std::optional<SettingsValue> decode_integer(const Json &body) {
    if (body.is_number_unsigned()) {
        const auto value = body.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return SettingsValue(static_cast<std::int64_t>(value));
    }
    if (body.is_number_integer()) return SettingsValue(body.get<std::int64_t>());
    return std::nullopt;
}

std::optional<SettingsValue> decode_real(const Json &body) {
    if (body.is_number()) return SettingsValue(body.get<double>());
    if (body.is_string()) {
        const auto &text = body.get_ref<const std::string &>();
        if (text == "nan") return SettingsValue(std::numeric_limits<double>::quiet_NaN());
        if (text == "inf") return SettingsValue(std::numeric_limits<double>::infinity());
        if (text == "-inf") return SettingsValue(-std::numeric_limits<double>::infinity());
    }
    return std::nullopt;
}

std::optional<SettingsValue> decode_array(const Json &body, int depth) {
    if (!body.is_array()) return std::nullopt;
    SettingsValue::Array items;
    items.reserve(body.size());
    for (const auto &item : body) {
        auto decoded = decode(item, depth + 1);
        if (!decoded) return std::nullopt;
        items.push_back(std::move(*decoded));
    }
    return SettingsValue(std::move(items));
}

std::optional<SettingsValue> decode_dictionary(const Json &body, int depth) {
    if (!body.is_object()) return std::nullopt;
    SettingsValue::Dictionary members;
    for (const auto &[name, item] : body.items()) {
        auto decoded = decode(item, depth + 1);
        if (!decoded) return std::nullopt;
        members.insert_or_assign(name, std::move(*decoded));
    }
    return SettingsValue(std::move(members));
}

std::optional<SettingsValue> decode(const Json &json, int depth) {
    if (depth > SettingsValue::kMaxDepth || !json.is_object() || json.size() != 1) {
        return std::nullopt;
    }
    const auto member = json.begin();
    const std::string &tag = member.key();
    const Json &body = member.value();
    if (tag == "bool") {
        if (!body.is_boolean()) return std::nullopt;
        return SettingsValue(body.get<bool>());
    }
    if (tag == "int") return decode_integer(body);
    if (tag == "real") return decode_real(body);
    if (tag == "string") {
        if (!body.is_string()) return std::nullopt;
        return SettingsValue(body.get<std::string>());
    }
    if (tag == "data") {
        if (!body.is_string()) return std::nullopt;
        auto bytes = base64_decode(body.get_ref<const std::string &>());
        if (!bytes) return std::nullopt;
        return SettingsValue::data(std::move(*bytes));
    }
    if (tag == "array") return decode_array(body, depth);
    if (tag == "dict") return decode_dictionary(body, depth);
    return std::nullopt;
}

}  // namespace

SettingsValue::SettingsValue(Array value)
    : storage_(std::make_shared<const Array>(std::move(value))) {}

SettingsValue::SettingsValue(Dictionary value)
    : storage_(std::make_shared<const Dictionary>(std::move(value))) {}

SettingsValue::Type SettingsValue::type() const {
    switch (storage_.index()) {
    case 0: return Type::boolean;
    case 1: return Type::integer;
    case 2: return Type::real;
    case 3: return Type::string;
    case 4: return Type::data;
    case 5: return Type::array;
    default: return Type::dictionary;
    }
}

std::optional<bool> SettingsValue::as_bool() const {
    if (const auto *value = std::get_if<bool>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<std::int64_t> SettingsValue::as_integer() const {
    if (const auto *value = std::get_if<std::int64_t>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<double> SettingsValue::as_real() const {
    if (const auto *value = std::get_if<double>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<std::string> SettingsValue::as_string() const {
    if (const auto *value = string_ptr()) return *value;
    return std::nullopt;
}

std::optional<std::string> SettingsValue::as_data() const {
    if (const auto *value = data_ptr()) return *value;
    return std::nullopt;
}

std::optional<SettingsValue::Array> SettingsValue::as_array() const {
    if (const auto *value = array_ptr()) return *value;
    return std::nullopt;
}

std::optional<SettingsValue::Dictionary> SettingsValue::as_dictionary() const {
    if (const auto *value = dictionary_ptr()) return *value;
    return std::nullopt;
}

const std::string *SettingsValue::string_ptr() const {
    return std::get_if<std::string>(&storage_);
}

const std::string *SettingsValue::data_ptr() const {
    const auto *value = std::get_if<Data>(&storage_);
    return value ? &value->bytes : nullptr;
}

const SettingsValue::Array *SettingsValue::array_ptr() const {
    const auto *value = std::get_if<std::shared_ptr<const Array>>(&storage_);
    return value ? value->get() : nullptr;
}

const SettingsValue::Dictionary *SettingsValue::dictionary_ptr() const {
    const auto *value = std::get_if<std::shared_ptr<const Dictionary>>(&storage_);
    return value ? value->get() : nullptr;
}

bool SettingsValue::operator==(const SettingsValue &other) const {
    if (storage_.index() != other.storage_.index()) return false;
    if (const auto *array = array_ptr()) return *array == *other.array_ptr();
    if (const auto *dictionary = dictionary_ptr()) return *dictionary == *other.dictionary_ptr();
    return storage_ == other.storage_;
}

std::optional<std::string> SettingsValue::to_json() const {
    try {
        auto json = encode(*this, 0);
        if (!json) return std::nullopt;
        return json->dump();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<SettingsValue> SettingsValue::from_json(std::string_view text) {
    try {
        // Each level of values is two levels of JSON (the tag object and the
        // array or dictionary inside it).
        if (bracket_depth(text) > 2 * (kMaxDepth + 1)) return std::nullopt;
        const auto json = Json::parse(text.begin(), text.end(), nullptr, false);
        if (json.is_discarded()) return std::nullopt;
        return decode(json, 0);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace platform
