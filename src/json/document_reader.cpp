// The pull reader's scanning: white space, numbers, strings (escapes, surrogate pairs, UTF-8
// checked), literals, and an iterative skip that keeps its nesting on a heap stack.
#include "json/document_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "json/messages.hpp"
#include "json/number_text.hpp"
#include "json/string_escape.hpp"

namespace morvane::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit, which parse_string turns into "invalid escape".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point in one to four bytes, six bits to each continuation byte: U+20AC becomes
// E2 82 AC. Surrogates are not tested for here; parse_string refuses lone ones first, and the
// highest pair it combines gives 0x10FFFF, which fits the four-byte form.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// The one place that counts lines. That is enough because a raw newline inside a string is refused
// as a control character, so newlines are passed only between tokens. A '\r' counts as an ordinary
// byte of its line.
void TextCursor::skip_ws() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '\n') {
            ++pos_;
            ++line_;
            line_start_ = pos_;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
        } else {
            break;
        }
    }
}

// Leaves the cursor where it is and adds no position to the message: read_document appends
// position_suffix() later, so nothing may move the cursor between a failure and that call.
std::unexpected<std::string> TextCursor::fail_here(std::string_view message) {
    return std::unexpected(std::string(message));
}

// Syntax errors count the offending byte as read.
std::unexpected<std::string> TextCursor::fail_at_byte(std::string_view message) {
    if (pos_ < text_.size()) ++pos_;
    return std::unexpected(std::string(message));
}

std::string TextCursor::position_suffix() const {
    std::string s = " at line ";
    append_u64(s, line_);
    s.append(" column ");
    append_u64(s, column());
    return s;
}

// Judges by the first byte and leaves the cursor at the start of the value, so it can be repeated
// before a take. A misspelt word such as "tru" still counts as Bool here and is refused when it is
// taken.
Result<Kind> TextCursor::peek() {
    skip_ws();
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    switch (text_[pos_]) {
        case 'n': return Kind::Null;
        case 't':
        case 'f': return Kind::Bool;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            // A number is scanned once and kept under its start offset. The cursor only moves
            // forward, so a kept number with the same start is the one at hand, and repeated peeks
            // cost no second scan.
            if (!number_ || number_->start != pos_) {
                if (auto r = scan_number(); !r) return std::unexpected(std::move(r.error()));
            }
            return number_->kind;
        default: return fail_at_byte("expected value");
    }
}

// Checks the number against the JSON grammar by hand, then converts it and stores it in number_.
// On success pos_ stays at the first byte; the take methods move it to the stored end.
Result<void> TextCursor::scan_number() {
    const size_t start = pos_;
    size_t p = pos_;
    const bool negative = text_[p] == '-';
    if (negative) ++p;
    // Moves the cursor to the spot where the grammar broke, so the error names that byte and not
    // the start of the number. Running out of text, as in "-" or "1e", is reported as an
    // unexpected end.
    const auto bad = [&](size_t at) {
        pos_ = at;
        return at < text_.size() ? fail_at_byte("invalid number") : fail_here("EOF while parsing a value");
    };
    if (p >= text_.size()) return bad(p);
    if (text_[p] == '0') {
        ++p;
        // A leading zero must stand alone: "01" is refused at the '1', while "0", "0.5" and "0e3"
        // go on.
        if (p < text_.size() && is_digit(text_[p])) return bad(p);
    } else if (is_digit(text_[p])) {
        while (p < text_.size() && is_digit(text_[p])) ++p;
    } else {
        return bad(p);
    }
    const size_t int_end = p;
    bool is_float = false;
    if (p < text_.size() && text_[p] == '.') {
        ++p;
        if (p >= text_.size() || !is_digit(text_[p])) return bad(p);
        while (p < text_.size() && is_digit(text_[p])) ++p;
        is_float = true;
    }
    if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
        ++p;
        if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
        if (p >= text_.size() || !is_digit(text_[p])) return bad(p);
        while (p < text_.size() && is_digit(text_[p])) ++p;
        is_float = true;
    }

    Number n;
    n.start = start;
    n.end = p;
    if (!is_float) {
        // The sign is stepped over because from_chars does not accept a minus for an unsigned
        // type.
        const char* first = text_.data() + start + (negative ? 1 : 0);
        uint64_t magnitude = 0;
        auto res = std::from_chars(first, text_.data() + int_end, magnitude);
        if (res.ec == std::errc()) {
            // "-0" is stored as Unsigned 0, so Kind::Negative always means a value below zero.
            // "-0.0" has a fraction and takes the floating-point path instead.
            if (!negative || magnitude == 0) {
                n.kind = Kind::Unsigned;
                n.u = magnitude;
                number_ = n;
                return {};
            }
            if (magnitude <= uint64_t{1} << 63) {
                n.kind = Kind::Negative;
                // The magnitude 2^63 has no positive int64_t counterpart, so negating it after the
                // cast would overflow; INT64_MIN is given directly.
                n.i = magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
                number_ = n;
                return {};
            }
        }
        // Integers beyond 64 bits are read as floating point.
    }
    // Takes the whole token, sign included. The copy also supplies the terminating null that
    // strtod needs below, which a view into the text does not have.
    const std::string token(text_.substr(start, p - start));
    double d = 0;
    auto res = std::from_chars(token.data(), token.data() + token.size(), d);
    if (res.ec == std::errc::result_out_of_range) {
        d = std::strtod(token.c_str(), nullptr);  // tells overflow (inf) from underflow (0)
        if (std::isinf(d)) {
            // Puts the cursor after the number, since the token is well formed and only its size
            // is refused: "1e400" fails here, while "1e-400" underflows and is kept.
            pos_ = p;
            return fail_here("number out of range");
        }
    }
    n.kind = Kind::Float;
    n.d = d;
    number_ = n;
    return {};
}

