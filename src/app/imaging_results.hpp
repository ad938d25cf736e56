// JSON forms of the imaging core's own result records (the core itself stays free of JSON).
#pragma once

#include "imaging/compress_format.hpp"
#include "imaging/listing/image_listing.hpp"
#include "json/options.hpp"
#include "json/record.hpp"

namespace morvane::imaging {

inline const auto& json_table(json::Tag<CompressFormat>) {
    static const auto table = json::options<CompressFormat>({{"jpeg", CompressFormat::Jpeg},
                                                             {"png", CompressFormat::Png},
                                                             {"webp", CompressFormat::Webp},
                                                             {"gif", CompressFormat::Gif}});
    return table;
}

inline const auto& json_table(json::Tag<ImageListEntry>) {
    static const auto table = json::record<ImageListEntry>(
        "ImageListEntry", json::member("path", &ImageListEntry::path), json::member("name", &ImageListEntry::name),
        json::member("sizeBytes", &ImageListEntry::size_bytes), json::member("width", &ImageListEntry::width),
        json::member("height", &ImageListEntry::height), json::member("format", &ImageListEntry::format));
    return table;
}

}  // namespace morvane::imaging
