#include "http/trust_store.hpp"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <string>

namespace vadm::http {
namespace {

// The bundle curl reads when a client names none, as this curl was built.
std::optional<std::filesystem::path> curl_default_bundle() {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) {
        return std::nullopt;
    }
    char* path = nullptr;
    if (curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &path) != CURLE_OK || path == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(path);
}

}  // namespace

void TrustStores::StoreFree::operator()(x509_store_st* store) const {
    X509_STORE_free(store);
}

TrustStores::TrustStores() = default;

TrustStores::~TrustStores() = default;

Result<x509_store_st*> TrustStores::store_for(const std::optional<std::filesystem::path>& ca_file) {
    std::lock_guard lock(mutex_);
    // Asked of curl only here, from a connection of a client, when curl is surely set up.
    if (!ca_file && !default_asked_) {
        default_bundle_ = curl_default_bundle();
        default_asked_ = true;
    }
    const std::optional<std::filesystem::path>& file = ca_file ? ca_file : default_bundle_;
    if (!file) {
        return Error("This curl names no certificate bundle");
    }
    if (auto found = stores_.find(*file); found != stores_.end()) {
        return found->second.get();
    }
    StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), file->c_str()) != 1) {
        return Error("Failed to read the certificate bundle " + file->string());
    }
    // As curl does with a store of its own: a certificate of the bundle is trusted even when
    // it is not a root, so a bundle holding an intermediate still ends its chains.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    x509_store_st* const kept = store.get();
    stores_.emplace(*file, std::move(store));
    return kept;
}

}  // namespace vadm::http
