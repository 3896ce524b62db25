# Run by `cmake --install`: writes the desktop entry with the installed program's full path as
# its Exec, so that the entry launches that program whether or not the prefix's bin folder is on
# PATH, and installs it (DESTDIR honoured).
set(program "${CMAKE_INSTALL_PREFIX}/${KELTO_PROGRAM_PATH}")
if(program MATCHES "[\"`$\\\\%]")
  message(FATAL_ERROR "the desktop entry cannot name a program under ${CMAKE_INSTALL_PREFIX}")
endif()
# A path with white space or shell characters goes in double quotes, as the entry format asks.
if(program MATCHES "[^A-Za-z0-9/._+-]")
  set(program "\"${program}\"")
endif()
file(READ "${KELTO_ENTRY_TEMPLATE}" text)
string(REPLACE "@KELTO_PROGRAM@" "${program}" text "${text}")
file(WRITE "${KELTO_ENTRY_STAGED}" "${text}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KELTO_ENTRY_DIR}" TYPE FILE
     FILES "${KELTO_ENTRY_STAGED}")
