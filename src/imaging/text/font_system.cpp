#include "imaging/text/font_system.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangocairo.h>

namespace morvane::imaging::text {

namespace {

FontSystem* make_font_system() {
    auto* system = new FontSystem;  // kept to the end of the process, like the fonts it has scanned
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) config = FcConfigCreate();
    system->config = config;
    // The cairo flavour of the fontconfig font map: it scales bitmap-only fonts (colour emoji) to
    // the requested size when laying out; the glyphs themselves are still drawn here.
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!map) map = pango_cairo_font_map_new();
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    system->font_map = map;
    return system;
}

}  // namespace

FontSystem& shared_font_system() {
    static FontSystem* const system = make_font_system();
    return *system;
}

}  // namespace morvane::imaging::text
