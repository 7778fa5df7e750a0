# Cross-builds the Windows x64 application with Debian's MinGW-w64 toolchain (posix threads).
# The GCC runtimes are linked statically, so the exe needs no extra DLLs; executables built here
# run under wine (CTest uses it as the emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)

# Our cross-built libpng and libjpeg live in FERROWRECK_WINDOWS_PREFIX (see scripts/build-windows-deps.sh).
if(NOT FERROWRECK_WINDOWS_PREFIX)
    set(FERROWRECK_WINDOWS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../build-windows-deps/prefix")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${FERROWRECK_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Debian's JUCE CMake package (and its host-side juceaide) come from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# find_package(JUCE) must find the build machine's JUCE package, not look inside the find roots.
if(NOT JUCE_DIR)
    file(GLOB ferrowreck_juce_dirs /usr/lib/*/cmake/JUCE-7.0.5)
    list(GET ferrowreck_juce_dirs 0 ferrowreck_juce_dir)
    set(JUCE_DIR "${ferrowreck_juce_dir}" CACHE PATH "Debian's JUCE CMake package")
endif()
