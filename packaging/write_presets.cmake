# Writes every factory preset the renderer knows as a VST3 preset (<OUT>/vst3/<Name>.vstpreset) and
# as a state file the app loads (<OUT>/state/<Name>.state), so the files come from the one table.
#   cmake -DRENDER=<ferrowreck-render> -DOUT=<folder> -P write_presets.cmake
execute_process(COMMAND "${RENDER}" --list-presets OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/vst3" "${OUT}/state")

# One preset a line: its name in the first 20 columns, then its description (which may hold ';').
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    if(line STREQUAL "")
        continue()
    endif()
    string(SUBSTRING "${line}" 0 20 name)
    string(STRIP "${name}" name)
    execute_process(COMMAND "${RENDER}" --quiet --overwrite --preset "${name}"
                            --save-vstpreset "${OUT}/vst3/${name}.vstpreset" --save-state "${OUT}/state/${name}.state"
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(TOUCH "${OUT}/written")
