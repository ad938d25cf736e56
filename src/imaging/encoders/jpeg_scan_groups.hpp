// A progressive, Huffman-optimised JPEG coded on several threads. Nearly all the time of such a
// file goes into entropy coding its scans one after another (a 12 MP photo: about 50 ms making the
// coefficients, then 250 ms coding ten scans), and each scan's optimal tables and bits depend only
// on the coefficients and that scan's own parameters. So the scans are shared out among a few
// compressors working from the same coefficients, and the file is put together from their scans
// in the script's order: the bytes equal those of one compressor coding the whole script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/encoders/jpeg_writer.hpp"

namespace morvane::imaging::encoders {

/// Progressive (libjpeg's standard script), optimised file of the picture whose quantised
/// coefficients are held by `baseline`, a baseline JPEG of the picture at the wanted quality; the
/// markers follow the library's header markers as jpeg_start_compress callers write them. The scans
/// are coded on up to `threads` threads (1 codes them all on the calling thread). Nothing when
/// libjpeg fails or the output is not laid out as expected: the caller then codes the file in one
/// piece, which also reports the library's message.
std::optional<std::vector<uint8_t>> progressive_from_baseline(std::span<const uint8_t> baseline,
                                                              std::span<const JpegMarker> markers, size_t threads);

/// One baseline file of a picture `height` rows high from baseline files of its horizontal bands,
/// top to bottom, coded alike (same width, quality and tables; every band but the last as high as
/// the first, a whole number of MCU rows, the last no higher). Each band's data follows the one before behind a
/// restart marker, where the decoder starts afresh as each band's own coder did, so the file holds
/// exactly the coefficients of the picture coded whole. Nothing when the bands do not fit together.
std::optional<std::vector<uint8_t>> join_baseline_bands(std::span<const std::vector<uint8_t>> bands,
                                                        uint32_t height);

}  // namespace morvane::imaging::encoders
