/*
 * Turns the download list into the text of its JSON file and reads such text back. Writing builds
 * the text by hand, record by record, so the key order, the indentation and the float form of the
 * speed stay fixed; each string goes through the JSON library only to be escaped. Reading first
 * parses the whole text strictly, then finds the list at the top level and fills each record
 * through one table of field readers, which both the object and the array record forms use. The
 * first field that fails stops the read, and the error carries that field's key and the record's
 * index.
 */
#include "download_store/store_json.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "common/strict_json.hpp"

namespace vadm {
namespace {

using nlohmann::json;

// ---- writing ----

// A record's text can hold a server's bytes (a failure quoting a header), which need not be
// UTF-8; they are written as U+FFFD, so that one record never stops every later save.
std::string json_text(const std::string& text) {
    // dump(-1) gives compact output with no indent, and ensure_ascii false keeps non-ASCII
    // characters as they are; the replace handler substitutes U+FFFD for invalid UTF-8 instead of
    // throwing.
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string speed_text(double speed) {
    if (!std::isfinite(speed)) {
        return "null";
    }
    char buffer[64];
    // to_chars with no format gives the shortest text that reads back as the same double, so 2.5
    // becomes "2.5" and 3 becomes "3", which the next step turns into "3.0".
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, speed);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // A whole number keeps a fraction so that it reads back as a float: 0 is 0.0.
    if (text.find_first_of(".eE") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// Writes one record as an object four spaces in, with its fields six spaces in, in the order the
// fields table reads them. It adds no trailing separator: the caller decides between a comma and a
// newline.
void write_record(std::string& out, const DownloadRecord& record) {
    const std::string in = "      ";
    out += "    {\n";
    out += in + "\"id\": " + json_text(record.id) + ",\n";
    out += in + "\"url\": " + json_text(record.url) + ",\n";
    out += in + "\"output_file\": " + json_text(record.output_file) + ",\n";
    // The status goes in as its bare name, unescaped, which parse_status reads back through
    // status_from_name.
    out += in + "\"status\": \"" + std::string(status_name(record.status)) + "\",\n";
    out += in + "\"downloaded_bytes\": " + std::to_string(record.downloaded_bytes) + ",\n";
    out += in + "\"total_bytes\": " + std::to_string(record.total_bytes) + ",\n";
    out += in + "\"speed_bps\": " + speed_text(record.speed_bps) + ",\n";
    // An absent error is written as null, which parse_error_text reads back as an empty optional.
    out += in + "\"error\": " + (record.error ? json_text(*record.error) : "null") + ",\n";
    out += in + "\"request_headers\": ";
    // Each header becomes a two-element array of name and value, the only shape parse_headers
    // accepts.
    if (record.request_headers.empty()) {
        out += "[]\n";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < record.request_headers.size(); ++i) {
            const auto& [name, value] = record.request_headers[i];
            out += in + "  [\n";
            out += in + "    " + json_text(name) + ",\n";
            out += in + "    " + json_text(value) + "\n";
            out += in + "  ]";
            // A comma follows every pair but the last, since JSON allows no trailing comma.
            out += i + 1 < record.request_headers.size() ? ",\n" : "\n";
        }
        out += in + "]\n";
    }
    out += "    }";
}

// ---- reading ----

Result<DownloadStatus> parse_status(const json& value) {
    // Both forms end in status_from_name, so "Paused" and {"Paused": null} give the same status.
    const json* name = &value;
    if (value.is_object()) {
        // The tagged form {"Paused": null}.
        if (value.size() != 1) {
            return Error("expected a status object with exactly one key");
        }
        // The value must be exactly null: {"Paused": 0} is rejected.
        if (!value.begin().value().is_null()) {
            return Error("expected null as the value of a status object");
        }
        const std::string key = value.begin().key();
        if (auto status = status_from_name(key)) {
            return *status;
        }
        return Error("unknown status \"" + key + "\"");
    }
    if (!name->is_string()) {
        return Error(std::string("expected a status name, found ") + json_type_words(*name));
    }
    const std::string text = name->get<std::string>();
    if (auto status = status_from_name(text)) {
        return *status;
    }
    return Error("unknown status \"" + text + "\"");
}

// Any JSON number, integer or float, becomes a double, so a speed written as 0 reads the same as
// 0.0.
Result<double> parse_speed(const json& value) {
    if (!value.is_number()) {
        return Error(std::string("expected a number, found ") + json_type_words(value));
    }
    return value.get<double>();
}

// Null means the record has no error, a string gives its text, and any other type fails with the
// type it found.
Result<std::optional<std::string>> parse_error_text(const json& value) {
    if (value.is_null()) {
        return std::optional<std::string>();
    }
    auto text = json_string(value);
    if (!text) {
        return Error(std::string("expected a string or null, found ") + json_type_words(value));
    }
    return std::optional<std::string>(std::move(text).value());
}

Result<RequestHeaders> parse_headers(const json& value) {
    if (!value.is_array()) {
        return Error(std::string("expected an array, found ") + json_type_words(value));
    }
    RequestHeaders headers;
    for (const auto& pair : value) {
        // A single malformed entry fails the whole list; entries are never skipped.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
            return Error("expected a header as an array of a name and a value");
        }
        headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return headers;
}

// The nine fields in order; a reader fills one field of the record from a value.
using FieldReader = Result<void> (*)(DownloadRecord&, const json&);

// Moves the value into the record's field only on success, otherwise passes the error on and
// leaves the field as it was.
template <class T>
Result<void> assign(Result<T> value, T& field) {
    if (!value) {
        return std::move(value).error();
    }
    field = std::move(value).value();
    return {};
}

// Pairs a JSON key with its reader; an entry's index in fields is also its position in the array
// record form.
struct Field {
    const char* name;
    FieldReader read;
};

// This order is the order the writer uses and the position of each value in the array form;
// required_fields counts the leading entries, so the optional fields must stay last.
const Field fields[] = {
    {"id", [](DownloadRecord& r, const json& v) { return assign(json_string(v), r.id); }},
    {"url", [](DownloadRecord& r, const json& v) { return assign(json_string(v), r.url); }},
    {"output_file",
     [](DownloadRecord& r, const json& v) { return assign(json_string(v), r.output_file); }},
    {"status", [](DownloadRecord& r, const json& v) { return assign(parse_status(v), r.status); }},
    {"downloaded_bytes",
     [](DownloadRecord& r, const json& v) { return assign(json_unsigned(v), r.downloaded_bytes); }},
    {"total_bytes",
     [](DownloadRecord& r, const json& v) { return assign(json_unsigned(v), r.total_bytes); }},
    {"speed_bps",
     [](DownloadRecord& r, const json& v) { return assign(parse_speed(v), r.speed_bps); }},
    {"error",
     [](DownloadRecord& r, const json& v) { return assign(parse_error_text(v), r.error); }},
    {"request_headers",
     [](DownloadRecord& r, const json& v) { return assign(parse_headers(v), r.request_headers); }},
};

constexpr std::size_t required_fields = 7;  // error and request_headers may be left out

// Wraps an error with the field's key, for example 'Invalid field "status"' around 'unknown status
// "Done"'.
Result<void> read_field(DownloadRecord& record, const Field& field, const json& value) {
    return field.read(record, value).context(std::string("Invalid field \"") + field.name + "\"");
}

Result<DownloadRecord> parse_record(const json& value) {
    DownloadRecord record;
    // Array form: values are taken by position; 7 values fill the fields through speed_bps, 8 add
    // error and 9 add request_headers.
    if (value.is_array()) {
        if (value.size() < required_fields || value.size() > std::size(fields)) {
            return Error("expected a record array of 7 to 9 values, found " +
                         std::to_string(value.size()));
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto read = read_field(record, fields[i], value[i]); !read) {
                return std::move(read).error();
            }
        }
        return record;
    }
    if (!value.is_object()) {
        return Error(std::string("expected a record, found ") + json_type_words(value));
    }
    // Object form: keys are looked up by name, so their order does not matter, and keys outside
    // the table are ignored. A missing key among the first seven fails; a missing optional one
    // keeps the record's default.
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        auto found = value.find(fields[i].name);
        if (found == value.end()) {
            if (i < required_fields) {
                return Error(std::string("missing field \"") + fields[i].name + "\"");
            }
            continue;
        }
        if (auto read = read_field(record, fields[i], *found); !read) {
            return std::move(read).error();
        }
    }
    return record;
}

Result<std::vector<DownloadRecord>> parse_records(const json& value) {
    if (!value.is_array()) {
        return Error(std::string("expected the list of downloads, found ") +
                     json_type_words(value));
    }
    std::vector<DownloadRecord> records;
    records.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto record = parse_record(value[i]);
        if (!record) {
            // The index counts from zero: the first record that fails is "Invalid download 0".
            return std::move(record).error().context("Invalid download " + std::to_string(i));
        }
        records.push_back(std::move(record).value());
    }
    return records;
}

}  // namespace

