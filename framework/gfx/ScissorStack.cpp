/*
 * Keeps one file-level stack of clip rectangles in window pixels. Each pushed entry is already
 * intersected with the one below it, so the top alone is the clip in force, and every change sends
 * the new top to the current Graphics. The calculateScissors overloads project a world-space area
 * to window pixels, producing the rectangle that pushScissors expects.
 */
#include "framework/gfx/ScissorStack.h"

#include <cmath>
#include <vector>

#include "framework/core/Log.h"
#include "framework/gfx/Graphics.h"
#include "framework/gfx/OrthographicCamera.h"
#include "framework/gfx/Viewport.h"

namespace fw {
namespace {

// Every entry has whole-pixel edges and is at least 1 x 1.
std::vector<Rectangle> g_scissors;  // render thread only

void applyTop() {
    Graphics* graphics = Graphics::current();
    if (graphics == nullptr) return;
    // Without a display the stack still changes; only passing the clip on is skipped.
    graphics->setScissor(g_scissors.empty() ? nullptr : &g_scissors.back());
}

// Whole pixels: the rectangle's edges rounded to the nearest pixel.
Rectangle fix(const Rectangle& r) {
    const float x0 = std::round(r.x);
    const float y0 = std::round(r.y);
    const float x1 = std::round(r.x + r.width);
    const float y1 = std::round(r.y + r.height);
    // min and abs turn a negative size into a positive one: x 10 with width -4 becomes x 6 with
    // width 4. With rounding, x 10.4 and width 5.3 give edges 10 and 16, so width 6.
    Rectangle out(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
    return out;
}

}  // namespace

bool ScissorStack::pushScissors(const Rectangle& scissor) {
    Rectangle r = fix(scissor);
    if (!g_scissors.empty()) {
        const Rectangle& top = g_scissors.back();
        const float minX = std::max(top.x, r.x);
        const float maxX = std::min(top.x + top.width, r.x + r.width);
        const float minY = std::max(top.y, r.y);
        const float maxY = std::min(top.y + top.height, r.y + r.height);
        // Disjoint rectangles give a negative size: with a top spanning 0 to 100 and r spanning
        // 150 to 200, the width is 100 - 150 = -50, which the next check rejects.
        r.set(minX, minY, maxX - minX, maxY - minY);
    }
    // A rejected push leaves the stack as it was, so a caller that got false must not pop.
    if (r.width < 1.0f || r.height < 1.0f) return false;
    g_scissors.push_back(r);
    applyTop();
    return true;
}

Rectangle ScissorStack::popScissors() {
    if (g_scissors.empty()) {
        Log::error("ScissorStack", "pop without a push");
        // The stack stays empty and the clip is not touched.
        return {};
    }
    const Rectangle top = g_scissors.back();
    g_scissors.pop_back();
    applyTop();
    return top;
}

const Rectangle* ScissorStack::peekScissors() {
    // The pointer refers into the vector, so the next push may invalidate it.
    return g_scissors.empty() ? nullptr : &g_scissors.back();
}

std::size_t ScissorStack::size() {
    return g_scissors.size();
}

void ScissorStack::clear() {
    g_scissors.clear();
    applyTop();
}

void ScissorStack::calculateScissors(const OrthographicCamera& camera, float viewportX,
                                     float viewportY, float viewportWidth, float viewportHeight,
                                     const Matrix4& batchTransform, const Rectangle& area,
                                     Rectangle& scissor) {
    Vector3 lo(area.x, area.y, 0.0f);
    lo.mul(batchTransform);
    camera.project(lo, viewportX, viewportY, viewportWidth, viewportHeight);
    Vector3 hi(area.x + area.width, area.y + area.height, 0.0f);
    hi.mul(batchTransform);
    camera.project(hi, viewportX, viewportY, viewportWidth, viewportHeight);
    // When the transform or camera flips an axis, the width or height comes out negative. fix() in
    // pushScissors normalises it.
    scissor.set(lo.x, lo.y, hi.x - lo.x, hi.y - lo.y);
}

void ScissorStack::calculateScissors(const OrthographicCamera& camera,
                                     const Matrix4& batchTransform, const Rectangle& area,
                                     Rectangle& scissor) {
    // Without a display, the camera's viewport size is used with its origin at 0, 0.
    const Graphics* g = Graphics::current();
    const float vx = g ? static_cast<float>(g->getViewportX()) : 0.0f;
    const float vy = g ? static_cast<float>(g->getViewportY()) : 0.0f;
    const float vw = g ? static_cast<float>(g->getViewportWidth()) : camera.viewportWidth;
    const float vh = g ? static_cast<float>(g->getViewportHeight()) : camera.viewportHeight;
    calculateScissors(camera, vx, vy, vw, vh, batchTransform, area, scissor);
}

void ScissorStack::calculateScissors(const Viewport& viewport, const Matrix4& batchTransform,
                                     const Rectangle& area, Rectangle& scissor) {
    viewport.calculateScissors(batchTransform, area, scissor);
}

}  // namespace fw
