# The bare WebKitGTK program. Both the end-to-end tests and the benchmarks use it; whichever
# folder comes first defines it.
include_guard(GLOBAL)
pkg_check_modules(KELTO_BARE_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
add_executable(kelto_webkit_bare "${CMAKE_SOURCE_DIR}/bench/platform/webkit_bare.cpp")
target_link_libraries(kelto_webkit_bare PRIVATE PkgConfig::KELTO_BARE_WEBKIT)
