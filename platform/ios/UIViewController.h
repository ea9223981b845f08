// Stand-in for UIKit's UIViewController on the simulated iOS device (see
// Simulator.h): only a base class for the launcher's view controllers, with
// the appearance call they override. Nothing presents a controller here and
// nothing is drawn. It is not the platform's view controller.
//
// Threads: like the platform's view controllers, main thread only.
#pragma once

namespace ios {

class UIViewController {
public:
    UIViewController() = default;
    virtual ~UIViewController() = default;

    UIViewController(const UIViewController&) = delete;
    UIViewController& operator=(const UIViewController&) = delete;

    // viewWillAppear: the platform's own handling does nothing here.
    virtual void viewWillAppear(bool animated) { (void)animated; }
};

}  // namespace ios
