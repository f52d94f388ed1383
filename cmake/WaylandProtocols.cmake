# Client code for the Wayland protocols the Linux backend speaks beyond the core ones: wlroots
# screen copy (vendored, as Debian packages no wlroots protocol files) and xdg-output (from
# wayland-protocols).
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-protocols not found (scripts/setup installs it)")
endif()

set(pictavo_protocol_dir ${CMAKE_CURRENT_BINARY_DIR}/protocols)
file(MAKE_DIRECTORY ${pictavo_protocol_dir})
set(pictavo_protocol_sources)
foreach(xml
    ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/linux/protocols/wlr-screencopy-unstable-v1.xml
    ${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml)
  get_filename_component(protocol ${xml} NAME_WE)
  set(header ${pictavo_protocol_dir}/${protocol}-client-protocol.h)
  set(code ${pictavo_protocol_dir}/${protocol}-protocol.c)
  add_custom_command(OUTPUT ${header} COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
    DEPENDS ${xml})
  add_custom_command(OUTPUT ${code} COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml})
  list(APPEND pictavo_protocol_sources ${header} ${code})
endforeach()
target_sources(pictavo_platform_linux PRIVATE ${pictavo_protocol_sources})
target_include_directories(pictavo_platform_linux PRIVATE ${pictavo_protocol_dir})
