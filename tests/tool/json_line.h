// A strict little JSON reader for the tests of orvz --explain --json: one object per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvz_tool_test {

// A recursive-descent parser turns one line of text into a tree of variant values.
// JsonReader::object drives value, which picks a branch from the next character; objects and
// arrays call value again for their contents. The parsing methods share one position in the line,
// move it forward as they accept text, and return false at the first mismatch, which ends the
// whole parse. The accessors of JsonValue answer a wrong type with a marker value instead of
// throwing, so a test can compare directly.
struct JsonValue;
using JsonObject = std::map<std::string, JsonValue>;
using JsonArray = std::vector<JsonValue>;

// A number keeps its text too, so tests can tell 3 from 3.00.
struct JsonNumber {
    double value;
    std::string text;
};

struct JsonValue {
    // Arrays and objects sit behind shared pointers because JsonValue is still incomplete here.
    // Copying a value therefore shares its nested containers instead of cloning them.
    std::variant<std::nullptr_t, bool, JsonNumber, std::string, std::shared_ptr<JsonArray>,
                 std::shared_ptr<JsonObject>>
        v;

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
    bool is_number() const { return std::holds_alternative<JsonNumber>(v); }
    bool is_string() const { return std::holds_alternative<std::string>(v); }
    bool is_bool() const { return std::holds_alternative<bool>(v); }
    // A whole number as an unsigned count (-1 as a marker when it is not one).
    std::uint64_t count() const {
        if (!is_number()) return UINT64_MAX;
        const std::string &t = std::get<JsonNumber>(v).text;
        // Only plain digits pass, so "3.00" and "-3" both give the marker while "3" gives 3.
        if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return UINT64_MAX;
        return std::stoull(t);
    }
    double number() const { return is_number() ? std::get<JsonNumber>(v).value : -1.0; }
    std::string text() const { return is_string() ? std::get<std::string>(v) : "(not a string)"; }
    bool flag() const { return is_bool() && std::get<bool>(v); }
};

// Parses exactly one JSON object that fills `line`; nullopt on any syntax error.
class JsonReader {
public:
    static std::optional<JsonObject> object(const std::string &line) {
        JsonReader r(line);
        JsonValue value;
        r.skip_space();
        // The brace is checked first, so a bare array, string or number is refused and the
        // std::get below finds an object.
        if (!r.peek('{') || !r.value(value)) return std::nullopt;
        r.skip_space();
        // Only spaces and tabs may follow the closing brace; a newline or a second object on the
        // line fails here.
        if (r.pos_ != r.text_.size()) return std::nullopt;
        return *std::get<std::shared_ptr<JsonObject>>(value.v);
    }

private:
    explicit JsonReader(const std::string &text) : text_(text) {}

    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool take(char c) {
        skip_space();
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool word(const char *w) {
        const std::string s(w);
        // The comparison stops at the end of the text, so a cut "tru" does not match. What follows
        // the word is left to the caller: in "truex" the x fails the next take.
        if (text_.compare(pos_, s.size(), s) != 0) return false;
        pos_ += s.size();
        return true;
    }

    bool value(JsonValue &out) {
        skip_space();
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '{') return object_value(out);
        if (c == '[') return array_value(out);
        if (c == '"') {
            std::string s;
            if (!string_value(s)) return false;
            out.v = s;
            return true;
        }
        // The comma operator stores the value first and then returns true for success.
        if (word("true")) return out.v = true, true;
        if (word("false")) return out.v = false, true;
        if (word("null")) return out.v = nullptr, true;
        return number_value(out);
    }

    bool object_value(JsonValue &out) {
        auto object = std::make_shared<JsonObject>();
        ++pos_; // {
        if (!take('}')) {
            do {
                // string_value does not skip blanks itself. After a comma a name must follow, so
                // {"a":1,} is refused.
                skip_space();
                std::string key;
                JsonValue v;
                if (!string_value(key) || !take(':') || !value(v)) return false;
                if (!object->emplace(key, v).second) return false; // a repeated name
            } while (take(','));
            if (!take('}')) return false;
        }
        out.v = object;
        return true;
    }

    bool array_value(JsonValue &out) {
        auto array = std::make_shared<JsonArray>();
        ++pos_; // [
        if (!take(']')) {
            do {
                JsonValue v;
                // In [1,] the bracket after the comma reaches number_value, which finds no digit
                // and fails.
                if (!value(v)) return false;
                array->push_back(v);
            } while (take(','));
            if (!take(']')) return false;
        }
        out.v = array;
        return true;
    }

    // Strings as the report writes them: printable ASCII, with \" \\ and \u00XX escapes.
    bool string_value(std::string &out) {
        if (!peek('"')) return false;
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            // A raw control character is an error; it has to arrive as an escape.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return false;
            const char e = text_[pos_++];
            if (e == '"' || e == '\\' || e == '/') {
                out += e;
            } else if (e == 'u' && pos_ + 4 <= text_.size()) {
                out += static_cast<char>(std::stoi(text_.substr(pos_, 4), nullptr, 16));
                pos_ += 4;
            } else {
                return false;
            }
        }
        return false;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?
    bool number_value(JsonValue &out) {
        const std::size_t start = pos_;
        if (peek('-')) ++pos_;
        auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        const std::size_t whole = digits();
        // A leading zero is allowed only alone: "0" and "0.5" pass, while "007" has three whole
        // digits starting with 0 and fails. Exponents are not read, so "1e5" stops before the e
        // and the caller refuses the rest.
        if (whole == 0 || (whole > 1 && text_[pos_ - whole] == '0')) return false;
        if (peek('.')) {
            ++pos_;
            if (digits() == 0) return false;
        }
        const std::string t = text_.substr(start, pos_ - start);
        out.v = JsonNumber{std::stod(t), t};
        return true;
    }

    // A reference, not a copy: the line must outlive the reader, which holds as object creates and
    // drops the reader within one call.
    const std::string &text_;
    std::size_t pos_ = 0;
};

} // namespace orvz_tool_test
