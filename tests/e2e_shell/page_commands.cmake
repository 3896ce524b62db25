# The page commands end to end with the real shell, in the sandbox of tests/e2e.
if(COMMAND kelto_add_e2e_test AND NOT TARGET kelto_e2e_page_commands_test)
  kelto_add_e2e_test(kelto_e2e_page_commands_test SOURCES
                     "${CMAKE_CURRENT_LIST_DIR}/page_commands_test.cpp")
  target_compile_definitions(kelto_e2e_page_commands_test PRIVATE
    KELTO_PAGE_COMMANDS_PAGES="${CMAKE_CURRENT_LIST_DIR}/page_commands_pages")
endif()
