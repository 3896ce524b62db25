# kelto_embed_text(<target> <symbol> <file>): builds <file> into <target> as the text
# `extern const std::string_view <symbol>` in namespace kelto::embedded.
function(kelto_embed_text target symbol file)
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${file} -DOUTPUT=${_out} -DSYMBOL=${symbol}
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_text_run.cmake"
    DEPENDS "${file}" "${CMAKE_SOURCE_DIR}/cmake/embed_text_run.cmake"
    VERBATIM)
  target_sources(${target} PRIVATE "${_out}")
endfunction()
