# RealtimeSanitizer's runtime, linked into the test programs of a plain Linux build. The audio path
# opens a RealtimeScope (src/processor/RealtimeScope.h); with this runtime in the program, any
# allocation, lock or blocking system call made inside one is reported and aborts the test.
# clang 19's driver has no -fsanitize=realtime yet, but its runtime and hooks are complete, and the
# runtime works with any compiler: it intercepts the C library, not our instrumented code.
set(FERROWRECK_RTSAN_RUNTIME "" CACHE FILEPATH "RealtimeSanitizer runtime archive (found automatically)")

if(NOT FERROWRECK_RTSAN_RUNTIME AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING
   AND FERROWRECK_SANITIZER STREQUAL "")
    find_file(FERROWRECK_RTSAN_FOUND libclang_rt.rtsan-x86_64.a
              PATHS /usr/lib/llvm-19/lib/clang/19/lib/linux NO_DEFAULT_PATH)
    if(FERROWRECK_RTSAN_FOUND)
        set(FERROWRECK_RTSAN_RUNTIME "${FERROWRECK_RTSAN_FOUND}" CACHE FILEPATH "" FORCE)
    else()
        message(WARNING "libclang-rt-19-dev is missing: tests run without RealtimeSanitizer")
    endif()
endif()

function(ferrowreck_link_realtime_sanitizer target)
    if(FERROWRECK_RTSAN_RUNTIME)
        target_link_libraries(${target} PRIVATE
            -Wl,--whole-archive "${FERROWRECK_RTSAN_RUNTIME}" -Wl,--no-whole-archive dl pthread rt)
        target_compile_definitions(${target} PRIVATE FERROWRECK_REALTIME_SANITIZER=1)
    endif()
endfunction()
