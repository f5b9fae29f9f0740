#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vadm {

// Headers that every request of a download sends, as (name, value) pairs in order.
using RequestHeader = std::pair<std::string, std::string>;
using RequestHeaders = std::vector<RequestHeader>;

}  // namespace vadm
