// Temporary definitions so that code written against the drawing headers
// links while the renderer is being built.
#include "framework/BitmapFont.h"
#include "framework/FreeTypeFontGenerator.h"
#include "framework/GlyphLayout.h"
#include "framework/Graphics.h"
#include "framework/Pixmap.h"
#include "framework/Rectangle.h"
#include "framework/ScissorStack.h"
#include "framework/ScreenUtils.h"
#include "framework/SpriteBatch.h"
#include "framework/Texture.h"
#include "framework/Viewport.h"

namespace fw {

// No Graphics is ever current: every caller receives nullptr and has to handle it.
Graphics* Graphics::current() { return nullptr; }
// A screenshot fails with the message "no display" for any path.
Status Graphics::screenshot(const std::string&) { return Status::failure("no display"); }
// Only records the rectangle in the four viewport fields; nothing else reads or applies them here.
void Graphics::setViewport(int x, int y, int w, int h) {
    viewportX_ = x;
    viewportY_ = y;
    viewportWidth_ = w;
    viewportHeight_ = h;
}

// Allocates four bytes per pixel, zero-filled by the vector: a 3 by 2 pixmap gets 24 bytes.
Pixmap::Pixmap(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width * height * 4)) {}
Result<Pixmap> Pixmap::load(const FileHandle&) { return Result<Pixmap>::failure("todo"); }
Result<Pixmap> Pixmap::decode(const std::vector<std::uint8_t>&) { return Result<Pixmap>::failure("todo"); }
// Reads give 0 for any coordinate, and setPixel, fill, fillRectangle and writePng leave pixels_ as
// it was.
std::uint32_t Pixmap::getPixel(int, int) const { return 0; }
void Pixmap::setPixel(int, int, std::uint32_t) {}
void Pixmap::fill(const Color&) {}
void Pixmap::fillRectangle(int, int, int, int, const Color&) {}
Status Pixmap::writePng(const FileHandle&) const { return Status::failure("todo"); }

// Impl is empty, but both constructors allocate it, so impl_ is never null for a constructed
// Texture.
struct Texture::Impl {};
Texture::Texture(const FileHandle&, bool) : impl_(std::make_unique<Impl>()) {}
Texture::Texture(const Pixmap&, bool) : impl_(std::make_unique<Impl>()) {}
Texture::~Texture() = default;
// load() always fails, while the constructors succeed and yield a texture whose isValid() is false
// and whose size is 0 by 0.
Result<std::unique_ptr<Texture>> Texture::load(const FileHandle&, bool) {
    return Result<std::unique_ptr<Texture>>::failure("todo");
}
bool Texture::isValid() const { return false; }
int Texture::getWidth() const { return 0; }
int Texture::getHeight() const { return 0; }
bool Texture::useMipMaps() const { return false; }
bool Texture::isOpaque() const { return false; }
void Texture::setFilter(TextureFilter, TextureFilter) {}
// Both filters report Nearest whatever setFilter() was given.
TextureFilter Texture::getMinFilter() const { return TextureFilter::Nearest; }
TextureFilter Texture::getMagFilter() const { return TextureFilter::Nearest; }
void Texture::dispose() {}

struct SpriteBatch::Impl {};
SpriteBatch::SpriteBatch(int) : impl_(std::make_unique<Impl>()) {}
SpriteBatch::~SpriteBatch() = default;
// begin() and end() only toggle drawing_; every draw overload ignores its arguments, so nothing is
// batched or flushed.
void SpriteBatch::begin() { drawing_ = true; }
void SpriteBatch::end() { drawing_ = false; }
void SpriteBatch::flush() {}
// The projection and transform are kept as given in projection_ and transform_.
void SpriteBatch::setProjectionMatrix(const Matrix4& m) { projection_ = m; }
void SpriteBatch::setTransformMatrix(const Matrix4& m) { transform_ = m; }
void SpriteBatch::draw(const Texture&, float, float) {}
void SpriteBatch::draw(const Texture&, float, float, float, float) {}
void SpriteBatch::draw(const Texture&, float, float, float, float, int, int, int, int, bool, bool) {}
void SpriteBatch::draw(const Texture&, float, float, float, float, float, float, float, float) {}
void SpriteBatch::draw(const TextureRegion&, float, float) {}
void SpriteBatch::draw(const TextureRegion&, float, float, float, float) {}
void SpriteBatch::draw(const TextureRegion&, float, float, float, float, float, float, float, float, float) {}
void SpriteBatch::draw(const Texture&, const BatchVertex (&)[4]) {}
void SpriteBatch::drawQuad(const Texture&, const BatchVertex (&)[4]) {}
void SpriteBatch::dispose() {}

