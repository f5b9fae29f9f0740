#pragma once

#include <string>

#include "browser_integration/browser_request.hpp"
#include "messages/messages.hpp"

namespace vadm {

// The JSON reply of every handler.
struct BrowserReply {
    bool ok = false;
    std::string message;

    friend bool operator==(const BrowserReply&, const BrowserReply&) = default;
};

// A handler's answer: the HTTP status with its reply.
struct BrowserAnswer {
    unsigned status = 200;
    BrowserReply reply;

    friend bool operator==(const BrowserAnswer&, const BrowserAnswer&) = default;
};

// The reply written compactly, with exactly the keys "ok" and "message" in this order.
[[nodiscard]] std::string write_browser_reply(const BrowserReply& reply);

// GET "/health".
[[nodiscard]] BrowserAnswer health();

// POST "/download": queues a StartDownload.
[[nodiscard]] BrowserAnswer queue_browser_download(const CommandSender& commands,
                                                   const BrowserDownloadRequest& request);

// POST "/prompt-download": queues a PromptDownload under a fresh prompt id.
[[nodiscard]] BrowserAnswer prompt_browser_download(const CommandSender& commands,
                                                    const BrowserDownloadRequest& request);

// Sends the command; 200 with the success message once it is queued, 500 when the manager's
// end of the channel is gone.
[[nodiscard]] BrowserAnswer send_browser_command(const CommandSender& commands,
                                                 ManagerCommand command,
                                                 const std::string& success_message);

}  // namespace vadm
