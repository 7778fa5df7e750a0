#include "processor/dsp/CrushMixer.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

void CrushMixer::prepare (double sampleRate, int maxBlockSize)
{
    dryBuffer.setSize (numChannels, maxBlockSize);
    dryBuffer.clear();

    // 0.02 s as a float, widened: the ramp is 881 steps at 44.1 kHz and 959 at 48 kHz.
    const double rampSeconds = (double) 0.02f;
    wetGain.reset (sampleRate, rampSeconds);
    dryGain.reset (sampleRate, rampSeconds);

    // Every preparation starts the blend at the knob's gains (a ramp under way ends), so a render
    // starts at its own level: no fade-in from silence, whichever preparation of the instance
    // this is (hosts prepare an instance several times before they play).
    jumpToMix (mix);
}

void CrushMixer::release()
{
    dryBuffer.setSize (0, 0);
}

void CrushMixer::setMix (float newMix) noexcept
{
    mix = newMix;
    dryGain.setTargetValue (std::sqrt (1.0f - mix));
    wetGain.setTargetValue (std::sqrt (mix));
}

void CrushMixer::jumpToMix (float newMix) noexcept
{
    mix = newMix;
    dryGain.setCurrentAndTargetValue (std::sqrt (1.0f - mix));
    wetGain.setCurrentAndTargetValue (std::sqrt (mix));
}

void CrushMixer::storeDry (const float* const* audio, int numAudioChannels, int n) noexcept
{
    const int channels = juce::jmin (numAudioChannels, numChannels);

    for (int c = channels - 1; c >= 0; --c)
        dryBuffer.copyFrom (c, 0, audio[c], n);
}

void CrushMixer::mixWet (float* const* audio, int numAudioChannels, int n) noexcept
{
    const int channels = juce::jmin (numAudioChannels, numChannels);
    const float* dry[numChannels] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (numChannels - 1) };

    if (! wetGain.isSmoothing() && ! dryGain.isSmoothing())
    {
        const float wet = wetGain.getTargetValue();
        const float dryLevel = dryGain.getTargetValue();

        // One pass, four at a time. JUCE's vector operations give the same samples in two passes
        // (multiply, then add with multiply), which cost 2 to 3 % of the whole chain.
        for (int c = 0; c < channels; ++c)
        {
            int i = 0;

#if defined(__SSE2__) || defined(_M_X64)
            const __m128 wetVector = _mm_set1_ps (wet), dryVector = _mm_set1_ps (dryLevel);
            for (; i + 4 <= n; i += 4)
                _mm_storeu_ps (audio[c] + i, _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (audio[c] + i), wetVector),
                                                         _mm_mul_ps (_mm_loadu_ps (dry[c] + i), dryVector)));
#endif

            for (; i < n; ++i)
                audio[c][i] = audio[c][i] * wet + dry[c][i] * dryLevel;
        }

        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const float wet = wetGain.getNextValue();
        const float dryLevel = dryGain.getNextValue();

        for (int c = 0; c < channels; ++c)
            audio[c][i] = audio[c][i] * wet + dry[c][i] * dryLevel;
    }
}
