/*
 * Turns a font file into BitmapFont glyph caches with FreeType. loadFontFace gives each face its
 * own FreeType library, takes bytes that fontBytes shares across faces of the same unchanged file,
 * and probes that they parse. Impl::open opens a sized face and optional stroker on those bytes
 * and measures metrics. Glyphs are rendered lazily: render() composites border and fill in float
 * RGBA, place() packs the image into rows on page textures, and the texels are written to the page
 * surface. The cache lasts until close().
 */
#include "framework/gfx/FreeTypeFontGenerator.h"

#include <ft2build.h>
#include FT_GLYPH_H
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/core/Log.h"
#include "framework/core/ThreadAnnotations.h"
#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/FontImpl.h"
#include "framework/gfx/TextureImpl.h"

namespace fw {
namespace {

constexpr const char* kTag = "FreeTypeFontGenerator";
// Glyph pages: a font's first page is small, since most fonts draw a label
// or a few digits and every texel of a page is touched when it is made (its
// pixels and the renderer's copy); pages after it, or for a first glyph too
// large for it, are full size.
constexpr int kFirstPageSize = 256;
constexpr int kPageSize = 512;
constexpr int kPadding = 1;  // empty texels around each glyph

std::uint8_t toByte(float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// A glyph image in straight-alpha RGBA floats, for compositing.
struct GlyphImage {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    std::vector<float> rgba;

    // Composites a coverage bitmap with the over operator in straight alpha. Source alpha is
    // color.a times coverage, the old alpha is scaled by 1 - sa, and the colour is their
    // alpha-weighted mean. For example, full coverage over an empty texel gives the colour with
    // alpha color.a.
    void blendOver(const FT_Bitmap& bitmap, int bitmapLeft, int bitmapTop, const Color& color) {
        // The image's top is its highest row, so a bitmap whose top is 2 below the image's top
        // starts at row 2.
        const int ox = bitmapLeft - left;
        const int oy = top - bitmapTop;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            for (unsigned col = 0; col < bitmap.width; ++col) {
                const int x = ox + static_cast<int>(col);
                const int y = oy + static_cast<int>(row);
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                const float coverage =
                    static_cast<float>(bitmap.buffer[row * bitmap.pitch + col]) / 255.0f;
                const float sa = color.a * coverage;
                // Skipping zero source alpha also keeps oa above zero for the divisions below.
                if (sa <= 0.0f) continue;
                float* d = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
                const float da = d[3] * (1.0f - sa);
                const float oa = sa + da;
                d[0] = (color.r * sa + d[0] * da) / oa;
                d[1] = (color.g * sa + d[1] * da) / oa;
                d[2] = (color.b * sa + d[2] * da) / oa;
                d[3] = oa;
            }
        }
    }
};

}  // namespace

FreeTypeFontGenerator::Face::~Face() {
    if (library != nullptr) FT_Done_FreeType(library);
}

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        // A sequence cut short becomes one replacement character.
        int valid = 0;
        while (valid < extra && i + valid + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + valid + 1]) & 0xC0) == 0x80) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + valid + 1]) & 0x3F);
            ++valid;
        }
        if (valid < extra) {
            out.push_back(U'\uFFFD');
            // Only the lead byte and the valid continuation bytes are consumed, so the byte that
            // broke the sequence is decoded again as a new start; for example, "\xC3A" gives
            // U+FFFD, then 'A'.
            i += static_cast<std::size_t>(valid) + 1;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

BitmapFont::Impl::~Impl() {
    close();
}

bool BitmapFont::Impl::open(std::shared_ptr<FreeTypeFontGenerator::Face> src,
                            const FreeTypeFontParameter& param) {
    // Closing first releases any previous face, stroker and pages and empties the glyph cache, so
    // open() can run again on the same Impl.
    close();
    source = std::move(src);
    parameter = param;
    if (FT_New_Memory_Face(source->library, source->bytes->data(),
                           static_cast<FT_Long>(source->bytes->size()), 0, &face) != 0) {
        face = nullptr;
        Log::error(kTag, "cannot open " + source->name);
        return false;
    }
    // Width 0 lets FreeType match the height, and sizes below 1 are raised to 1.
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(1, param.size))) != 0) {
        Log::error(kTag, "cannot set size " + std::to_string(param.size) + " on " + source->name);
        close();
        return false;
    }
    if (param.borderWidth > 0.0f) {
        if (FT_Stroker_New(source->library, &stroker) == 0) {
            // FreeType takes the radius in 26.6 fixed point, so a 1.5-pixel border becomes 96.
            FT_Stroker_Set(stroker, static_cast<FT_Fixed>(param.borderWidth * 64.0f),
                           FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        } else {
            // A failed stroker just drops the border, and render() then adds no border to the
            // advance.
            stroker = nullptr;
        }
    }
    const FT_Size_Metrics& m = face->size->metrics;
    // Size metrics are in 26.6 fixed point, so dividing by 64 gives pixels; the descender is
    // normally negative, below the baseline.
    ascent = static_cast<float>(m.ascender) / 64.0f;
    descent = static_cast<float>(m.descender) / 64.0f;
    lineHeight = static_cast<float>(m.height) / 64.0f;
    // The capitals' height: the tallest of the flat-topped capitals.
    capHeight = 0.0f;
    // These glyphs are rendered and cached now, so opening a font already fills part of its first
    // page.
    for (char32_t c : std::u32string_view(U"EFHIKLMNTUVWXZ")) {
        const Glyph& g = glyph(c);
        if (g.page >= 0) capHeight = std::max(capHeight, static_cast<float>(g.top));
    }
    if (capHeight <= 0.0f) capHeight = ascent;
    spaceAdvance = glyph(U' ').xadvance;
    return true;
}

