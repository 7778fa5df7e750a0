#include "processor/PluginProcessor.h"

#include "processor/KnobState.h"
#include "processor/RealtimeScope.h"
#include "processor/WholeNumber.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace
{
// FERROWRECK_SEED=N seeds every instance's flutter noise with N, so that a host's render repeats
// and sounds as `ferrowreck-render --seed N` does. Unset, each instance draws a seed of its own.
std::optional<juce::int64> seedFromEnvironment()
{
    const char* text = std::getenv ("FERROWRECK_SEED");
    if (text == nullptr)
        return std::nullopt;

    const auto seed = parseWholeNumber (text);
    if (! seed)
        std::fprintf (stderr,
                      "FerroWreck: FERROWRECK_SEED=%s is not a whole number of at most %lld; the flutter "
                      "is seeded at random\n",
                      text, (long long) std::numeric_limits<juce::int64>::max());
    return seed;
}
}  // namespace

FerroWreckAudioProcessor::FerroWreckAudioProcessor()
    : apvts (*this, nullptr, KnobState::stateType, createParameterLayout())
{
    // The engine starts at the values the fresh parameters hold (KnobState::defaults).
    for (const auto& knob : ParameterDefinitions::all)
        apvts.addParameterListener (knob.id, this);

    if (const auto seed = seedFromEnvironment())
        engine.setNoiseSeed (*seed);
}

FerroWreckAudioProcessor::~FerroWreckAudioProcessor() = default;

const juce::String FerroWreckAudioProcessor::getName() const
{
    return JucePlugin_Name;
}

void FerroWreckAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
}

void FerroWreckAudioProcessor::releaseResources()
{
    engine.release();
}

void FerroWreckAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    engine.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

void FerroWreckAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Runs on the audio thread under host automation.
    const RealtimeScope realtime;

    // A parameter clamps what it is given, but a NaN slips through every comparison: ignore it.
    if (! std::isfinite (newValue) || ListenersOnly::active)
        return;

    engine.setKnob (ParameterDefinitions::rowOf (parameterID), newValue);
}

juce::AudioProcessorEditor* FerroWreckAudioProcessor::createEditor()
{
    return editorFactory != nullptr ? editorFactory (*this) : nullptr;
}

void FerroWreckAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        KnobState::writeBlob (*xml, destData);
}

void FerroWreckAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    loadState (data, sizeInBytes);
}

bool FerroWreckAudioProcessor::loadState (const void* data, int sizeInBytes)
{
    // Anything that is not one of our states is ignored and changes nothing.
    auto newState = KnobState::readTree (data, sizeInBytes);
    if (! newState.isValid())
        return false;

    // A parameter the document does not name keeps its current value, and so does one whose value
    // is not a finite number ("nan" reads as NaN, which no range clamps). Every child is checked,
    // as the parameter state takes the last of several that name the same parameter, and with the
    // parameter state's own conversion to float. The parameter state would leave an unnamed
    // parameter alone too; naming it here with its current value keeps it in the next saved state.
    for (auto child : newState)
    {
        const auto id = child.getProperty ("id").toString();
        auto* parameter = apvts.getParameter (id);

        if (parameter != nullptr && child.hasProperty ("value")
            && ! std::isfinite ((float) child.getProperty ("value")))
            child.setProperty ("value", apvts.getRawParameterValue (id)->load(), nullptr);
    }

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
    return true;
}

void FerroWreckAudioProcessor::setKnobs (const KnobValues& values)
{
    for (size_t i = 0; i < ParameterDefinitions::count; ++i)
    {
        auto* parameter = apvts.getParameter (ParameterDefinitions::all[i].id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (values[i]));
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new FerroWreckAudioProcessor();
}
