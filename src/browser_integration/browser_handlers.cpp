/*
 * Turns a decoded browser download request into a manager command and maps the outcome to an HTTP
 * status with a JSON reply. Both download handlers refuse a blank URL with 400 before building
 * anything. Otherwise they clean the file name with browser_file_name, merge the headers with
 * merge_browser_headers, and pass the command to send_browser_command. send_browser_command
 * decides between 200 and 500 by whether the channel accepted it.
 */
#include "browser_integration/browser_handlers.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "browser_integration/browser_headers.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vadm {
namespace {

// Shared by both download handlers, so a blank URL never reaches the command channel.
BrowserAnswer empty_url() {
    return {400, {false, "URL cannot be empty."}};
}

}  // namespace

std::string write_browser_reply(const BrowserReply& reply) {
    // ordered_json keeps keys in insertion order, so the output is always {"ok":…,"message":…};
    // plain json would sort them and put "message" first.
    nlohmann::ordered_json body;
    body["ok"] = reply.ok;
    body["message"] = reply.message;
    // Invalid UTF-8 (never in our own messages) is replaced rather than thrown on.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

BrowserAnswer health() {
    return {200, {true, "VaDM browser integration is running."}};
}

BrowserAnswer queue_browser_download(const CommandSender& commands,
                                     const BrowserDownloadRequest& request) {
    // Checked before the command is built, so nothing is queued for a refused request.
    if (is_blank(request.url)) {
        return empty_url();
    }
    command::StartDownload start{
        .url = request.url,
        .output_path = browser_file_name(request.filename),
        .connections = request.connections,
        .request_headers = merge_browser_headers(request.headers, request.referer,
                                                 request.user_agent, request.cookie),
    };
    return send_browser_command(commands, std::move(start), "Download sent to VaDM.");
}

BrowserAnswer prompt_browser_download(const CommandSender& commands,
                                      const BrowserDownloadRequest& request) {
    if (is_blank(request.url)) {
        return empty_url();
    }
    command::PromptDownload prompt{
        .prompt_id = new_prompt_id(),
        .url = request.url,
        .filename = browser_file_name(request.filename),
        .connections = request.connections,
        .request_headers = merge_browser_headers(request.headers, request.referer,
                                                 request.user_agent, request.cookie),
    };
    return send_browser_command(commands, std::move(prompt),
                                "Download sent to VaDM for confirmation.");
}

BrowserAnswer send_browser_command(const CommandSender& commands, ManagerCommand command,
                                   const std::string& success_message) {
    // A refused send yields 500 with ok false; the caller still gets a reply rather than an
    // exception.
    if (!commands.send(std::move(command))) {
        return {500, {false, "Failed to send command to VaDM: channel closed"}};
    }
    return {200, {true, success_message}};
}

}  // namespace vadm