void BitmapFont::Impl::close() {
    if (stroker != nullptr) FT_Stroker_Done(stroker);
    stroker = nullptr;
    if (face != nullptr) FT_Done_Face(face);
    face = nullptr;
    glyphs.clear();
    pages.clear();
    penX_ = penY_ = rowHeight_ = pageSize_ = 0;
}

// References into an unordered_map survive later insertions, so a caller may keep one glyph's
// reference while asking for the next.
const Glyph& BitmapFont::Impl::glyph(char32_t codePoint) {
    const auto it = glyphs.find(codePoint);
    if (it != glyphs.end()) return it->second;
    return glyphs.emplace(codePoint, render(codePoint)).first->second;
}

float BitmapFont::Impl::kerning(const Glyph& left, const Glyph& right) const {
    if (face == nullptr || !parameter.kerning || !FT_HAS_KERNING(face)) return 0.0f;
    FT_Vector delta{0, 0};
    // The delta is in 26.6 units; for example, -128 gives -2 pixels.
    if (FT_Get_Kerning(face, left.index, right.index, FT_KERNING_DEFAULT, &delta) != 0) return 0.0f;
    return static_cast<float>(delta.x) / 64.0f;
}

bool BitmapFont::Impl::place(int width, int height, int& page, int& x, int& y) {
    const int w = width + 2 * kPadding;
    const int h = height + 2 * kPadding;
    // A padded image larger than a full page can never fit and is refused.
    if (w > kPageSize || h > kPageSize) return false;
    // When the glyph does not fit the rest of the row, the pen drops by the tallest glyph of that
    // row.
    if (!pages.empty() && penX_ + w > pageSize_) {
        penX_ = 0;
        penY_ += rowHeight_;
        rowHeight_ = 0;
    }
    // A new page starts when there is none, the rows are full, or the glyph is wider than the
    // current page. Only the first page can be 256, and only when the glyph fits it.
    if (pages.empty() || penY_ + h > pageSize_ || w > pageSize_) {
        pageSize_ = pages.empty() && w <= kFirstPageSize && h <= kFirstPageSize ? kFirstPageSize
                                                                                : kPageSize;
        auto texture = Texture::blank(pageSize_, pageSize_);
        texture->setFilter(parameter.minFilter, parameter.magFilter);
        pages.push_back(std::move(texture));
        penX_ = penY_ = rowHeight_ = 0;
    }
    page = static_cast<int>(pages.size()) - 1;
    // The returned origin lies inside the padding, so each glyph keeps a one-texel empty border
    // against its neighbours.
    x = penX_ + kPadding;
    y = penY_ + kPadding;
    penX_ += w;
    rowHeight_ = std::max(rowHeight_, h);
    return true;
}

