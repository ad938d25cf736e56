# Writes OUTPUT, a C++ source defining embedded_sticker_pngs() (embedded_stickers.hpp) over every
# PNG file of STICKER_DIR, in file-name order, the id being the name without ".png". Run as
# `cmake -DSTICKER_DIR=<folder> -DOUTPUT=<file.cpp> -P embed_stickers.cmake`.
cmake_minimum_required(VERSION 3.25)

if(NOT STICKER_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "STICKER_DIR and OUTPUT must be set")
endif()

file(GLOB pngs "${STICKER_DIR}/*.png")
list(SORT pngs)
set(arrays "")
set(entries "")
set(index 0)
string(REPEAT "0x..," 24 row)
foreach(png IN LISTS pngs)
  get_filename_component(id "${png}" NAME)
  string(REGEX REPLACE "\\.png$" "" id "${id}")
  if(NOT id MATCHES "^[a-z0-9-]+$")
    message(FATAL_ERROR "sticker file name ${png}: only a-z, 0-9 and '-' before .png")
  endif()
  file(READ "${png}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "// ${id}.png\nconst uint8_t png_${index}[] = {\n${bytes}};\n\n")
  string(APPEND entries "        {\"${id}\", {png_${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(body "std::span<const EmbeddedStickerPng> embedded_sticker_pngs() { return {}; }\n")
else()
  string(CONCAT body "std::span<const EmbeddedStickerPng> embedded_sticker_pngs() {\n"
    "    static const EmbeddedStickerPng files[] = {\n${entries}    };\n    return files;\n}\n")
endif()

string(CONFIGURE [[
// Generated from resources/stickers/*.png by src/face_mosaic/embed_stickers.cmake; edit those files.
#include "face_mosaic/embedded_stickers.hpp"

namespace morvane::face_mosaic {
namespace {

@arrays@}  // namespace

@body@
}  // namespace morvane::face_mosaic
]] source @ONLY)
# Always written, so the output is newer than the pictures that made it run.
file(WRITE "${OUTPUT}" "${source}")
