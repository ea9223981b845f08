/*
 * Lays UTF-8 text out as one GlyphRun per line. The text is split at '\n', and each piece is
 * word-wrapped when asked. Runs are stacked downward by line height and shifted for alignment;
 * width is the widest run.
 */
#include "framework/gfx/GlyphLayout.h"

#include <algorithm>

#include "framework/gfx/Align.h"
#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/FontImpl.h"

namespace fw {
namespace {

bool isBlank(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\r';
}

struct LineBuilder {
    BitmapFont::Impl& font;
    float scaleX;

    // Pen positions of `text` (one more than glyphs: the end).
    std::vector<float> positions(const std::u32string_view text) const {
        std::vector<float> pos;
        pos.reserve(text.size() + 1);
        float pen = 0.0f;
        const Glyph* previous = nullptr;
        for (char32_t c : text) {
            const Glyph& g = font.glyph(c);
            if (previous != nullptr) pen += font.kerning(*previous, g) * scaleX;
            pos.push_back(pen);
            pen += g.xadvance * scaleX;
            previous = &g;
        }
        pos.push_back(pen);
        return pos;
    }

    GlyphRun run(std::u32string_view text, const Color& color) const {
        // Blanks at the end take no room.
        while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
        GlyphRun r;
        r.color = color;
        const auto pos = positions(text);
        r.glyphs.assign(text.begin(), text.end());
        // The last position is the end of the line, not a glyph, so it is dropped here and kept as
        // the width.
        r.xPositions.assign(pos.begin(), pos.end() - 1);
        r.width = pos.back();
        return r;
    }
};

}  // namespace

void GlyphLayout::reset() {
    runs.clear();
    width = 0.0f;
    height = 0.0f;
}

void GlyphLayout::setText(BitmapFont& font, std::string_view text) {
    setText(font, text, font.getColor(), 0.0f, Align::left, false);
}

void GlyphLayout::setText(BitmapFont& font, std::string_view text, const Color& color,
                          float targetWidth, int halign, bool wrap) {
    reset();
    if (!font.isValid()) return;
    const BitmapFontData& data = font.getData();
    LineBuilder builder{font.impl(), data.scaleX};
    const std::u32string all = decodeUtf8(text);

    std::vector<GlyphRun> lines;
    std::u32string_view rest(all);
    while (true) {
        const std::size_t newline = rest.find(U'\n');
        std::u32string_view line = rest.substr(0, newline);
        if (!wrap || targetWidth <= 0.0f) {
            lines.push_back(builder.run(line, color));
        } else {
            // Break at the last blank that keeps the line within the width;
            // a word wider than the width alone is broken inside.
            while (true) {
                const auto pos = builder.positions(line);
                std::size_t fit = 0;  // glyphs that fit
                while (fit < line.size()) {
                    const bool blank = isBlank(line[fit]);
                    // Blanks always count as fitting, and 0.001 of tolerance lets a glyph ending
                    // at 100.0005 fit a width of 100.
                    if (!blank && pos[fit + 1] > targetWidth + 0.001f) break;
                    ++fit;
                }
                if (fit >= line.size()) {
                    lines.push_back(builder.run(line, color));
                    break;
                }
                std::size_t cut = fit;
                while (cut > 0 && !isBlank(line[cut - 1]) && !isBlank(line[cut])) --cut;
                // With no blank before the overflow, the line breaks inside the word after the
                // glyphs that fit, with at least one glyph so the loop always advances.
                if (cut == 0) cut = std::max<std::size_t>(fit, 1);
                lines.push_back(builder.run(line.substr(0, cut), color));
                std::size_t next = cut;
                while (next < line.size() && isBlank(line[next])) ++next;
                line = line.substr(next);
                if (line.empty()) break;
            }
        }
        if (newline == std::u32string_view::npos) break;
        rest = rest.substr(newline + 1);
    }

    for (std::size_t i = 0; i < lines.size(); ++i) {
        GlyphRun& r = lines[i];
        // Lines go downward; for example, the third line (i = 2) with lineHeight 20 sits at y =
        // -40.
        r.y = -static_cast<float>(i) * data.lineHeight;
        if (Align::isRight(halign)) {
            r.x = targetWidth - r.width;
        } else if (Align::isCenterHorizontal(halign)) {
            r.x = (targetWidth - r.width) / 2.0f;
        }
        width = std::max(width, r.width);
    }
    // The first line counts cap height and each later line a full line height. Every piece pushes
    // at least one run, so lines is never empty here.
    height = data.capHeight + static_cast<float>(lines.size() - 1) * data.lineHeight;
    runs = std::move(lines);
}

}  // namespace fw
