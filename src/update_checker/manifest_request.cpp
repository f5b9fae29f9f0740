/*
 * Fetches the update manifest with one blocking libcurl transfer and sorts any failure into one of
 * the header's outermost sentences. build_client points the handle's header and body callbacks at
 * an Exchange owned by fetch_manifest_body. After curl_easy_perform, that Exchange and the error
 * buffer tell which step failed.
 */
#include "update_checker/manifest_request.hpp"

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <fstream>
#include <memory>
#include <string_view>

#include "common/text.hpp"
#include "update_checker/update_check.hpp"

namespace vadm::update_checker {
namespace {

constexpr long kTimeLimitMillis = 12'000;
constexpr long kMaxRedirects = 10;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// What the callbacks learn while the transfer runs.
struct Exchange {
    long status = 0;
    bool has_location = false;
    // The head of the answer that is not followed further has arrived; from here on a
    // failure is one of receiving the body.
    bool head_complete = false;
    bool error_status = false;
    bool too_large = false;
    std::string body;
};

// Compares ascii_lower of the text's head with prefix exactly as given, so prefix must be passed
// already in the form ascii_lower yields, as "location:" is.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

// "HTTP/1.1 404 Not Found" or "HTTP/2 200": the three digits after the first space.
long status_of(std::string_view status_line) {
    const auto space = status_line.find(' ');
    // Three characters must follow the space. "HTTP/2 200" has its space at 6 and length 10, just
    // enough, and reads 2, 0, 0 as 200; anything shorter or not a digit yields 0.
    if (space == std::string_view::npos || status_line.size() < space + 4) {
        return 0;
    }
    long code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = status_line[i];
        if (c < '0' || c > '9') {
            return 0;
        }
        code = code * 10 + (c - '0');
    }
    return code;
}

// libcurl calls this once for each header line of every head it receives, interim and followed
// ones included. Returning anything but length makes it abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        exchange.status = status_of(line);
        exchange.has_location = false;
        exchange.head_complete = false;
    } else if (starts_with_ignoring_case(line, "location:")) {
        // The nine characters of "location:" are skipped. A 3xx counts as a followed redirect only
        // when this value is not blank.
        exchange.has_location = !is_blank(line.substr(9));
    } else if (line == "\r\n" || line == "\n") {
        const bool informational = exchange.status < 200;
        // Redirects are followed, so their head is not the answer's.
        const bool redirect =
            exchange.status >= 300 && exchange.status < 400 && exchange.has_location;
        // 1xx heads and a followed redirect's head are passed over. A 3xx without a Location is
        // not followed, so its head is the answer's.
        if (!informational && !redirect && !exchange.head_complete) {
            exchange.head_complete = true;
            if (exchange.status >= 400 && exchange.status <= 599) {
                // The body of an error answer is of no use: stop here.
                exchange.error_status = true;
                // Returning 0 aborts the transfer, so curl_easy_perform then fails too;
                // fetch_manifest_body looks at error_status before the curl code for this reason.
                return 0;
            }
        }
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // Checked before appending, so the body never passes the limit: with 1,048,000 bytes held, a
    // chunk of 1,000 makes 1,049,000 > 1,048,576 and aborts the transfer.
    if (exchange.body.size() + length > kManifestLimitBytes) {
        exchange.too_large = true;
        return 0;
    }
    exchange.body.append(data, length);
    return length;
}

Error build_failure(std::string cause) {
    return Error(std::move(cause)).context(std::string(kBuildClientFailed));
}

Result<Easy> build_client(const std::string& url,
                          const std::optional<std::filesystem::path>& ca_file, Exchange& exchange,
                          std::array<char, CURL_ERROR_SIZE>& error_text) {
    Easy easy(curl_easy_init());
    if (!easy) {
        return build_failure("curl_easy_init failed");
    }
    if (ca_file && !std::ifstream(*ca_file)) {
        return build_failure("cannot read the certificate authority file " + ca_file->string());
    }
    const std::string user_agent(kUpdateUserAgent);
    CURLcode code = CURLE_OK;
    // Once one call fails the rest are skipped, so code ends holding the first failure and a
    // half-configured handle is never returned.
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) {
            code = curl_easy_setopt(easy.get(), option, value);
        }
    };
    set(CURLOPT_ERRORBUFFER, error_text.data());
    set(CURLOPT_URL, url.c_str());
    // Nothing but https, also after a redirect: the answer decides about updates.
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_TIMEOUT_MS, kTimeLimitMillis);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // CAPATH is cleared so that only the given file is consulted, not a certificate directory.
    if (ca_file) {
        const std::string path = ca_file->string();
        set(CURLOPT_CAINFO, path.c_str());  // libcurl copies option strings
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &exchange);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &exchange);
    if (code != CURLE_OK) {
        return build_failure(curl_easy_strerror(code));
    }
    return easy;
}

// error_text starts zeroed, so it stays empty unless libcurl wrote a message; the generic text for
// the code is used then.
std::string curl_cause(CURLcode code, const std::array<char, CURL_ERROR_SIZE>& error_text) {
    std::string cause = error_text.data();
    if (cause.empty()) {
        cause = curl_easy_strerror(code);
    }
    return cause;
}

}  // namespace

Result<std::string> fetch_manifest_body(const std::string& url,
                                        const std::optional<std::filesystem::path>& ca_file) {
    // Declared before the handle so they are destroyed after it, since libcurl holds their
    // addresses until cleanup.
    Exchange exchange;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    auto client = build_client(url, ca_file, exchange, error_text);
    if (!client) {
        return std::move(client).error();
    }
    const CURLcode code = curl_easy_perform(client.value().get());
    // Tested first because an error status aborts from on_header, which also makes code a failure
    // that must not be reported as a receive failure.
    if (exchange.error_status) {
        return Error("the server answered with status " + std::to_string(exchange.status))
            .context(std::string(kServerError));
    }
    if (code != CURLE_OK) {
        // No final head arrived, so the failure lies in reaching the server or getting its head:
        // connecting, TLS, redirects or the time limit.
        if (!exchange.head_complete) {
            return Error(curl_cause(code, error_text)).context(std::string(kContactFailed));
        }
        // After the head a failure concerns the body. The size limit is named when on_body stopped
        // the transfer, and the parse sentence becomes the outermost one.
        std::string cause = exchange.too_large ? "the manifest is longer than " +
                                                     std::to_string(kManifestLimitBytes) + " bytes"
                                               : curl_cause(code, error_text);
        return Error(std::move(cause))
            .context("Failed to receive the manifest")
            .context(std::string(kParseFailed));
    }
    return std::move(exchange.body);
}

}  // namespace vadm::update_checker
