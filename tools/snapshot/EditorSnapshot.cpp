// Renders the plugin's editor into a PNG, with no display: at the default settings, or with a
// factory preset chosen first.
//
//   EditorSnapshot <output.png> [preset name]

#include <juce_audio_processors/juce_audio_processors.h>

#include "common/PngFile.h"
#include "presets/FactoryPresets.h"
#include "processor/PluginProcessor.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::cerr << "usage: EditorSnapshot <output.png> [preset name]\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    if (argc == 3)
    {
        const auto* preset = findFactoryPreset (argv[2]);
        if (preset == nullptr)
        {
            std::cerr << "EditorSnapshot: no factory preset is called \"" << argv[2] << "\"\n";
            return 2;
        }
        dynamic_cast<FerroWreckAudioProcessor&> (*processor).setKnobs (preset->values);
    }
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    editor.reset();

    if (! writePng (image, argv[1]))
        return 1;

    return 0;
}
