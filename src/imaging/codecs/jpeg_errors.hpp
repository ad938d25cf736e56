// libjpeg's error handling for both directions: its errors longjmp out of the library into the one
// setjmp of the caller's small function, carrying the formatted message; warnings stay silent.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace morvane::imaging::codecs {

struct JpegErrorManager {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void jpeg_on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

inline void jpeg_on_message(j_common_ptr) {}  // warnings are not failures

/// Points libjpeg at `err`; call before jpeg_create_(de)compress.
inline jpeg_error_mgr* install_jpeg_errors(JpegErrorManager& err) {
    jpeg_error_mgr* mgr = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_on_error;
    err.mgr.output_message = jpeg_on_message;
    err.message[0] = '\0';
    return mgr;
}

}  // namespace morvane::imaging::codecs
