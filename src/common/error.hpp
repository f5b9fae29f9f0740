#pragma once

#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace vadm {

// An error as a chain of sentences: the outermost context first, the root cause last.
// Each layer that hands an error on adds the sentence that says what it was doing.
class Error {
  public:
    explicit Error(std::string message);

    // An error from the operating system or a library, with its own text as the root cause.
    static Error from_code(std::error_code code);
    static Error from_errno(int errno_value);

    // Wraps this error in a new outermost sentence.
    [[nodiscard]] Error context(std::string outer) const&;
    [[nodiscard]] Error context(std::string outer) &&;

    // The outermost sentence, which is what a failed download records and reports.
    [[nodiscard]] const std::string& message() const { return chain_.front(); }

    // Every sentence, outermost first.
    [[nodiscard]] std::span<const std::string> chain() const { return chain_; }

    // The start-up report layout: the outermost sentence; then, when there are causes,
    // a blank line, "Caused by:" and each cause indented by four spaces, numbered from 0
    // when there is more than one.
    [[nodiscard]] std::string report() const;

    friend bool operator==(const Error&, const Error&) = default;

  private:
    std::vector<std::string> chain_;
};

}  // namespace vadm
