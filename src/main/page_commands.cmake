# The page commands' sources: self-update, speech, window control and extra windows.
target_sources(kelto_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_ctl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extra_windows.cpp)
