# Client code for the Wayland protocols the Linux backend speaks beyond the core ones: wlroots
# screen copy (vendored, as Debian packages no wlroots protocol files) and xdg-output (from
# wayland-protocols).
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-protocols not found (scripts/setup installs it)")
endif()

# Builds the client code of each protocol file given after `dir` into `target`: the scanner
# writes <name>-client-protocol.h and <name>-protocol.c into `dir`, which the target's sources
# find on their include path.
function(pictavo_wayland_client_protocols target dir)
  file(MAKE_DIRECTORY ${dir})
  set(sources)
  foreach(xml ${ARGN})
    get_filename_component(protocol ${xml} NAME_WE)
    set(header ${dir}/${protocol}-client-protocol.h)
    set(code ${dir}/${protocol}-protocol.c)
    add_custom_command(OUTPUT ${header} COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
      DEPENDS ${xml})
    add_custom_command(OUTPUT ${code} COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
      DEPENDS ${xml})
    list(APPEND sources ${header} ${code})
  endforeach()
  target_sources(${target} PRIVATE ${sources})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

pictavo_wayland_client_protocols(pictavo_platform_linux ${CMAKE_CURRENT_BINARY_DIR}/protocols
  ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/linux/protocols/wlr-screencopy-unstable-v1.xml
  ${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml)
