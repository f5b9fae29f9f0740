/*
 * Reads a download request's JSON body from a stream of parser events, without building the
 * document. RequestEvents tracks which container it is in with a stack of levels. It keeps the
 * request's and the current header's field values in two RecordValues, collects each header as its
 * element closes, and counts all other content only as skipped depth. After the body has parsed
 * whole, request() checks the gathered values in field order and builds the
 * BrowserDownloadRequest. read_browser_download_request marks a parse failure as malformed JSON
 * and a field fault as not.
 */
#include "browser_integration/browser_request.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>

#include "common/json_describe.hpp"
#include "common/json_document.hpp"
#include "common/result.hpp"

namespace vadm {
namespace {

using nlohmann::json;

// Record names used in type and length messages, as in "expected struct BrowserHeader with 2
// elements".
constexpr std::string_view request_record = "struct BrowserDownloadRequest";
constexpr std::string_view header_record = "struct BrowserHeader";

// The order here is the array form's element order, and a field's index in it is the number
// RecordValues stores it under; headers_field must stay the position of "headers".
constexpr std::array<std::string_view, 7> request_fields = {
    "url", "filename", "connections", "headers", "referer", "user_agent", "cookie"};
constexpr std::array<std::string_view, 2> header_fields = {"name", "value"};
constexpr std::size_t headers_field = 3;

// A place in the record being read, by the field names and list indexes that lead to it.
struct Place {
    std::string label;

    [[nodiscard]] Place field(std::string_view name) const {
        // The top place has an empty label, so headers_place reads "headers", its element 2 reads
        // "headers[2]", and that element's field reads "headers[2].name".
        return {label.empty() ? std::string(name) : label + "." + std::string(name)};
    }

    [[nodiscard]] Place element(std::size_t index) const {
        return {label + "[" + std::to_string(index) + "]"};
    }

    [[nodiscard]] Error fault(const std::string& what) const {
        // A fault at the top is the bare message; elsewhere it reads like "headers[2]: missing
        // field `value`".
        return Error(label.empty() ? what : label + ": " + what);
    }
};

const Place headers_place = Place{}.field(request_fields[headers_field]);

Error invalid_type(const Place& place, const json& value, std::string_view expected) {
    return place.fault("invalid type: " + describe_json_value(value) + ", expected " +
                       std::string(expected));
}

Error missing(const Place& place, std::string_view name) {
    return place.fault("missing field `" + std::string(name) + "`");
}

Result<std::string> read_text(const json& value, const Place& place) {
    // No conversion is made: a number or boolean where text is expected is refused.
    if (!value.is_string()) {
        return invalid_type(place, value, "a string");
    }
    return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const json& value, const Place& place) {
    // JSON null counts as absent, the same as a missing key, because value_or_null gives null for
    // both.
    if (value.is_null()) {
        return std::optional<std::string>();
    }
    auto text = read_text(value, place);
    if (!text) {
        return std::move(text).error();
    }
    return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::uint64_t>> read_optional_count(const json& value, const Place& place) {
    constexpr std::string_view expected = "an unsigned 64-bit integer";
    if (value.is_null()) {
        return std::optional<std::uint64_t>();
    }
    // The parser stores non-negative integers as unsigned, so a value such as 18446744073709551615
    // is taken here. Negative integers reach the signed branch, while floats such as 2.0 and all
    // other kinds get an invalid-type fault.
    if (value.is_number_unsigned()) {
        return std::optional<std::uint64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        // A negative integer; "-0" reads as the integer 0 and passes.
        const auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0) {
            return std::optional<std::uint64_t>(static_cast<std::uint64_t>(signed_value));
        }
        return place.fault("invalid value: " + describe_json_value(value) + ", expected " +
                           std::string(expected));
    }
    return invalid_type(place, value, expected);
}

// What one record's fields held, gathered while its object or array is read. A field's
// value is kept as read when it is a scalar, and only by its kind when it is a list or a map
// (an empty one stands for it): the messages name nothing inside those.
template <std::size_t N>
class RecordValues {
  public:
    // Only a reference to the field list is kept, so the list must outlive the record; both lists
    // here are namespace-level constants.
    explicit RecordValues(const std::array<std::string_view, N>& fields) : fields_(fields) {}

