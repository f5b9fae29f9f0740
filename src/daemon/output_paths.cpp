#include "daemon/output_paths.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "downloader/resume_metadata.hpp"
#include "platform/text_file.hpp"
#include "url/url.hpp"

namespace vadm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFallbackName = "download.bin";
constexpr std::uint64_t kLastNumber = 9999;

// A path counts as taken when the file system shows an entry there or beside it as resume
// metadata; an entry that cannot be queried counts as absent.
bool is_taken(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error) || resume_metadata_exists(path.native());
}

bool is_in(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The name cut into the stem and the extension at its last dot; a dot that only begins the
// name is part of the stem.
struct NameParts {
    std::string stem;
    std::optional<std::string> extension;
};

NameParts split_name(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") {
        return {"download", std::nullopt};
    }
    const auto dot = name.rfind('.');
    NameParts parts;
    if (dot == std::string::npos || dot == 0) {
        parts.stem = name;
    } else {
        parts.stem = name.substr(0, dot);
        parts.extension = name.substr(dot + 1);
    }
    if (!platform::is_valid_utf8(parts.stem)) {
        parts.stem = "download";
    }
    if (parts.extension &&
        (parts.extension->empty() || !platform::is_valid_utf8(*parts.extension))) {
        parts.extension.reset();
    }
    return parts;
}

fs::path numbered(const fs::path& folder, const NameParts& parts, std::uint64_t number) {
    std::string name = parts.stem + " (" + std::to_string(number) + ")";
    if (parts.extension) {
        name += "." + *parts.extension;
    }
    return folder.empty() ? fs::path(name) : folder / name;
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
fs::path first_free_number(const fs::path& path, const std::vector<std::string>& used) {
    const fs::path folder = path.parent_path();
    const NameParts parts = split_name(path);
    for (std::uint64_t number = 1; number <= kLastNumber; ++number) {
        fs::path candidate = numbered(folder, parts, number);
        if (!is_taken(candidate) && !is_in(used, path_text(candidate))) {
            return candidate;
        }
    }
    return numbered(folder, parts, unix_millis());
}

fs::path unique_output_path(const fs::path& path) {
    if (!is_taken(path)) {
        return path;
    }
    return first_free_number(path, {});
}

Result<fs::path> requested_output_path(std::string_view download_dir, std::string_view url,
                                       const std::optional<std::string>& output_name) {
    const fs::path folder(without_control_characters(download_dir));
    if (output_name) {
        const std::string name = trim(without_control_characters(*output_name));
        if (!name.empty()) {
            fs::path given(name);
            if (given.is_absolute() || !given.parent_path().empty()) {
                return given;
            }
            return folder / given;
        }
    }
    // The parser escapes control characters, so a name from the URL holds none.
    auto name = file_name_from_url(url);
    if (!name) {
        return std::move(name).error();
    }
    return folder / *name;
}

fs::path choose_output_path(const fs::path& requested, const std::vector<std::string>& taken) {
    // A path that another unfinished download uses is numbered even while nothing is on disk
    // there yet (its job may still be probing), and so are the numbered names in use: two
    // downloads never write one file.
    if (is_in(taken, path_text(requested))) {
        return first_free_number(requested, taken);
    }
    std::error_code error;
    if (fs::exists(requested, error)) {
        if (resume_metadata_exists(requested.native())) {
            return requested;
        }
        return first_free_number(requested, taken);
    }
    return requested;
}

std::string path_text(const fs::path& path) {
    return platform::to_valid_utf8(path.native());
}

}  // namespace vadm
