#pragma once

#include <clap/ext/thread-check.h>
#include <clap/host.h>

#include <cstdio>

// Which thread a host calls us on. Each entry point says which thread it belongs on; in a build with
// FERROWRECK_CLAP_THREAD_CHECKS (debug builds, and the tests' own build of the plugin) a call the
// host's thread-check extension places on the other thread is reported on stderr. Elsewhere, and in hosts without the extension, nothing is checked. The call goes ahead
// either way: the report is for the host's developer (or ours).
#if ! defined(FERROWRECK_CLAP_THREAD_CHECKS) && ! defined(NDEBUG)
#define FERROWRECK_CLAP_THREAD_CHECKS 1
#endif

class ClapThreadCheck
{
public:
    void setUp (const clap_host_t* hostIn, const clap_host_thread_check_t* checkIn) noexcept
    {
        host = hostIn;
        check = checkIn;
    }

    bool main (const char* call) const noexcept
    {
#if FERROWRECK_CLAP_THREAD_CHECKS
        if (check != nullptr && check->is_main_thread != nullptr && ! check->is_main_thread (host))
            report (call, "main");
#else
        (void) call;
#endif
        return true;
    }

    bool audio (const char* call) const noexcept
    {
#if FERROWRECK_CLAP_THREAD_CHECKS
        if (check != nullptr && check->is_audio_thread != nullptr && ! check->is_audio_thread (host))
            report (call, "audio");
#else
        (void) call;
#endif
        return true;
    }

private:
#if FERROWRECK_CLAP_THREAD_CHECKS
    static void report (const char* call, const char* thread) noexcept
    {
        std::fprintf (stderr, "FerroWreck (CLAP): %s was called off the host's %s thread\n", call, thread);
    }
#endif

    const clap_host_t* host = nullptr;
    const clap_host_thread_check_t* check = nullptr;
};
