/*
 * Renders the bundled SVG icons under ":/icons" into pixmaps, optionally recoloured to one colour
 * and laid on an outline. Each result is cached in QPixmapCache under a key of name, pixel size,
 * colour and outline. IconLibrary::pixmap is the single rendering path. icon wraps it in
 * TintedIconEngine so a QIcon renders at whatever size is asked for, and paint sizes it to a
 * rectangle at the painter's pixel ratio. Unknown names give null results and one log line per
 * name.
 */
#include "resources/IconLibrary.h"

#include "platform/core/Logger.h"

#include <QDir>
#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>
#include <QSvgRenderer>
#include <cmath>

namespace ravelt {

namespace {

QString resourcePath(const QString& name)
{
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

void warnUnknown(const QString& name)
{
    // Holds every name already reported, so a name asked for again and again logs only once.
    static QSet<QString> reported;
    if (reported.contains(name))
        return;
    reported.insert(name);
    Logger(QStringLiteral("IconLibrary")).error("No icon named \"%s\"", qUtf8Printable(name));
}

// SourceIn keeps each pixel's alpha and replaces its colour, so the drawing becomes `color` at the
// coverage it had.
QImage tinted(QImage image, const QColor& color)
{
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

QImage render(const QString& name, QSize pixelSize, const QColor& color, const QColor& outline)
{
    QSvgRenderer renderer(resourcePath(name));
    // A missing or unreadable file gives a null image, which pixmap turns into a null pixmap and
    // caches like any other result.
    if (!renderer.isValid())
        return {};
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keep the drawing square and centred when asked for a non-square size.
    const int side = std::min(pixelSize.width(), pixelSize.height());
    // Example: a 40x24 request gives a side of 24 and a 24x24 target at (8, 0).
    const QRectF target((pixelSize.width() - side) / 2.0, (pixelSize.height() - side) / 2.0, side, side);
    renderer.render(&painter, target);
    painter.end();
    if (color.isValid())
        image = tinted(image, color);
    if (!outline.isValid())
        return image;
    // The outline is the drawing's shape widened by about a pixel at 22 pixels, laid under it.
    const QImage ring = tinted(image, outline);
    // Example: side 22 gives 1, side 44 gives 2, and side 10 rounds 0.45 to 0, which is raised to
    // 1.
    const int width = std::max(1, int(std::lround(side / 22.0)));
    QImage outlined(pixelSize, QImage::Format_ARGB32_Premultiplied);
    outlined.fill(Qt::transparent);
    QPainter layers(&outlined);
    // The offsets fill a disc of that radius. With width 1 the test admits all nine offsets,
    // diagonals included, so the ring sticks out one pixel on every side.
    for (int dy = -width; dy <= width; ++dy)
        for (int dx = -width; dx <= width; ++dx)
            if (dx * dx + dy * dy <= width * width + width)
                layers.drawImage(dx, dy, ring);
    // Drawn last so the drawing sits on top of its outline.
    layers.drawImage(0, 0, image);
    return outlined;
}

class TintedIconEngine : public QIconEngine {
public:
    TintedIconEngine(QString name, QColor color, QColor outline)
        : m_name(std::move(name)), m_color(color), m_outline(outline)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        // Disabled icons keep their hue at 40% of the alpha. An invalid colour means the icon's
        // own colours, which are never dimmed.
        if (mode == QIcon::Disabled && color.isValid())
            color.setAlphaF(color.alphaF() * 0.4);
        IconLibrary::paint(*painter, rect, m_name, color, m_outline);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        QColor color = m_color;
        if (mode == QIcon::Disabled && color.isValid())
            color.setAlphaF(color.alphaF() * 0.4);
        return IconLibrary::pixmap(m_name, size, color, scale, m_outline);
    }

    QIconEngine* clone() const override { return new TintedIconEngine(m_name, m_color, m_outline); }
    QString key() const override { return QStringLiteral("ravelt-tinted"); }
    QString iconName() override { return m_name; }
    // Null exactly when the name has no resource file.
    bool isNull() override { return !IconLibrary::contains(m_name); }

private:
    QString m_name;
    QColor m_color;
    QColor m_outline;
};

} // namespace

QStringList IconLibrary::names()
{
    QStringList result;
    // chopped(4) drops the ".svg" suffix to give the name.
    for (const QString& file : QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files))
        result.append(file.chopped(4));
    return result;
}

bool IconLibrary::contains(const QString& name)
{
    return !name.isEmpty() && QFile::exists(resourcePath(name));
}

QPixmap IconLibrary::pixmap(const QString& name, QSize size, const QColor& color, qreal devicePixelRatio,
                            const QColor& outline)
{
    if (size.isEmpty())
        return {};
    if (!contains(name)) {
        warnUnknown(name);
        return {};
    }
    // Example: 16x16 at ratio 1.5 gives 24x24 pixels. The key uses the pixel size, so the same
    // logical size at another ratio is cached separately.
    const QSize pixelSize(int(std::lround(size.width() * devicePixelRatio)),
                          int(std::lround(size.height() * devicePixelRatio)));
    const QString key = QStringLiteral("ravelt-icon:%1:%2x%3:%4:%5")
                            .arg(name)
                            .arg(pixelSize.width())
                            .arg(pixelSize.height())
                            .arg(color.isValid() ? color.name(QColor::HexArgb) : QStringLiteral("own"))
                            .arg(outline.isValid() ? outline.name(QColor::HexArgb) : QString());
    QPixmap result;
    if (!QPixmapCache::find(key, &result)) {
        result = QPixmap::fromImage(render(name, pixelSize, color, outline));
        QPixmapCache::insert(key, result);
    }
    // The ratio is set on the returned pixmap each time, because one pixel size can come from
    // different size and ratio pairs.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon IconLibrary::icon(const QString& name, const QColor& color, const QColor& outline)
{
    if (!contains(name)) {
        warnUnknown(name);
        return {};
    }
    return QIcon(new TintedIconEngine(name, color, outline));
}

void IconLibrary::paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color,
                        const QColor& outline)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounded up so a fractional rectangle is never drawn short. Example: 15.2 wide asks for 16.
    const QSize size(int(std::ceil(rect.width())), int(std::ceil(rect.height())));
    const QPixmap image = pixmap(name, size, color, ratio, outline);
    if (image.isNull())
        return;
    // The pixmap's logical size, centred on the rectangle. Example: 32 pixels at ratio 2 are drawn
    // 16 units wide.
    const QSizeF drawn = QSizeF(image.size()) / ratio;
    painter.drawPixmap(QRectF(rect.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn),
                       image, QRectF(QPointF(0, 0), QSizeF(image.size())));
}

} // namespace ravelt