Result<std::string> serialize_download_store(const DownloadStore& store) {
    // The output is always the object form with "downloads", with the list two spaces in and the
    // records four.
    std::string out = "{\n  \"downloads\": ";
    if (store.downloads.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < store.downloads.size(); ++i) {
            write_record(out, store.downloads[i]);
            out += i + 1 < store.downloads.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += "\n}";
    // Every path returns text; no error is produced here.
    return out;
}

Result<DownloadStore> parse_download_store(std::string_view text) {
    auto parsed = parse_json_strictly(text);
    if (!parsed) {
        // Errors from the strict parse pass through unchanged, with no context added here.
        return std::move(parsed).error();
    }
    const json& document = *parsed;
    const json* list = nullptr;
    if (document.is_object()) {
        auto found = document.find("downloads");
        if (found == document.end()) {
            return Error("missing field \"downloads\"");
        }
        list = &*found;
    } else if (document.is_array()) {
        if (document.size() != 1) {
            return Error("expected an array holding only the list of downloads, found " +
                         std::to_string(document.size()) + " values");
        }
        list = &document[0];
    } else {
        return Error(std::string("expected an object with \"downloads\", found ") +
                     json_type_words(document));
    }
    auto records = parse_records(*list);
    if (!records) {
        return std::move(records).error();
    }
    return DownloadStore{std::move(records).value()};
}

}  // namespace vadm
