#pragma once

#include "platform/desktop/FakeBusService.h"

#include <QStringList>

namespace ravelt {

// A file manager (org.freedesktop.FileManager1) that keeps the URIs it is asked to show.
class FakeFileManager : public FakeBusService {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    FakeFileManager();

    const QStringList& shownFolderURIs() const { return m_shownFolderURIs; }

public Q_SLOTS:
    void ShowFolders(const QStringList& uris, const QString& startupId);

private:
    QStringList m_shownFolderURIs;
};

} // namespace ravelt
