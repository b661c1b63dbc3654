#pragma once

#include "windows/UlvinAccessConfiguration.h"

#include <QWidget>
#include <memory>

namespace ravelt {

class Workspace;

// The about window's content, 320 wide and as high as its content: icon, name, "Version X
// (Build Y)", a divider, the tagline, a link to the product's page and the copyright line.
class UlvinAboutView : public QWidget {
    Q_OBJECT

public:
    UlvinAboutView(UlvinAccessConfiguration configuration, std::shared_ptr<Workspace> workspace,
                   QWidget* parent = nullptr);

    static QString versionText();
    static QString copyrightText();
    // The application's icon, else the "AppIcon" image, else the "app.dashed" symbol.
    static QPixmap iconPixmap(int size, qreal devicePixelRatio);

    static QString makerWebsiteTitle();
    static QString defaultCopyrightLine();

private:
    std::shared_ptr<Workspace> m_workspace;
};

} // namespace ravelt