// Needs a preceding peek() that gave Kind::Bool: the current byte is read without a bounds check,
// and anything but 't' is matched against "false".
Result<bool> TextCursor::take_bool() {
    if (text_[pos_] == 't') {
        if (auto r = literal("true"); !r) return std::unexpected(std::move(r.error()));
        return true;
    }
    if (auto r = literal("false"); !r) return std::unexpected(std::move(r.error()));
    return false;
}

// Relies on peek() having just scanned the number at the cursor; number_ is dereferenced
// unchecked. The same holds for the two methods below, each of which reads the field that belongs
// to its kind.
Result<uint64_t> TextCursor::take_unsigned() {
    pos_ = number_->end;
    return number_->u;
}

Result<int64_t> TextCursor::take_negative() {
    pos_ = number_->end;
    return number_->i;
}

Result<double> TextCursor::take_float() {
    pos_ = number_->end;
    return number_->d;
}

Result<std::string> TextCursor::take_string() {
    std::string out;
    if (auto r = parse_string(out); !r) return std::unexpected(std::move(r.error()));
    return out;
}

// Matches byte by byte so that an error falls on the first wrong byte: "nulx" stops at the 'x',
// "nul" at the end of the text. What follows the word is not examined, so "nullx" passes here and
// its 'x' is left to the next syntax check.
Result<void> TextCursor::literal(std::string_view word) {
    for (char c : word) {
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
        if (text_[pos_] != c) return fail_at_byte("expected ident");
        ++pos_;
    }
    return {};
}

// Starts on the opening quote and ends after the closing one, appending the decoded text to `out`
// without clearing it. Each round copies a run of plain bytes, then handles the quote, escape or
// control character that ended it.
Result<void> TextCursor::parse_string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
        const size_t run = pos_;
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        const std::string_view raw = text_.substr(run, pos_ - run);
        // Each run is checked by itself. Runs end only at ASCII bytes, which never occur inside a
        // multi-byte sequence, so valid text is not split; a sequence cut short by an escape or
        // the closing quote is refused.
        if (!is_valid_utf8(raw)) return fail_here("invalid UTF-8 in string");
        out.append(raw);
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c != '\\') return fail_at_byte("control character (\\u0000-\\u001F) found while parsing a string");
        ++pos_;
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
        const char e = text_[pos_];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                // Enters with the cursor on the 'u' and leaves it on the fourth digit, not after
                // it. The surrogate checks and the final step of the loop count on that.
                const auto hex4 = [&](uint32_t& unit) -> Result<void> {
                    unit = 0;
                    for (int k = 0; k < 4; ++k) {
                        ++pos_;
                        if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
                        const int h = hex_value(text_[pos_]);
                        if (h < 0) return fail_at_byte("invalid escape");
                        unit = unit * 16 + static_cast<uint32_t>(h);
                    }
                    return {};
                };
                uint32_t unit;
                if (auto r = hex4(unit); !r) return r;
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    // Steps past the last digit so that the reported column covers the whole
                    // escape.
                    ++pos_;
                    return fail_here("lone trailing surrogate in hex escape");
                }
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    // The cursor is on the last digit of the leading half, so the next two bytes
                    // must be a backslash and a 'u'. The bounds test comes first because both are
                    // read ahead.
                    if (pos_ + 2 >= text_.size() || text_[pos_ + 1] != '\\' || text_[pos_ + 2] != 'u') {
                        ++pos_;
                        return fail_here("lone leading surrogate in hex escape");
                    }
                    // Lands on the second 'u', where hex4 expects to start.
                    pos_ += 2;
                    uint32_t low;
                    if (auto r = hex4(low); !r) return r;
                    if (low < 0xDC00 || low > 0xDFFF) {
                        ++pos_;
                        return fail_here("lone leading surrogate in hex escape");
                    }
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, unit);
                break;
            }
            default: return fail_at_byte("invalid escape");
        }
        ++pos_;
    }
}

