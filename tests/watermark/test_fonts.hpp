// Pins the fonts the watermark tests see to tests/watermark/fonts.conf (DejaVu, WenQuanYi Micro
// Hei, Noto Color Emoji and the user's own folder), before the font system is first made; child
// processes inherit it.
#pragma once

#include <cstdlib>

namespace morvane::watermark::test_fonts {

inline const bool pinned = [] {
    setenv("FONTCONFIG_FILE", MORVANE_WATERMARK_FONTS_CONF, 1);
    return true;
}();

}  // namespace morvane::watermark::test_fonts
