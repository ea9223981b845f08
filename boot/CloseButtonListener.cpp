/*
 * Exits the running application on a click; without an application it only logs an error.
 */
#include "boot/CloseButtonListener.h"

#include "framework/core/Log.h"
#include "framework/gfx/Application.h"

void CloseButtonListener::clicked(fw::InputEvent&, float, float) {
    fw::Application* app = fw::Application::current();
    if (app == nullptr) {
        fw::Log::error("CloseButtonListener", "no application to exit");
        return;
    }
    app->exit();
}
