#pragma once

#include "platform/capture/ContentPicker.h"

#include "platform/picker/ContentPickerWindow.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <memory>

namespace ravelt {

class ScreenCaptureAccess;
class ScreenshotProvider;
class ShareableContentProvider;

// The picker backed by ravelt's own chooser window. Presenting lists the shareable content
// first; a picker that is not active, a display that cannot be read or content that cannot be
// listed is reported to the observers as a failure to start.
class ContentPickerController : public ContentPicker {
public:
    ContentPickerController(std::shared_ptr<ShareableContentProvider> content,
                            std::shared_ptr<ScreenshotProvider> screenshots, std::shared_ptr<ScreenCaptureAccess> access);
    ~ContentPickerController() override;

    void setDefaultConfiguration(const ContentPickerConfiguration& configuration) override;
    ContentPickerConfiguration defaultConfiguration() const override { return m_configuration; }
    bool isActive() const override { return m_active; }
    void setActive(bool active) override;
    void present() override;

    // The chooser while it is shown.
    ContentPickerWindow* window() const { return m_window; }

private:
    QCoro::Task<> show();

    std::shared_ptr<ShareableContentProvider> m_content;
    std::shared_ptr<ScreenshotProvider> m_screenshots;
    std::shared_ptr<ScreenCaptureAccess> m_access;
    ContentPickerConfiguration m_configuration;
    bool m_active = false;
    bool m_presenting = false;
    QPointer<ContentPickerWindow> m_window;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ravelt
