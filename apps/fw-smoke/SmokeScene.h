// The smoke scene: one frame that uses every part of the drawing framework
// (a stretched image, a rotated sprite, a clipped draw, the default font and
// a generated font with a border) on an 800 x 452 stretched world.
#pragma once

#include <memory>
#include <string>

#include "framework/core/Files.h"
#include "framework/gfx/ApplicationListener.h"
#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/OrthographicCamera.h"
#include "framework/gfx/Sprite.h"
#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/Stage.h"
#include "framework/gfx/StretchViewport.h"
#include "framework/gfx/Texture.h"

class SmokeScene : public fw::ApplicationListener {
public:
    // Draws `image`; saves frame `frames` (counted from 1) to `screenshotPath`
    // when that is not empty.
    SmokeScene(fw::FileHandle image, std::string screenshotPath, long frames);

    void create() override;
    void resize(int width, int height) override;
    void render() override;
    void dispose() override;

    int exitCode() const { return exitCode_; }

private:
    fw::FileHandle imageFile_;
    std::string screenshotPath_;
    long frames_;
    long frame_ = 0;
    int exitCode_ = 0;

    std::unique_ptr<fw::OrthographicCamera> camera_;
    std::unique_ptr<fw::StretchViewport> viewport_;
    std::unique_ptr<fw::SpriteBatch> batch_;
    std::unique_ptr<fw::Stage> stage_;
    std::unique_ptr<fw::Texture> image_;
    std::unique_ptr<fw::Sprite> sprite_;
    std::unique_ptr<fw::BitmapFont> font_;
    std::unique_ptr<fw::BitmapFont> borderFont_;
};
