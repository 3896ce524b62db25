# Runs the documented install command into a scratch prefix (with a space in it, as a home
# folder may have) and checks what lands there: a stripped release program, the icons, and a
# valid desktop entry whose Exec starts that program.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "KELTO_RELEASE_BUILD_DIR=${RELEASE_DIR}"
          "${SOURCE_DIR}/tools/install-shell.sh" "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tools/install-shell.sh failed: ${rc}")
endif()

set(entry "${PREFIX}/share/applications/${IDENTIFIER}.desktop")
if(NOT EXISTS "${entry}")
  message(FATAL_ERROR "no desktop entry at ${entry}")
endif()
file(READ "${entry}" text)
foreach(line "[Desktop Entry]" "Type=Application" "Icon=${IDENTIFIER}" "Name=Insurance & Risk"
             "StartupWMClass=kelto-insurance-risk")
  string(FIND "${text}" "${line}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "desktop entry lacks the line '${line}'")
  endif()
endforeach()
if(text MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "desktop entry has an unreplaced placeholder")
endif()
execute_process(COMMAND desktop-file-validate "${entry}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "desktop-file-validate refused the entry")
endif()

# The program of the Exec line: a quoted first word, or the first word.
if(NOT text MATCHES "\nExec=([^\n]*)\n")
  message(FATAL_ERROR "desktop entry has no Exec line")
endif()
set(exec "${CMAKE_MATCH_1}")
if(exec MATCHES "^\"([^\"]*)\"")
  set(program "${CMAKE_MATCH_1}")
else()
  string(REGEX REPLACE " .*" "" program "${exec}")
endif()
if(NOT program STREQUAL "${PREFIX}/bin/kelto-insurance-risk")
  message(FATAL_ERROR "the entry's Exec names '${program}', not the installed program")
endif()
# It starts: the sign-in state mode opens no window.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=DBUS_SESSION_BUS_ADDRESS
          "KELTO_SIGNIN_DIR=${PREFIX}/signin" "${program}" --kelto-signin-state
  RESULT_VARIABLE rc OUTPUT_VARIABLE out TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^shared sign-in: ")
  message(FATAL_ERROR "the installed program did not run: ${rc} ${out}")
endif()

execute_process(COMMAND readelf -S --wide "${program}" OUTPUT_VARIABLE sections)
if(sections MATCHES "\\.debug_|\\.symtab")
  message(FATAL_ERROR "the installed program is not stripped")
endif()
file(STRINGS "${RELEASE_DIR}/CMakeCache.txt" type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT type MATCHES "=Release$")
  message(FATAL_ERROR "the installed program is not a release build: ${type}")
endif()

foreach(size 32x32 128x128 256x256 512x512)
  set(icon "${PREFIX}/share/icons/hicolor/${size}/apps/${IDENTIFIER}.png")
  if(NOT EXISTS "${icon}")
    message(FATAL_ERROR "no icon at ${icon}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
