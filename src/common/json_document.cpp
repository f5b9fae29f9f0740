#include "common/json_document.hpp"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vadm {
namespace {

using nlohmann::json;

// Passes the events on, refusing nesting beyond the bound and keeping the reader's
// description of a fault.
class BoundedEvents final : public JsonEvents {
  public:
    explicit BoundedEvents(JsonEvents& events) : events_(events) {}

    bool null() override { return events_.null(); }
    bool boolean(bool value) override { return events_.boolean(value); }
    bool number_integer(number_integer_t value) override { return events_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override {
        return events_.number_unsigned(value);
    }
    bool number_float(number_float_t value, const string_t& text) override {
        return events_.number_float(value, text);
    }
    bool string(string_t& value) override { return events_.string(value); }
    bool binary(binary_t& value) override { return events_.binary(value); }
    bool key(string_t& value) override { return events_.key(value); }

    bool start_object(std::size_t elements) override {
        return deeper() && events_.start_object(elements);
    }
    bool start_array(std::size_t elements) override {
        return deeper() && events_.start_array(elements);
    }
    bool end_object() override {
        --depth_;
        return events_.end_object();
    }
    bool end_array() override {
        --depth_;
        return events_.end_array();
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        error_ = error.what();
        return false;
    }

    [[nodiscard]] const std::string& error() const { return error_; }

  private:
    bool deeper() {
        if (depth_ == json_depth_limit) {
            error_ = "nesting deeper than " + std::to_string(json_depth_limit) + " levels";
            return false;
        }
        ++depth_;
        return true;
    }

    JsonEvents& events_;
    std::size_t depth_ = 0;
    std::string error_;
};

// Builds the value from the events, noting the first repeated key on the way.
//
// Only the innermost open container is ever changed, so the pointers to the outer ones stay
// valid even when they are array elements.
class DocumentBuilder final : public JsonEvents {
  public:
    explicit DocumentBuilder(JsonDocument& document) : document_(document) {}

    bool null() override { return place(json(nullptr)); }
    bool boolean(bool value) override { return place(json(value)); }
    bool number_integer(number_integer_t value) override { return place(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return place(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return place(json(value)); }
    bool string(string_t& value) override { return place(json(std::move(value))); }
    bool binary(binary_t& value) override { return place(json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        Frame& frame = frames_.back();
        // Once a repeat is known no later one is noted, so the keys need no keeping either.
        if (!document_.first_repeated_key && !frame.keys.insert(key).second) {
            document_.first_repeated_key = key;
            for (Frame& open_frame : frames_) {
                open_frame.keys.clear();
            }
        }
        frame.pending_key = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    struct Frame {
        json* container;
        std::unordered_set<std::string> keys;
        std::string pending_key;
    };

    // Puts a value where the reader now is.
    json* put(json value) {
        if (frames_.empty()) {
            document_.value = std::move(value);
            return &document_.value;
        }
        json& container = *frames_.back().container;
        if (container.is_object()) {
            json& slot = container[frames_.back().pending_key];
            slot = std::move(value);
            return &slot;
        }
        container.push_back(std::move(value));
        return &container.back();
    }

    bool place(json value) {
        put(std::move(value));
        return true;
    }

    bool open(json container) {
        json* slot = put(std::move(container));
        frames_.push_back(Frame{slot, {}, {}});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    JsonDocument& document_;
    std::vector<Frame> frames_;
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

Result<void> read_json_events(std::string_view text, JsonEvents& events) {
    // The library skips a leading byte-order mark; none of our JSON texts is written with one,
    // and JSON itself has none, so a text that starts with one is refused like any other byte
    // before the value.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return Error("syntax error at line 1, column 1: a byte-order mark before the value");
    }
    BoundedEvents bounded(events);
    const bool complete = json::sax_parse(text.begin(), text.end(), &bounded,
                                          json::input_format_t::json, /*strict=*/true);
    if (!complete) {
        return Error(without_exception_id(bounded.error()));
    }
    return {};
}

Result<JsonDocument> parse_json_document(std::string_view text) {
    JsonDocument document;
    DocumentBuilder builder(document);
    auto read = read_json_events(text, builder);
    if (!read) {
        return std::move(read).error();
    }
    return document;
}

}  // namespace vadm
