#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vadm {

// What names one version of the server's file: a reply's ETag, or its Last-Modified date. All
// replies of one version carry the same text; a reply with another text, or without that
// header, cannot be told to be of that version.
struct FileValidator {
    enum class Kind { ETag, LastModified };
    Kind kind = Kind::ETag;
    std::string value;  // the header's value as the server sent it

    friend bool operator==(const FileValidator&, const FileValidator&) = default;
};

// The header that carries a validator of that kind.
[[nodiscard]] inline std::string_view validator_header(FileValidator::Kind kind) {
    return kind == FileValidator::Kind::ETag ? "ETag" : "Last-Modified";
}

// A weak ETag ("W/" before the quoted text) is one that a server may keep across changes it
// deems minor.
[[nodiscard]] inline bool is_weak_etag(std::string_view value) {
    return value.starts_with("W/");
}

// What segment requests may send as If-Range, so that a server whose file changed answers with
// the new file whole instead of a part of it: only a strong ETag. A weak ETag never matches in
// If-Range, and a date matches only where the server deems it strong, which a client cannot
// know; for those the replies' own validators are compared.
[[nodiscard]] inline std::optional<std::string> if_range_value(const FileValidator& validator) {
    if (validator.kind != FileValidator::Kind::ETag || is_weak_etag(validator.value)) {
        return std::nullopt;
    }
    return validator.value;
}

// Whether a reply whose value of the validator's header is `reply_value` (nothing when it has
// no such header) is of the version `expected` names: the same text exactly.
[[nodiscard]] inline bool is_same_version(const FileValidator& expected,
                                          std::optional<std::string_view> reply_value) {
    return reply_value && *reply_value == expected.value;
}

// Whether stored resume metadata may be continued for the version the probe saw. Metadata
// without a validator (the key is optional in the file, and a server may send none) matches any
// probe; metadata with one belongs to that version only, and a probe that saw none cannot tell
// whether the file is still that version.
[[nodiscard]] inline bool stored_validator_matches(const std::optional<FileValidator>& stored,
                                                   const std::optional<FileValidator>& probed) {
    return !stored || stored == probed;
}

}  // namespace vadm