Glyph BitmapFont::Impl::render(char32_t codePoint) {
    Glyph g;
    if (face == nullptr) return g;
    // A tab uses the space glyph's index and advance.
    g.index = FT_Get_Char_Index(face, codePoint == U'\t' ? U' ' : codePoint);
    // The auto-hinter at normal strength keeps small text crisp: stems land on whole pixels.
    if (FT_Load_Glyph(face, g.index, FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_NORMAL) != 0) return g;
    const float border = stroker != nullptr ? parameter.borderWidth : 0.0f;
    // The advance grows by the border width and is rounded to whole pixels; for example, 7.6 + 1
    // gives 9.
    g.xadvance = std::round(static_cast<float>(face->glyph->advance.x) / 64.0f + border);

    FT_Glyph outline = nullptr;
    if (FT_Get_Glyph(face->glyph, &outline) != 0) return g;
    FT_Glyph fill = nullptr;
    // Separate copies are needed because stroking and FT_Glyph_To_Bitmap with destroy set replace
    // the glyph they are given.
    FT_Glyph_Copy(outline, &fill);
    FT_Glyph edge = nullptr;
    if (stroker != nullptr && outline->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Glyph_Copy(outline, &edge);
        // Stroking only the outside (inside = 0) keeps the border off the fill. A failed stroke or
        // render drops the border and keeps the fill.
        if (FT_Glyph_StrokeBorder(&edge, stroker, 0, 1) != 0 ||
            FT_Glyph_To_Bitmap(&edge, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) {
            FT_Done_Glyph(edge);
            edge = nullptr;
        }
    }
    FT_Done_Glyph(outline);
    if (FT_Glyph_To_Bitmap(&fill, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) {
        FT_Done_Glyph(fill);
        if (edge != nullptr) FT_Done_Glyph(edge);
        return g;
    }
    const auto* fillBitmap = reinterpret_cast<FT_BitmapGlyph>(fill);
    const auto* edgeBitmap = reinterpret_cast<FT_BitmapGlyph>(edge);

    // The image covers the fill and, under it, the border.
    int left = fillBitmap->left;
    int top = fillBitmap->top;
    int right = left + static_cast<int>(fillBitmap->bitmap.width);
    int bottom = top - static_cast<int>(fillBitmap->bitmap.rows);
    if (edgeBitmap != nullptr) {
        left = std::min(left, edgeBitmap->left);
        top = std::max(top, edgeBitmap->top);
        right = std::max(right, edgeBitmap->left + static_cast<int>(edgeBitmap->bitmap.width));
        bottom = std::min(bottom, edgeBitmap->top - static_cast<int>(edgeBitmap->bitmap.rows));
    }
    GlyphImage image;
    image.left = left;
    image.top = top;
    image.width = right - left;
    image.height = top - bottom;
    if (image.width > 0 && image.height > 0) {
        // Texels start fully transparent, and the border is composited first so the fill lands
        // over it.
        image.rgba.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0.0f);
        if (edgeBitmap != nullptr) {
            image.blendOver(edgeBitmap->bitmap, edgeBitmap->left, edgeBitmap->top,
                            parameter.borderColor);
        }
        image.blendOver(fillBitmap->bitmap, fillBitmap->left, fillBitmap->top, parameter.color);
    }
    FT_Done_Glyph(fill);
    if (edge != nullptr) FT_Done_Glyph(edge);

    g.left = image.left;
    g.top = image.top;
    g.width = image.width;
    g.height = image.height;
    // Empty images, such as a space, keep page -1 and take no room on a page, but their advance
    // still counts.
    if (image.width <= 0 || image.height <= 0) return g;
    if (!place(image.width, image.height, g.page, g.srcX, g.srcY)) {
        Log::error(kTag, "glyph too large for a page");
        g.page = -1;
        return g;
    }
    // Texels are written as 0xAARRGGBB into the page surface, row by row through its pitch; dirty
    // then flags the surface as changed.
    Texture::Impl& page = pages[static_cast<std::size_t>(g.page)]->impl();
    SDL_Surface* surface = page.surface;
    for (int y = 0; y < image.height; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) +
                                             static_cast<std::size_t>(g.srcY + y) * surface->pitch);
        for (int x = 0; x < image.width; ++x) {
            const float* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
            row[g.srcX + x] = (std::uint32_t{toByte(p[3])} << 24) |
                              (std::uint32_t{toByte(p[0])} << 16) |
                              (std::uint32_t{toByte(p[1])} << 8) | toByte(p[2]);
        }
    }
    page.dirty = true;
    return g;
}

