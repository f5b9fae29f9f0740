#pragma once

#include <optional>

#include "download_store/download_record.hpp"

namespace vadm::test {

// The list in "downloads.json" of the data folder as it is now, read without touching the
// folder (start-up's read removes the temporary files of saves, so a test polling with it
// would break a save under way); nothing while there is no file or it does not parse.
std::optional<DownloadStore> saved_store();

}  // namespace vadm::test
