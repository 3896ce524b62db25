# Turns the build settings into constants that the code includes as <kelto/build_config.hpp>.
string(REPLACE "." ";" _kelto_domain_labels "${KELTO_FAMILY_DOMAIN}")
list(REVERSE _kelto_domain_labels)
list(JOIN _kelto_domain_labels "." KELTO_REVERSED_DOMAIN)

set(KELTO_GENERATED_INCLUDE_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_config.hpp.in"
               "${KELTO_GENERATED_INCLUDE_DIR}/kelto/build_config.hpp" @ONLY)

add_library(kelto_build_config INTERFACE)
target_include_directories(kelto_build_config INTERFACE "${KELTO_GENERATED_INCLUDE_DIR}")
