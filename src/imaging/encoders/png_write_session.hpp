// The libpng write state shared by every PNG writer: output into memory, the error text kept for the
// caller (libpng longjmps out of on_error into the writer's setjmp), and the structs owned by a
// guard outside the setjmp functions.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <png.h>

namespace morvane::imaging::encoders {

struct PngWriteState {
    std::vector<uint8_t> out;
    char message[256] = {};
};

inline void png_write_on_error(png_structp png, png_const_charp msg) {
    auto* st = static_cast<PngWriteState*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg != nullptr ? msg : "unknown error");
    png_longjmp(png, 1);
}
inline void png_write_on_warning(png_structp, png_const_charp) {}

inline void png_write_on_data(png_structp png, png_bytep data, png_size_t length) {
    auto* st = static_cast<PngWriteState*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        st->out.insert(st->out.end(), data, data + length);
    } catch (...) {
        stored = false;  // no exception may unwind through libpng's C frames
    }
    if (!stored) png_error(png, "out of memory");
}
inline void png_write_on_flush(png_structp) {}

struct PngWriteSession {
    PngWriteState state;
    png_structp png = nullptr;
    png_infop info = nullptr;

    PngWriteSession() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_write_on_error, png_write_on_warning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~PngWriteSession() {
        png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    }
    PngWriteSession(const PngWriteSession&) = delete;
    PngWriteSession& operator=(const PngWriteSession&) = delete;

    /// Sends libpng's output into `state.out`; call inside the writer's setjmp step.
    void use_memory_output() { png_set_write_fn(png, &state, png_write_on_data, png_write_on_flush); }
};

inline constexpr png_byte kPngIccpName[5] = {'i', 'C', 'C', 'P', 0};
inline constexpr png_byte kPngExifName[5] = {'e', 'X', 'I', 'f', 0};

}  // namespace morvane::imaging::encoders
