/*
 * Builds the settings form's About group: a selectable version line, the website and support
 * links, and a button for the About window. The links do not open by themselves. Their
 * linkActivated signal goes to the workspace's openUrl. The static helpers compose the version
 * text and the URLs from the app information and fixed strings.
 */
#include "windows/AboutSection.h"

#include "platform/core/AppInfo.h"
#include "platform/desktop/Workspace.h"
#include "windows/SettingsForm.h"
#include "windows/UlvinAccessConfiguration.h"
#include "windows/UlvinWindowPresenter.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

namespace ravelt {

namespace {

QLabel* linkLabel(const QString& text, const QUrl& destination, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(destination.toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped()));
    // Qt does not open the link itself: the connections below decide what a click does.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return label;
}

} // namespace

AboutSection::AboutSection(SettingsForm& form, std::shared_ptr<Workspace> workspace, UlvinWindowPresenter& windowPresenter,
                           QWidget* parent)
    : QGroupBox(tr("About"), parent)
    , m_workspace(std::move(workspace))
{
    setObjectName(QStringLiteral("About"));
    QFormLayout* rows = SettingsForm::sectionRows(*this);

    auto* version = new QLabel(versionText(), this);
    version->setObjectName(QStringLiteral("version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form.addRow(rows, tr("Version"), version);

    const QUrl website = aboutWebsiteURL();
    // toString(RemoveScheme) leaves "//" before the host, and mid(2) strips it, so the label shows
    // host and path without the scheme.
    QLabel* websiteLink = linkLabel(website.toString(QUrl::RemoveScheme).mid(2), website, this);
    websiteLink->setObjectName(QStringLiteral("websiteLink"));
    // The URL is captured by value. The workspace is held by this section, which also owns the
    // label, so it outlives every click.
    connect(websiteLink, &QLabel::linkActivated, this, [this, website] { m_workspace->openUrl(website); });
    form.addRow(rows, tr("Website"), websiteLink);

    QLabel* supportLink = linkLabel(supportEmailAddress(), supportURL(), this);
    supportLink->setObjectName(QStringLiteral("supportLink"));
    connect(supportLink, &QLabel::linkActivated, this, [this] { m_workspace->openUrl(supportURL()); });
    form.addRow(rows, tr("Support"), supportLink);

    auto* aboutButton = new QPushButton(tr("About ravelt…"), this);
    aboutButton->setObjectName(QStringLiteral("aboutButton"));
    // The presenter is captured by reference and must outlive this section.
    connect(aboutButton, &QPushButton::clicked, this,
            [&windowPresenter] { windowPresenter.showAbout(appAccessConfiguration()); });
    rows->addRow(aboutButton);
    rows->setAlignment(aboutButton, Qt::AlignLeft);
}

QString AboutSection::appVersion()
{
    // Falls back to "Unknown" when the app information has no value for the key.
    return AppInfo::text(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("Unknown"));
}

QString AboutSection::gitRevision()
{
    return AppInfo::text(QStringLiteral("GitSHA")).value_or(QStringLiteral("dev"));
}

QString AboutSection::versionText()
{
    // With no app information at all this gives "vUnknown (dev)".
    return QStringLiteral("v") + appVersion() + QStringLiteral(" (") + gitRevision() + QStringLiteral(")");
}

QUrl AboutSection::aboutWebsiteURL()
{
    // "ravelt" is appended directly, so the root needs a trailing "/" for it to become its own
    // path segment.
    return QUrl(UlvinAccessConfiguration::makerWebsiteRoot() + QStringLiteral("ravelt"));
}

QString AboutSection::supportEmailAddress()
{
    return QStringLiteral("support@quillenframer.com");
}

QUrl AboutSection::supportURL()
{
    // "%20" is an already-encoded space in the subject line.
    return QUrl(QStringLiteral("mailto:") + supportEmailAddress() + QStringLiteral("?subject=ravelt%20Support"));
}

} // namespace ravelt
