// A libjpeg compressor writing into memory, with its error manager, owned for the length of one
// file: errors longjmp to the setjmp of whoever drives it.
#pragma once

#include <cstdlib>

#include <jpeglib.h>

#include "imaging/codecs/jpeg_errors.hpp"

namespace morvane::imaging::encoders {

struct JpegCompressor {
    jpeg_compress_struct cinfo{};
    codecs::JpegErrorManager err{};
    unsigned char* out = nullptr;  // malloc'd by jpeg_mem_dest, ours to free
    unsigned long out_size = 0;

    JpegCompressor() {
        cinfo.err = codecs::install_jpeg_errors(err);
        jpeg_create_compress(&cinfo);
    }
    ~JpegCompressor() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;
};

}  // namespace morvane::imaging::encoders
