#include "daemon/output_paths.hpp"

#include <system_error>
#include <utility>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "resume/resume_metadata.hpp"
#include "url/url.hpp"

namespace vadm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFallbackName = "download.bin";
constexpr std::uint64_t kLastNumber = 9999;

// The longest file name, in bytes, that file systems take: 255 on Linux's (NTFS counts 255
// UTF-16 units, which no name of 255 UTF-8 bytes exceeds). The output's name leaves room for
// the longest companion name beside it, the temporary file of its resume metadata.
constexpr std::size_t kNameLimit = 255;
constexpr std::size_t kOutputNameLimit =
    kNameLimit - kMetadataSuffix.size() - kTemporarySuffix.size();

// Whether the file system shows an entry at the path, a link that leads nowhere included; an
// entry that cannot be queried counts as absent.
bool entry_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// A path counts as taken when the file system shows an entry there or beside it as resume
// metadata.
bool is_taken(const fs::path& path) {
    return entry_exists(path) || resume_metadata_exists(path.native());
}

// A name the engine gives its own files beside an output: a download under it would stand
// where another download's resume metadata is looked for.
bool is_companion_name(const fs::path& path) {
    const std::string name = path.filename().native();
    const std::string temporary = std::string(kMetadataSuffix) + std::string(kTemporarySuffix);
    return name.ends_with(kMetadataSuffix) || name.ends_with(temporary);
}

bool is_used(const PathInUse& in_use, const fs::path& path) {
    return in_use && in_use(path_text(path));
}

// The name cut into the stem and the extension at its last dot; a dot that only begins the
// name is part of the stem.
struct NameParts {
    std::string stem;
    std::optional<std::string> extension;
};

NameParts split_at_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {name, std::nullopt};
    }
    return {name.substr(0, dot), name.substr(dot + 1)};
}

NameParts split_name(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") {
        return {"download", std::nullopt};
    }
    NameParts parts = split_at_extension(name);
    if (!is_valid_utf8(parts.stem)) {
        parts.stem = "download";
    }
    if (parts.extension && (parts.extension->empty() || !is_valid_utf8(*parts.extension))) {
        parts.extension.reset();
    }
    return parts;
}

// At most `limit` bytes of the text's start, ending at a character boundary.
std::string cut_at_character(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end));
}

// The stem, the tag (a number in parentheses, or nothing) and the extension as one name that
// fits kOutputNameLimit: the stem gives way first; where the extension alone leaves no room for
// any of the stem, the name is cut as a whole before the tag.
std::string fitted_name(const NameParts& parts, const std::string& tag) {
    const std::string suffix = parts.extension ? "." + *parts.extension : std::string();
    if (parts.stem.size() + tag.size() + suffix.size() <= kOutputNameLimit) {
        return parts.stem + tag + suffix;
    }
    if (tag.size() + suffix.size() < kOutputNameLimit) {
        return cut_at_character(parts.stem, kOutputNameLimit - tag.size() - suffix.size()) + tag +
               suffix;
    }
    return cut_at_character(parts.stem + suffix, kOutputNameLimit - tag.size()) + tag;
}

fs::path numbered(const fs::path& folder, const NameParts& parts, std::uint64_t number) {
    const std::string name = fitted_name(parts, " (" + std::to_string(number) + ")");
    return folder.empty() ? fs::path(name) : folder / name;
}

// The path with its file name shortened to fit kOutputNameLimit.
fs::path with_fitting_name(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name.size() <= kOutputNameLimit) {
        return path;
    }
    return path.parent_path() / fitted_name(split_at_extension(name), "");
}

}  // namespace

Result<std::string> file_name_from_url(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed) {
        return std::move(parsed).error().context("Invalid URL");
    }
    const std::string path = parsed->pathname();
    std::string_view last;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        auto end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string_view piece = std::string_view(path).substr(begin, end - begin);
        if (!is_blank(piece)) {
            last = piece;
        }
        begin = end + 1;
    }
    std::string name = trim(last);
    if (const auto query = name.find('?'); query != std::string::npos) {
        name.resize(query);
    }
    if (const auto fragment = name.find('#'); fragment != std::string::npos) {
        name.resize(fragment);
    }
    const std::string_view trimmed = trim_view(name);
    if (trimmed.empty() || trimmed == "." || trimmed == "..") {
        return std::string(kFallbackName);
    }
    return name;
}

// The first numbered candidate that is neither on disk nor used by an unfinished download.
fs::path first_free_number(const fs::path& path, const PathInUse& in_use) {
    const fs::path folder = path.parent_path();
    const NameParts parts = split_name(path);
    for (std::uint64_t number = 1; number <= kLastNumber; ++number) {
        fs::path candidate = numbered(folder, parts, number);
        if (!is_taken(candidate) && !is_used(in_use, candidate)) {
            return candidate;
        }
    }
    return numbered(folder, parts, unix_millis());
}

Result<fs::path> requested_output_path(std::string_view download_dir, std::string_view url,
                                       const std::optional<std::string>& output_name) {
    const fs::path folder(without_control_characters(download_dir));
    if (output_name) {
        const std::string name = trim(without_control_characters(*output_name));
        if (!name.empty()) {
            fs::path given(name);
            if (given.is_absolute() || !given.parent_path().empty()) {
                return with_fitting_name(given);
            }
            return with_fitting_name(folder / given);
        }
    }
    // The parser escapes control characters, so a name from the URL holds none.
    auto name = file_name_from_url(url);
    if (!name) {
        return std::move(name).error();
    }
    return with_fitting_name(folder / *name);
}

fs::path choose_output_path(const fs::path& requested, const PathInUse& in_use) {
    // A path that another unfinished download uses is numbered even while nothing is on disk
    // there yet (its job may still be probing), and so are the numbered names in use: two
    // downloads never write one file. A file that is there belongs to someone, whatever lies
    // beside it (a ".vdm.json" can come from any sender, under a name of its choice): only the
    // record that made it continues it. And a name of the engine's companion files is never
    // an output.
    if (is_used(in_use, requested) || is_companion_name(requested) || entry_exists(requested)) {
        return first_free_number(requested, in_use);
    }
    return requested;
}

std::string path_text(const fs::path& path) {
    return to_valid_utf8(path.native());
}

}  // namespace vadm
