// One frame like the loading page, on SDL's software renderer at 800 x 452:
// an 800 x 452 background, ten sprites, two texts and one clipped draw.
// Reports the CPU time of a frame: median and 99th percentile.
//
//   build/<dir>/bench/frame/bench_frame --benchmark_min_time=3
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/FreeTypeFontGenerator.h"
#include "framework/gfx/Graphics.h"
#include "framework/gfx/OrthographicCamera.h"
#include "framework/gfx/Pixmap.h"
#include "framework/gfx/Rectangle.h"
#include "framework/gfx/ScissorStack.h"
#include "framework/gfx/ScreenUtils.h"
#include "framework/gfx/Sprite.h"
#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/StretchViewport.h"
#include "framework/gfx/Texture.h"

namespace {

// Counts this thread's CPU time only, in milliseconds, so time spent sleeping or descheduled is
// not part of a frame.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Red rises from left to right, green from top to bottom, and blue falls from left to right. With
// withAlpha, alpha is 1 − 2 × (distance from the centre), clamped. For a 64 × 64 pixmap, pixel
// (32, 32) has alpha 1 and the corner (0, 0), at distance about 0.707, has 0.
fw::Pixmap gradient(int w, int h, bool withAlpha) {
    fw::Pixmap p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float fx = static_cast<float>(x) / static_cast<float>(w);
            const float fy = static_cast<float>(y) / static_cast<float>(h);
            float a = 1.0f;
            if (withAlpha) {
                const float dx = fx - 0.5f;
                const float dy = fy - 0.5f;
                a = std::clamp(1.0f - 2.0f * std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
            }
            p.setPixel(x, y, fw::Color(fx, fy, 1.0f - fx, a));
        }
    }
    return p;
}

// Textures, sprites and fonts are built once before the loop. Each iteration draws and presents
// one frame and records its CPU time.
void LoadingPageFrame(benchmark::State& state) {
    fw::ApplicationConfiguration config;
    config.display = fw::DisplayMode::Offscreen;
    config.width = 800;
    config.height = 452;
    auto graphics = fw::Graphics::create(config);
    if (!graphics) {
        state.SkipWithError("no offscreen display");
        return;
    }
    fw::OrthographicCamera camera(800, 452);
    fw::StretchViewport viewport(800, 452, camera);
    viewport.update(800, 452, true);
    fw::SpriteBatch batch;

    fw::Texture background(gradient(800, 452, false), true);
    background.setFilter(fw::TextureFilter::Nearest, fw::TextureFilter::Linear);
    fw::Texture button(gradient(64, 64, true), true);
    button.setFilter(fw::TextureFilter::Nearest, fw::TextureFilter::Linear);
    std::vector<fw::Sprite> sprites;
    for (int i = 0; i < 10; ++i) {
        fw::Sprite sprite(button);
        // Sprites sit at x = 40, 110, …, 670 on y = 300. Even-indexed sprites are drawn at 0.7
        // scale.
        sprite.setPosition(40.0f + 70.0f * static_cast<float>(i), 300.0f);
        sprite.setScale(i % 2 == 0 ? 0.7f : 1.0f);
        sprites.push_back(sprite);
    }
    fw::BitmapFont font;
    fw::FreeTypeFontGenerator generator(
        fw::FileHandle::absolute(std::string(KRSHELL_ASSETS) + "/fonts/LiberationSans-Regular.ttf"));
    fw::FreeTypeFontParameter parameter;
    parameter.size = 17;
    parameter.color = fw::Color::valueOf("FFE87F");
    parameter.borderColor = parameter.color;
    parameter.borderWidth = -1;
    parameter.magFilter = fw::TextureFilter::Linear;
    auto checkingFont = generator.generateFont(parameter);
    // Only the generator is released here. The font it produced is drawn in every frame.
    generator.dispose();
    // If any asset is missing, the benchmark is skipped rather than timing a partial frame.
    if (!checkingFont || !font.isValid() || !background.isValid()) {
        state.SkipWithError("assets missing");
        return;
    }

    std::vector<double> frames;
    // Reserved so that growing the vector rarely adds to the loop's time in runs of up to 65,536
    // frames.
    frames.reserve(1 << 16);
    float alpha = 0.0f;
    for (auto _ : state) {
        const double start = threadCpuMs();
        fw::ScreenUtils::clear(0, 0, 0, 1);
        camera.update();
        batch.setProjectionMatrix(camera.combined);
        batch.begin();
        batch.draw(background, 0, 0, 800, 452);
        for (const auto& sprite : sprites) sprite.draw(batch);
        // Alpha climbs by 0.01 a frame and drops back to 0 once past 1, so the text fades in over
        // about 100 frames.
        alpha = alpha > 1.0f ? 0.0f : alpha + 0.01f;
        checkingFont->setColor(1, 1, 1, alpha);
        checkingFont->draw(batch, "Checking version ...", 240, 106);
        // Restores the colour, so the fade does not carry over to later draws with this font.
        checkingFont->setColor(fw::Color::WHITE);
        font.draw(batch, "Version 2.4.6", 690, 35);
        // A clipped draw: the picture is wider than its frame.
        fw::Rectangle scissor;
        // Flushes first, so the draws already batched are rendered before the scissor is set and
        // are not clipped by it.
        batch.flush();
        // Maps the rectangle {180, 116, 250, 11} through the viewport and transform to screen
        // space. The 300 × 24 draw at (170, 110) overflows it, so only part of it shows.
        fw::ScissorStack::calculateScissors(viewport, batch.getTransformMatrix(),
                                            {180, 116, 250, 11}, scissor);
        if (fw::ScissorStack::pushScissors(scissor)) {
            batch.draw(button, 170, 110, 300, 24);
            // Flushed while the scissor is still pushed, or the clipped draw would render
            // unclipped after the pop.
            batch.flush();
            fw::ScissorStack::popScissors();
        }
        batch.end();
        graphics->endFrame();
        frames.push_back(threadCpuMs() - start);
    }
    // Sorted so that percentiles are picked by index.
    std::sort(frames.begin(), frames.end());
    if (!frames.empty()) {
        // Index size/2. For 1000 frames this is index 500, the upper of the two middle values.
        state.counters["median_ms"] = frames[frames.size() / 2];
        // Index ⌊size × 0.99⌋, capped at size − 1. For 1000 frames it is index 990; for a single
        // frame it is index 0.
        state.counters["p99_ms"] =
            frames[std::min(frames.size() - 1, static_cast<std::size_t>(frames.size() * 0.99))];
        state.counters["frames"] = static_cast<double>(frames.size());
    }
}

BENCHMARK(LoadingPageFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
