#include "Platform/Core/Json.hpp"

#include "Platform/Core/UnicodeText.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace plat {
namespace {

// Where a value sits, for the error: "placements[2].label"; "" for the top level.
std::string shownPath(const std::string& path) { return path.empty() ? std::string("the top level") : quotedShownText(path); }

// The refused text in a message: its start only (a prompt or a file can be long), one clean line.
std::string shownValue(std::string_view text) {
    constexpr size_t kShown = 120;
    return text.size() <= kShown ? shownText(text) : shownText(text.substr(0, kShown)) + "\u2026";
}

// Every number finite and every text (keys too) well-formed UTF-8; the library would throw its own
// type_error on the text and write a non-finite number as null.
template <typename J>
void checkWritable(const J& value, std::string& path) {
    switch (value.type()) {
        case J::value_t::number_float:
            if (!std::isfinite(value.template get<double>())) {
                throw JsonError(JsonErrorCode::notFinite,
                                "non-finite number cannot be written as JSON (key " + shownPath(path) + ")");
            }
            break;
        case J::value_t::string:
            if (!isWellFormedUTF8(value.template get_ref<const typename J::string_t&>())) {
                throw JsonError(JsonErrorCode::badValue, "key " + shownPath(path) + " holds text that is not UTF-8: \"" +
                                                            shownValue(value.template get_ref<const typename J::string_t&>()) + "\"");
            }
            break;
        case J::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) {
                const size_t size = path.size();
                if (!isWellFormedUTF8(it.key())) {
                    throw JsonError(JsonErrorCode::badValue, "a key that is not UTF-8 (\"" + shownValue(it.key()) + "\") under " + shownPath(path));
                }
                if (!path.empty()) path += '.';
                path += it.key();
                checkWritable(it.value(), path);
                path.resize(size);
            }
            break;
        case J::value_t::array: {
            size_t index = 0;
            for (const auto& child : value) {
                const size_t size = path.size();
                path += '[';
                path += std::to_string(index++);
                path += ']';
                checkWritable(child, path);
                path.resize(size);
            }
            break;
        }
        default:
            break;
    }
}

template <typename J>
std::string dumpWritable(const J& value, int indent) {
    std::string path;
    checkWritable(value, path);
    try {
        return value.dump(indent);
    } catch (const typename J::exception& e) {
        // Nothing above lets one through; kept so the library's type never leaves this writer.
        throw JsonError(JsonErrorCode::badValue, e.what());
    }
}

template <typename J>
void releaseDocument(J& value) noexcept {
    if (value.is_array()) {
        auto& items = value.template get_ref<typename J::array_t&>();
        for (auto& item : items) releaseDocument(item);
        items.clear();  // every item is now a leaf or empty: destroying it allocates nothing
    } else if (value.is_object()) {
        auto& members = value.template get_ref<typename J::object_t&>();
        for (auto& member : members) releaseDocument(member.second);
        members.clear();
    }
}

// The library's own document builder, with a bound on nesting: releaseDocument and checkWritable
// recurse, so an outside document may not nest without limit.
template <typename J>
class BoundedDocumentBuilder {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    explicit BoundedDocumentBuilder(J& root) : builder_(root, true) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return builder_.number_float(value, text); }
    bool string(string_t& value) { return builder_.string(value); }
    bool binary(binary_t& value) { return builder_.binary(value); }
    bool start_object(std::size_t size) { return deeper() && builder_.start_object(size); }
    bool key(string_t& value) { return builder_.key(value); }
    bool end_object() { return shallower() && builder_.end_object(); }
    bool start_array(std::size_t size) { return deeper() && builder_.start_array(size); }
    bool end_array() { return shallower() && builder_.end_array(); }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return builder_.parse_error(position, token, error);
    }

private:
    bool deeper() {
        if (++depth_ > kMaxJsonDepth) {
            throw JsonError(JsonErrorCode::parseFailed, "the document is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        }
        return true;
    }
    bool shallower() {
        --depth_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<J> builder_;
    size_t depth_ = 0;
};

// Parses strictly, as J::parse does; on any failure the partial document is released before the
// exception goes on (see releaseJson).
template <typename J>
J parseBounded(std::string_view text) {
    J document;
    try {
        BoundedDocumentBuilder<J> builder(document);
        J::sax_parse(text.begin(), text.end(), &builder);
    } catch (const typename J::exception& e) {
        // parse_error, and out_of_range for a number beyond double's range. The message quotes the
        // text read last, which is outside bytes.
        releaseDocument(document);
        throw JsonError(JsonErrorCode::parseFailed, shownText(e.what()));
    } catch (...) {
        releaseDocument(document);
        throw;
    }
    return document;
}

}  // namespace

double jsonFloat(float value) {
    if (!std::isfinite(value)) {
        throw JsonError(JsonErrorCode::notFinite, "non-finite number cannot be written as JSON");
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

double jsonDouble(double value) {
    if (!std::isfinite(value)) {
        throw JsonError(JsonErrorCode::notFinite, "non-finite number cannot be written as JSON");
    }
    return value;
}

// Text that is not well-formed UTF-8 is refused like a non-finite number, as a JsonError(badValue) naming
// the key ("placements[2].label"), never passed on as the library's own exception.
std::string dumpChecked(const json& value, int indent) { return dumpWritable(value, indent); }

std::string dumpChecked(const ordered_json& value, int indent) { return dumpWritable(value, indent); }

json parseJson(std::string_view text) { return parseBounded<json>(text); }

ordered_json parseOrderedJson(std::string_view text) { return parseBounded<ordered_json>(text); }

void releaseJson(json& value) noexcept { releaseDocument(value); }

void releaseJson(ordered_json& value) noexcept { releaseDocument(value); }

}  // namespace plat
