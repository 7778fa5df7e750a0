# JUCE options shared by the plugin's shared-code library and everything that links it.
set(FERROWRECK_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_ASIO=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_USE_MP3AUDIOFORMAT=1)

# Audio files, for the offline renderer: WAV, AIFF and MP3 (read only) are JUCE's own code; Debian's
# JUCE takes FLAC and Ogg Vorbis from the system's libraries (for Windows: our cross-built ones).
list(APPEND FERROWRECK_JUCE_DEFINITIONS JUCE_USE_FLAC=1 JUCE_USE_OGGVORBIS=1)

# Sanitizer builds: -DFERROWRECK_SANITIZER=address or =thread. JUCE is compiled with the same flags.
set(FERROWRECK_SANITIZER "" CACHE STRING "Build with a sanitizer: address, thread, or empty")
if(FERROWRECK_SANITIZER STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(FERROWRECK_SANITIZER STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT FERROWRECK_SANITIZER STREQUAL "")
    message(FATAL_ERROR "FERROWRECK_SANITIZER must be address, thread or empty")
endif()

# libFuzzer targets (clang only): everything, JUCE included, is built with coverage instrumentation
# so the fuzzers see into the code that parses saved states.
option(FERROWRECK_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
if(FERROWRECK_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "FERROWRECK_FUZZERS needs clang (for example CXX=clang++-19)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
