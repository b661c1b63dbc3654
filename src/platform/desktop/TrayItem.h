#pragma once

#include <QIcon>
#include <QObject>
#include <QRect>
#include <QString>
#include <memory>
#include <optional>

class QDBusServiceWatcher;
class QSystemTrayIcon;

namespace ravelt {

class StatusNotifierItem;

// ravelt's item in the tray. Where a StatusNotifierWatcher is on the session bus the item is
// ravelt's own StatusNotifierItem, which can show a text label beside the icon; otherwise a
// QSystemTrayIcon in the XEmbed tray, whose icon is square. Either way the label is also in
// the tooltip.
// A tray that appears, or changes kind, later is joined.
class TrayItem : public QObject {
    Q_OBJECT

public:
    enum class Kind { statusNotifierItem, systemTrayIcon };
    Q_ENUM(Kind)

    explicit TrayItem(QObject* parent = nullptr);
    ~TrayItem() override;

    Kind kind() const;
    // True where the label is drawn beside the icon as well as in the tooltip.
    bool showsLabel() const { return kind() == Kind::statusNotifierItem; }

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& text);
    // Empty removes the label. guide: the longest text the label will hold, for a steady width.
    void setLabel(const QString& label, const QString& guide = {});

    // The item's rectangle on screen in Qt's global coordinates, where the tray tells it; for a
    // StatusNotifierItem only the point of the last click is known (a rectangle of size 1).
    std::optional<QRect> geometry() const;

    // Where a StatusNotifierItem host's click was, in root pixels. Hosts do not agree on the
    // units of the point they send: root pixels, or their toolkit's logical units (pixels
    // divided by its scale, as GTK's at GDK_SCALE=2). The reading that puts the point at the
    // pointer, which is on the icon at a click, is taken; where none does, the pointer if it is
    // over a dock (the tray), else the point as root pixels. scales: the host's possible ones.
    static QPoint clickPixel(QPoint hostPoint, std::optional<QPoint> pointer, bool pointerOverDock,
                             const QList<double>& scales);

    // The StatusNotifierItem while it is the kind in use (for tests and diagnostics).
    StatusNotifierItem* statusNotifierItem() const { return m_item.get(); }
    QSystemTrayIcon* systemTrayIcon() const { return m_trayIcon.get(); }

signals:
    // A click on the item.
    void activated();
    void kindChanged(ravelt::TrayItem::Kind kind);

private:
    void useStatusNotifierItem();
    void useSystemTrayIcon();
    QString effectiveToolTip() const;
    void apply();

    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    std::unique_ptr<StatusNotifierItem> m_item;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    QIcon m_icon;
    QString m_toolTip;
    QString m_label;
    QString m_labelGuide;
};

} // namespace ravelt