    // header_ is reused for every element of the headers list, so everything is reset here;
    // otherwise a previous header's value would fill a field this one lacks.
    void start(bool array) {
        array_ = array;
        elements_ = 0;
        keys_.clear();
        repeat_.reset();
        next_.reset();
        values_.fill(std::nullopt);
    }

    void key(std::string& key) {
        // Clearing the pending slot first means a key of an unknown field leaves no slot, so its
        // value is skipped.
        next_.reset();
        // A repeat decides the record, so the keys need no keeping after it.
        if (repeat_) {
            return;
        }
        const auto field = std::find(fields_.begin(), fields_.end(), key);
        // Unknown keys are recorded too, so a repeated unknown key is refused like a repeated
        // field. The second value of a repeated key gets no slot and is skipped.
        if (!keys_.insert(key).second) {
            repeat_ = std::move(key);
            keys_.clear();
            return;
        }
        if (field != fields_.end()) {
            next_ = static_cast<std::size_t>(field - fields_.begin());
        }
    }

    // The field that the next value fills, if it is one of the record's own.
    std::optional<std::size_t> next_field() {
        if (array_) {
            // In the array form, elements fill fields by position. Extra elements are counted but
            // not stored, so an 8-element request array fails in shape_fault with "invalid length
            // 8".
            const std::size_t index = elements_++;
            return index < N ? std::optional<std::size_t>(index) : std::nullopt;
        }
        // Taking next_ and clearing it means each key fills at most one value.
        return std::exchange(next_, std::nullopt);
    }

    void set(std::size_t field, json value) { values_[field] = std::move(value); }

    // What is wrong with the record as a whole: an array of the wrong length, a repeated key.
    [[nodiscard]] std::optional<Error> shape_fault(const Place& place,
                                                   std::string_view record) const {
        // Length is checked before repeats; an array has no keys, so only one of the two can
        // apply.
        if (array_ && elements_ != N) {
            return place.fault("invalid length " + std::to_string(elements_) + ", expected " +
                               std::string(record) + " with " + std::to_string(N) + " elements");
        }
        if (repeat_) {
            return place.fault("duplicate field `" + *repeat_ + "`");
        }
        return std::nullopt;
    }

    // The field's value; nothing when the object form lacks it.
    [[nodiscard]] const std::optional<json>& value(std::size_t field) const {
        return values_[field];
    }

    // The field's value, JSON null standing for an absent one.
    [[nodiscard]] const json& value_or_null(std::size_t field) const {
        // The static null lets an absent field be returned by reference like a present one.
        static const json null_value;
        return values_[field] ? *values_[field] : null_value;
    }

    [[nodiscard]] std::string_view name(std::size_t field) const { return fields_[field]; }

  private:
    const std::array<std::string_view, N>& fields_;
    bool array_ = false;
    std::size_t elements_ = 0;
    std::unordered_set<std::string> keys_;
    std::optional<std::string> repeat_;
    std::optional<std::size_t> next_;
    std::array<std::optional<json>, N> values_;
};

// The `headers` field as read so far.
struct HeadersValue {
    enum class Kind { absent, list, other };
    Kind kind = Kind::absent;
    json other;                // Kind::other: the value, or its kind for a map
    std::size_t elements = 0;  // Kind::list: every element, read or not
    std::vector<BrowserHeader> headers;
    std::optional<Error> fault;  // the first element that did not fit
};

// Reads the request from the events of its body. The fields are checked once the body has
// been read whole, in field order, so that the faults are reported as if the value had been
// built first: a body that is no well-formed JSON is refused for that, whatever else it holds.
class RequestEvents final : public JsonEvents {
  public:
    // Inside a skipped container a scalar is dropped; otherwise it goes to whatever slot the
    // current level gives next.
    bool null() override { return skipping() || scalar(json(nullptr)); }
    bool boolean(bool value) override { return skipping() || scalar(json(value)); }
    bool number_integer(number_integer_t value) override {
        return skipping() || scalar(json(value));
    }
    bool number_unsigned(number_unsigned_t value) override {
        return skipping() || scalar(json(value));
    }
    bool number_float(number_float_t value, const string_t&) override {
        return skipping() || scalar(json(value));
    }
    bool string(string_t& value) override { return skipping() || scalar(json(std::move(value))); }
    bool binary(binary_t&) override { return true; }  // JSON text holds none

    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        if (skipping()) {
            return true;
        }
        // Keys occur only in objects, and the objects read are records.
        if (levels_.back() == Level::request) {
            request_.key(key);
        } else {
            header_.key(key);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Returning false stops the parser at the first syntax fault.
        return false;
    }

