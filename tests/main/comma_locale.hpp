#pragma once

#include <optional>
#include <string>

namespace vadm::test {

// The name of a locale whose decimal separator is a comma, ready for setlocale: the system's
// de_DE.UTF-8 when it is installed, else one made by localedef under the build folder (and
// LOCPATH pointed at it). Nothing where neither works; the process locale is left as it was.
std::optional<std::string> comma_decimal_locale();

// Whether the process's numeric locale now writes a comma as its decimal separator.
bool process_locale_has_decimal_comma();

}  // namespace vadm::test
