#include "platform/ui/view_controller.h"

#include "platform/ui/main_thread.h"

namespace platform::ui {

std::shared_ptr<View> ViewController::view() {
    assertMainThread();
    if (!view_) {
        view_ = loadView();
        if (!view_) {
            view_ = std::make_shared<View>();  // a controller always has a view
        }
    }
    return view_;
}

}  // namespace platform::ui
