#include "http/http_easy.hpp"

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "common/console.hpp"
#include "common/utf8.hpp"
#include "http/trust_store.hpp"

namespace vadm::http::detail {
namespace {

template <class Value>
Result<void> set(CURL* easy, CURLoption option, const char* name, Value value) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK) {
        return Error(std::string("Failed to set the curl option ") + name + ": " +
                     curl_easy_strerror(code));
    }
    return {};
}

// Called by curl for each new TLS connection, before its handshake; `data` is the client's
// options, which live as long as the client.
CURLcode use_trust_store(CURL*, void* ssl_context, void* data) {
    const auto* options = static_cast<const ClientOptions*>(data);
    auto store = options->trust_stores->store_for(options->ca_file);
    if (!store.ok()) {
        // curl can only be told that the callback failed; the cause goes to the console.
        console_line(store.error().message());
        return CURLE_SSL_CACERT_BADFILE;
    }
    // The context takes a reference of its own: the store lives as long as its last user.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), store.value());
    return CURLE_OK;
}

}  // namespace

Result<void> apply_client_options(CURL* easy, const ClientOptions& options) {
    const long version =
        options.version == HttpVersion::Negotiated ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1;
    Result<void> steps[] = {
        set(easy, CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L),
        set(easy, CURLOPT_HTTP_VERSION, "CURLOPT_HTTP_VERSION", version),
        set(easy, CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "http,https"),
        set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR", "http,https"),
        // Redirects are followed by the client itself, hop by hop.
        set(easy, CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 0L),
        set(easy, CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS",
            static_cast<long>(options.connect_timeout.count())),
        // An empty proxy turns off the proxies curl would otherwise take from the environment.
        set(easy, CURLOPT_PROXY, "CURLOPT_PROXY", ""),
        set(easy, CURLOPT_BUFFERSIZE, "CURLOPT_BUFFERSIZE",
            static_cast<long>(options.receive_buffer)),
        set(easy, CURLOPT_UNRESTRICTED_AUTH, "CURLOPT_UNRESTRICTED_AUTH", 0L),
    };
    for (auto& step : steps) {
        if (!step.ok()) {
            return std::move(step);
        }
    }
    // Without a folder of certificates, curl keeps the store it built from the bundle and hands
    // it to every later connection of the same client, instead of parsing the bundle anew for
    // each one (most of a TLS download's CPU with OpenSSL 3). The folder holds the bundle's
    // own certificates, one file each.
    if (auto step = set(easy, CURLOPT_CAPATH, "CURLOPT_CAPATH", static_cast<const char*>(nullptr));
        !step.ok()) {
        return step;
    }
    if (options.trust_stores) {
        // curl reads no bundle of its own then: each connection is handed the shared store.
        Result<void> shared[] = {
            set(easy, CURLOPT_CAINFO, "CURLOPT_CAINFO", static_cast<const char*>(nullptr)),
            set(easy, CURLOPT_SSL_CTX_FUNCTION, "CURLOPT_SSL_CTX_FUNCTION", &use_trust_store),
            set(easy, CURLOPT_SSL_CTX_DATA, "CURLOPT_SSL_CTX_DATA", &options),
        };
        for (auto& step : shared) {
            if (!step.ok()) {
                return std::move(step);
            }
        }
        return {};
    }
    if (options.ca_file) {
        const std::string path = options.ca_file->string();
        if (auto step = set(easy, CURLOPT_CAINFO, "CURLOPT_CAINFO", path.c_str()); !step.ok()) {
            return step;
        }
    }
    return {};
}

curl_slist* build_header_list(const HeaderMap& headers, const ClientOptions& options) {
    curl_slist* list = nullptr;
    curl_slist* last = nullptr;
    // curl_slist_append walks to the end of the list it is given; handed the last node, it
    // appends in constant time, so a long list takes time linear in its length.
    auto add = [&](const std::string& name, const std::string& value) {
        // "Name:" would remove curl's own field of that name; "Name;" sends it empty.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(last, line.c_str());
        if (grown == nullptr) {
            return false;
        }
        if (list == nullptr) {
            list = grown;
            last = grown;
        } else {
            last = last->next;
        }
        return true;
    };
    bool built = true;
    for (const auto& [name, value] : headers.entries()) {
        built = built && add(name, value);
    }
    if (built && !headers.contains("User-Agent")) {
        built = add("User-Agent", options.user_agent);
    }
    if (!built) {
        curl_slist_free_all(list);
        return nullptr;
    }
    return list;
}

Error curl_error(CURLcode code, const char* error_buffer) {
    std::string_view detail = error_buffer != nullptr ? error_buffer : "";
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
        detail.remove_suffix(1);
    }
    if (!detail.empty()) {
        // curl quotes what the server sent (a redirect's host or scheme) as it came.
        return Error(to_valid_utf8(detail));
    }
    return Error(curl_easy_strerror(code));
}

}  // namespace vadm::http::detail
