#pragma once

#include <atomic>

// Hands one value from the thread that changes a parameter to the audio thread. publish() and
// take() are lock-free and never allocate, so either side may be the audio thread itself (host
// automation calls the parameter listener there).
template <typename T> class PendingValue
{
    static_assert (std::atomic<T>::is_always_lock_free, "the hand-over must be lock-free");

public:
    void publish (T newValue) noexcept
    {
        value.store (newValue, std::memory_order_relaxed);
        changed.store (true, std::memory_order_release);
    }

    // If a value was published since the last take, stores the latest one in out and returns true.
    // A publish racing with a take is picked up again next time, so none is lost.
    bool take (T& out) noexcept
    {
        // A plain load first: most blocks find nothing, and an exchange is a locked instruction.
        if (! changed.load (std::memory_order_relaxed) || ! changed.exchange (false, std::memory_order_acquire))
            return false;

        out = value.load (std::memory_order_relaxed);
        return true;
    }

private:
    std::atomic<T> value {};
    std::atomic<bool> changed { false };
};
