/*
 * Checks the icon library only through its public calls. The names it knows must match the .svg
 * files in the icon folder. Every icon other than AppIcon must draw part of a 24 by 24 square in
 * the requested tint alone. Sizes must follow the pixel ratio, a null colour must leave AppIcon
 * its own colours, and icon() must draw its disabled state fainter. Unknown names must give null
 * results and paint nothing.
 */
#include "resources/IconLibrary.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// Result of inspect: opaque counts pixels with alpha of 200 or more, and otherColour turns true as
// soon as one of them differs from the tint.
struct Coverage {
    int opaque = 0;
    bool otherColour = false;
};

Coverage inspect(const QImage& image, const QColor& tint)
{
    Coverage result;
    // Conversion to non-premultiplied ARGB32 lets pixelColor return straight channel values that
    // can be compared with the tint.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = argb.pixelColor(x, y);
            if (pixel.alpha() < 200)
                continue; // premultiplied edges lose the colour's precision
            ++result.opaque;
            // Each channel may differ by 2, so a tint of (0x12, 0x80, 0xf0) accepts a red between
            // 0x10 and 0x14.
            if (std::abs(pixel.red() - tint.red()) > 2 || std::abs(pixel.green() - tint.green()) > 2
                || std::abs(pixel.blue() - tint.blue()) > 2)
                result.otherColour = true;
        }
    }
    return result;
}

} // namespace

TEST(IconLibraryTest, EverySvgInTheFolderIsCompiledInAndDrawsInTheTintAlone)
{
    // entryList sorts by name by default, so names() must give the same names in that same order.
    const QStringList files = QDir(QStringLiteral(RAVELT_ICON_FOLDER)).entryList({QStringLiteral("*.svg")});
    QStringList expected;
    for (const QString& file : files)
        expected.append(file.chopped(4));
    ASSERT_EQ(IconLibrary::names(), expected);

    const QColor tint(0x12, 0x80, 0xf0);
    for (const QString& name : expected) {
        // AppIcon keeps its own colours, which the pixel-ratio test checks, so it cannot pass the
        // single-tint check.
        if (name == QLatin1String("AppIcon"))
            continue;
        SCOPED_TRACE(name.toStdString());
        const QPixmap pixmap = IconLibrary::pixmap(name, QSize(24, 24), tint);
        ASSERT_FALSE(pixmap.isNull());
        const Coverage coverage = inspect(pixmap.toImage(), tint);
        // More than 24 opaque pixels is more than one row's worth of the 576 in the square.
        EXPECT_GT(coverage.opaque, 24) << "draws almost nothing";
        EXPECT_LT(coverage.opaque, 24 * 24) << "covers the whole square";
        EXPECT_FALSE(coverage.otherColour);
    }
}

TEST(IconLibraryTest, SymbolsThatTheInterfaceNamesExist)
{
    for (const char* name :
         {"record.circle", "stop.circle", "stop.fill", "play.fill", "folder", "gear", "gearshape", "sparkles",
          "info.circle", "power", "macwindow", "rectangle.dashed", "chevron.right", "checkmark",
          "checkmark.circle.fill", "xmark.circle.fill", "exclamationmark.triangle.fill", "mic", "mic.fill",
          "camera", "video", "waveform", "keyboard", "checkmark.seal.fill", "menubar.arrow.up.rectangle",
          "hand.tap.fill", "app.dashed", "MenuBarIcon", "MenuBarRecordingIcon", "AppIcon"})
        EXPECT_TRUE(IconLibrary::contains(QString::fromLatin1(name))) << name;
}

TEST(IconLibraryTest, SizesPixelRatioAndOwnColours)
{
    // A 12 by 12 logical size at ratio 2.0 gives a pixmap of 24 by 24 device pixels.
    const QPixmap sharp = IconLibrary::pixmap(QStringLiteral("mic"), QSize(12, 12), Qt::black, 2.0);
    EXPECT_EQ(sharp.size(), QSize(24, 24));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);

    // Without a colour the application icon keeps its own several colours.
    const QImage own = IconLibrary::pixmap(QStringLiteral("AppIcon"), QSize(48, 48), QColor()).toImage();
    // The centre pixel and a pixel 4 px below the top edge must differ, which a single-colour
    // drawing would fail.
    EXPECT_NE(own.pixelColor(24, 24).rgb(), own.pixelColor(24, 4).rgb());

    const QIcon icon = IconLibrary::icon(QStringLiteral("gear"), Qt::white);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixmap(QSize(32, 32)).size(), QSize(32, 32));
    // A disabled icon is drawn fainter than the normal one.
    const QImage normal = icon.pixmap(QSize(32, 32)).toImage();
    const QImage disabled = icon.pixmap(QSize(32, 32), QIcon::Disabled).toImage();
    int normalAlpha = 0, disabledAlpha = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            normalAlpha += normal.pixelColor(x, y).alpha();
            disabledAlpha += disabled.pixelColor(x, y).alpha();
        }
    // The alpha summed over all 1024 pixels of the disabled pixmap must be less than half of the
    // normal one's.
    EXPECT_LT(disabledAlpha, normalAlpha / 2);
}

TEST(IconLibraryTest, UnknownNamesGiveNothing)
{
    EXPECT_FALSE(IconLibrary::contains(QStringLiteral("no.such.symbol")));
    EXPECT_FALSE(IconLibrary::contains(QString()));
    EXPECT_TRUE(IconLibrary::pixmap(QStringLiteral("no.such.symbol"), QSize(16, 16), Qt::black).isNull());
    EXPECT_TRUE(IconLibrary::icon(QStringLiteral("no.such.symbol"), Qt::black).isNull());

    // The canvas starts fully transparent, so the centre keeps alpha 0 only if paint draws nothing
    // for an unknown name.
    QImage canvas(16, 16, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    IconLibrary::paint(painter, QRectF(0, 0, 16, 16), QStringLiteral("no.such.symbol"), Qt::black);
    painter.end();
    EXPECT_EQ(canvas.pixelColor(8, 8).alpha(), 0);
}
