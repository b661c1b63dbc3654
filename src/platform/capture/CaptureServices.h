#pragma once

#include "platform/capture/CaptureStreamFactory.h"
#include "platform/capture/ContentPicker.h"
#include "platform/capture/PresenterOverlaySource.h"
#include "platform/capture/ScreenCaptureAccess.h"
#include "platform/capture/ScreenshotProvider.h"
#include "platform/capture/ShareableContentProvider.h"

#include <memory>

namespace ravelt {

// The screen-capture services a user of the layer needs. The engine, the preview and the
// permission service take one of these; system() gives the process-wide X11/PulseAudio ones
// (the picker is the one shared chooser), tests build one from fakes.
struct CaptureServices {
    std::shared_ptr<ShareableContentProvider> shareableContent;
    std::shared_ptr<CaptureStreamFactory> streamFactory;
    std::shared_ptr<ContentPicker> picker;
    std::shared_ptr<ScreenshotProvider> screenshots;
    std::shared_ptr<ScreenCaptureAccess> access;

    // Made on first use, on the main thread. Both are defined by ravelt_picker, the library of
    // the picker's window, so that this library stays free of any user interface.
    static const CaptureServices& system();
    // The same, with streams that place the source's camera picture into their frames when
    // their configuration asks for the presenter overlay.
    static CaptureServices system(std::shared_ptr<PresenterOverlaySource> presenterOverlay);
};

} // namespace ravelt
