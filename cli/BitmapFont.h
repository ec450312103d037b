// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <OpenImageIO/imagebuf.h>
#include <string>

namespace nerivo::cli {

/// A 5 × 7 pixel font of capitals, digits and the punctuation labels use, for machines without
/// a font that OpenImageIO can render. Each glyph cell is 6 × 9 pixels (a column and two rows
/// of spacing) times scale; lower-case letters are drawn as capitals and any other character as
/// a question mark.
struct BitmapFont {
    static constexpr int glyphWidth = 5;
    static constexpr int glyphHeight = 7;
    static constexpr int advance = 6;
    static constexpr int lineHeight = 9;

    /// The rows of c's glyph, top row first, bit 4 the leftmost column.
    static const unsigned char* glyph(char c);

    /// Width in pixels of text drawn at scale (the last column of spacing left out).
    static int textWidth(const std::string& text, int scale);

    /// Sets the pixels of text's glyphs to colour (one value per channel of dst), the top-left
    /// corner of the first glyph at (x, y), each font pixel a scale × scale square; nothing is
    /// drawn outside clip (nor outside dst).
    static void draw(OIIO::ImageBuf& dst, int x, int y, const std::string& text, int scale,
        const float* colour, OIIO::ROI clip);
};

} // namespace nerivo::cli
