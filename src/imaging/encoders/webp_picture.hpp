// A libwebp picture that frees its pixel buffers on every path out of an encode.
#pragma once

#include <webp/encode.h>

namespace morvane::imaging::encoders {

struct PictureGuard {
    WebPPicture picture;
    bool initialised = false;
    PictureGuard() { initialised = WebPPictureInit(&picture) != 0; }
    ~PictureGuard() {
        if (initialised) WebPPictureFree(&picture);
    }
    PictureGuard(const PictureGuard&) = delete;
    PictureGuard& operator=(const PictureGuard&) = delete;
};

}  // namespace morvane::imaging::encoders
