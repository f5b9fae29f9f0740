/*
 * Turns a table case's text into a test name, keeping ASCII letters and digits and putting one
 * underscore between kept runs, so "  a-b! " gives "a_b".
 */
#include "support/case_names.hpp"

namespace vadm::test {

std::string case_label(std::string_view text) {
    std::string label;
    bool gap = false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool kept =
            (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
        if (!kept) {
            gap = true;
            continue;
        }
        if (gap && !label.empty()) {
            label += '_';
        }
        gap = false;
        label += c;
    }
    return label;
}

}  // namespace vadm::test
