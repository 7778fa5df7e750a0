#include "standalone/FeedbackGuard.h"

#include <cmath>

namespace
{
constexpr double correlationWhileGrowing = 0.98;
constexpr double correlationWhileClipping = 0.999;    // a clipped copy of the input itself stays below
constexpr double returnedLevelThreshold = 0.5 * 0.5;  // as energies
constexpr double growthThreshold = 1.1 * 1.1;         // as energies
constexpr double quietEnergyPerSample = 1.0e-6;       // -60 dBFS RMS: too quiet to matter
constexpr int callbacksToTrip = 2;
// Input beyond full scale without a break for this long is a loop whatever its delay: a sound
// server that resamples and buffers (PipeWire's ALSA plug-in: 44.1 kHz in a 48 kHz graph, 40 ms
// round trip, not a whole number of callbacks) never hands back an aligned copy, which hides the
// loop's signature, but what keeps going beyond full scale comes from a digital path, and through
// the app it only gets louder.
constexpr int samplesBeyondFullScaleToTrip = 1024;

bool beyondFullScale (const float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (std::abs (samples[i]) > 1.0f)
            return true;
    return false;
}

double energyOf (const float* samples, int n) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) samples[i] * (double) samples[i];
    return sum;
}
}  // namespace

void FeedbackGuard::prepare (int maxBlockSize)
{
    history.setSize (historyLength, juce::jmax (1, maxBlockSize));
    history.clear();
    blocks = {};
    newest = 0;
    suspicious = 0;
    beyondFullScaleRun = 0;
    muting = false;
}

void FeedbackGuard::reset() noexcept
{
    suspicious = 0;
    beyondFullScaleRun = 0;
    muting = false;
}

bool FeedbackGuard::looksLikeALoop (const float* input, int n, double inputEnergy, bool clipping,
                                    bool inputBeyondFullScale) const noexcept
{
    if (inputEnergy < quietEnergyPerSample * n)
        return false;

    // The newest block kept is the previous callback's output: lag 1.
    for (int lag = 1; lag <= historyLength; ++lag)
    {
        const int index = (newest - (lag - 1) + historyLength) % historyLength;
        const auto& block = blocks[(size_t) index];

        if (block.length != n || block.energy < quietEnergyPerSample * n)
            continue;

        const float* past = history.getReadPointer (index);
        double product = 0.0;
        for (int i = 0; i < n; ++i)
            product += (double) input[i] * (double) past[i];

        const double correlation = product / std::sqrt (inputEnergy * block.energy);
        const bool comesBack = inputEnergy >= returnedLevelThreshold * block.energy;
        const bool grows = inputEnergy >= growthThreshold * block.inputEnergy;

        if (comesBack
            && ((grows && correlation > correlationWhileGrowing) || (clipping && correlation > correlationWhileClipping)
                || (inputBeyondFullScale && correlation > correlationWhileGrowing)))
            return true;
    }

    return false;
}

void FeedbackGuard::afterCallback (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                   int n, FeedbackAlarm* alarm) noexcept
{
    if (n <= 0 || history.getNumSamples() <= 0)
        return;

    // Beyond the prepared size there is nowhere to keep it: limit only.
    const bool keep = n <= history.getNumSamples();

    bool clipping = false;
    for (int c = 0; c < numOutputs; ++c)
    {
        if (outputs[c] == nullptr)
            continue;

        for (int i = 0; i < n; ++i)
        {
            const float x = outputs[c][i];
            if (! (std::abs (x) <= 1.0f))
            {
                clipping = true;
                outputs[c][i] = std::isfinite (x) ? (x > 0.0f ? 1.0f : -1.0f) : 0.0f;
            }
        }
    }

    const float* input = numInputs > 0 ? inputs[0] : nullptr;
    const double inputEnergy = input != nullptr ? energyOf (input, n) : 0.0;

    if (keep && input != nullptr && ! muting)
    {
        // No converter records beyond full scale; a digital path carrying a loop does.
        const bool inputBeyondFullScale = beyondFullScale (input, n);
        beyondFullScaleRun = inputBeyondFullScale ? beyondFullScaleRun + n : 0;
        suspicious = looksLikeALoop (input, n, inputEnergy, clipping, inputBeyondFullScale) ? suspicious + 1 : 0;

        if (suspicious >= callbacksToTrip || beyondFullScaleRun >= samplesBeyondFullScaleToTrip)
        {
            muting = true;
            if (alarm != nullptr)
                alarm->raised.store (true, std::memory_order_release);
        }
    }

    if (keep)
    {
        newest = (newest + 1) % historyLength;
        auto& block = blocks[(size_t) newest];
        auto* slot = history.getWritePointer (newest);

        if (numOutputs > 0 && outputs[0] != nullptr)
            juce::FloatVectorOperations::copy (slot, outputs[0], n);
        else
            juce::FloatVectorOperations::clear (slot, n);

        block.length = n;
        block.energy = energyOf (slot, n);
        block.inputEnergy = inputEnergy;
    }
}
