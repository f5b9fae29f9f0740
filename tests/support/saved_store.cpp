/*
 * Reads the saved download list straight from the store's path and parses it, yielding nothing
 * when no path is known, the file cannot be opened, or its text does not parse.
 */
#include "support/saved_store.hpp"

#include <fstream>
#include <sstream>

#include "download_store/store_file.hpp"
#include "download_store/store_json.hpp"

namespace vadm::test {

std::optional<DownloadStore> saved_store() {
    const auto path = downloads_store_path();
    if (!path) {
        return std::nullopt;
    }
    std::ifstream in(path.value(), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = parse_download_store(text.str());
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(parsed).value();
}

}  // namespace vadm::test
