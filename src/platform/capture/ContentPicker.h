#pragma once

#include "platform/capture/ContentFilter.h"
#include "platform/core/Error.h"

#include <QList>
#include <QStringList>

namespace ravelt {

class CaptureStream;
class ContentPicker;

// Modes of the picker, combined as a mask.
enum ContentPickerMode : unsigned {
    ContentPickerModeSingleWindow = 1,
    ContentPickerModeMultipleWindows = 2,
    ContentPickerModeSingleApplication = 4,
    ContentPickerModeMultipleApplications = 8,
    ContentPickerModeSingleDisplay = 16,
};

struct ContentPickerConfiguration {
    bool allowsChangingSelectedContent = true;
    unsigned allowedPickerModes = ContentPickerModeSingleWindow | ContentPickerModeSingleApplication
                                  | ContentPickerModeSingleDisplay;
    // Applications (WM_CLASS identifiers) whose windows the picker does not offer.
    QStringList excludedBundleIDs;
};

// Hears the outcome of a presented picker, on the main thread. The stream is always null here:
// the picker is never bound to a stream.
class ContentPickerObserver {
public:
    virtual ~ContentPickerObserver() = default;
    virtual void contentPickerDidUpdate(ContentPicker& picker, ContentFilterRef filter, CaptureStream* stream) = 0;
    virtual void contentPickerDidCancel(ContentPicker& picker, CaptureStream* stream) = 0;
    virtual void contentPickerStartDidFail(const Error& error) = 0;
};

// The chooser of displays, windows and applications. Main thread only.
class ContentPicker {
public:
    virtual ~ContentPicker() = default;

    void addObserver(ContentPickerObserver* observer);
    void removeObserver(ContentPickerObserver* observer);
    const QList<ContentPickerObserver*>& observers() const { return m_observers; }
    virtual void setDefaultConfiguration(const ContentPickerConfiguration& configuration) = 0;
    virtual ContentPickerConfiguration defaultConfiguration() const = 0;
    virtual bool isActive() const = 0;
    virtual void setActive(bool active) = 0;
    // Shows the chooser; an inactive picker reports a start failure to its observers instead.
    virtual void present() = 0;

protected:
    void notifyChosen(const ContentFilterRef& filter);
    void notifyCancelled();
    void notifyStartFailure(const Error& error);

private:
    QList<ContentPickerObserver*> m_observers;
};

} // namespace ravelt
