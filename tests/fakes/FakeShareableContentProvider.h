#pragma once

#include "platform/capture/ShareableContentProvider.h"
#include "platform/core/Error.h"

#include <optional>
#include <vector>

namespace ravelt {

class FakeShareableContentProvider : public ShareableContentProvider {
public:
    QCoro::Task<ShareableContent> currentContent() override;
    QCoro::Task<bool> isOpen(ShareableWindow window) override;
    std::shared_ptr<void> watchWindow(const ShareableWindow& window, std::function<void()> closed) override;

    // The window closes: its watchers hear of it on the main thread, and it is no longer open.
    void closeWindow(const ShareableWindow& window);

    ShareableContent content;
    std::optional<Error> error; // when set, listing fails with it
    int callCount = 0;
    QList<ShareableWindow> closedWindows;

private:
    struct Watch {
        ShareableWindow window;
        std::weak_ptr<std::function<void()>> closed;
    };
    static void tell(const std::weak_ptr<std::function<void()>>& closed);
    std::vector<Watch> m_watches;
};

} // namespace ravelt
