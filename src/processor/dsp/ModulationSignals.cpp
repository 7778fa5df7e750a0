#include "processor/dsp/ModulationSignals.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

void applyDepth (juce::SmoothedValue<double>& depth, juce::AudioBuffer<double>& buffer, int n, int numChannels) noexcept
{
    if (n <= 0)
        return;

    const int channels = numChannels < 0 ? buffer.getNumChannels() : juce::jmin (numChannels, buffer.getNumChannels());
    auto* const* samples = buffer.getArrayOfWritePointers();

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
            buffer.clear (c, 0, n);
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

// The seed n steps on: x -> a x + c applied n times is x -> A x + C, found in log2(n) steps and
// kept for the next block, which is usually as long.
juce::uint64 seedAfter (juce::uint64 seed, int n, NoiseJump& jump) noexcept
{
    if (n != jump.length)
    {
        juce::uint64 totalA = 1, totalC = 0, stepA = multiplier, stepC = increment;
        for (auto k = (unsigned) n; k > 0; k >>= 1)
        {
            if ((k & 1) != 0)
            {
                totalA = totalA * stepA;
                totalC = totalC * stepA + stepC;
            }
            stepC = stepC * stepA + stepC;
            stepA = stepA * stepA;
        }

        jump = { n, totalA, totalC };
    }

    return (jump.multiplier * seed + jump.increment) & mask;
}
}  // namespace

void addNoise (juce::Random& random, juce::AudioBuffer<double>& buffer, int n, NoiseJump& jump) noexcept
{
    // juce::Random::nextFloat, inlined, on a local copy of its seed: channel 0 takes the next n
    // values, channel 1 the n after those, as n calls per channel in turn would.
    auto seed = (juce::uint64) random.getSeed();
    const int channels = buffer.getNumChannels();

    if (channels == 2 && n > 0)
    {
        // Each value waits on the one before: two streams side by side run twice as fast.
        auto* first = buffer.getWritePointer (0);
        auto* second = buffer.getWritePointer (1);
        auto seedA = seed, seedB = seedAfter (seed, n, jump);

        for (int i = 0; i < n; ++i)
        {
            seedA = nextSeed (seedA);
            seedB = nextSeed (seedB);
            first[i] += noiseFrom (seedA);
            second[i] += noiseFrom (seedB);
        }

        random.setSeed ((juce::int64) seedB);
        return;
    }

    for (int c = 0; c < channels; ++c)
    {
        auto* samples = buffer.getWritePointer (c);

        for (int i = 0; i < n; ++i)
        {
            seed = nextSeed (seed);
            samples[i] += noiseFrom (seed);
        }
    }

    random.setSeed ((juce::int64) seed);
}
