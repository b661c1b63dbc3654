#pragma once

#include <QGroupBox>
#include <QUrl>
#include <memory>

namespace ravelt {

class SettingsForm;
class UlvinWindowPresenter;
class Workspace;

// The settings window's "About" section: version and build, the product's page, the support
// address and the button that opens the About window.
class AboutSection : public QGroupBox {
    Q_OBJECT

public:
    // Its rows line up with the other sections of the form.
    AboutSection(SettingsForm& form, std::shared_ptr<Workspace> workspace, UlvinWindowPresenter& windowPresenter,
                 QWidget* parent = nullptr);

    // The information dictionary's version, else "Unknown"; its git revision, else "dev".
    static QString appVersion();
    static QString gitRevision();
    // "v1.2.0 (abc1234)"
    static QString versionText();

    static QUrl aboutWebsiteURL();
    static QString supportEmailAddress();
    // The support address as a mail link with ravelt's subject line.
    static QUrl supportURL();

private:
    std::shared_ptr<Workspace> m_workspace;
};

} // namespace ravelt