// Builds the "found" part of a type refusal. Calling peek() first also fills number_, which the
// number cases below depend on.
Result<std::string> TextCursor::take_found() {
    auto k = peek();
    if (!k) return std::unexpected(std::move(k.error()));
    switch (*k) {
        case Kind::Null:
            if (auto r = literal("null"); !r) return std::unexpected(std::move(r.error()));
            return std::string("null");
        case Kind::Bool: {
            auto b = take_bool();
            if (!b) return std::unexpected(std::move(b.error()));
            return found_bool(*b);
        }
        // These three takes have no failing path once peek() has scanned the number, so their
        // results are dereferenced without a check.
        case Kind::Unsigned: return found_unsigned(*take_unsigned());
        case Kind::Negative: return found_negative(*take_negative());
        case Kind::Float: return found_float(*take_float());
        case Kind::String: {
            auto s = take_string();
            if (!s) return std::unexpected(std::move(s.error()));
            return found_string(*s);
        }
        case Kind::Array: ++pos_; return std::string("sequence");
        case Kind::Object: ++pos_; return std::string("map");
        case Kind::Bytes: break;
    }
    return std::string("null");
}

// Callers handle an empty object before coming here, so a '}' in place of a key can only follow a
// comma. On success the cursor is just after the ':', with any white space before the value still
// unread.
Result<void> TextCursor::member_key(std::string& key) {
    skip_ws();
    if (pos_ >= text_.size()) return fail_here("EOF while parsing an object");
    if (text_[pos_] == '}') return fail_at_byte("trailing comma");
    if (text_[pos_] != '"') return fail_at_byte("key must be a string");
    // parse_string appends, and callers pass the same buffer for one member after another; without
    // this the keys would run together.
    key.clear();
    if (auto r = parse_string(key); !r) return r;
    skip_ws();
    if (pos_ >= text_.size()) return fail_here("EOF while parsing an object");
    if (text_[pos_] != ':') return fail_at_byte("expected `:`");
    ++pos_;
    return {};
}

// Must be called with the member's value fully consumed. After a ',' the caller goes on to
// member_key, which does the check for a trailing comma.
Result<bool> TextCursor::after_member() {
    skip_ws();
    if (pos_ >= text_.size()) return fail_here("EOF while parsing an object");
    if (text_[pos_] == ',') {
        ++pos_;
        return true;
    }
    if (text_[pos_] == '}') {
        ++pos_;
        return false;
    }
    return fail_at_byte("expected `,` or `}`");
}

// Moves to the next element: true leaves the cursor before a value, which the caller must read or
// skip before calling again; false means the ']' has been consumed.
Result<bool> TextCursor::Sequence::next() {
    TextCursor& c = *cursor_;
    // Keeps the end final: another call after the ']' would otherwise read text that belongs to
    // the enclosing value.
    if (done_) return false;
    c.skip_ws();
    if (c.pos_ >= c.text_.size()) return c.fail_here("EOF while parsing a list");
    const char ch = c.text_[c.pos_];
    if (!started_) {
        started_ = true;
        if (ch == ']') {
            ++c.pos_;
            done_ = true;
            return false;
        }
        // Nothing is consumed before the first element, as no comma precedes it. A stray one, as
        // in "[,1]", is refused when the element itself is peeked.
        return true;
    }
    if (ch == ']') {
        ++c.pos_;
        done_ = true;
        return false;
    }
    if (ch != ',') return c.fail_at_byte("expected `,` or `]`");
    ++c.pos_;
    c.skip_ws();
    // If the text ends after the comma this still returns true, and the peek for the element
    // reports the unexpected end.
    if (c.pos_ < c.text_.size() && c.text_[c.pos_] == ']') return c.fail_at_byte("trailing comma");
    return true;
}

