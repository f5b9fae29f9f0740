/*
 * Turns a JSON body into an UpdateManifest. read_update_manifest parses the text and refuses
 * repeated keys. from_document then gathers one pointer per field, by key from an object or by
 * position from an array. from_values checks the six in kFields order and stops at the first bad
 * one, wrapping its error in an "in field" sentence. The pointers point into the parsed document,
 * which must outlive from_values.
 */
#include "update_checker/update_manifest.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/json_describe.hpp"
#include "common/json_document.hpp"

namespace vadm::update_checker {
namespace {

using nlohmann::json;

constexpr std::string_view kRecord = "struct UpdateManifest";
// This order is both the list of keys looked up and the positions of the array form.
constexpr std::array<std::string_view, 6> kFields = {
    "latest_version", "release_date", "download_url", "release_notes_url", "mandatory", "notes"};

Error wrong_type(const json& value, std::string_view expected) {
    return Error("invalid type: " + describe_json_value(value) + ", expected " +
                 std::string(expected));
}

// A required text: `value` is null when the object lacks the key.
Result<std::string> required_text(const json* value, std::string_view name) {
    if (value == nullptr) {
        return Error("missing field `" + std::string(name) + "`");
    }
    if (!value->is_string()) {
        return wrong_type(*value, "a string");
    }
    return value->get<std::string>();
}

// Absent and JSON null both give an empty optional; any other value that is not a string is
// refused.
Result<std::optional<std::string>> optional_text(const json* value) {
    if (value == nullptr || value->is_null()) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        return wrong_type(*value, "a string");
    }
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<bool>> optional_bool(const json* value) {
    if (value == nullptr || value->is_null()) {
        return std::optional<bool>();
    }
    if (!value->is_boolean()) {
        return wrong_type(*value, "a boolean");
    }
    return std::optional<bool>(value->get<bool>());
}

Result<std::optional<std::vector<std::string>>> optional_texts(const json* value) {
    using Texts = std::optional<std::vector<std::string>>;
    if (value == nullptr || value->is_null()) {
        return Texts();
    }
    if (!value->is_array()) {
        return wrong_type(*value, "a sequence");
    }
    std::vector<std::string> texts;
    // Every item must be a string: ["a", 1] is refused at the 1 with "expected a string", and
    // from_values adds the field name.
    for (const auto& item : *value) {
        if (!item.is_string()) {
            return wrong_type(item, "a string");
        }
        texts.push_back(item.get<std::string>());
    }
    return Texts(std::move(texts));
}

// Builds the manifest from the six values in field order; nullptr stands for an absent key.
Result<UpdateManifest> from_values(const std::array<const json*, 6>& values) {
    UpdateManifest manifest;
    // Fields are checked in kFields order, so when two fields are bad only the earlier one is
    // reported.
    auto latest = required_text(values[0], kFields[0]);
    if (!latest) {
        return std::move(latest).error().context("in field `latest_version`");
    }
    manifest.latest_version = std::move(latest).value();
    auto date = optional_text(values[1]);
    if (!date) {
        return std::move(date).error().context("in field `release_date`");
    }
    manifest.release_date = std::move(date).value();
    auto download = required_text(values[2], kFields[2]);
    if (!download) {
        return std::move(download).error().context("in field `download_url`");
    }
    manifest.download_url = std::move(download).value();
    auto notes_url = optional_text(values[3]);
    if (!notes_url) {
        return std::move(notes_url).error().context("in field `release_notes_url`");
    }
    manifest.release_notes_url = std::move(notes_url).value();
    auto mandatory = optional_bool(values[4]);
    if (!mandatory) {
        return std::move(mandatory).error().context("in field `mandatory`");
    }
    manifest.mandatory = mandatory.value();
    auto notes = optional_texts(values[5]);
    if (!notes) {
        return std::move(notes).error().context("in field `notes`");
    }
    manifest.notes = std::move(notes).value();
    return manifest;
}

Result<UpdateManifest> from_document(const json& document) {
    // Starts as all nullptr, so a key the object lacks reads as absent.
    std::array<const json*, 6> values{};
    if (document.is_object()) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            const auto found = document.find(std::string(kFields[i]));
            if (found != document.end()) {
                values[i] = &*found;
            }
        }
    } else if (document.is_array()) {
        // Exactly six values are needed; five gives "invalid length 5, expected struct
        // UpdateManifest with 6 elements".
        if (document.size() != kFields.size()) {
            return Error("invalid length " + std::to_string(document.size()) + ", expected " +
                         std::string(kRecord) + " with 6 elements");
        }
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            // Every position is filled, so a null in a required position reaches required_text as
            // a non-string and reads "invalid type", not "missing field".
            values[i] = &document[i];
        }
    } else {
        // Any other top-level value, such as a string or a number, is refused naming the record
        // type.
        return wrong_type(document, kRecord);
    }
    return from_values(values);
}

}  // namespace

Result<UpdateManifest> read_update_manifest(std::string_view body) {
    auto document = parse_json_document(body);
    if (!document) {
        // Errors in the JSON text itself are passed on unwrapped; check_manifest_body adds the
        // parse sentence.
        return std::move(document).error();
    }
    // The value keeps only the last of repeated keys, so a body that repeats any key, one of
    // the six or one that is skipped, is refused rather than guessed at.
    if (document->first_repeated_key) {
        return Error("duplicate field `" + *document->first_repeated_key + "`");
    }
    return from_document(document->value);
}

}  // namespace vadm::update_checker
