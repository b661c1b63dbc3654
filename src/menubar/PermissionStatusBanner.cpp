/*
 * Builds the banner as a vertical layout whose first item is the warning title, followed by the
 * screen recording row and then the microphone row while each is missing. refresh reads both
 * states from the service and creates or deletes the two rows to match. It runs from the
 * constructor, on each of the service's two state signals, and when the microphone setting
 * changes.
 */
#include "menubar/PermissionStatusBanner.h"

#include "control/PermissionService.h"
#include "menubar/MenuBarStyle.h"
#include "menubar/PermissionRow.h"
#include "resources/IconLibrary.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ravelt {

namespace {

// The header: an orange triangle and the bold "Permissions Required" text, kept at the left by a
// trailing stretch.
QWidget* titleRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(MenuBarStyle::horizontalInset, 8, MenuBarStyle::horizontalInset, 0);
    layout->setSpacing(8);
    auto* symbol = new QLabel;
    const int symbolSize = 14;
    // Rendered at the row's device pixel ratio so the 14 px symbol is drawn at the screen's
    // density.
    symbol->setPixmap(IconLibrary::pixmap(QStringLiteral("exclamationmark.triangle.fill"), QSize(symbolSize, symbolSize),
                                          MenuBarStyle::orange(), row->devicePixelRatioF()));
    auto* text = new QLabel(QStringLiteral("Permissions Required"));
    text->setFont(MenuBarStyle::font(13, QFont::DemiBold));
    layout->addWidget(symbol);
    layout->addWidget(text);
    layout->addStretch();
    return row;
}

} // namespace

PermissionStatusBanner::PermissionStatusBanner(PermissionService& permissionService, bool showMicrophonePermission,
                                               QWidget* parent)
    : QWidget(parent)
    , m_service(permissionService)
    , m_showMicrophone(showMicrophonePermission)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 8);
    m_layout->setSpacing(4);
    m_layout->addWidget(titleRow());
    connect(&permissionService, &PermissionService::screenRecordingStateChanged, this, &PermissionStatusBanner::refresh);
    connect(&permissionService, &PermissionService::microphoneStateChanged, this, &PermissionStatusBanner::refresh);
    refresh();
}

void PermissionStatusBanner::setShowMicrophonePermission(bool show)
{
    m_showMicrophone = show;
    refresh();
}

QList<PermissionRow*> PermissionStatusBanner::rows() const
{
    QList<PermissionRow*> result;
    // Screen recording first, because refresh inserts it at index 1 right under the title and
    // appends the microphone row at the end.
    for (PermissionRow* row : {m_screenRow, m_microphoneRow})
        if (row)
            result.append(row);
    return result;
}

void PermissionStatusBanner::refresh()
{
    using State = PermissionService::PermissionState;
    const bool screenMissing = m_service.screenRecordingState() != State::granted;
    // While the microphone is not to be recorded it never counts as missing, so an existing
    // microphone row is deleted on this pass.
    const bool microphoneMissing = m_showMicrophone && m_service.microphoneState() != State::granted;

    // A row that goes and comes back starts afresh, un-hovered.
    if (screenMissing && !m_screenRow) {
        m_screenRow = new PermissionRow(QStringLiteral("Screen Recording"), false,
                                        [this] { m_service.openScreenRecordingSettings(); });
        // Index 1 places the row under the title even when a microphone row was appended earlier.
        m_layout->insertWidget(1, m_screenRow);
    } else if (!screenMissing && m_screenRow) {
        // Deleting the widget takes it out of the layout; the pointer is cleared so rows() and the
        // next refresh see it as gone.
        delete m_screenRow;
        m_screenRow = nullptr;
    }
    if (microphoneMissing && !m_microphoneRow) {
        m_microphoneRow = new PermissionRow(QStringLiteral("Microphone"), false,
                                            [this] { m_service.openMicrophoneSettings(); });
        m_layout->addWidget(m_microphoneRow);
    } else if (!microphoneMissing && m_microphoneRow) {
        delete m_microphoneRow;
        m_microphoneRow = nullptr;
    }
}

} // namespace ravelt
