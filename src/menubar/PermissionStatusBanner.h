#pragma once

#include <QWidget>

class QVBoxLayout;

namespace ravelt {

class PermissionRow;
class PermissionService;

// "Permissions Required" with one row per missing permission; a row opens the settings that
// grant it. The microphone counts only while the microphone is to be recorded. The banner
// follows the service's states as they change; it never asks the service to check them.
class PermissionStatusBanner : public QWidget {
    Q_OBJECT
public:
    PermissionStatusBanner(PermissionService& permissionService, bool showMicrophonePermission,
                           QWidget* parent = nullptr);

    void setShowMicrophonePermission(bool show);
    // The rows shown, in order.
    QList<PermissionRow*> rows() const;

    void refresh();

private:
    PermissionService& m_service;
    bool m_showMicrophone;
    QVBoxLayout* m_layout;
    PermissionRow* m_screenRow = nullptr;
    PermissionRow* m_microphoneRow = nullptr;
};

} // namespace ravelt
