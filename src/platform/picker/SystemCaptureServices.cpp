/*
 * Builds the X11-backed capture services once and hands out that same set on every call. The
 * overload copies the set and swaps in a stream factory given the presenter overlay. Content,
 * picker, screenshots and access are still the shared instances.
 */
#include "platform/capture/CaptureServices.h"

#include "platform/capture/X11CaptureStreamFactory.h"
#include "platform/capture/X11ScreenCaptureAccess.h"
#include "platform/capture/X11ScreenshotProvider.h"
#include "platform/capture/X11ShareableContentProvider.h"
#include "platform/picker/ContentPickerController.h"

namespace ravelt {

const CaptureServices& CaptureServices::system()
{
    // A function-local static, so it is built on the first call only, and the language makes that
    // first build thread-safe. The picker controller gets the same content, screenshot and access
    // objects that the set exposes.
    static const CaptureServices services = [] {
        auto content = std::make_shared<X11ShareableContentProvider>();
        auto screenshots = std::make_shared<X11ScreenshotProvider>();
        auto access = std::make_shared<X11ScreenCaptureAccess>();
        return CaptureServices{content, std::make_shared<X11CaptureStreamFactory>(),
                               std::make_shared<ContentPickerController>(content, screenshots, access), screenshots,
                               access};
    }();
    return services;
}

CaptureServices CaptureServices::system(std::shared_ptr<PresenterOverlaySource> presenterOverlay)
{
    // The copy duplicates the shared_ptrs, not the objects they point to. Every member but the
    // stream factory still points at what was built once above.
    CaptureServices services = system();
    services.streamFactory = std::make_shared<X11CaptureStreamFactory>(std::move(presenterOverlay));
    return services;
}

} // namespace ravelt
