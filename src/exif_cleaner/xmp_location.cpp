// The XML walk behind the namespace-aware location search. It reads forward once: start and end
// tags with their attributes, skipping comments, CDATA, processing instructions and declarations;
// each element's xmlns bindings live until its end tag. It is lenient about what does not matter
// for location (stray end tags, elements never closed, text holding ">"), and reports anything that
// stops it reading on as an incomplete walk.
#include "exif_cleaner/xmp_location.hpp"

#include <algorithm>
#include <optional>

namespace morvane::exif_cleaner {

namespace {

// Folds ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// In the exif namespace any local name starting with "gps" counts, in any case. The other
// namespace adds two altitude names, which do not count under exif. The namespace URI is compared
// without regard to case too.
bool is_location_name(std::string_view uri, std::string_view local) {
    if (iequals(uri, kXmpExifNamespace)) return istarts_with(local, "gps");
    if (iequals(uri, kXmpDjiNamespace)) {
        return istarts_with(local, "gps") || iequals(local, "AbsoluteAltitude") || iequals(local, "RelativeAltitude");
    }
    return false;
}

// A view into the packet, as are the names and values in the structs below, so the packet must
// outlive the walk.
struct Binding {
    std::string_view prefix;  ///< empty: the default namespace
    std::string_view uri;
};

// Cutting from cut_begin to end removes the attribute with its leading space: in <a x="1" y="2">
// the range for y is 8 to 14, which leaves <a x="1">.
struct Attribute {
    std::string_view name;
    std::string_view value;
    size_t cut_begin = 0;  ///< the white space before the name
    size_t end = 0;        ///< after the closing quote
};

// bindings_mark is the number of bindings before this element added its own, so shrinking to it at
// the end tag restores the outer scope.
struct OpenElement {
    std::string_view name;
    size_t begin = 0;
    size_t content_begin = 0;
    size_t bindings_mark = 0;
    bool location = false;
};

class Walk {
public:
    explicit Walk(std::string_view text) : text_(text) {}

    XmpLocationScan run() {
        size_t pos = 0;
        while (scan_.complete) {
            const size_t lt = text_.find('<', pos);
            if (lt == std::string_view::npos) break;
            const std::string_view rest = text_.substr(lt);
            // The longer openers must be tested before "<!". Otherwise a comment would end at the
            // first ">" inside it and its remaining text would be read as tags.
            if (rest.starts_with("<!--")) {
                pos = skip_past(lt + 4, "-->");
            } else if (rest.starts_with("<![CDATA[")) {
                pos = skip_past(lt + 9, "]]>");
            } else if (rest.starts_with("<?")) {
                pos = skip_past(lt + 2, "?>");
            } else if (rest.starts_with("<!")) {
                pos = skip_past(lt + 2, ">");
            } else if (rest.starts_with("</")) {
                pos = end_tag(lt);
            } else {
                pos = start_tag(lt);
            }
        }
        // A location element never closed cannot be cut out.
        for (const OpenElement& e : open_) {
            if (e.location) {
                add(e.name, "Present", e.begin, text_.size());
                scan_.complete = false;
            }
        }
        // Elements are added at their end tag, so an outer one comes after the properties inside
        // it. Sorting by begin puts the list back into document order; ranges can still be nested.
        std::stable_sort(scan_.properties.begin(), scan_.properties.end(),
                         [](const XmpLocationProperty& a, const XmpLocationProperty& b) { return a.begin < b.begin; });
        return std::move(scan_);
    }

private:
    // Callers pass the position after the opener, so "<!-->" is not taken for a comment that
    // closes itself with its own dashes.
    size_t skip_past(size_t from, std::string_view terminator) {
        const size_t at = text_.find(terminator, from);
        if (at == std::string_view::npos) {
            scan_.complete = false;
            return text_.size();
        }
        return at + terminator.size();
    }

    static size_t name_end(std::string_view s, size_t from) {
        size_t i = from;
        while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
        return i;
    }

