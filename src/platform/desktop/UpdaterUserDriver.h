#pragma once

#include "platform/desktop/Appcast.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace ravelt {

// What the updater tells the user and asks of them. Main thread.
class UpdaterUserDriver {
public:
    virtual ~UpdaterUserDriver() = default;

    // A check the user asked for found nothing newer than the running version.
    virtual void showUpToDate(const QString& currentVersion) = 0;
    // A newer release: resolves to true when the user wants it downloaded.
    virtual QCoro::Task<bool> showUpdateFound(AppcastItem item, QString currentVersion) = 0;
    // The download at path arrived and its signature verified.
    virtual void showDownloaded(const AppcastItem& item, const QString& path) = 0;
    // A check or download the user asked for failed.
    virtual void showError(const QString& message) = 0;
};

} // namespace ravelt
