/*
 * Finds a locale whose decimal separator is a comma. It first tries the installed de_DE.UTF-8, and
 * only if setlocale rejects that name does it build the locale with localedef under the build
 * folder. It then points LOCPATH at that folder and tries again. can_use probes a name by
 * switching the whole process locale and then switching back, so the caller's locale is unchanged
 * afterwards. process_locale_has_decimal_comma checks whatever numeric convention is in effect
 * when it is called.
 */
#include "comma_locale.hpp"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace vadm::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLocale = "de_DE.UTF-8";

bool can_use(const char* name) {
    const char* before = std::setlocale(LC_ALL, nullptr);
    // The name is copied into a string because the next setlocale call may overwrite the buffer it
    // points to; a null result falls back to "C".
    const std::string saved = before != nullptr ? before : "C";
    const bool usable = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_ALL, saved.c_str());
    return usable;
}

// Builds the locale once into `folder`; concurrent test processes each build their own copy
// and the first rename wins.
bool build_locale(const fs::path& folder) {
    const fs::path target = folder / kLocale;
    std::error_code error;
    // An existing target means an earlier or concurrent build already finished, so nothing is
    // rebuilt.
    if (fs::exists(target, error)) {
        return true;
    }
    // The scratch folder carries the process id, so parallel builds never write into the same
    // path; only the rename places a result at the target.
    const fs::path scratch = folder / ("building-" + std::to_string(::getpid()));
    fs::create_directories(scratch, error);
    const fs::path built = scratch / kLocale;
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + built.string() + "' >/dev/null 2>&1";
    // Success needs both a zero exit status and the output actually on disk.
    const bool made = std::system(command.c_str()) == 0 && fs::exists(built, error);
    if (made) {
        fs::rename(built, target, error);
    }
    fs::remove_all(scratch, error);
    // Checked again instead of trusting made: if another process renamed first, this rename fails,
    // but that process's copy is in place.
    return fs::exists(target, error);
}

}  // namespace

std::optional<std::string> comma_decimal_locale() {
    if (can_use(kLocale)) {
        return std::string(kLocale);
    }
    const fs::path folder = fs::path(VADM_BINARY_DIR) / "test-locales";
    if (!build_locale(folder)) {
        return std::nullopt;
    }
    ::setenv("LOCPATH", folder.c_str(), 1);
    if (can_use(kLocale)) {
        return std::string(kLocale);
    }
    return std::nullopt;
}

bool process_locale_has_decimal_comma() {
    const std::lconv* conventions = std::localeconv();
    // The whole decimal_point string is compared, so only exactly "," counts.
    return conventions != nullptr && std::strcmp(conventions->decimal_point, ",") == 0;
}

}  // namespace vadm::test
