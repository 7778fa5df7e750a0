#include "processor/dsp/ModulatedDelay.h"

#include "processor/dsp/FiniteSamples.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

void ModulatedDelay::prepare (double newSampleRate, int maxBlockSize, double longestDelaySeconds)
{
    sampleRate = newSampleRate;
    positionLength = juce::roundToInt (newSampleRate) + maxBlockSize;

    // A read lands up to the longest delay behind its sample, rounded up to a whole sample, and
    // takes one sample more for the interpolation (one more again for the rounding of the delay's
    // product with the rate), while the block itself is already written.
    longestDelaySamples = juce::jlimit (0, juce::jmax (0, positionLength - maxBlockSize - 1),
                                        (int) std::lround (longestDelaySeconds * newSampleRate) + 2);
    delayBufferLength = positionLength > 0 ? longestDelaySamples + maxBlockSize + 2 : 0;
    delayBuffer.setSize (numChannels, delayBufferLength);
    delayBuffer.clear();

    // The write positions run on across preparations; shorter lines must not leave them past the end.
    writePosition = delayBufferLength > 0 ? writePosition % delayBufferLength : 0;
    positionOfWrite = positionLength > 0 ? positionOfWrite % positionLength : 0;
}

void ModulatedDelay::release()
{
    delayBuffer.setSize (0, 0);
    delayBufferLength = 0;
}

void ModulatedDelay::resetInterpolator() noexcept
{
    allpassState.fill (0.0f);
}

void ModulatedDelay::process (float* const* audio, int numAudioChannels, const double* const* modulation,
                              int n) noexcept
{
    if (n <= 0 || delayBufferLength <= 0)
        return;

    numAudioChannels = juce::jmin (numAudioChannels, numChannels);
    write (audio, numAudioChannels, n);
    read (audio, numAudioChannels, modulation, n);
    writePosition = (writePosition + n) % delayBufferLength;
    positionOfWrite = (positionOfWrite + n) % positionLength;
}

void ModulatedDelay::processUnmodulated (float* const* audio, int numAudioChannels, int n) noexcept
{
    if (n <= 0 || delayBufferLength <= 0)
        return;

    numAudioChannels = juce::jmin (numAudioChannels, numChannels);
    write (audio, numAudioChannels, n);

    // At zero delay the read position is whole, frac is 0 and so is alpha: each sample reads back
    // as it went in (non-finite ones as 0), and the interpolator's state ends on the last one.
    for (int c = 0; c < numAudioChannels; ++c)
    {
        copyFiniteSamples (audio[c], audio[c], n);
        allpassState[(size_t) c] = audio[c][n - 1];
    }

    writePosition = (writePosition + n) % delayBufferLength;
    positionOfWrite = (positionOfWrite + n) % positionLength;
}

void ModulatedDelay::write (const float* const* audio, int numAudioChannels, int n) noexcept
{
    const int firstPart = juce::jmin (n, delayBufferLength - writePosition);

    // NaN and infinity enter the line as silence: read back, they would poison the interpolator.
    for (int c = 0; c < numAudioChannels; ++c)
    {
        auto* line = delayBuffer.getWritePointer (c);
        copyFiniteSamples (line + writePosition, audio[c], firstPart);

        if (firstPart < n)
            copyFiniteSamples (line, audio[c] + firstPart, n - firstPart);
    }
}

void ModulatedDelay::read (float* const* audio, int numAudioChannels, const double* const* modulation, int n) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    if (numAudioChannels == 2)
    {
        readPair (audio, modulation, n);
        return;
    }
#endif

    const int length = delayBufferLength;
    const auto positionLengthAsDouble = (double) positionLength;
    const float* lines[numChannels] = { delayBuffer.getReadPointer (0), delayBuffer.getReadPointer (1) };

    int writtenAt = positionOfWrite;    // where input sample i was written, on the one-second line
    int writtenInLine = writePosition;  // and in the line

    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < numAudioChannels; ++c)
        {
            // Adding a whole line length keeps the read position positive.
            const double position = (double) writtenAt - modulation[c][i] * sampleRate + positionLengthAsDouble;
            const auto whole = (int) position;
            const int i0 = lineIndex (whole, writtenAt, writtenInLine);
            const int i1 = i0 + 1 == length ? 0 : i0 + 1;
            const double frac = position - whole;
            allpassState[(size_t) c] = audio[c][i] =
                interpolate (lines[c], i0, i1, frac / (2.0 - frac), allpassState[(size_t) c]);
        }

        if (++writtenAt == positionLength)
            writtenAt = 0;
        if (++writtenInLine == length)
            writtenInLine = 0;
    }
}

#if defined(__SSE2__) || defined(_M_X64)
void ModulatedDelay::readPair (float* const* audio, const double* const* modulation, int n) noexcept
{
    // read() for two channels: the positions, fractions and all-pass coefficients of both are
    // worked out side by side in one register, with the very same operations per channel.
    const int length = delayBufferLength;
    const __m128d rate = _mm_set1_pd (sampleRate);
    const __m128d lengthAsDouble = _mm_set1_pd ((double) positionLength);
    const __m128d two = _mm_set1_pd (2.0);
    const float* left = delayBuffer.getReadPointer (0);
    const float* right = delayBuffer.getReadPointer (1);
    float stateLeft = allpassState[0], stateRight = allpassState[1];

    int writtenAt = positionOfWrite;
    int writtenInLine = writePosition;

    for (int i = 0; i < n; ++i)
    {
        const __m128d delay = _mm_set_pd (modulation[1][i], modulation[0][i]);
        const __m128d position =
            _mm_add_pd (_mm_sub_pd (_mm_set1_pd ((double) writtenAt), _mm_mul_pd (delay, rate)), lengthAsDouble);
        const __m128i whole = _mm_cvttpd_epi32 (position);
        const __m128d frac = _mm_sub_pd (position, _mm_cvtepi32_pd (whole));
        const __m128d alpha = _mm_div_pd (frac, _mm_sub_pd (two, frac));

        const int left0 = lineIndex (_mm_cvtsi128_si32 (whole), writtenAt, writtenInLine);
        const int right0 = lineIndex (_mm_cvtsi128_si32 (_mm_srli_si128 (whole, 4)), writtenAt, writtenInLine);
        const int left1 = left0 + 1 == length ? 0 : left0 + 1;
        const int right1 = right0 + 1 == length ? 0 : right0 + 1;

        stateLeft = audio[0][i] = interpolate (left, left0, left1, _mm_cvtsd_f64 (alpha), stateLeft);
        stateRight = audio[1][i] =
            interpolate (right, right0, right1, _mm_cvtsd_f64 (_mm_unpackhi_pd (alpha, alpha)), stateRight);

        if (++writtenAt == positionLength)
            writtenAt = 0;
        if (++writtenInLine == length)
            writtenInLine = 0;
    }

    allpassState[0] = stateLeft;
    allpassState[1] = stateRight;
}
#endif
