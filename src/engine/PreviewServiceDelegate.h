#pragma once

namespace ravelt {

// The recorder view model's callback from the preview service.
class PreviewServiceDelegate {
public:
    virtual ~PreviewServiceDelegate() = default;
    // The user ended the preview share outside the application, or its content (a window that
    // closed) is gone; called on the main thread
    // after the service has dropped its stream and cleared isCapturing and previewImage.
    virtual void previewServiceDidStopSharing() = 0;
};

} // namespace ravelt
