// Path keys must lower-case exactly as the web interface's toLowerCase does (Unicode default
// mapping, root locale), with ill-formed UTF-8 replaced the way a UTF-8 decoder replaces it.
#include "imaging/helpers/path_key.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvane::imaging {
namespace {

TEST(PathKey, Table) {
    struct Case {
        const char* name;
        std::string path, key;
    };
    const Case cases[] = {
        {"ascii and latin", "\u00c4B.JPG", "\u00e4b.jpg"},
        {"already lower", "/home/u/a.jpg", "/home/u/a.jpg"},
        {"dotted capital I grows to i + combining dot", "\u0130", "i\u0307"},
        {"plain I is not Turkish", "I", "i"},
        {"final sigma at the end of a word", "\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
        // "." is case-ignorable, so the sigma is followed by a cased letter and stays medial.
        {"sigma before an extension", "\u039f\u0394\u039f\u03a3.JPG", "\u03bf\u03b4\u03bf\u03c3.jpg"},
        {"capital sharp s and Kelvin sign", "\u1e9e\u212a", "\u00dfk"},
        {"cyrillic and fullwidth", "\u0416\uff21", "\u0436\uff41"},
        {"astral plane (Deseret)", "\U00010400", "\U00010428"},
        {"nothing else is normalised", "A//./B/../C/", "a//./b/../c/"},
        {"empty", "", ""},
        {"invalid byte", "a\xFF" "B", "a\ufffdb"},
        {"truncated sequence at the end", "X\xC3", "x\ufffd"},
        // One U+FFFD per maximal ill-formed subpart, as the WHATWG decoder does.
        {"truncated three-byte sequence", "\xE2\x82" "B", "\ufffdb"},
        {"overlong form", "\xF0\x80\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},
        {"encoded surrogate", "\xED\xA0\x80", "\ufffd\ufffd\ufffd"},
    };
    for (const Case& c : cases) EXPECT_EQ(path_key(c.path), c.key) << c.name;
}

TEST(PathKey, LongPathsGrowWithoutTruncation) {
    // Every U+0130 becomes two UTF-16 units, which outgrows the first buffer guess.
    std::string path, key;
    for (int i = 0; i < 500; ++i) {
        path += "\u0130";
        key += "i\u0307";
    }
    EXPECT_EQ(path_key(path), key);
}

}  // namespace
}  // namespace morvane::imaging
