#include "boot/CloseButtonListener.h"

#include "framework/Application.h"
#include "framework/Log.h"

void CloseButtonListener::clicked(fw::InputEvent&, float, float) {
    fw::Application* app = fw::Application::current();
    if (app == nullptr) {
        fw::Log::error("CloseButtonListener", "no application to exit");
        return;
    }
    app->exit();
}