    [[nodiscard]] Result<BrowserDownloadRequest> request() &&;

  private:
    // The containers being read rather than skipped, outermost first.
    enum class Level { request, headers, header };
    // Where the next value goes.
    enum class Target { skipped, root, request_field, header_element, header_field };
    struct Slot {
        Target target = Target::skipped;
        std::size_t index = 0;
    };

    [[nodiscard]] bool skipping() const { return skipped_depth_ > 0; }

    Slot next_slot() {
        // With no open level, the value is the body's top value.
        if (levels_.empty()) {
            return {Target::root};
        }
        switch (levels_.back()) {
            case Level::request:
                if (const auto field = request_.next_field()) {
                    return {Target::request_field, *field};
                }
                return {};
            case Level::headers: {
                // Every element is counted, even past the limit or after a fault, so read_headers
                // can report the full length. With 300 elements only the first 256 are read, and
                // the fault says "invalid length 300".
                const std::size_t index = headers_.elements++;
                // After the first element fault, later elements are skipped, so the first fault is
                // the one reported.
                if (index < browser_header_limit && !headers_.fault) {
                    return {Target::header_element, index};
                }
                return {};
            }
            case Level::header:
                if (const auto field = header_.next_field()) {
                    return {Target::header_field, *field};
                }
                return {};
        }
        return {};
    }

    bool scalar(json value) {
        const Slot slot = next_slot();
        switch (slot.target) {
            case Target::root:
                root_scalar_ = std::move(value);
                break;
            case Target::request_field:
                // A scalar where the headers list belongs is kept whole, for the type fault
                // request() reports.
                if (slot.index == headers_field) {
                    headers_.kind = HeadersValue::Kind::other;
                    headers_.other = std::move(value);
                } else {
                    request_.set(slot.index, std::move(value));
                }
                break;
            case Target::header_element:
                // A scalar element of the list is no header record. Only the first such fault is
                // recorded, because next_slot stops giving element slots once headers_.fault is
                // set.
                headers_.fault =
                    invalid_type(headers_place.element(slot.index), value, header_record);
                break;
            case Target::header_field:
                header_.set(slot.index, std::move(value));
                break;
            case Target::skipped:
                break;
        }
        return true;
    }

    bool open(bool array) {
        if (skipping()) {
            ++skipped_depth_;
            return true;
        }
        const Slot slot = next_slot();
        // Containers in fields are kept only as an empty container of their kind, which is all the
        // messages describe.
        const auto kind_only = [array] { return array ? json::array() : json::object(); };
        switch (slot.target) {
            case Target::root:
                // The top container becomes the request in either form; a top scalar was kept in
                // root_scalar_ instead.
                levels_.push_back(Level::request);
                request_.start(array);
                return true;
            case Target::request_field:
                if (slot.index != headers_field) {
                    request_.set(slot.index, kind_only());
                } else if (array) {
                    headers_.kind = HeadersValue::Kind::list;
                    levels_.push_back(Level::headers);
                    return true;
                } else {
                    headers_.kind = HeadersValue::Kind::other;
                    headers_.other = kind_only();
                }
                break;
            case Target::header_element:
                levels_.push_back(Level::header);
                header_.start(array);
                return true;
            case Target::header_field:
                header_.set(slot.index, kind_only());
                break;
            case Target::skipped:
                break;
        }
        // Any container not descended into is skipped whole. Depth starts at 1, each nested open
        // adds 1 and each close takes 1, so its own close returns to 0 without popping a level.
        skipped_depth_ = 1;
        return true;
    }

    bool close() {
        if (skipping()) {
            --skipped_depth_;
            return true;
        }
        const Level level = levels_.back();
        levels_.pop_back();
        // A closing header element is checked at once; closing the headers list or the request
        // needs no work here.
        if (level == Level::header) {
            finish_header();
        }
        return true;
    }

    // Checks the header just read, as the record's own reading rules say, and keeps it.
    void finish_header() {
        // elements was counted up when this element opened, and nothing inside it counts again, so
        // elements - 1 is its index.
        const Place place = headers_place.element(headers_.elements - 1);
        auto header = read_header(place);
        if (header) {
            headers_.headers.push_back(std::move(*header));
        } else {
            headers_.fault = std::move(header).error();
        }
    }