    // Gives the namespace URI of a name, or nothing when it has none. The prefixes "exif" and
    // "drone-dji" keep their usual meaning when the packet does not bind them, so a fragment
    // without declarations is still recognised; a binding in the packet takes precedence.
    std::optional<std::string_view> resolve(std::string_view qname, bool attribute) const {
        const size_t colon = qname.find(':');
        // Unprefixed attributes are in no namespace; unprefixed elements in the default one.
        if (colon == std::string_view::npos && attribute) return std::nullopt;
        const std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
        // Searched from the back because inner elements append their bindings last, and the
        // innermost one must win.
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
            if (it->prefix == prefix) return it->uri;
        }
        if (prefix == "exif") return kXmpExifNamespace;
        if (prefix == "drone-dji") return kXmpDjiNamespace;
        return std::nullopt;
    }

    bool is_location(std::string_view qname, bool attribute) const {
        const auto uri = resolve(qname, attribute);
        if (!uri) return false;
        const size_t colon = qname.find(':');
        return is_location_name(*uri, colon == std::string_view::npos ? qname : qname.substr(colon + 1));
    }

    void add(std::string_view name, std::string_view value, size_t begin, size_t end) {
        scan_.properties.push_back({std::string(name), std::string(value), begin, end});
    }

    size_t end_tag(size_t lt) {
        const size_t gt = text_.find('>', lt);
        if (gt == std::string_view::npos) {
            scan_.complete = false;
            return text_.size();
        }
        const std::string_view name = trim_xml(text_.substr(lt + 2, gt - lt - 2));
        // The innermost open element of that name; those opened inside it and never closed go too.
        auto it = std::find_if(open_.rbegin(), open_.rend(), [&](const OpenElement& e) { return e.name == name; });
        if (it == open_.rend()) return gt + 1;  // a stray end tag
        // Turns the reverse iterator into an index: with three open elements and a match on the
        // last, 3 - 0 - 1 = 2.
        const size_t index = static_cast<size_t>(open_.rend() - it) - 1;
        // Elements above the match were never closed. A location among them has no known end, so
        // its range runs to the end of the text and the walk is marked incomplete.
        for (size_t k = open_.size(); k-- > index + 1;) {
            if (open_[k].location) {
                add(open_[k].name, "Present", open_[k].begin, text_.size());
                scan_.complete = false;
            }
        }
        // Copied, since the resize below destroys the stored element.
        const OpenElement e = open_[index];
        open_.resize(index);
        bindings_.resize(e.bindings_mark);
        if (e.location) add(e.name, element_value(text_.substr(e.content_begin, lt - e.content_begin)), e.begin, gt + 1);
        return gt + 1;
    }

    // Works in two stages: all attributes are parsed first, then names are resolved. An xmlns
    // declaration may follow the attributes that use it in the same tag, so resolving while
    // parsing would miss them.
    size_t start_tag(size_t lt) {
        const size_t name_stop = name_end(text_, lt + 1);
        const std::string_view name = text_.substr(lt + 1, name_stop - lt - 1);
        if (name.empty()) {
            scan_.complete = false;
            return text_.size();
        }
        std::vector<Attribute> attributes;
        size_t i = name_stop;
        bool self_closing = false;
        for (;;) {
            const size_t space_at = i;
            while (i < text_.size() && is_space(text_[i])) ++i;
            if (i >= text_.size()) {
                scan_.complete = false;
                return text_.size();
            }
            if (text_[i] == '>') break;
            // i moves on to the ">" so that both ways out of the loop leave it there. A "/" not
            // followed by ">" yields an empty attribute name below and stops the walk.
            if (text_.substr(i).starts_with("/>")) {
                self_closing = true;
                ++i;
                break;
            }
            const size_t attr_stop = name_end(text_, i);
            const std::string_view attr = text_.substr(i, attr_stop - i);
            size_t j = attr_stop;
            while (j < text_.size() && is_space(text_[j])) ++j;
            if (attr.empty() || j >= text_.size() || text_[j] != '=') {
                scan_.complete = false;
                return text_.size();
            }
            ++j;
            while (j < text_.size() && is_space(text_[j])) ++j;
            if (j >= text_.size() || (text_[j] != '"' && text_[j] != '\'')) {
                scan_.complete = false;
                return text_.size();
            }
            // Looks for the same quote that opened the value, so a ">" or the other quote inside
            // it does not end the tag.
            const size_t close = text_.find(text_[j], j + 1);
            if (close == std::string_view::npos) {
                scan_.complete = false;
                return text_.size();
            }
            attributes.push_back({attr, text_.substr(j + 1, close - j - 1), space_at, close + 1});
            i = close + 1;
        }
        const size_t gt = i;  // at '>'
        const size_t mark = bindings_.size();
        for (const Attribute& a : attributes) {
            if (a.name == "xmlns") bindings_.push_back({{}, trim_xml(a.value)});
            else if (a.name.starts_with("xmlns:")) bindings_.push_back({a.name.substr(6), trim_xml(a.value)});
        }
        for (const Attribute& a : attributes) {
            if (a.name == "xmlns" || a.name.starts_with("xmlns:")) continue;
            if (is_location(a.name, true)) add(a.name, a.value, a.cut_begin, a.end);
        }
        // Resolved after the element's own declarations were added, because they apply to its name
        // as well.
        const bool location = is_location(name, false);
        if (self_closing) {
            if (location) add(name, "Present", lt, gt + 1);
            // No end tag will come to drop these bindings, so they go now.
            bindings_.resize(mark);
        } else {
            open_.push_back({name, lt, gt + 1, mark, location});
        }
        return gt + 1;
    }

