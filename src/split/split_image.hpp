// One image cut into tiles: a grid of rows and columns or tiles of a fixed size, each tile encoded
// and written as its own numbered file beside the source, in a new folder or in a chosen one.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "split/records.hpp"

namespace morvane::split {

/// Failures, in the order checked: "cannot read <path>: <cause>" and the loader's messages; the
/// mode's ("rows and columns cannot both be 1", "specify at least a tile width or tile height",
/// the cut functions' messages, "split would produce <n> tiles (<cols>×<rows>), exceeding the
/// 400-tile limit per image"); the colour parser's; "cannot determine parent directory for
/// <path>"; the size check's for the largest tile; then the folder's ("select an output folder
/// first", "cannot create output folder <path>: <cause>", "could not find an available folder name
/// for <stem>"); then the encoders' and the output placement's. Everything up to the size check is
/// refused before any folder or tile is made; a later failure leaves what was written. A source
/// stored grey gets grey PNG tiles (grey+alpha where translucent) and greyscale JPEG tiles, as long
/// as a tile's pixels (flattened, for JPEG) stay grey and no profile is kept; WebP has no grey form.
std::expected<SplitResult, std::string> split_image_file(const SplitRequest& request);

/// The format tiles are written in: the chosen one, or for "original" the source's own (JPEG, PNG,
/// WebP), JPEG for HEIC and PNG for TIFF.
OutputFormat resolve_split_format(SplitFormat format, SourceFormat source);

/// Where the request's tiles (or its new folder) are named from: the folder they go to, or for a new
/// folder the one it is made in, joined with the source's stem. Two requests with the same one
/// compete for the same free names. None when the request names no folder (it fails on that).
std::optional<std::filesystem::path> split_names_base(const SplitRequest& request);

/// stem + "_" + index padded with zeros to max(2, digits of count) + "." + extension.
std::string tile_file_name(const std::string& stem, uint32_t index, uint32_t count, OutputFormat format);

}  // namespace morvane::split
