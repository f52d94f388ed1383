# Builds the page bundle with npm whenever a page source changes and links its three
# files into the binary, so a stale or missing bundle can never ship.
set(PAGES_DIR ${CMAKE_SOURCE_DIR}/pages)
set(PAGES_DIST ${PAGES_DIR}/dist)
file(GLOB_RECURSE PAGE_SOURCES CONFIGURE_DEPENDS
  ${PAGES_DIR}/shell/* ${PAGES_DIR}/overlay/* ${PAGES_DIR}/settings/* ${PAGES_DIR}/history/*
  ${PAGES_DIR}/small/*)
list(FILTER PAGE_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")
set(PAGE_CONFIG ${PAGES_DIR}/package.json ${PAGES_DIR}/package-lock.json ${PAGES_DIR}/vite.config.ts
  ${PAGES_DIR}/tsconfig.json ${CMAKE_SOURCE_DIR}/assets/index.html)
find_program(NPM npm REQUIRED)
set(PAGE_BUNDLE_FILES ${PAGES_DIST}/index.html ${PAGES_DIST}/index.js ${PAGES_DIST}/index.css)
add_custom_command(
  OUTPUT ${PAGE_BUNDLE_FILES}
  COMMAND ${NPM} run --silent build
  WORKING_DIRECTORY ${PAGES_DIR}
  DEPENDS ${PAGE_SOURCES} ${PAGE_CONFIG}
  COMMENT "Building the page bundle"
  VERBATIM)
set(PAGE_BUNDLE_ASM ${CMAKE_CURRENT_BINARY_DIR}/page_bundle_data.S)
set(PAGE_BUNDLE_EMBEDS "")
foreach(name html js css)
  list(APPEND PAGE_BUNDLE_EMBEDS pictavo_page_${name} ${PAGES_DIST}/index.${name})
endforeach()
pictavo_embed_files(${PAGE_BUNDLE_ASM} ${PAGE_BUNDLE_EMBEDS})
set_source_files_properties(${PAGE_BUNDLE_ASM} PROPERTIES OBJECT_DEPENDS "${PAGE_BUNDLE_FILES}")
add_library(pictavo_page_bundle STATIC ${PAGE_BUNDLE_ASM} ${CMAKE_SOURCE_DIR}/src/lib/page_bundle.cpp)
target_include_directories(pictavo_page_bundle PUBLIC ${CMAKE_SOURCE_DIR}/src)
