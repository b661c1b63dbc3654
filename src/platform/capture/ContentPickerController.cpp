/*
 * Stores the chooser configuration; present reports a failedToStart error to the observers and
 * shows nothing, whether or not the picker is active.
 */
#include "platform/capture/ContentPickerController.h"

#include "platform/capture/StreamError.h"

namespace ravelt {

void ContentPickerController::setDefaultConfiguration(const ContentPickerConfiguration& configuration)
{
    m_configuration = configuration;
}

void ContentPickerController::present()
{
    notifyStartFailure(StreamError::make(StreamErrorCode::failedToStart, QStringLiteral("The chooser is not available yet.")));
}

} // namespace ravelt