namespace {

// A font file's bytes, read once while a face uses them. The key names the
// file as it is on disk (size and time of change), so a font replaced by a
// download is read again.
Result<std::shared_ptr<const PresentBytes>> fontBytes(const FileHandle& fontFile) {
    using Bytes = std::shared_ptr<const PresentBytes>;
    static Mutex mutex;
    static std::map<std::string, std::weak_ptr<const PresentBytes>> read GUARDED_BY(mutex);

    const std::string path = fontFile.file().string();
    struct stat info {};
    // When stat fails, the key stays empty and the bytes are read without sharing.
    const std::string key = ::stat(path.c_str(), &info) != 0
                                ? std::string()
                                : path + '\n' + std::to_string(info.st_size) + '\n' +
                                      std::to_string(info.st_mtim.tv_sec) + '.' +
                                      std::to_string(info.st_mtim.tv_nsec);
    if (!key.empty()) {
        const MutexLock lock(mutex);
        // A live entry returns the bytes already in memory, while an expired weak pointer falls
        // through to a new read.
        if (auto it = read.find(key); it != read.end()) {
            if (Bytes bytes = it->second.lock()) return bytes;
        }
    }
    KR_TRY_ASSIGN(PresentBytes bytes, PresentBytes::readFile(path));
    Bytes shared = std::make_shared<const PresentBytes>(std::move(bytes));
    if (!key.empty()) {
        const MutexLock lock(mutex);
        // Expired entries are pruned on each insert, so the map does not keep files that no face
        // uses any more.
        std::erase_if(read, [](const auto& entry) { return entry.second.expired(); });
        read[key] = shared;
    }
    return shared;
}

}  // namespace

std::shared_ptr<FreeTypeFontGenerator::Face> loadFontFace(const FileHandle& fontFile) {
    auto face = std::make_shared<FreeTypeFontGenerator::Face>();
    face->name = fontFile.path();
    auto bytes = fontBytes(fontFile);
    if (!bytes) {
        Log::error(kTag, "cannot read " + fontFile.path() + ": " + bytes.error());
        return nullptr;
    }
    face->bytes = std::move(*bytes);
    // Each face has its own FreeType library, released in ~Face, so no library state is shared
    // between faces.
    if (FT_Init_FreeType(&face->library) != 0) {
        face->library = nullptr;
        Log::error(kTag, "cannot start FreeType");
        return nullptr;
    }
    // The probe face only checks that the bytes parse, since each font opens its own face in
    // open().
    FT_Face probe = nullptr;
    if (FT_New_Memory_Face(face->library, face->bytes->data(),
                           static_cast<FT_Long>(face->bytes->size()), 0, &probe) != 0) {
        Log::error(kTag, "not a usable font: " + fontFile.path());
        return nullptr;
    }
    FT_Done_Face(probe);
    return face;
}

FreeTypeFontGenerator::FreeTypeFontGenerator(const FileHandle& fontFile)
    : face_(loadFontFace(fontFile)) {}

FreeTypeFontGenerator::~FreeTypeFontGenerator() = default;

bool FreeTypeFontGenerator::isValid() const {
    return face_ != nullptr;
}

std::unique_ptr<BitmapFont> FreeTypeFontGenerator::generateFont(
    const FreeTypeFontParameter& parameter) {
    if (!face_) {
        Log::error(kTag, "no font to generate from");
        return nullptr;
    }
    auto impl = std::make_unique<BitmapFont::Impl>();
    // The Impl holds the Face, so the font keeps the library and bytes alive after dispose() drops
    // the generator's reference.
    if (!impl->open(face_, parameter)) return nullptr;
    return std::make_unique<BitmapFont>(std::move(impl));
}

void FreeTypeFontGenerator::dispose() {
    face_.reset();
}

}  // namespace fw