    Result<BrowserHeader> read_header(const Place& place) const {
        // Shape comes first, then name, then value, and the first fault wins. {"name":1} reports
        // the name's type fault rather than the missing value.
        if (auto fault = header_.shape_fault(place, header_record)) {
            return std::move(*fault);
        }
        BrowserHeader header;
        std::array<std::string*, 2> targets = {&header.name, &header.value};
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (!header_.value(i)) {
                return missing(place, header_.name(i));
            }
            auto text = read_text(*header_.value(i), place.field(header_.name(i)));
            if (!text) {
                return std::move(text).error();
            }
            *targets[i] = std::move(*text);
        }
        return header;
    }

    Result<std::vector<BrowserHeader>> read_headers() && {
        switch (headers_.kind) {
            case HeadersValue::Kind::absent:
                return std::vector<BrowserHeader>();
            case HeadersValue::Kind::other:
                return invalid_type(headers_place, headers_.other, "a sequence");
            case HeadersValue::Kind::list:
                break;
        }
        // The length fault outranks an element fault, so an over-long list is reported as such
        // even when an earlier element was bad.
        if (headers_.elements > browser_header_limit) {
            return headers_place.fault("invalid length " + std::to_string(headers_.elements) +
                                       ", expected a sequence of at most " +
                                       std::to_string(browser_header_limit) + " headers");
        }
        if (headers_.fault) {
            return std::move(*headers_.fault);
        }
        return std::move(headers_.headers);
    }

    std::vector<Level> levels_;
    // How deep the reader is inside a value that is skipped; 0 outside one.
    std::size_t skipped_depth_ = 0;
    std::optional<json> root_scalar_;
    RecordValues<7> request_{request_fields};
    HeadersValue headers_;
    RecordValues<2> header_{header_fields};
};

Result<BrowserDownloadRequest> RequestEvents::request() && {
    const Place top;
    // A scalar body such as 5 or "x" is refused as a whole before any field is looked at.
    if (root_scalar_) {
        return invalid_type(top, *root_scalar_, request_record);
    }
    if (auto fault = request_.shape_fault(top, request_record)) {
        return std::move(*fault);
    }
    const auto place_of = [&](std::size_t i) { return top.field(request_fields[i]); };

    BrowserDownloadRequest request;
    // Only url is required. Every later field goes through value_or_null, so absent and null mean
    // the same for it.
    if (!request_.value(0)) {
        return missing(top, request_fields[0]);
    }
    auto url = read_text(*request_.value(0), place_of(0));
    if (!url) {
        return std::move(url).error();
    }
    request.url = std::move(*url);

    auto filename = read_optional_text(request_.value_or_null(1), place_of(1));
    if (!filename) {
        return std::move(filename).error();
    }
    request.filename = std::move(*filename);

    auto connections = read_optional_count(request_.value_or_null(2), place_of(2));
    if (!connections) {
        return std::move(connections).error();
    }
    request.connections = *connections;

    // headers is read in its field position, after connections and before referer, so faults come
    // out in field order.
    auto headers = std::move(*this).read_headers();
    if (!headers) {
        return std::move(headers).error();
    }
    request.headers = std::move(*headers);

    std::array<std::optional<std::string>*, 3> texts = {&request.referer, &request.user_agent,
                                                        &request.cookie};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // 4 + i maps to request_fields indexes 4 to 6: referer, user_agent and cookie.
        auto text = read_optional_text(request_.value_or_null(4 + i), place_of(4 + i));
        if (!text) {
            return std::move(text).error();
        }
        *texts[i] = std::move(*text);
    }
    return request;
}

}  // namespace

std::variant<BrowserDownloadRequest, BrowserRequestFault> read_browser_download_request(
    std::string_view body) {
    RequestEvents events;
    auto read = read_json_events(body, events);
    if (!read) {
        // A body that fails to parse is reported as malformed, whatever fields it held before the
        // fault.
        return BrowserRequestFault{true, std::move(read).error()};
    }
    // The fields are checked only after the whole body has parsed, so a syntax fault always
    // outranks a field fault.
    auto request = std::move(events).request();
    if (!request) {
        return BrowserRequestFault{false, std::move(request).error()};
    }
    return std::move(*request);
}

}  // namespace vadm
