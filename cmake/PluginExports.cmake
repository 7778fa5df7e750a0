# A plugin library (on Linux) exports its entry points and nothing else, and leaves out what they
# never reach: the shared code's own symbols stay inside, so the host's loader binds fewer of them
# and the library never meets another JUCE in the host's process; the code no entry point reaches
# is dropped (the shared code is compiled a function to a section), and with it the audio-file
# codecs, which the tests and the app link but no plugin uses.
function(ferrowreck_export_only target)
    if(WIN32 OR APPLE)
        return()
    endif()
    list(JOIN ARGN "; " symbols)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}-exports.map")
    file(WRITE "${script}" "{\n  global: ${symbols};\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${script}" -Wl,--gc-sections)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
    set_target_properties(${target} PROPERTIES FERROWRECK_NO_CODECS ON)
endfunction()
