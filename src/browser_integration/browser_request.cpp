#include "browser_integration/browser_request.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "common/json_describe.hpp"

namespace vadm {
namespace {

using nlohmann::json;

constexpr std::string_view request_record = "struct BrowserDownloadRequest";
constexpr std::string_view header_record = "struct BrowserHeader";

constexpr std::array<std::string_view, 7> request_fields = {
    "url", "filename", "connections", "headers", "referer", "user_agent", "cookie"};
constexpr std::array<std::string_view, 2> header_fields = {"name", "value"};

// A place in the record being read: the field names and list indexes that lead to it, for the
// messages, and the document path, to find the repeated keys.
struct Place {
    std::string label;
    JsonPath path;

    [[nodiscard]] Place field(std::string_view name, std::string token) const {
        Place next{label.empty() ? std::string(name) : label + "." + std::string(name), path};
        next.path.push_back(std::move(token));
        return next;
    }

    [[nodiscard]] Place element(std::size_t index) const {
        Place next{label + "[" + std::to_string(index) + "]", path};
        next.path.push_back(std::to_string(index));
        return next;
    }

    [[nodiscard]] Error fault(const std::string& what) const {
        return Error(label.empty() ? what : label + ": " + what);
    }
};

Error invalid_type(const Place& place, const json& value, std::string_view expected) {
    return place.fault("invalid type: " + describe_json_value(value) + ", expected " +
                       std::string(expected));
}

Result<std::string> read_text(const json& value, const Place& place) {
    if (!value.is_string()) {
        return invalid_type(place, value, "a string");
    }
    return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const json& value, const Place& place) {
    if (value.is_null()) {
        return std::optional<std::string>();
    }
    auto text = read_text(value, place);
    if (!text) {
        return std::move(text).error();
    }
    return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::uint64_t>> read_optional_count(const json& value, const Place& place) {
    constexpr std::string_view expected = "an unsigned 64-bit integer";
    if (value.is_null()) {
        return std::optional<std::uint64_t>();
    }
    if (value.is_number_unsigned()) {
        return std::optional<std::uint64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        // A negative integer; "-0" reads as the integer 0 and passes.
        const auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0) {
            return std::optional<std::uint64_t>(static_cast<std::uint64_t>(signed_value));
        }
        return place.fault("invalid value: " + describe_json_value(value) + ", expected " +
                           std::string(expected));
    }
    return invalid_type(place, value, expected);
}

// The values of a record's fields in field order, from either of its two forms. A field that
// is absent from the object form stays nullptr.
template <std::size_t N>
Result<std::array<const json*, N>> record_values(const json& value, const Place& place,
                                                 const JsonDocument& document,
                                                 std::string_view record,
                                                 const std::array<std::string_view, N>& fields) {
    std::array<const json*, N> values{};
    if (value.is_array()) {
        if (value.size() != N) {
            return place.fault("invalid length " + std::to_string(value.size()) + ", expected " +
                               std::string(record) + " with " + std::to_string(N) + " elements");
        }
        for (std::size_t i = 0; i < N; ++i) {
            values[i] = &value[i];
        }
        return values;
    }
    if (!value.is_object()) {
        return invalid_type(place, value, record);
    }
    if (const auto repeated = document.repeated_keys.find(place.path);
        repeated != document.repeated_keys.end()) {
        return place.fault("duplicate field `" + repeated->second + "`");
    }
    for (std::size_t i = 0; i < N; ++i) {
        const auto found = value.find(std::string(fields[i]));
        if (found != value.end()) {
            values[i] = &*found;
        }
    }
    return values;
}

// The document path token of field `index`: its key in the object form, its position in the
// array form.
std::string token_of(const json& record, std::string_view name, std::size_t index) {
    return record.is_array() ? std::to_string(index) : std::string(name);
}

Error missing(const Place& place, std::string_view name) {
    return place.fault("missing field `" + std::string(name) + "`");
}

Result<BrowserHeader> read_header(const json& value, const Place& place,
                                  const JsonDocument& document) {
    auto values = record_values(value, place, document, header_record, header_fields);
    if (!values) {
        return std::move(values).error();
    }
    BrowserHeader header;
    std::array<std::string*, 2> targets = {&header.name, &header.value};
    for (std::size_t i = 0; i < header_fields.size(); ++i) {
        const json* field = (*values)[i];
        if (field == nullptr) {
            return missing(place, header_fields[i]);
        }
        auto text =
            read_text(*field, place.field(header_fields[i], token_of(value, header_fields[i], i)));
        if (!text) {
            return std::move(text).error();
        }
        *targets[i] = std::move(*text);
    }
    return header;
}

Result<std::vector<BrowserHeader>> read_headers(const json& value, const Place& place,
                                                const JsonDocument& document) {
    if (!value.is_array()) {
        return invalid_type(place, value, "a sequence");
    }
    std::vector<BrowserHeader> headers;
    headers.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto header = read_header(value[i], place.element(i), document);
        if (!header) {
            return std::move(header).error();
        }
        headers.push_back(std::move(*header));
    }
    return headers;
}

}  // namespace

Result<BrowserDownloadRequest> read_browser_download_request(const JsonDocument& document) {
    const json& root = document.value;
    const Place top;
    auto values = record_values(root, top, document, request_record, request_fields);
    if (!values) {
        return std::move(values).error();
    }
    const auto place_of = [&](std::size_t i) {
        return top.field(request_fields[i], token_of(root, request_fields[i], i));
    };
    const auto value_of = [&](std::size_t i) -> const json* { return (*values)[i]; };

    BrowserDownloadRequest request;
    if (value_of(0) == nullptr) {
        return missing(top, request_fields[0]);
    }
    auto url = read_text(*value_of(0), place_of(0));
    if (!url) {
        return std::move(url).error();
    }
    request.url = std::move(*url);

    const json null_value;
    const auto present = [&](std::size_t i) -> const json& {
        return value_of(i) != nullptr ? *value_of(i) : null_value;
    };

    auto filename = read_optional_text(present(1), place_of(1));
    if (!filename) {
        return std::move(filename).error();
    }
    request.filename = std::move(*filename);

    auto connections = read_optional_count(present(2), place_of(2));
    if (!connections) {
        return std::move(connections).error();
    }
    request.connections = *connections;

    if (value_of(3) != nullptr) {
        auto headers = read_headers(*value_of(3), place_of(3), document);
        if (!headers) {
            return std::move(headers).error();
        }
        request.headers = std::move(*headers);
    }

    std::array<std::optional<std::string>*, 3> texts = {&request.referer, &request.user_agent,
                                                        &request.cookie};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto text = read_optional_text(present(4 + i), place_of(4 + i));
        if (!text) {
            return std::move(text).error();
        }
        *texts[i] = std::move(*text);
    }
    return request;
}

}  // namespace vadm
