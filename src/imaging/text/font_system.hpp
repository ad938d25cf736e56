// The one font system of the process, shared by every tool that lays out text (the watermark's
// stamps and font listing, the mockup's address bars): a private fontconfig configuration (the
// installed fonts as fontconfig sees them; FONTCONFIG_FILE honoured) and one Pango font map on it.
// Made on first use and kept for the life of the process; fonts installed later are seen after a
// restart. Pango and fontconfig objects are used under the lock.
#pragma once

#include <mutex>

using FcConfig = struct _FcConfig;
using PangoFontMap = struct _PangoFontMap;

namespace morvane::imaging::text {

struct FontSystem {
    std::mutex mutex;
    FcConfig* config = nullptr;       ///< never null once made
    PangoFontMap* font_map = nullptr;  ///< a PangoFcFontMap on `config`
};

/// The process's font system, made the first time it is asked for (the font scan happens then).
FontSystem& shared_font_system();

}  // namespace morvane::imaging::text
