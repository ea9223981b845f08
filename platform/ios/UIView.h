// Stand-in for UIKit's UIView on the simulated iOS device (see Simulator.h):
// only a base class for the launcher's classes that the platform declares as
// views. There is no screen behind it: a view has a frame and nothing is
// drawn. It is not the platform's view.
//
// Threads: like the platform's views, main thread only.
#pragma once

namespace ios {

struct CGRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

class UIView {
public:
    // The plain initialisation ("init"): an empty frame.
    UIView() = default;
    explicit UIView(CGRect frame) : frame_(frame) {}
    virtual ~UIView() = default;

    UIView(const UIView&) = delete;
    UIView& operator=(const UIView&) = delete;

    const CGRect& frame() const { return frame_; }
    void setFrame(CGRect frame) { frame_ = frame; }

private:
    CGRect frame_;
};

}  // namespace ios
