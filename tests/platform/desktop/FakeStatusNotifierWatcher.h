#pragma once

#include "platform/desktop/FakeBusService.h"

#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace ravelt {

// An org.kde.StatusNotifierWatcher, as a tray host runs it, while it lives: it keeps the items
// registered with it and, as their peer on the bus, reads their properties and clicks them.
class FakeStatusNotifierWatcher : public FakeBusService {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")

public:
    FakeStatusNotifierWatcher();

    QStringList registeredItems() const { return m_items; }

    // A property of a registered item, read without blocking the event loop (the item may
    // live in this very thread). Invalid when the call failed.
    QVariant itemProperty(const QString& service, const QString& name);
    // All the properties the item publishes now, as a host reads them when the item appears.
    QVariantMap itemProperties(const QString& service);
    // Calls the item's Activate(x, y), or another of its methods with a position
    // (SecondaryActivate, ContextMenu), and waits for its answer.
    bool activateItem(const QString& service, int x, int y, const QString& method = QStringLiteral("Activate"));
    // The item's ToolTip property: its title.
    QString itemToolTip(const QString& service);

public slots:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

signals:
    // An item announced a new label (its XAyatanaNewLabel signal).
    void labelChanged(const QString& label, const QString& guide);

private slots:
    void onNewLabel(const QString& label, const QString& guide);

private:
    QStringList m_items;
};

} // namespace ravelt
