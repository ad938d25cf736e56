# Keeps the source tree layered: a tool folder (src/<tool>/) includes only the shared layers, its
# own folder, and the tools whose operations it really runs (the allow-list below); the shared
# layers include no tool at all. Run as `cmake -DSOURCE_DIR=<src> -P check_tool_includes.cmake`.
cmake_minimum_required(VERSION 3.25)

# Folders below the tools: anything may include them.
set(shared_layers imaging inference json models art)
# Folders above the tools: no tool and no shared layer includes them.
set(upper_layers app platform)
# The tools a tool calls into, by folder.
set(allowed_white_bg remove_bg)
set(allowed_pipeline remove_bg upscale white_bg resize rotate watermark face_mosaic compress convert subject)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(folders "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
    list(APPEND folders "${entry}")
  endif()
endforeach()

set(faults "")
foreach(folder IN LISTS folders)
  if(folder IN_LIST upper_layers)
    continue()
  endif()
  if(folder IN_LIST shared_layers)
    set(allowed ${shared_layers})
  else()
    set(allowed ${shared_layers} ${folder} ${allowed_${folder}})
  endif()
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.hpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" target "${line}")
      if(NOT target IN_LIST folders)
        continue()  # a library's own header (onnxruntime, hwy, ...)
      endif()
      if(NOT target IN_LIST allowed)
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        list(APPEND faults "src/${shown} includes ${target}/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes across tool folders:\n  ${text}")
endif()
message(STATUS "Tool folders include only the shared layers and their allowed tools")
