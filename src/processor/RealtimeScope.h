#pragma once

// Marks the audio path for RealtimeSanitizer. While a scope is open, a program that links the
// sanitizer's runtime (the test programs and the soak do) reports and aborts on any allocation,
// lock or blocking system call, in our code and in library code we call. Without the runtime the
// hooks are absent and a scope costs two well-predicted branches.
#if defined(__linux__) && defined(__GNUC__)
extern "C" void __rtsan_realtime_enter() __attribute__ ((weak));
extern "C" void __rtsan_realtime_exit() __attribute__ ((weak));

class RealtimeScope
{
public:
    RealtimeScope() noexcept
    {
        if (__rtsan_realtime_enter != nullptr)
            __rtsan_realtime_enter();
    }

    ~RealtimeScope() noexcept
    {
        if (__rtsan_realtime_exit != nullptr)
            __rtsan_realtime_exit();
    }

    RealtimeScope (const RealtimeScope&) = delete;
    RealtimeScope& operator= (const RealtimeScope&) = delete;
};
#else
// Elsewhere a scope does nothing (written out, so a compiler does not take it for an unused variable).
class RealtimeScope
{
public:
    RealtimeScope() noexcept {}
    ~RealtimeScope() noexcept {}
    RealtimeScope (const RealtimeScope&) = delete;
    RealtimeScope& operator= (const RealtimeScope&) = delete;
};
#endif
