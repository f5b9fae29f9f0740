#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/result.hpp"

struct x509_store_st;

namespace vadm::http {

// The certificates that clients trust, read once for all of them. Building a store from the
// system's bundle costs OpenSSL 3 tens of milliseconds of CPU (several times that when many
// connections build at once); curl builds one for each client of each download, while a
// store read here is handed to every connection of every client given the same object.
class TrustStores {
  public:
    TrustStores();
    ~TrustStores();
    TrustStores(const TrustStores&) = delete;
    TrustStores& operator=(const TrustStores&) = delete;

    // The store of `ca_file`, or of curl's own bundle when none is given, read on first use.
    // A bundle that cannot be read fails each time it is asked for, as it would in curl.
    [[nodiscard]] Result<x509_store_st*> store_for(
        const std::optional<std::filesystem::path>& ca_file);

  private:
    struct StoreFree {
        void operator()(x509_store_st* store) const;
    };
    using StorePtr = std::unique_ptr<x509_store_st, StoreFree>;

    std::mutex mutex_;
    bool default_asked_ = false;
    std::optional<std::filesystem::path> default_bundle_;
    std::map<std::filesystem::path, StorePtr> stores_;
};

}  // namespace vadm::http
