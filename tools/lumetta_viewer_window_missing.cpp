// lumetta-viewer without its window back end (GTK 4 and WebKitGTK were not
// found when it was built): --dump still works.
#include "lumetta_viewer_window.h"

#include <iostream>

int runViewerWindow(const ViewerWindowOptions &) {
    std::cerr << "lumetta-viewer: this build has no window back end (GTK 4 and WebKitGTK were "
                 "not found when it was built); use --dump to run the preview without a window\n";
    return 1;
}
