#pragma once

#include <string>

#include "http/http_headers.hpp"

namespace vadm::http {

enum class Method { Get, Head };

// One request as a client sends it. The client's default headers (the User-Agent) are added
// for every name the request does not carry itself.
struct Request {
    Method method = Method::Get;
    std::string url;
    HeaderMap headers;
    // With a total limit the whole exchange, from connecting until the last byte of the body
    // has been read, must end within the client's total time-out. Without one only the
    // connection and the wait for the response head are limited; the caller then limits each
    // wait for the next body chunk itself (the single-connection download's stall limit).
    bool total_limit = true;
};

}  // namespace vadm::http
