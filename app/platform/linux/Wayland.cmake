# The Wayland backends: wlroots virtual input, KWin's fake input and the outputs of a compositor.
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET GLOBAL wayland-client xkbcommon)
pkg_check_modules(WAYLAND_TOOLS REQUIRED wayland-scanner wayland-protocols)
pkg_get_variable(scanner wayland-scanner wayland_scanner)
pkg_get_variable(protocols wayland-protocols pkgdatadir)
find_package(PlasmaWaylandProtocols REQUIRED)
# Cached, so that the tests' folder generates its protocols with them too.
set(WAYLAND_SCANNER ${scanner} CACHE INTERNAL "wayland-scanner")
set(WAYLAND_PROTOCOLS_DIR ${protocols} CACHE INTERNAL "wayland-protocols' files")

# A static library of the client glue wayland-scanner generates for each protocol file.
function(quillsway_wayland_protocols target)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(sources)
  foreach(xml ${ARGN})
    get_filename_component(base ${xml} NAME_WE)
    set(header ${folder}/${base}-client-protocol.h)
    set(code ${folder}/${base}-protocol.c)
    add_custom_command(OUTPUT ${header} ${code}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
      DEPENDS ${xml} VERBATIM)
    list(APPEND sources ${header} ${code})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${folder})
  target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND)
endfunction()

# Debian 12 ships xdg-output and KWin's fake input; the two wlroots input protocols live in
# protocols/.
quillsway_wayland_protocols(QuillswayWaylandProtocols
  ${CMAKE_CURRENT_SOURCE_DIR}/protocols/wlr-virtual-pointer-unstable-v1.xml
  ${CMAKE_CURRENT_SOURCE_DIR}/protocols/virtual-keyboard-unstable-v1.xml
  ${PLASMA_WAYLAND_PROTOCOLS_DIR}/fake-input.xml
  ${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml)

target_sources(QuillswayPlatformLinux PRIVATE
  WaylandConnection.cpp WaylandDisplays.cpp WaylandDisplayWatcher.cpp WaylandInputPermissions.cpp
  WlrVirtualInputSink.cpp WaylandInputSink.cpp KWinFakeInputSink.cpp)
target_link_libraries(QuillswayPlatformLinux PRIVATE QuillswayWaylandProtocols)
