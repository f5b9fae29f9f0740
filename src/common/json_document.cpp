#include "common/json_document.hpp"

#include <cstddef>
#include <set>
#include <string>
#include <utility>

namespace vadm {
namespace {

using nlohmann::json;

// Builds the value through the reader's event interface, noting repeated keys on the way.
//
// Only the innermost open container is ever changed, so the pointers to the outer ones stay
// valid even when they are array elements.
class DocumentBuilder {
  public:
    explicit DocumentBuilder(JsonDocument& document) : document_(document) {}

    bool null() { return place(json(nullptr)); }
    bool boolean(bool value) { return place(json(value)); }
    bool number_integer(json::number_integer_t value) { return place(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return place(json(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) {
        return place(json(value));
    }
    bool string(json::string_t& value) { return place(json(std::move(value))); }
    bool binary(json::binary_t& value) { return place(json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& key) {
        Frame& frame = frames_.back();
        if (!frame.keys.insert(key).second) {
            document_.repeated_keys.try_emplace(path_, key);
            document_.repeats.push_back(JsonDocument::RepeatedKey{path_, key});
        }
        frame.pending_key = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        error_ = error.what();
        return false;
    }

    [[nodiscard]] const std::string& error() const { return error_; }

  private:
    struct Frame {
        json* container;
        std::set<std::string> keys;
        std::string pending_key;
        std::size_t next_index = 0;
    };

    // Puts a value where the reader now is, and gives the path token it got.
    std::pair<json*, std::string> put(json value) {
        if (frames_.empty()) {
            document_.value = std::move(value);
            return {&document_.value, {}};
        }
        Frame& frame = frames_.back();
        if (frame.container->is_object()) {
            json& slot = (*frame.container)[frame.pending_key];
            slot = std::move(value);
            return {&slot, frame.pending_key};
        }
        frame.container->push_back(std::move(value));
        return {&frame.container->back(), std::to_string(frame.next_index++)};
    }

    bool place(json value) {
        put(std::move(value));
        return true;
    }

    bool open(json container) {
        if (frames_.size() == json_depth_limit) {
            error_ = "nesting deeper than " + std::to_string(json_depth_limit) + " levels";
            return false;
        }
        const bool is_root = frames_.empty();
        auto [slot, token] = put(std::move(container));
        if (!is_root) {
            path_.push_back(std::move(token));
        }
        frames_.push_back(Frame{slot, {}, {}, 0});
        return true;
    }

    bool close() {
        frames_.pop_back();
        if (!frames_.empty()) {
            path_.pop_back();
        }
        return true;
    }

    JsonDocument& document_;
    std::vector<Frame> frames_;
    JsonPath path_;
    std::string error_;
};

// The reader's messages start with a bracketed exception id that says nothing to a client.
std::string without_exception_id(const std::string& message) {
    if (!message.empty() && message.front() == '[') {
        const auto end = message.find("] ");
        if (end != std::string::npos) {
            return message.substr(end + 2);
        }
    }
    return message;
}

}  // namespace

Result<JsonDocument> parse_json_document(std::string_view text) {
    // The library skips a leading byte-order mark; none of our JSON texts is written with one,
    // and JSON itself has none, so a text that starts with one is refused like any other byte
    // before the value.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return Error("syntax error at line 1, column 1: a byte-order mark before the value");
    }
    JsonDocument document;
    DocumentBuilder builder(document);
    const bool complete = json::sax_parse(text.begin(), text.end(), &builder,
                                          json::input_format_t::json, /*strict=*/true);
    if (!complete) {
        return Error(without_exception_id(builder.error()));
    }
    return document;
}

}  // namespace vadm