    // An element's text, or the first item of a list; "Present" for any other structure.
    static std::string element_value(std::string_view content) {
        // For <rdf:Seq><rdf:li>12</rdf:li></rdf:Seq> this yields "12". If the closing tag is
        // missing, find gives npos and min() keeps all the remaining text.
        if (const size_t li = content.find("<rdf:li"); li != std::string_view::npos) {
            if (const size_t gt = content.find('>', li); gt != std::string_view::npos) {
                const std::string_view inner = content.substr(gt + 1);
                content = inner.substr(0, std::min(inner.size(), inner.find("</rdf:li>")));
            }
        }
        content = trim_xml(content);
        if (content.empty() || content.find('<') != std::string_view::npos) return "Present";
        return std::string(content);
    }

    std::string_view text_;
    std::vector<Binding> bindings_;
    std::vector<OpenElement> open_;
    XmpLocationScan scan_;
};

// A plain search for fixed, case-sensitive spellings. It also matches inside comments and text,
// where the walk would report nothing.
bool names_marker(std::string_view text) {
    return text.find("exif:GPS") != std::string_view::npos || text.find(":GPSLatitude") != std::string_view::npos ||
           text.find(":GPSLongitude") != std::string_view::npos;
}

}  // namespace

// A cheap filter in front of the walk. True only means that one of the words occurs somewhere,
// possibly in plain text; false means no name the walk looks for can be present.
bool may_name_xmp_location(std::string_view packet) {
    // One pass: packets can be tens of megabytes, and this runs before every walk.
    const size_t n = packet.size();
    for (size_t i = 0; i + 3 <= n; ++i) {
        const char c = static_cast<char>(packet[i] | 0x20);  // letters lowered; nothing else becomes g, a or r
        if (c == 'g') {
            if ((packet[i + 1] | 0x20) == 'p' && (packet[i + 2] | 0x20) == 's') return true;
        } else if ((c == 'a' || c == 'r') && n - i >= 16) {
            // Both altitude names are 16 letters long, so one slice serves for both comparisons.
            const std::string_view word = packet.substr(i, 16);
            if (iequals(word, "absolutealtitude") || iequals(word, "relativealtitude")) return true;
        }
    }
    return false;
}

// The begin and end of each property are offsets into packet; names and values are copied, so the
// result does not depend on the packet staying alive.
XmpLocationScan find_xmp_location(std::string_view packet) {
    if (!may_name_xmp_location(packet)) return {};
    return Walk(packet).run();
}

// Errs towards yes: a marker word is enough without a walk, and a packet that could not be read to
// its end counts as holding a location even if none was found.
bool xmp_holds_location(std::string_view packet) {
    if (names_marker(packet)) return true;
    if (!may_name_xmp_location(packet)) return false;
    const XmpLocationScan scan = Walk(packet).run();
    return !scan.properties.empty() || !scan.complete;
}

}  // namespace morvane::exif_cleaner
