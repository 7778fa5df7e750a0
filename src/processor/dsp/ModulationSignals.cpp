#include "processor/dsp/ModulationSignals.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

void applyDepth (juce::SmoothedValue<double>& depth, double* const* samples, int channels, int n) noexcept
{
    if (n <= 0)
        return;

    // One pass: ((x + 1) * 0.5) * depth, in that order, as the three passes it replaces.
    if (depth.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const double gain = depth.getNextValue();
            for (int c = 0; c < channels; ++c)
                samples[c][i] = ((samples[c][i] + 1.0) * 0.5) * gain;
        }
        return;
    }

    const double gain = depth.getTargetValue();
    if (gain == 0.0)
    {
        for (int c = 0; c < channels; ++c)
            std::fill (samples[c], samples[c] + n, 0.0);
        return;
    }

    // One pass, two at a time. JUCE's vector operations give the same samples in two passes (add,
    // then multiply by half the depth: halving is exact), which cost 2 to 3 % of the whole chain.
    for (int c = 0; c < channels; ++c)
    {
        auto* x = samples[c];
        int i = 0;

#if defined(__SSE2__) || defined(_M_X64)
        const __m128d one = _mm_set1_pd (1.0), half = _mm_set1_pd (0.5), depthVector = _mm_set1_pd (gain);
        for (; i + 2 <= n; i += 2)
            _mm_storeu_pd (x + i, _mm_mul_pd (_mm_mul_pd (_mm_add_pd (_mm_loadu_pd (x + i), one), half), depthVector));
#endif

        for (; i < n; ++i)
            x[i] = ((x[i] + 1.0) * 0.5) * gain;
    }
}

void glideDepthTo (juce::SmoothedValue<double>& depth, double target, double sampleRate, double delayPerDepth) noexcept
{
    constexpr double shortestGlideSeconds = 0.01, fastestDelaySecondsPerSecond = 0.1;

    if (target == depth.getTargetValue())
        return;

    const double current = depth.getCurrentValue();
    const double seconds = std::abs (target - current) * delayPerDepth / fastestDelaySecondsPerSecond;
    const int steps =
        juce::jmax ((int) std::floor (shortestGlideSeconds * sampleRate), (int) std::ceil (seconds * sampleRate));

    // reset() sets the length but ends the glide at the old target: start again from where it was.
    depth.reset (steps);
    depth.setCurrentAndTargetValue (current);
    depth.setTargetValue (target);
}

namespace
{
// juce::Random's generator: seed = (seed * multiplier + 11) mod 2^48, nextInt = seed >> 16.
constexpr juce::uint64 multiplier = 0x5deece66dULL, increment = 11, mask = 0xffffffffffffULL;

inline juce::uint64 nextSeed (juce::uint64 seed) noexcept
{
    return (seed * multiplier + increment) & mask;
}

// Random::nextFloat from the seed just made.
inline double noiseFrom (juce::uint64 seed) noexcept
{
    auto r = (float) (juce::uint32) (int) (seed >> 16) * (1.0f / 4294967296.0f);
    if (r == 1.0f)
        r = 1.0f - std::numeric_limits<float>::epsilon();
    return (double) r * 2.0 - 1.0;
}

// The seed n steps on: x -> a x + c applied n times is x -> A x + C, found in log2(n) steps.
juce::uint64 seedAfter (juce::uint64 seed, juce::uint64 n) noexcept
{
    juce::uint64 totalA = 1, totalC = 0, stepA = multiplier, stepC = increment;
    for (; n > 0; n >>= 1)
    {
        if ((n & 1) != 0)
        {
            totalA = totalA * stepA;
            totalC = totalC * stepA + stepC;
        }
        stepC = stepC * stepA + stepC;
        stepA = stepA * stepA;
    }

    return (totalA * seed + totalC) & mask;
}
}  // namespace

GridNoise::GridNoise() noexcept
{
    setSeed (juce::Random().getSeed());
}

void GridNoise::setSeed (juce::int64 seed) noexcept
{
    // Random::setSeed keeps all 64 bits, and its first step masks them: so does nextSeed.
    chunkSeed = (juce::uint64) seed;
    seedA = position == 0 ? chunkSeed : seedAfter (chunkSeed, (juce::uint64) position);
    seedB = seedAfter (chunkSeed, (juce::uint64) (gridLength + position));
}

void GridNoise::restart() noexcept
{
    // A chunk's values are drawn whole: a new chunk begins after all of the cut one's.
    if (position != 0)
    {
        const auto next = seedAfter (chunkSeed, 2 * (juce::uint64) gridLength);
        position = 0;
        setSeed ((juce::int64) next);
    }
}

void GridNoise::add (double* first, double* second, int n) noexcept
{
    jassert (n >= 0 && n <= gridLength - position);

    // juce::Random::nextFloat, inlined, on two copies of the seed: each value waits on the one
    // before, so the two channels' streams side by side run twice as fast as one after the other.
    auto a = seedA, b = seedB;
    for (int i = 0; i < n; ++i)
    {
        a = nextSeed (a);
        b = nextSeed (b);
        first[i] += noiseFrom (a);
        second[i] += noiseFrom (b);
    }
    seedA = a;
    seedB = b;

    position += n;
    if (position == gridLength)
    {
        // Channel 1's last value is the chunk's last: the next chunk starts after it.
        position = 0;
        setSeed ((juce::int64) seedB);
    }
}
