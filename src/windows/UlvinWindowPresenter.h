#pragma once

#include "windows/UlvinAccessConfiguration.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace ravelt {

class UserDefaults;
class Workspace;

// Opens the product's welcome and about windows, each at most once at a time, and the welcome
// window at launch until the first run is completed. Closing a window with its close button
// only hides it: the next call brings the same window back, on the same page. Main thread.
class UlvinWindowPresenter : public QObject {
    Q_OBJECT

public:
    UlvinWindowPresenter(UserDefaults& defaults, std::shared_ptr<Workspace> workspace);
    ~UlvinWindowPresenter() override;

    // True when it opened the welcome window (the first run is not completed).
    bool showOnboardingIfNeeded(const UlvinAccessConfiguration& configuration);
    void showOnboarding(const UlvinAccessConfiguration& configuration);
    void showAbout(const UlvinAccessConfiguration& configuration);

    QWidget* onboardingWindow() const { return m_onboardingWindow.get(); }
    QWidget* aboutWindow() const { return m_aboutWindow.get(); }

private:
    // A titled, closable, fixed-size window around the content, centred, in front.
    static std::unique_ptr<QWidget> makeWindow(QWidget* content, const QString& title);
    static void bringToFront(QWidget& window);

    UserDefaults& m_defaults;
    std::shared_ptr<Workspace> m_workspace;
    std::unique_ptr<QWidget> m_onboardingWindow;
    std::unique_ptr<QWidget> m_aboutWindow;
};

} // namespace ravelt