// The scissor stack stays empty: a push reports false, a pop gives a default Rectangle, a peek
// gives nullptr and the size is 0.
bool ScissorStack::pushScissors(const Rectangle&) { return false; }
Rectangle ScissorStack::popScissors() { return {}; }
const Rectangle* ScissorStack::peekScissors() { return nullptr; }
std::size_t ScissorStack::size() { return 0; }
void ScissorStack::clear() {}
// Every calculateScissors overload leaves its output rectangle as the caller passed it.
void ScissorStack::calculateScissors(const OrthographicCamera&, float, float, float, float,
                                     const Matrix4&, const Rectangle&, Rectangle&) {}
void ScissorStack::calculateScissors(const OrthographicCamera&, const Matrix4&, const Rectangle&,
                                     Rectangle&) {}
void ScissorStack::calculateScissors(const Viewport&, const Matrix4&, const Rectangle&, Rectangle&) {}

void ScreenUtils::clear(float, float, float, float) {}
void ScreenUtils::clear(const Color&) {}
Result<Pixmap> ScreenUtils::getFrameBufferPixmap() { return Result<Pixmap>::failure("todo"); }
Status ScreenUtils::saveScreenshot(const std::string&) { return Status::failure("todo"); }

// Stores the two factors as given and does nothing else.
void BitmapFontData::setScale(float x, float y) {
    scaleX = x;
    scaleY = y;
}
struct BitmapFont::Impl {};
// Every BitmapFont owns a GlyphLayout in cache_ from construction on, so draw() can hand back a
// reference to it.
BitmapFont::BitmapFont() : impl_(std::make_unique<Impl>()), cache_(std::make_unique<GlyphLayout>()) {}
BitmapFont::BitmapFont(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)), cache_(std::make_unique<GlyphLayout>()) {}
BitmapFont::~BitmapFont() = default;
bool BitmapFont::isValid() const { return false; }
// Draws nothing and returns the font's own cache_ layout without filling it.
const GlyphLayout& BitmapFont::draw(SpriteBatch&, std::string_view, float, float) { return *cache_; }
const GlyphLayout& BitmapFont::draw(SpriteBatch&, std::string_view, float, float, float, int, bool) {
    return *cache_;
}
void BitmapFont::draw(SpriteBatch&, const GlyphLayout&, float, float) {}
void BitmapFont::setFilter(TextureFilter, TextureFilter) {}
void BitmapFont::dispose() {}

// Both setText overloads ignore font and text and only reset(), so a layout always has no runs and
// measures 0 by 0.
void GlyphLayout::setText(BitmapFont&, std::string_view) { reset(); }
void GlyphLayout::setText(BitmapFont&, std::string_view, const Color&, float, int, bool) { reset(); }
void GlyphLayout::reset() {
    runs.clear();
    width = height = 0.0f;
}

struct FreeTypeFontGenerator::Face {};
FreeTypeFontGenerator::FreeTypeFontGenerator(const FileHandle&) {}
FreeTypeFontGenerator::~FreeTypeFontGenerator() = default;
// The generator never holds a face: isValid() is false and generateFont() gives nullptr, so
// callers must check both.
bool FreeTypeFontGenerator::isValid() const { return false; }
std::unique_ptr<BitmapFont> FreeTypeFontGenerator::generateFont(const FreeTypeFontParameter&) {
    return nullptr;
}
void FreeTypeFontGenerator::dispose() {}

}  // namespace fw
