#include "processor/dsp/ModulatedDelay.h"

#include "processor/dsp/FiniteSamples.h"

void ModulatedDelay::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    delayBufferLength = juce::roundToInt (newSampleRate) + maxBlockSize;
    delayBuffer.setSize (numChannels, delayBufferLength);
    delayBuffer.clear();

    // The write position runs on across preparations; a shorter line must not leave it past the end.
    if (delayBufferLength > 0)
        writePosition %= delayBufferLength;
    else
        writePosition = 0;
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

void ModulatedDelay::process (float* const* audio, int numAudioChannels, const double* const* modulation, int n) noexcept
{
    if (n <= 0 || delayBufferLength <= 0)
        return;

    numAudioChannels = juce::jmin (numAudioChannels, numChannels);
    write (audio, numAudioChannels, n);
    read (audio, numAudioChannels, modulation, n);
    writePosition = (writePosition + n) % delayBufferLength;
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
    const int length = delayBufferLength;
    const auto lengthAsDouble = (double) length;
    const float* lines[numChannels] = { delayBuffer.getReadPointer (0), delayBuffer.getReadPointer (1) };

    // Index wraps by comparison rather than division: this loop runs per sample and channel.
    const auto wrap = [length] (int index) noexcept
    {
        while (index >= length) index -= length;
        while (index < 0) index += length;
        return index;
    };

    int writtenAt = writePosition; // where input sample i was written

    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < numAudioChannels; ++c)
        {
            // Adding a whole line length keeps the read position positive.
            const double position = (double) writtenAt - modulation[c][i] * sampleRate + lengthAsDouble;
            const auto whole = (int) position;
            const int i0 = wrap (whole);
            const int i1 = i0 + 1 == length ? 0 : i0 + 1;
            const double frac = position - whole;

            // First-order all-pass fractional delay: alpha = (1 - d) / (1 + d) for d = 1 - frac.
            const double alpha = frac / (2.0 - frac);
            const auto out = (float) (alpha * (double) (lines[c][i1] - allpassState[(size_t) c]) + (double) lines[c][i0]);

            allpassState[(size_t) c] = out;
            audio[c][i] = out;
        }

        if (++writtenAt == length)
            writtenAt = 0;
    }
}
