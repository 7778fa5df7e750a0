# Use ccache when it is installed, so a rebuild (or a fresh clone on the same machine) is cheap.
# Paths are made relative to the source folder and the build folder is left out of the hash, so a
# clone in another folder hits the cache too.
find_program(FERROWRECK_CCACHE ccache)
if(FERROWRECK_CCACHE)
    set(ferrowreck_launcher "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1
        "${FERROWRECK_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER   ${ferrowreck_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${ferrowreck_launcher})
endif()
