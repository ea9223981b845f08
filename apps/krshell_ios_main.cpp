// The iOS entry point: the platform starts the host delegate by name.
#include "platform/ios/UIApplication.h"

int main() { return ios::UIApplicationMain(0, nullptr, nullptr, "IOSMoeLauncher"); }
