// Draws the cassette shell that the editor shows behind its knobs and writes it as a PNG, or the
// application icon made from the same drawing.
//
//   DrawCassette <output.png>
//   DrawCassette --icons <folder>      ferrowreck-<size>.png for each icon size, and FerroWreck.ico
//
// The drawing is laid out in the editor's 568 x 400 coordinates and scaled to the 1395 x 899
// picture, which the editor stretches back. Ink lines wobble a little, from a fixed seed, so the
// shell looks drawn by hand and the same picture comes out every time.

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "common/PngFile.h"

#include <cmath>
#include <iostream>

namespace
{
constexpr int pictureWidth = 1395;
constexpr int pictureHeight = 899;
constexpr float editorWidth = 568.0f;
constexpr float editorHeight = 400.0f;

const juce::Colour ink { 0xff141414 };
const juce::Colour shell { 121, 129, 139 };
const juce::Colour shellShade { 104, 112, 123 };
const juce::Colour shellLight { 141, 149, 158 };
const juce::Colour label { 184, 186, 165 };
const juce::Colour labelShade { 166, 168, 146 };
const juce::Colour window { 95, 102, 112 };
const juce::Colour screwHead { 170, 172, 170 };
const juce::Colour hole { 38, 40, 44 };

// Smooth, deterministic wobble: a few slow sines with phases from the seed. Each sine makes a whole
// number of cycles over the path's length, so a closed outline meets itself without a kink.
class Wobble
{
public:
    Wobble (int seed, float depth, float pathLength)
        : amount (depth)
    {
        juce::Random random (seed);
        for (auto& p : phases)
            p = random.nextFloat() * juce::MathConstants<float>::twoPi;

        const float wavelengths[] = { 200.0f, 57.0f, 230.0f, 68.0f };
        for (int i = 0; i < 4; ++i)
            rates[i] = juce::MathConstants<float>::twoPi * juce::jmax (1.0f, std::round (pathLength / wavelengths[i]))
                       / pathLength;
    }

