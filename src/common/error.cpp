/*
 * Builds and extends the error chain and renders it for start-up reports.
 */
#include "common/error.hpp"

#include <cerrno>
#include <utility>

namespace vadm {

Error::Error(std::string message) {
    chain_.push_back(std::move(message));
}

Error Error::from_code(std::error_code code) {
    return Error(code.message());
}

Error Error::from_errno(int errno_value) {
    return from_code(std::error_code(errno_value, std::generic_category()));
}

// Copies first, so the original keeps its chain.
Error Error::context(std::string outer) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(outer));
}

Error Error::context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
}

// Relies on the chain never being empty; the constructor always adds one sentence. ["a", "b"]
// gives "a\n\nCaused by:\n    b", and ["a", "b", "c"] numbers the causes "0: b" and "1: c".
std::string Error::report() const {
    std::string text = chain_.front();
    if (chain_.size() == 1) {
        return text;
    }
    text += "\n\nCaused by:";
    const bool numbered = chain_.size() > 2;
    for (std::size_t i = 1; i < chain_.size(); ++i) {
        text += "\n    ";
        if (numbered) {
            text += std::to_string(i - 1) + ": ";
        }
        text += chain_[i];
    }
    return text;
}

}  // namespace vadm
