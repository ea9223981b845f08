/*
 * Gathers textured quads into SDL_RenderGeometry calls. Every draw overload reduces to four
 * BatchVertex corners in world units: bottom-left, top-left, top-right, bottom-right. drawQuad
 * maps them through projection * transform and the display viewport into display pixels and sorts
 * the shape. Upright rectangles, mirrored rectangles and other shapes then take separate paths, so
 * the software renderer covers the same pixels as the accelerated ones. Vertices accumulate while
 * the texture, scale mode and blend mode stay the same. A change of any of these, or a full
 * buffer, flushes them, and end() flushes what is left.
 */
#include "framework/gfx/SpriteBatch.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "framework/core/Log.h"
#include "framework/gfx/Graphics.h"
#include "framework/gfx/TextureImpl.h"
#include "framework/gfx/TextureRegion.h"

namespace fw {
namespace {

constexpr const char* kTag = "SpriteBatch";

// Clamps, then rounds: 0.5 gives 127.5, which rounds to 128, and 1.2 gives 255.
std::uint8_t toByte(float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Rectangle is upright and unmirrored, Mirrored is upright with the texture reversed along an
// axis, Empty covers no whole pixel, and Other is rotated or skewed.
enum class Shape { Rectangle, Mirrored, Empty, Other };

// Sorts an upright rectangle into top-left, top-right, bottom-right,
// bottom-left (on the display, y down) with its edges rounded to whole
// pixels, which covers the pixels whose centres lie inside it, as the
// accelerated renderers do (the software renderer's copy would truncate).
Shape uprightRectangle(const SDL_Vertex (&q)[4], SDL_Vertex (&ordered)[4]) {
    // sidesVertical fits the corner order produced by the draw calls, with edges 0-1 and 2-3
    // upright. sidesHorizontal is the same rectangle with its corners turned a quarter, as a
    // sprite rotated 90 degrees gives.
    const bool sidesVertical =
        q[0].position.x == q[1].position.x && q[2].position.x == q[3].position.x &&
        q[0].position.y == q[3].position.y && q[1].position.y == q[2].position.y;
    const bool sidesHorizontal =
        q[0].position.y == q[1].position.y && q[2].position.y == q[3].position.y &&
        q[0].position.x == q[3].position.x && q[1].position.x == q[2].position.x;
    if (!sidesVertical && !sidesHorizontal) return Shape::Other;
    float minX = q[0].position.x;
    float maxX = q[0].position.x;
    float minY = q[0].position.y;
    float maxY = q[0].position.y;
    for (const SDL_Vertex& v : q) {
        minX = std::min(minX, v.position.x);
        maxX = std::max(maxX, v.position.x);
        minY = std::min(minY, v.position.y);
        maxY = std::max(maxY, v.position.y);
    }
    if (minX == maxX || minY == maxY) return Shape::Empty;
    for (const SDL_Vertex& v : q) {
        const bool left = v.position.x == minX;
        const bool top = v.position.y == minY;
        // The display's y points down, so minY is the top edge. Each vertex goes to its corner's
        // slot.
        ordered[top ? (left ? 0 : 1) : (left ? 3 : 2)] = v;
    }
    const float left = std::round(minX);
    const float right = std::round(maxX);
    const float top = std::round(minY);
    const float bottom = std::round(maxY);
    // Rounding can collapse a thin rectangle: edges at 10.2 and 10.4 both become 10.
    if (left == right || top == bottom) return Shape::Empty;
    ordered[0].position = {left, top};
    ordered[1].position = {right, top};
    ordered[2].position = {right, bottom};
    ordered[3].position = {left, bottom};
    // For example, a flipX draw swaps u and u2, so u falls from left to right.
    if (ordered[0].tex_coord.x > ordered[1].tex_coord.x ||
        ordered[0].tex_coord.y > ordered[3].tex_coord.y) {
        return Shape::Mirrored;
    }
    return Shape::Rectangle;
}

// One axis of a rectangle cut by a clip: pixel span [d0, d1) showing the
// texels [t0, t1).
struct Span {
    float d0, d1, t0, t1;
};

// Cuts the pixel span [a, b), which shows texels [s, e), to the clip
// [c0, c1). A magnified span is cut at texel edges, so that every piece
// shows whole texels and the pieces at the clip's edges show one texel
// each: the software renderer's scaled copy would otherwise re-fit the
// visible texels into the visible pixels.
int clipSpan(float a, float b, float s, float e, float c0, float c1, Span (&out)[3]) {
    const float v0 = std::max(a, c0);
    const float v1 = std::min(b, c1);
    if (v1 <= v0) return 0;
    // Pixels per texel: 40 pixels showing texels 0 to 10 give a scale of 4.
    const float scale = (b - a) / (e - s);  // pixels per texel
    auto texel = [&](float d) { return s + (d - a) / scale; };
    auto pixel = [&](float t) { return std::round(a + (t - s) * scale); };
    // A minified or uncut span stays in one piece with fractional texel bounds.
    if (scale <= 1.0f || (v0 == a && v1 == b)) {
        out[0] = {v0, v1, texel(v0), texel(v1)};
        return 1;
    }
    // The epsilon keeps a coordinate sitting just below a whole texel, because of float error,
    // from moving to the neighbouring texel. first is the texel under v0, and last is one past the
    // texel under v1.
    const float first = std::floor(texel(v0) + 1.0e-4f);
    const float last = std::ceil(texel(v1) - 1.0e-4f);  // exclusive
    int n = 0;
    auto add = [&](float d0, float d1, float t0, float t1) {
        // Pieces of zero length are skipped, so fewer than three may be returned.
        if (d1 > d0) out[n++] = {d0, d1, t0, t1};
    };
    // When the visible part lies within one texel, a single piece shows that texel.
    if (last - first <= 1.0f) {
        add(v0, v1, first, first + 1.0f);
        return n;
    }
    // Example: span 0 to 40 over texels 0 to 10, clip 6 to 30. first is 1 and last is 8. The
    // pieces are pixels 6-8 showing texel 1, pixels 8-28 showing texels 2-7, and pixels 28-30
    // showing texel 7.
    add(v0, std::min(v1, pixel(first + 1.0f)), first, first + 1.0f);
    if (last - first > 2.0f)
        add(pixel(first + 1.0f), pixel(last - 1.0f), first + 1.0f, last - 1.0f);
    add(std::max(v0, pixel(last - 1.0f)), v1, last - 1.0f, last);
    return n;
}

bool isDegenerate(const SDL_Vertex (&q)[4]) {
    // Twice the signed area of the quad (as two triangles); zero draws nothing.
    auto cross = [](const SDL_FPoint& a, const SDL_FPoint& b, const SDL_FPoint& c) {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };
    // Zero only when both triangles have no area.
    return cross(q[0].position, q[1].position, q[2].position) == 0.0f &&
           cross(q[0].position, q[2].position, q[3].position) == 0.0f;
}

// The software renderer turns texture coordinates of a rectangle into whole
// texels by truncation; a nudge far below one texel keeps 19.99998 from
// becoming 19. Coordinates stay within [0, 1], which that path requires.
float nudge(float t) {
    // Clamped at 1 so the coordinate never leaves the range.
    return std::min(t + 1.0e-5f, 1.0f);
}

SDL_ScaleMode scaleModeOf(TextureFilter filter) {
    return filter == TextureFilter::Nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear;
}

}  // namespace

struct SpriteBatch::Impl {
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
    // Measured in quads; the vertex buffer holds up to maxQuads * 6 vertices.
    int maxQuads = 1000;
    // Every pending quad uses this texture; a different one forces a flush.
    SDL_Texture* sdlTexture = nullptr;  // of the pending quads
    Matrix4 combined;                   // projection * transform
    // Makes draw() outside begin/end log once over the batch's lifetime rather than once per call.
    bool warnedNotDrawing = false;
};

SpriteBatch::SpriteBatch(int size) : impl_(std::make_unique<Impl>()) {
    // A size of zero or less becomes 1.
    impl_->maxQuads = std::max(1, size);
    impl_->vertices.reserve(static_cast<std::size_t>(impl_->maxQuads) * 6);
    impl_->indices.reserve(static_cast<std::size_t>(impl_->maxQuads) * 6);
    // Until told otherwise, one world unit is one pixel of the display.
    if (const Graphics* g = Graphics::current()) {
        // Without a display, projection_ keeps its default identity matrix.
        projection_.setToOrtho2D(0.0f, 0.0f, static_cast<float>(g->getWidth()),
                                 static_cast<float>(g->getHeight()));
    }
    impl_->combined = projection_;
}

SpriteBatch::~SpriteBatch() = default;

void SpriteBatch::begin() {
    if (drawing_) {
        Log::error(kTag, "begin() while drawing; end() first");
        return;
    }
    drawing_ = true;
    // renderCalls_ counts the geometry and copy calls made since this begin().
    renderCalls_ = 0;
    impl_->combined = projection_;
    // combined = projection * transform, so the transform is applied to vertices first.
    impl_->combined.mul(transform_);
}

void SpriteBatch::end() {
    if (!drawing_) {
        Log::error(kTag, "end() without begin()");
        return;
    }
    flush();
    drawing_ = false;
}

void SpriteBatch::flush() {
    Impl& d = *impl_;
    // An empty queue makes no call and leaves renderCalls_ unchanged.
    if (d.vertices.empty()) return;
    SDL_Renderer* renderer = sdl::currentRenderer();
    // Without a renderer the pending geometry is still discarded.
    if (renderer != nullptr && d.sdlTexture != nullptr) {
        if (SDL_RenderGeometry(renderer, d.sdlTexture, d.vertices.data(),
                               static_cast<int>(d.vertices.size()), d.indices.data(),
                               static_cast<int>(d.indices.size())) != 0) {
            Log::error(kTag, std::string("drawing failed: ") + SDL_GetError());
        }
        ++renderCalls_;
    }
    d.vertices.clear();
    d.indices.clear();
    // Cleared so that the next queued quad sets the texture again.
    d.sdlTexture = nullptr;
}

void SpriteBatch::setProjectionMatrix(const Matrix4& projection) {
    if (drawing_) flush();
    projection_ = projection;
    impl_->combined = projection_;
    impl_->combined.mul(transform_);
}

void SpriteBatch::setTransformMatrix(const Matrix4& transform) {
    if (drawing_) flush();
    transform_ = transform;
    impl_->combined = projection_;
    impl_->combined.mul(transform_);
}

// Only discards pending geometry. The batch stays usable, and any drawing_ state is kept.
void SpriteBatch::dispose() {
    impl_->vertices.clear();
    impl_->indices.clear();
    impl_->sdlTexture = nullptr;
}

void SpriteBatch::draw(const Texture& texture, float x, float y) {
    draw(texture, x, y, static_cast<float>(texture.getWidth()),
         static_cast<float>(texture.getHeight()));
}

void SpriteBatch::draw(const Texture& texture, float x, float y, float width, float height) {
    draw(texture, x, y, width, height, 0.0f, 0.0f, 1.0f, 1.0f);
}

void SpriteBatch::draw(const Texture& texture, float x, float y, float width, float height,
                       int srcX, int srcY, int srcWidth, int srcHeight, bool flipX, bool flipY) {
    // Prevents division by zero below.
    if (texture.getWidth() <= 0 || texture.getHeight() <= 0) return;
    const float invW = 1.0f / static_cast<float>(texture.getWidth());
    const float invH = 1.0f / static_cast<float>(texture.getHeight());
    // A texture 64 wide with srcX 16 and srcWidth 32 gives u 0.25 and u2 0.75.
    float u = static_cast<float>(srcX) * invW;
    float v = static_cast<float>(srcY) * invH;
    float u2 = static_cast<float>(srcX + srcWidth) * invW;
    float v2 = static_cast<float>(srcY + srcHeight) * invH;
    if (flipX) std::swap(u, u2);
    if (flipY) std::swap(v, v2);
    draw(texture, x, y, width, height, u, v, u2, v2);
}

void SpriteBatch::draw(const Texture& texture, float x, float y, float width, float height, float u,
                       float v, float u2, float v2) {
    const float x2 = x + width;
    const float y2 = y + height;
    // The region's top (v) goes to the top of the rectangle.
    const BatchVertex quad[4] = {
        {x, y, color_, u, v2},
        {x, y2, color_, u, v},
        {x2, y2, color_, u2, v},
        {x2, y, color_, u2, v2},
    };
    drawQuad(texture, quad);
}

void SpriteBatch::draw(const TextureRegion& region, float x, float y) {
    draw(region, x, y, static_cast<float>(region.getRegionWidth()),
         static_cast<float>(region.getRegionHeight()));
}

void SpriteBatch::draw(const TextureRegion& region, float x, float y, float width, float height) {
    if (region.getTexture() == nullptr) return;
    draw(*region.getTexture(), x, y, width, height, region.getU(), region.getV(), region.getU2(),
         region.getV2());
}

void SpriteBatch::draw(const TextureRegion& region, float x, float y, float originX, float originY,
                       float width, float height, float scaleX, float scaleY, float rotation) {
    if (region.getTexture() == nullptr) return;
    // The same corner arithmetic as Sprite's corners(), so both place a region identically.
    const float wx = x + originX;
    const float wy = y + originY;
    const float lx = -originX * scaleX;
    const float ly = -originY * scaleY;
    const float hx = (width - originX) * scaleX;
    const float hy = (height - originY) * scaleY;
    const float px[4] = {lx, lx, hx, hx};
    const float py[4] = {ly, hy, hy, ly};
    const float rad = rotation * std::numbers::pi_v<float> / 180.0f;
    const float c = rotation == 0.0f ? 1.0f : std::cos(rad);
    const float s = rotation == 0.0f ? 0.0f : std::sin(rad);
    const float us[4] = {region.getU(), region.getU(), region.getU2(), region.getU2()};
    const float vs[4] = {region.getV2(), region.getV(), region.getV(), region.getV2()};
    BatchVertex quad[4];
    for (int i = 0; i < 4; ++i) {
        quad[i] = {wx + c * px[i] - s * py[i], wy + s * px[i] + c * py[i], color_, us[i], vs[i]};
    }
    drawQuad(*region.getTexture(), quad);
}

void SpriteBatch::draw(const Texture& texture, const BatchVertex (&quad)[4]) {
    drawQuad(texture, quad);
}

void SpriteBatch::drawQuad(const Texture& texture, const BatchVertex (&quad)[4]) {
    Impl& d = *impl_;
    if (!drawing_) {
        if (!d.warnedNotDrawing) Log::error(kTag, "draw() outside begin() and end()");
        d.warnedNotDrawing = true;
        return;
    }
    const Graphics* graphics = Graphics::current();
    SDL_Renderer* renderer = sdl::currentRenderer();
    // Quads are dropped silently when there is no display or the texture is not valid.
    if (graphics == nullptr || renderer == nullptr || !texture.isValid()) return;
    Texture::Impl& t = texture.impl();

    // World -> normalised device coordinates -> display pixels (y down).
    const auto& m = d.combined.val;
    const float vx = static_cast<float>(graphics->getViewportX());
    const float vy = static_cast<float>(graphics->getViewportY());
    const float vw = static_cast<float>(graphics->getViewportWidth());
    const float vh = static_cast<float>(graphics->getViewportHeight());
    const float screenH = static_cast<float>(graphics->getHeight());
    SDL_Vertex out[4];
    bool opaqueColours = true;
    for (int i = 0; i < 4; ++i) {
        const BatchVertex& in = quad[i];
        // Only the x, y and translation terms are used. z is taken as 0 and no perspective divide
        // is done, which is correct for orthographic matrices.
        const float nx = m[Matrix4::M00] * in.x + m[Matrix4::M01] * in.y + m[Matrix4::M03];
        const float ny = m[Matrix4::M10] * in.x + m[Matrix4::M11] * in.y + m[Matrix4::M13];
        // Example: viewport 0, 0, 800, 600 on a display 600 high. nx = -1 gives x 0, and ny = 1
        // gives y = 600 - 600 = 0, the top row.
        out[i].position.x = vx + (nx + 1.0f) * 0.5f * vw;
        out[i].position.y = screenH - (vy + (ny + 1.0f) * 0.5f * vh);
        out[i].color = {toByte(in.color.r), toByte(in.color.g), toByte(in.color.b),
                        toByte(in.color.a)};
        // Every corner is nudged so truncating to whole texels in the software renderer lands on
        // the intended texel.
        out[i].tex_coord = {nudge(in.u), nudge(in.v)};
        opaqueColours = opaqueColours && out[i].color.a == 255;
    }

    // The filter: minifying when the picture is drawn smaller than its texels.
    const float drawnW =
        std::hypot(out[3].position.x - out[0].position.x, out[3].position.y - out[0].position.y);
    const float drawnH =
        std::hypot(out[1].position.x - out[0].position.x, out[1].position.y - out[0].position.y);
    const float texelsW = std::abs(quad[3].u - quad[0].u) * static_cast<float>(t.width);
    const float texelsH = std::abs(quad[1].v - quad[0].v) * static_cast<float>(t.height);
    // A tolerance of half a pixel means 100 texels drawn 99.7 pixels wide still count as magnified
    // and use magFilter.
    const bool minifying = drawnW < texelsW - 0.5f || drawnH < texelsH - 0.5f;
    const SDL_ScaleMode scaleMode = scaleModeOf(minifying ? t.minFilter : t.magFilter);
    // An opaque picture drawn without transparency needs no blending.
    const SDL_BlendMode blendMode =
        t.opaque && opaqueColours ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND;

    SDL_Vertex rect[4];
    const Shape shape = uprightRectangle(out, rect);
    // Nothing is queued and the texture is not touched for quads that cover no pixel.
    if (shape == Shape::Empty || (shape == Shape::Other && isDegenerate(out))) return;

    // A null texture from the renderer skips the quad.
    SDL_Texture* sdlTexture = t.get(renderer);
    if (sdlTexture == nullptr) return;
    // Quads already queued were made with the previous texture and must be drawn before switching.
    if (sdlTexture != d.sdlTexture) {
        flush();
        d.sdlTexture = sdlTexture;
    }
    // The scale and blend modes are texture state, so earlier quads must be drawn with the old
    // modes first. t remembers the modes last set, so unchanged modes cost no SDL calls.
    if (scaleMode != t.scaleMode || blendMode != t.blendMode) {
        flush();
        // flush() cleared the pending texture; it is set again for the quads that follow.
        d.sdlTexture = sdlTexture;
        // The software renderer reads the scale mode when it runs its queue.
        if (scaleMode != t.scaleMode) SDL_RenderFlush(renderer);
        t.scaleMode = scaleMode;
        t.blendMode = blendMode;
        SDL_SetTextureScaleMode(sdlTexture, scaleMode);
        SDL_SetTextureBlendMode(sdlTexture, blendMode);
    }

    switch (shape) {
        case Shape::Rectangle: {
            SDL_Rect clip;
            // The software renderer draws a clipped rectangle as a scaled copy, so it is cut into
            // pieces first.
            if (sdl::isSoftwareRenderer() && sdl::currentClip(clip)) {
                queueClipped(rect, clip, static_cast<float>(t.width), static_cast<float>(t.height));
            } else {
                // Four shared vertices make two triangles.
                queue(rect, 4, {0, 1, 2, 0, 2, 3});
            }
            break;
        }
        case Shape::Mirrored:
            copyMirrored(rect, t.width, t.height);
            break;
        case Shape::Other:
            // Two triangles that share no vertex, so that the software
            // renderer rasterises them rather than taking them for a copy.
            queue(out, 6, {0, 1, 2, 0, 2, 3}, /*shared=*/false);
            break;
        case Shape::Empty:
            break;
    }
}

void SpriteBatch::queue(const SDL_Vertex* v, int count, std::initializer_list<int> order,
                        bool shared) {
    Impl& d = *impl_;
    const std::size_t needed = shared ? 4 : 6;
    // Capacity is counted in vertices: with maxQuads 1000, the buffer holds 6000 vertices, or 1500
    // shared-vertex rectangles. The texture is kept across the flush.
    if (d.vertices.size() + needed > static_cast<std::size_t>(d.maxQuads) * 6) {
        SDL_Texture* sdlTexture = d.sdlTexture;
        flush();
        d.sdlTexture = sdlTexture;
    }
    // Indices of shared vertices are offset by the vertices already queued.
    const int base = static_cast<int>(d.vertices.size());
    if (shared) {
        d.vertices.insert(d.vertices.end(), v, v + count);
        for (int index : order) d.indices.push_back(base + index);
    } else {
        for (int index : order) {
            // Every index gets its own copy of the vertex, so no two triangles share one.
            d.indices.push_back(static_cast<int>(d.vertices.size()));
            d.vertices.push_back(v[index]);
        }
    }
}

void SpriteBatch::queueClipped(const SDL_Vertex (&rect)[4], const SDL_Rect& clip, float texW,
                               float texH) {
    const float left = rect[0].position.x;
    const float right = rect[1].position.x;
    const float top = rect[0].position.y;
    const float bottom = rect[3].position.y;
    // A rectangle entirely inside the clip needs no cutting.
    if (left >= static_cast<float>(clip.x) && right <= static_cast<float>(clip.x + clip.w) &&
        top >= static_cast<float>(clip.y) && bottom <= static_cast<float>(clip.y + clip.h)) {
        queue(rect, 4, {0, 1, 2, 0, 2, 3});
        return;
    }
    Span xs[3];
    Span ys[3];
    // Texture coordinates are converted to texel units so clipSpan can cut at texel edges.
    const int nx = clipSpan(left, right, rect[0].tex_coord.x * texW, rect[1].tex_coord.x * texW,
                            static_cast<float>(clip.x), static_cast<float>(clip.x + clip.w), xs);
    const int ny = clipSpan(top, bottom, rect[0].tex_coord.y * texH, rect[3].tex_coord.y * texH,
                            static_cast<float>(clip.y), static_cast<float>(clip.y + clip.h), ys);
    // Each horizontal piece is combined with each vertical piece, giving up to nine rectangles.
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            SDL_Vertex piece[4];
            // Fields other than position and texture coordinates are copied from corner 0.
            for (SDL_Vertex& v : piece) v = rect[0];
            const float u0 = nudge(xs[i].t0 / texW);
            // End coordinates are only clamped, not nudged, so a piece does not reach into the
            // next texel.
            const float u1 = std::min(xs[i].t1 / texW, 1.0f);
            const float v0 = nudge(ys[j].t0 / texH);
            const float v1 = std::min(ys[j].t1 / texH, 1.0f);
            piece[0].position = {xs[i].d0, ys[j].d0};
            piece[0].tex_coord = {u0, v0};
            piece[1].position = {xs[i].d1, ys[j].d0};
            piece[1].tex_coord = {u1, v0};
            piece[2].position = {xs[i].d1, ys[j].d1};
            piece[2].tex_coord = {u1, v1};
            piece[3].position = {xs[i].d0, ys[j].d1};
            piece[3].tex_coord = {u0, v1};
            queue(piece, 4, {0, 1, 2, 0, 2, 3});
        }
    }
}