    juce::Point<float> at (float distance) const
    {
        const float dx =
            std::sin (distance * rates[0] + phases[0]) * 0.6f + std::sin (distance * rates[1] + phases[1]) * 0.4f;
        const float dy =
            std::sin (distance * rates[2] + phases[2]) * 0.6f + std::sin (distance * rates[3] + phases[3]) * 0.4f;
        return { dx * amount, dy * amount };
    }

private:
    float amount;
    float phases[4] {};
    float rates[4] {};
};

// The same outline, traced as a hand would: every point nudged along a slow wobble.
juce::Path handDrawn (const juce::Path& clean, int seed, float amount = 0.9f)
{
    const Wobble wobble (seed, amount, juce::jmax (1.0f, clean.getLength()));
    juce::Path traced;
    juce::PathFlatteningIterator it (clean, {}, 0.2f);
    float distance = 0.0f;
    bool startOfSubPath = true;

    while (it.next())
    {
        const juce::Point<float> a (it.x1, it.y1), b (it.x2, it.y2);
        if (startOfSubPath)
        {
            traced.startNewSubPath (a + wobble.at (distance));
            startOfSubPath = false;
        }

        const float length = a.getDistanceFrom (b);
        const int steps = juce::jmax (1, (int) (length / 2.0f));
        for (int s = 1; s <= steps; ++s)
        {
            distance += length / (float) steps;
            traced.lineTo (a + (b - a) * ((float) s / (float) steps) + wobble.at (distance));
        }

        if (it.closesSubPath)
        {
            traced.closeSubPath();
            startOfSubPath = true;
        }
    }
    return traced;
}

// Two slightly different passes of the pen make the ink look heavy and uneven.
void inkOutline (juce::Graphics& g, const juce::Path& clean, int seed, float thickness)
{
    g.setColour (ink);
    g.strokePath (handDrawn (clean, seed),
                  juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (ink.withAlpha (0.55f));
    g.strokePath (
        handDrawn (clean, seed + 101, 1.2f),
        juce::PathStrokeType (thickness * 0.45f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void fillAndInk (juce::Graphics& g, const juce::Path& clean, juce::Colour fill, int seed, float thickness)
{
    g.setColour (fill);
    g.fillPath (handDrawn (clean, seed, 0.5f));
    inkOutline (g, clean, seed, thickness);
}

void screw (juce::Graphics& g, juce::Point<float> centre, float radius, int seed)
{
    juce::Path head;
    head.addEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));
    fillAndInk (g, head, screwHead, seed, 1.8f);

    // A little shine on the upper left, then the cross slot.
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.fillEllipse (juce::Rectangle<float> (radius * 0.7f, radius * 0.5f)
                       .withCentre (centre.translated (-radius * 0.35f, -radius * 0.45f)));

    juce::Path slot;
    const float r = radius * 0.65f;
    slot.startNewSubPath (centre.translated (-r, -r * 0.2f));
    slot.lineTo (centre.translated (r, r * 0.2f));
    slot.startNewSubPath (centre.translated (r * 0.2f, -r));
    slot.lineTo (centre.translated (-r * 0.2f, r));
    g.setColour (ink);
    g.strokePath (handDrawn (slot, seed + 7, 0.15f),
                  juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Short pen strokes that shade an area, like cross-hatching in an ink sketch.
void hatch (juce::Graphics& g, juce::Rectangle<float> area, float spacing, float length, int seed, juce::Colour colour)
{
    juce::Random random (seed);
    g.setColour (colour);
    for (float x = area.getX(); x < area.getRight(); x += spacing)
    {
        const float y = area.getY() + random.nextFloat() * juce::jmax (0.0f, area.getHeight() - length);
        juce::Path stroke;
        stroke.startNewSubPath (x, y);
        stroke.lineTo (x + length * 0.35f, y + length);
        g.strokePath (stroke, juce::PathStrokeType (0.9f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

// A closed outline through the corners, in order.
juce::Path polygon (std::initializer_list<juce::Point<float>> corners)
{
    juce::Path p;
    for (auto corner = corners.begin(); corner != corners.end(); ++corner)
        corner == corners.begin() ? p.startNewSubPath (*corner) : p.lineTo (*corner);
    p.closeSubPath();
    return p;
}

void drawCassette (juce::Graphics& g)
{
    // The shell: rounded body, transparent outside it.
    juce::Path body;
    body.addRoundedRectangle (juce::Rectangle<float> (4.0f, 4.0f, 560.0f, 392.0f), 20.0f);
    g.setColour (shell);
    g.fillPath (body);

    // Shading: a lighter rim at the top, a darker one at the bottom, hatching towards the edges.
    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (body);
        g.setGradientFill (juce::ColourGradient (shellLight, 0.0f, 0.0f, shell, 0.0f, 60.0f, false));
        g.fillRect (0.0f, 0.0f, editorWidth, 60.0f);
        g.setGradientFill (juce::ColourGradient (shell, 0.0f, 330.0f, shellShade, 0.0f, 400.0f, false));
        g.fillRect (0.0f, 330.0f, editorWidth, 70.0f);
        hatch (g, { 14.0f, 300.0f, 70.0f, 85.0f }, 5.0f, 9.0f, 11, ink.withAlpha (0.25f));
        hatch (g, { 486.0f, 300.0f, 70.0f, 85.0f }, 5.0f, 9.0f, 12, ink.withAlpha (0.25f));
    }

    // A second, inner line round the shell: the seam between the two halves.
    juce::Path seam;
    seam.addRoundedRectangle (juce::Rectangle<float> (12.0f, 12.0f, 544.0f, 376.0f), 14.0f);
    g.setColour (ink.withAlpha (0.45f));
    g.strokePath (handDrawn (seam, 3, 0.7f), juce::PathStrokeType (1.2f));
    inkOutline (g, body, 1, 4.5f);

    // The label: pale, its top corners cut off.
    const auto labelArea = polygon ({ { 61.0f, 43.0f },
                                      { 508.0f, 43.0f },
                                      { 526.0f, 61.0f },
                                      { 526.0f, 271.0f },
                                      { 43.0f, 271.0f },
                                      { 43.0f, 61.0f } });
    g.setColour (label);
    g.fillPath (labelArea);
    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (labelArea);
        // Two coloured stripes and ruled writing lines, as on a blank tape label.
        g.setColour (juce::Colour (196, 110, 72).withAlpha (0.8f));
        g.fillRect (43.0f, 247.0f, 483.0f, 7.0f);
        g.setColour (juce::Colour (214, 170, 70).withAlpha (0.8f));
        g.fillRect (43.0f, 256.0f, 483.0f, 5.0f);
        g.setColour (labelShade);
        for (float y = 78.0f; y < 240.0f; y += 22.0f)
        {
            juce::Path rule;
            rule.startNewSubPath (58.0f, y);
            rule.lineTo (511.0f, y);
            g.strokePath (handDrawn (rule, (int) y, 0.5f), juce::PathStrokeType (1.0f));
        }
    }
    inkOutline (g, labelArea, 2, 3.2f);

    // The tape opening at the bottom: a trapezoid reaching the shell's lower edge.
    const auto opening = polygon ({ { 113.0f, 312.0f }, { 458.0f, 312.0f }, { 481.0f, 396.0f }, { 91.0f, 396.0f } });
    fillAndInk (g, opening, window, 4, 3.0f);
    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (opening);
        hatch (g, { 120.0f, 380.0f, 330.0f, 16.0f }, 4.0f, 7.0f, 13, ink.withAlpha (0.3f));
    }

    // Four holes along the opening's lower part, for the capstans and the guide pins.
    for (const auto centre : { juce::Point<float> (151.0f, 374.0f), juce::Point<float> (208.0f, 364.0f),
                               juce::Point<float> (368.0f, 363.0f), juce::Point<float> (424.0f, 373.0f) })
    {
        juce::Path round;
        round.addEllipse (juce::Rectangle<float> (17.0f, 17.0f).withCentre (centre));
        fillAndInk (g, round, hole, (int) centre.x, 2.2f);
    }

    screw (g, { 283.0f, 328.0f }, 8.0f, 20);
    screw (g, { 24.0f, 24.0f }, 9.0f, 21);
    screw (g, { 544.0f, 24.0f }, 9.0f, 22);
    screw (g, { 24.0f, 376.0f }, 9.0f, 23);
    screw (g, { 544.0f, 376.0f }, 9.0f, 24);
}
// The icon: the same cassette, filling the square's width, with two tape reels on its label so it
// reads as a cassette at 16 pixels too. Drawn in a 256-unit square and scaled to each size.
void drawReel (juce::Graphics& g, juce::Point<float> centre)
{
    juce::Path tape;
    tape.addEllipse (juce::Rectangle<float> (92.0f, 92.0f).withCentre (centre));
    fillAndInk (g, tape, ink.brighter (0.15f), (int) centre.x, 3.0f);

    juce::Path hub;
    hub.addEllipse (juce::Rectangle<float> (46.0f, 46.0f).withCentre (centre));
    fillAndInk (g, hub, juce::Colours::white, (int) centre.x + 1, 3.5f);

    // Six teeth round the spindle hole.
    g.setColour (ink);
    g.fillEllipse (juce::Rectangle<float> (14.0f, 14.0f).withCentre (centre));
    for (int i = 0; i < 6; ++i)
    {
        const auto angle = (float) i * juce::MathConstants<float>::twoPi / 6.0f;
        const auto tip = centre.getPointOnCircumference (12.0f, angle);
        g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (tip));
    }
}

juce::Image drawIcon (int size)
{
    juce::Image icon (juce::Image::ARGB, size, size, true);
    juce::Graphics g (icon);
    const float scale = (float) size / 256.0f;
    g.addTransform (juce::AffineTransform::scale (scale));
    {
        // The cassette, 248 units wide and centred.
        juce::Graphics::ScopedSaveState state (g);
        const float fit = 248.0f / editorWidth;
        g.addTransform (juce::AffineTransform::scale (fit).translated (4.0f, (256.0f - editorHeight * fit) / 2.0f));
        drawCassette (g);
    }
    const float labelMiddle = (256.0f - editorHeight * 248.0f / editorWidth) / 2.0f + 157.0f * 248.0f / editorWidth;
    drawReel (g, { 78.0f, labelMiddle });
    drawReel (g, { 178.0f, labelMiddle });
    return icon;
}

constexpr int iconSizes[] = { 16, 24, 32, 48, 64, 128, 256 };

// The .ico format is little-endian throughout, as MemoryOutputStream writes.
// One .ico image: a 32-bit bottom-up bitmap with its (empty) AND mask, as every Windows version
// reads, or for the 256-pixel one a PNG, as Windows expects there.
juce::MemoryBlock icoImage (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    const int size = image.getWidth();
    if (size >= 256)
    {
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    const int maskRowBytes = ((size + 31) / 32) * 4;
    out.writeInt (40);  // BITMAPINFOHEADER
    out.writeInt (size);
    out.writeInt (size * 2);  // colour and mask, one above the other
    out.writeShort (1);
    out.writeShort (32);
    out.writeInt (0);
    out.writeInt (size * size * 4 + maskRowBytes * size);
    for (int i = 0; i < 4; ++i)
        out.writeInt (0);

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);  // not premultiplied
            out.writeByte ((char) colour.getBlue());
            out.writeByte ((char) colour.getGreen());
            out.writeByte ((char) colour.getRed());
            out.writeByte ((char) colour.getAlpha());
        }
    out.writeRepeatedByte (0, (size_t) (maskRowBytes * size));
    return out.getMemoryBlock();
}

bool writeIcons (const juce::File& folder)
{
    if (! folder.createDirectory())
    {
        std::cerr << "could not make " << folder.getFullPathName() << "\n";
        return false;
    }

    juce::Array<juce::MemoryBlock> images;
    for (const int size : iconSizes)
    {
        const auto icon = drawIcon (size);
        const auto png = folder.getChildFile ("ferrowreck-" + juce::String (size) + ".png");
        if (! writePng (icon, png.getFullPathName().toRawUTF8()))
            return false;
        images.add (icoImage (icon));
    }

    // ICONDIR, one ICONDIRENTRY per size, then the images.
    juce::MemoryOutputStream ico;
    ico.writeShort (0);
    ico.writeShort (1);
    ico.writeShort ((short) images.size());
    uint32_t offset = 6 + 16 * (uint32_t) images.size();
    for (int i = 0; i < images.size(); ++i)
    {
        const int size = iconSizes[i];
        ico.writeByte ((char) (size >= 256 ? 0 : size));  // 0 means 256
        ico.writeByte ((char) (size >= 256 ? 0 : size));
        ico.writeShort (0);   // no palette, reserved
        ico.writeShort (1);   // planes
        ico.writeShort (32);  // bits per pixel
        ico.writeInt ((int) images[i].getSize());
        ico.writeInt ((int) offset);
        offset += (uint32_t) images[i].getSize();
    }
    for (const auto& image : images)
        ico.write (image.getData(), image.getSize());

    const auto icoFile = folder.getChildFile ("FerroWreck.ico");
    if (! icoFile.replaceWithData (ico.getData(), ico.getDataSize()))
    {
        std::cerr << "could not write " << icoFile.getFullPathName() << "\n";
        return false;
    }
    std::cout << "wrote " << icoFile.getFullPathName() << "\n";
    return true;
}
}  // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && juce::String (argv[1]) == "--icons")
    {
        juce::ScopedJuceInitialiser_GUI juce;
        return writeIcons (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2])))
                   ? 0
                   : 1;
    }

    if (argc != 2)
    {
        std::cerr << "usage: DrawCassette <output.png> | DrawCassette --icons <folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::Image picture (juce::Image::ARGB, pictureWidth, pictureHeight, true);
    {
        juce::Graphics g (picture);
        g.addTransform (
            juce::AffineTransform::scale ((float) pictureWidth / editorWidth, (float) pictureHeight / editorHeight));
        drawCassette (g);
    }

    if (! writePng (picture, argv[1]))
        return 1;

    return 0;
}
