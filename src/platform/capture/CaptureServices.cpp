/*
 * Builds the process-wide capture services once, from the X11 implementations and the chooser
 * controller, and returns that same set on every call.
 */
#include "platform/capture/CaptureServices.h"

#include "platform/capture/ContentPickerController.h"
#include "platform/capture/X11CaptureStreamFactory.h"
#include "platform/capture/X11ScreenCaptureAccess.h"
#include "platform/capture/X11ScreenshotProvider.h"
#include "platform/capture/X11ShareableContentProvider.h"

namespace ravelt {

const CaptureServices& CaptureServices::system()
{
    // A function-local static, made on the first call and kept until exit, so every caller shares
    // these objects.
    static const CaptureServices services{
        std::make_shared<X11ShareableContentProvider>(),
        std::make_shared<X11CaptureStreamFactory>(),
        std::make_shared<ContentPickerController>(),
        std::make_shared<X11ScreenshotProvider>(),
        std::make_shared<X11ScreenCaptureAccess>(),
    };
    return services;
}

} // namespace ravelt
