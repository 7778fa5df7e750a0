#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"

namespace
{
// RATECRUSH is a fraction of this many Hz taken off the sample rate.
constexpr float rateCrushFullScaleHz = 40000.0f;
constexpr double depthRampSeconds = 0.01;
} // namespace

FerroWreckAudioProcessor::FerroWreckAudioProcessor()
    : apvts (*this, nullptr, "FerroWreck", createParameterLayout())
{
    rateCrushValue = apvts.getRawParameterValue (ParameterIds::rateCrush)->load();

    for (const auto& spec : ParameterSpecs::all)
        apvts.addParameterListener (spec.id, this);
}

FerroWreckAudioProcessor::~FerroWreckAudioProcessor() = default;

const juce::String FerroWreckAudioProcessor::getName() const
{
    return JucePlugin_Name;
}

void FerroWreckAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Changes made while unprepared (a restored state, say) take effect now, with no ramp.
    applyPendingSettings();

    const int maxBlock = juce::jmax (0, maximumExpectedSamplesPerBlock);

    tapeDelay.prepare (sampleRate, maxBlock);
    wowOscillator.prepare (sampleRate);

    wowDepth.reset (sampleRate, depthRampSeconds);
    modulationBuffer.setSize (2, maxBlock);
    modulationBuffer.clear();

    flutterBandPass.prepare (sampleRate);
    flutterDepth.reset (sampleRate, depthRampSeconds);
    noiseBuffer.setSize (2, maxBlock);
    noiseBuffer.clear();

    crushMixer.prepare (sampleRate, maxBlock);

    // The hold length depends on the rate, so it follows the knob at every preparation.
    crusher.prepare (sampleRate);
    applyRateCrush();

    outputLowPass.prepare (sampleRate);

    preparedBlockSize = maxBlock;
}

void FerroWreckAudioProcessor::releaseResources()
{
    preparedBlockSize = 0;
    modulationBuffer.setSize (0, 0);
    noiseBuffer.setSize (0, 0);
    tapeDelay.release();
    crushMixer.release();
}

void FerroWreckAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    applyPendingSettings();

    if (preparedBlockSize <= 0)
        return;

    // Internal state holds two channels; further channels a host may hand over are left alone.
    const int numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();

    // A host that hands over more than it announced is served in prepared-size pieces.
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        float* audio[2] = { nullptr, nullptr };

        for (int c = 0; c < numChannels; ++c)
            audio[c] = buffer.getWritePointer (c, start);

        processChunk (audio, numChannels, juce::jmin (preparedBlockSize, numSamples - start));
    }
}

void FerroWreckAudioProcessor::processChunk (float* const* audio, int numChannels, int n) noexcept
{
    // Wow: the sine, identical on both channels, scaled to a delay between 0 and the depth.
    auto* wow = modulationBuffer.getWritePointer (0);
    wowOscillator.fill (wow, n);
    modulationBuffer.copyFrom (1, 0, wow, n);
    applyDepth (wowDepth, modulationBuffer, n);

    // Flutter: fresh noise on top of the previous block's flutter, narrowed round 40 Hz, per channel.
    addNoise (random, noiseBuffer, n);
    for (int c = 0; c < noiseBuffer.getNumChannels(); ++c)
        flutterBandPass.process (c, noiseBuffer.getWritePointer (c), n);
    applyDepth (flutterDepth, noiseBuffer, n);

    for (int c = 0; c < numChannels; ++c)
        modulationBuffer.addFrom (c, 0, noiseBuffer, c, 0, n);

    const double* modulation[2] = { modulationBuffer.getReadPointer (0), modulationBuffer.getReadPointer (1) };
    tapeDelay.process (audio, numChannels, modulation, n);

    crushMixer.storeDry (audio, numChannels, n);
    crusher.process (audio, numChannels, n);
    crushMixer.mixWet (audio, numChannels, n);

    for (int c = 0; c < numChannels; ++c)
        outputLowPass.process (c, audio[c], n);
}

void FerroWreckAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == ParameterIds::wow)
        pending.wowDepth.publish ((double) newValue * 0.001);
    if (parameterID == ParameterIds::flutter)
        pending.flutterDepth.publish ((double) newValue * 0.01);
    if (parameterID == ParameterIds::bitCrusher)
        pending.bitDepth.publish (newValue);
    if (parameterID == ParameterIds::rateCrush)
        pending.rateCrush.publish (newValue);
    if (parameterID == ParameterIds::dryWet)
        pending.mix.publish (newValue);
    if (parameterID == ParameterIds::lowPass)
        pending.lowPassFrequency.publish (newValue);
}

void FerroWreckAudioProcessor::applyPendingSettings() noexcept
{
    double depth = 0.0;
    if (pending.wowDepth.take (depth))
        wowDepth.setTargetValue (depth);
    if (pending.flutterDepth.take (depth))
        flutterDepth.setTargetValue (depth);

    float value = 0.0f;
    if (pending.bitDepth.take (value))
        crusher.setBitDepth (value);
    if (pending.rateCrush.take (rateCrushValue))
        applyRateCrush();
    if (pending.mix.take (value))
        crushMixer.setMix (value);

    // A new cut-off is designed into the shared coefficient set in place and restarts both filters.
    if (pending.lowPassFrequency.take (value))
    {
        outputLowPass.setFrequency ((double) value);
        outputLowPass.updateCoefficients();
        outputLowPass.resetFilters();
    }
}

void FerroWreckAudioProcessor::applyRateCrush() noexcept
{
    crusher.setRateReduction ((double) (rateCrushValue * rateCrushFullScaleHz));
}

juce::AudioProcessorEditor* FerroWreckAudioProcessor::createEditor()
{
    return new PluginEditor (*this, apvts);
}

void FerroWreckAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void FerroWreckAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // Anything that is not one of our states is ignored and changes nothing.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    // A parameter the document does not name keeps its current value (left to itself, the
    // parameter state would reset it to its default).
    auto newState = juce::ValueTree::fromXml (*xml);

    for (auto* param : getParameters())
    {
        const auto& id = static_cast<juce::RangedAudioParameter*> (param)->paramID;

        if (! newState.getChildWithProperty ("id", id).isValid())
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", id, nullptr);
            child.setProperty ("value", apvts.getRawParameterValue (id)->load(), nullptr);
            newState.appendChild (child, nullptr);
        }
    }

    apvts.replaceState (newState);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new FerroWreckAudioProcessor();
}