void SpriteBatch::copyMirrored(const SDL_Vertex (&rect)[4], int textureWidth, int textureHeight) {
    // The software renderer's copy does not mirror and its triangles sample
    // small textures coarsely: mirror with a copy of its own.
    Impl& d = *impl_;
    SDL_Renderer* renderer = sdl::currentRenderer();
    SDL_Texture* sdlTexture = d.sdlTexture;
    // Flushes so the earlier quads are drawn beneath this copy.
    flush();
    const float w = static_cast<float>(textureWidth);
    const float h = static_cast<float>(textureHeight);
    const float u0 = std::min(rect[0].tex_coord.x, rect[1].tex_coord.x) * w;
    const float u1 = std::max(rect[0].tex_coord.x, rect[1].tex_coord.x) * w;
    const float v0 = std::min(rect[0].tex_coord.y, rect[3].tex_coord.y) * h;
    const float v1 = std::max(rect[0].tex_coord.y, rect[3].tex_coord.y) * h;
    // The source rectangle is in whole texels. u0 2.5 and u1 6.5 give x 2 and width round(6.5 - 2)
    // = 5.
    const SDL_Rect src{static_cast<int>(u0), static_cast<int>(v0),
                       static_cast<int>(std::round(u1 - std::floor(u0))),
                       static_cast<int>(std::round(v1 - std::floor(v0)))};
    const SDL_FRect dst{rect[0].position.x, rect[0].position.y,
                        rect[1].position.x - rect[0].position.x,
                        rect[3].position.y - rect[0].position.y};
    int flip = SDL_FLIP_NONE;
    if (rect[0].tex_coord.x > rect[1].tex_coord.x) flip |= SDL_FLIP_HORIZONTAL;
    if (rect[0].tex_coord.y > rect[3].tex_coord.y) flip |= SDL_FLIP_VERTICAL;
    const SDL_Color c = rect[0].color;
    // Corner 0's colour modulates the copy. The modulation is reset afterwards so later draws with
    // this texture are not tinted.
    SDL_SetTextureColorMod(sdlTexture, c.r, c.g, c.b);
    SDL_SetTextureAlphaMod(sdlTexture, c.a);
    SDL_RenderCopyExF(renderer, sdlTexture, &src, &dst, 0.0, nullptr,
                      static_cast<SDL_RendererFlip>(flip));
    SDL_SetTextureColorMod(sdlTexture, 255, 255, 255);
    SDL_SetTextureAlphaMod(sdlTexture, 255);
    // The copy is counted here because it does not pass through flush().
    ++renderCalls_;
}

}  // namespace fw
