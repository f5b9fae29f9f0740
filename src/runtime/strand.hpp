#pragma once

#include <boost/asio/strand.hpp>
#include <utility>

#include "runtime/task.hpp"

namespace vadm::rt {

using Strand = asio::strand<Executor>;

// The strand `executor` is, when it is one, so that work given a strand joins the work already
// on it; else a new strand of `executor`.
inline Strand strand_of(Executor executor) {
    if (const auto* strand = executor.target<Strand>()) {
        return *strand;
    }
    return asio::make_strand(std::move(executor));
}

}  // namespace vadm::rt
