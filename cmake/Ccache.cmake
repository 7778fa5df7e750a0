# Use ccache when it is installed, so a rebuild (or a fresh clone on the same machine) is cheap.
find_program(FERROWRECK_CCACHE ccache)
if(FERROWRECK_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER   "${FERROWRECK_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${FERROWRECK_CCACHE}")
endif()
