# Release builds are hardened as Debian hardens its packages (dpkg-buildflags with hardening=+all):
# checked libc calls (_FORTIFY_SOURCE), stack canaries, format-string checks, and on Linux
# relocations made read-only and bound at start-up (-z relro -z now; PIE is the compiler's default).
# The Windows cross-build gets the same where MinGW has them: its stack canaries and checked calls
# live in libssp, which the toolchain's -static links into each binary, so no DLL is added; ASLR
# (high entropy) and DEP are asked of the linker explicitly rather than left to its defaults.
# Sanitizer and fuzzer builds carry their own instrumentation and are left as they are.
option(FERROWRECK_HARDENING "Harden optimised builds with the distributions' flags" ON)

if(FERROWRECK_HARDENING AND FERROWRECK_SANITIZER STREQUAL "" AND NOT FERROWRECK_FUZZERS)
    set(ferrowreck_c_or_cxx "$<COMPILE_LANGUAGE:C,CXX>")
    add_compile_options(
        "$<${ferrowreck_c_or_cxx}:-fstack-protector-strong;-Wformat;-Werror=format-security>"
        # Checked calls need the optimiser: Debug builds go without.
        "$<$<AND:${ferrowreck_c_or_cxx},$<NOT:$<CONFIG:Debug>>>:-D_FORTIFY_SOURCE=2>")
    if(WIN32)
        # At link time the flag makes GCC add libssp (static here).
        add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
    else()
        add_link_options(-Wl,-z,relro -Wl,-z,now)
    endif()
endif()
