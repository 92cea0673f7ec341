// A view controller: owns one view, made on first use by loadView, and is
// told when that view appears, lays out and disappears.
#pragma once

#include "platform/ui/view.h"

#include <memory>

namespace platform::ui {

class ViewController {
public:
    virtual ~ViewController() = default;
    ViewController() = default;
    ViewController(const ViewController &) = delete;
    ViewController &operator=(const ViewController &) = delete;

    // The view, loaded by loadView() the first time it is asked for.
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return static_cast<bool>(view_); }
    // The size the controller would like its view to have.
    Size preferredContentSize;

    virtual void viewDidAppear() {}
    virtual void viewDidLayout() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}

protected:
    virtual std::shared_ptr<View> loadView() = 0;

private:
    std::shared_ptr<View> view_;
};

}  // namespace platform::ui
