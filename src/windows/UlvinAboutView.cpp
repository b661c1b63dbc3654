#include "windows/UlvinAboutView.h"

#include "platform/core/AppInfo.h"
#include "platform/desktop/Workspace.h"
#include "resources/IconLibrary.h"
#include "windows/UlvinWindowStyle.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace ravelt {

UlvinAboutView::UlvinAboutView(UlvinAccessConfiguration configuration, std::shared_ptr<Workspace> workspace,
                               QWidget* parent)
    : QWidget(parent)
    , m_workspace(std::move(workspace))
{
    using namespace UlvinWindowStyle;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 28, 0, 24);
    layout->setSpacing(0);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setFixedSize(96, 96);
    icon->setScaledContents(true);
    // The pixmap is drawn at the widget's device pixel ratio and scaled into the 96 by 96 label,
    // so it stays sharp on high-density screens.
    icon->setPixmap(iconPixmap(96, devicePixelRatioF()));
    icon->setAccessibleName(tr("%1 app icon").arg(configuration.productName));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto addText = [&](const QString& text, const QFont& font, int top, const char* name) {
        layout->addSpacing(top);
        auto* label = new QLabel(text, this);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
        return label;
    };
    addText(configuration.productName, UlvinWindowStyle::font(24, QFont::Bold), 12, "productName");
    setTextColour(*addText(versionText(), UlvinWindowStyle::font(12), 6, "version"), secondaryText(*this));

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addSpacing(16);
    // The divider sits in its own layout so that margins of 40 on each side inset it from the
    // window edges.
    auto* dividerRow = new QVBoxLayout;
    dividerRow->setContentsMargins(40, 0, 40, 0);
    dividerRow->addWidget(divider);
    layout->addLayout(dividerRow);

    QLabel* tagline = addText(configuration.aboutTagline, UlvinWindowStyle::font(13), 16, "tagline");
    tagline->setWordWrap(true);
    tagline->setContentsMargins(32, 0, 32, 0);
    setTextColour(*tagline, secondaryText(*this));

    QLabel* link = addText(QString(), UlvinWindowStyle::font(13), 10, "websiteLink");
    // Rich text is needed for the anchor. The URL and the title are HTML-escaped so that their
    // characters cannot alter the markup.
    link->setTextFormat(Qt::RichText);
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                      .arg(configuration.websiteURL.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                           makerWebsiteTitle().toHtmlEscaped()));
    // A click is not opened by the label. linkActivated routes it through the workspace's openUrl
    // instead.
    link->setOpenExternalLinks(false);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(link, &QLabel::linkActivated, this, [this, url = configuration.websiteURL] { m_workspace->openUrl(url); });

    setTextColour(*addText(copyrightText(), UlvinWindowStyle::font(11), 14, "copyright"), tertiaryText(*this));

    setFixedWidth(320);
    // heightForWidth returns -1 when the layout's height does not depend on its width; in that
    // case the size hint's height is used.
    setFixedHeight(layout->heightForWidth(320) > 0 ? layout->heightForWidth(320) : sizeHint().height());
}

QString UlvinAboutView::versionText()
{
    // Each value falls back when AppInfo::text finds none: version 1.0.0 and build 1, which gives
    // "Version 1.0.0 (Build 1)".
    return tr("Version %1 (Build %2)")
        .arg(AppInfo::text(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("1.0.0")),
             AppInfo::text(QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("1")));
}

QString UlvinAboutView::copyrightText()
{
    return AppInfo::text(QStringLiteral("NSHumanReadableCopyright")).value_or(defaultCopyrightLine());
}

QPixmap UlvinAboutView::iconPixmap(int size, qreal devicePixelRatio)
{
    // A set application icon wins. Otherwise the first of the two named images that the icon
    // library holds is used, the second tinted grey, and an empty pixmap is returned when it holds
    // neither.
    const QIcon windowIcon = QApplication::windowIcon();
    if (!windowIcon.isNull())
        return windowIcon.pixmap(QSize(size, size), devicePixelRatio);
    for (const auto& [name, colour] : {std::pair{QStringLiteral("AppIcon"), QColor()},
                                       std::pair{QStringLiteral("app.dashed"), QColor(Qt::gray)}})
        if (IconLibrary::contains(name))
            return IconLibrary::pixmap(name, QSize(size, size), colour, devicePixelRatio);
    return {};
}

QString UlvinAboutView::makerWebsiteTitle()
{
    return QStringLiteral("quillenframer.com");
}

QString UlvinAboutView::defaultCopyrightLine()
{
    return QStringLiteral("Quillenframer © 2026");
}

} // namespace ravelt
