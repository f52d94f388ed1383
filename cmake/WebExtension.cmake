# The web-process extension that copies frozen frames from shared memory into the pages. It
# is linked into the program (like the page bundle) and written out at start, so the
# program stays one file.
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
add_library(pictavo_frame_reader MODULE src/platform/linux/web_extension/frame_reader.cpp)
target_include_directories(pictavo_frame_reader PRIVATE src)
target_link_libraries(pictavo_frame_reader PRIVATE PkgConfig::WEBKIT_EXTENSION)
set(WEB_EXTENSION_DIR ${CMAKE_CURRENT_BINARY_DIR}/web_extension)
set_target_properties(pictavo_frame_reader PROPERTIES
  OUTPUT_NAME pictavo-frame-reader PREFIX lib SUFFIX .so
  LIBRARY_OUTPUT_DIRECTORY ${WEB_EXTENSION_DIR}
  CXX_VISIBILITY_PRESET hidden)
# It runs inside WebKit's uninstrumented web process, where a sanitizer runtime cannot load.
foreach(property COMPILE_OPTIONS LINK_OPTIONS)
  get_target_property(options pictavo_frame_reader ${property})
  if(options)
    list(FILTER options EXCLUDE REGEX "sanitize")
    set_target_properties(pictavo_frame_reader PROPERTIES ${property} "${options}")
  endif()
endforeach()

set(WEB_EXTENSION_FILE ${WEB_EXTENSION_DIR}/libpictavo-frame-reader.so)
set(WEB_EXTENSION_ASM ${CMAKE_CURRENT_BINARY_DIR}/web_extension_data.S)
pictavo_embed_files(${WEB_EXTENSION_ASM} pictavo_web_extension ${WEB_EXTENSION_FILE})
set_source_files_properties(${WEB_EXTENSION_ASM} PROPERTIES OBJECT_DEPENDS ${WEB_EXTENSION_FILE})
add_library(pictavo_web_extension_data STATIC ${WEB_EXTENSION_ASM})
add_dependencies(pictavo_web_extension_data pictavo_frame_reader)
