// The document reader for embedded and downloaded JSON files (model catalog, device catalog,
// presets, cache metadata): a pull reader over the text that the same record tables drive.
// Members are met in document order, a known member given twice is refused, and every error
// ends with " at line L column C" (lines from 1; the column counts the bytes read on that line).
// Unknown values are skipped without recursion, so nesting depth costs no stack.
//
// Where reading stops, and so the position an error names: after a refused scalar (the whole
// number, text or literal has been read); after the opening bracket of a refused array or object;
// after the closing brace for a missing field, after the ':' of a duplicated member, after the
// closing bracket for an array of the wrong length; at the offending byte (counted as read) for
// a syntax error; at the end of the text for an unexpected end.
//
// Tagged options are read from parsed values only (no document holds one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/options.hpp"
#include "json/reader_core.hpp"
#include "json/record.hpp"

namespace morvane::json {

/// A cursor at the next value of a JSON text, with the source protocol of reader_core.hpp.
class TextCursor {
public:
    explicit TextCursor(std::string_view text) : text_(text) {}

    /// Skips white space and tells the kind of the next value (numbers are scanned whole).
    /// Refuses the end of the text ("EOF while parsing a value") and bytes that start no value.
    Result<Kind> peek();
    bool buffered() const { return false; }
    Result<bool> take_bool();
    Result<uint64_t> take_unsigned();
    Result<int64_t> take_negative();
    Result<double> take_float();
    Result<std::string> take_string();
    /// Describes the next value; consumes a scalar whole, a container's opening bracket only.
    Result<std::string> take_found();
    /// Passes over the next value, checking that it is well formed.
    Result<void> skip();

    /// Reads an object, calling f(key, *this) with the cursor at each member's value; f must
    /// consume the value (read it or skip it).
    template <class F>
    Result<void> entries(F&& f) {
        ++pos_;  // '{'
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return {};
        }
        std::string key;
        for (;;) {
            if (auto k = member_key(key); !k) return k;
            if (auto r = f(std::string_view(key), *this); !r) return r;
            auto more = after_member();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
        }
    }

    class Sequence {
    public:
        explicit Sequence(TextCursor& cursor) : cursor_(&cursor) {}
        Result<bool> next();
        TextCursor& element() { return *cursor_; }
        Result<size_t> drain();
        size_t size_hint() const { return 0; }

    private:
        TextCursor* cursor_;
        bool started_ = false;
        bool done_ = false;
    };
    /// Reads an array element by element (consumes the '[').
    Sequence sequence() {
        ++pos_;
        return Sequence(*this);
    }

    /// Only white space may follow the document ("trailing characters" otherwise).
    Result<void> finish();

    size_t line() const { return line_; }
    size_t column() const { return pos_ - line_start_; }
    /// " at line L column C" for the current position.
    std::string position_suffix() const;

private:
    struct Number {
        size_t start = 0;
        size_t end = 0;
        Kind kind = Kind::Unsigned;
        uint64_t u = 0;
        int64_t i = 0;
        double d = 0;
    };

    void skip_ws();
    std::unexpected<std::string> fail_here(std::string_view message);
    std::unexpected<std::string> fail_at_byte(std::string_view message);
    Result<void> scan_number();
    Result<void> parse_string(std::string& out);
    Result<void> literal(std::string_view word);
    // Reads `"key"` and the ':' after it; refuses a '}' there as a trailing comma.
    Result<void> member_key(std::string& key);
    // After a member's value: true at ',', false at '}' (consumed).
    Result<bool> after_member();

    std::string_view text_;
    size_t pos_ = 0;
    size_t line_ = 1;
    size_t line_start_ = 0;
    std::optional<Number> number_;
    std::string scratch_;
};

/// Reads a whole document as a T (a type with a record or option table, or a list of them).
/// A leading byte-order mark is refused like any byte that starts no value.
template <class T>
Result<T> read_document(std::string_view text) {
    TextCursor cursor(text);
    auto value = read_as<T>(cursor);
    if (!value) return std::unexpected(value.error() + cursor.position_suffix());
    if (auto end = cursor.finish(); !end) return std::unexpected(end.error() + cursor.position_suffix());
    return value;
}

}  // namespace morvane::json