// Passes over the elements not yet read and returns how many there were, not the length of the
// array: after two elements of "[1,2,3]" have been read it gives 1.
Result<size_t> TextCursor::Sequence::drain() {
    size_t n = 0;
    for (;;) {
        auto more = next();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return n;
        if (auto s = cursor_->skip(); !s) return std::unexpected(std::move(s.error()));
        ++n;
    }
}

// Each outer round handles one value and the inner loop deals with what follows it. For
// [1,{"a":[]}] `open` grows to "]" and then "]}"; the empty array is never pushed, and the two
// closers at the end pop both entries, which finishes the skip.
Result<void> TextCursor::skip() {
    // Closing brackets of the containers we are inside, innermost last.
    std::string open;
    for (;;) {
        // At the start of a value.
        auto k = peek();
        if (!k) return std::unexpected(std::move(k.error()));
        bool container_opened = false;
        switch (*k) {
            case Kind::Null:
                if (auto r = literal("null"); !r) return r;
                break;
            case Kind::Bool:
                if (auto r = take_bool(); !r) return std::unexpected(std::move(r.error()));
                break;
            case Kind::Unsigned:
            case Kind::Negative:
            case Kind::Float: pos_ = number_->end; break;
            case Kind::String:
                // The text is decoded only to check it and then dropped; the shared buffer avoids
                // a new allocation for each string.
                scratch_.clear();
                if (auto r = parse_string(scratch_); !r) return r;
                break;
            case Kind::Array:
                ++pos_;
                skip_ws();
                if (pos_ < text_.size() && text_[pos_] == ']') {
                    ++pos_;
                } else {
                    open.push_back(']');
                    container_opened = true;
                }
                break;
            case Kind::Object:
                ++pos_;
                skip_ws();
                if (pos_ < text_.size() && text_[pos_] == '}') {
                    ++pos_;
                } else {
                    if (pos_ >= text_.size()) return fail_here("EOF while parsing an object");
                    if (text_[pos_] != '"') return fail_at_byte("key must be a string");
                    // Reads the first key here, so that the next round starts at the member's
                    // value just as it does for an array element.
                    if (auto r = member_key(scratch_); !r) return r;
                    open.push_back('}');
                    container_opened = true;
                }
                break;
            case Kind::Bytes: break;
        }
        // A container just opened is not yet a complete value; its first element or member value
        // has to be read before any separator is looked for.
        if (container_opened) continue;

        // After a complete value: close containers until one continues with another value.
        for (;;) {
            // With no container left open, the value that the call began with is complete. A
            // scalar at the top level returns here in the first round.
            if (open.empty()) return {};
            skip_ws();
            const char closer = open.back();
            if (pos_ >= text_.size()) return fail_here(closer == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
            const char c = text_[pos_];
            if (c == closer) {
                ++pos_;
                open.pop_back();
                // The container just closed is itself a complete value inside its parent, so the
                // separator check runs again one level up.
                continue;
            }
            if (c != ',') return fail_at_byte(closer == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
            ++pos_;
            if (closer == ']') {
                skip_ws();
                if (pos_ < text_.size() && text_[pos_] == ']') return fail_at_byte("trailing comma");
            } else if (auto r = member_key(scratch_); !r) {
                return r;
            }
            // The comma, and for an object the next key with its ':', has been read, so the outer
            // loop goes on at the next value.
            break;
        }
    }
}

// Called after the top-level value has been read, since that read stops at the value's end: "{} x"
// is refused at the 'x'.
Result<void> TextCursor::finish() {
    skip_ws();
    if (pos_ < text_.size()) return fail_at_byte("trailing characters");
    return {};
}

}  // namespace morvane::json
