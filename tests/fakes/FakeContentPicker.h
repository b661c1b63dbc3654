#pragma once

#include "platform/capture/ContentPicker.h"

#include <QList>

namespace ravelt {

// A picker whose outcome the test decides.
class FakeContentPicker : public ContentPicker {
public:
    void setDefaultConfiguration(const ContentPickerConfiguration& configuration) override;
    ContentPickerConfiguration defaultConfiguration() const override { return m_configuration; }
    bool isActive() const override { return m_active; }
    void setActive(bool active) override;
    void present() override { ++presentCount; }

    int presentCount = 0;
    int configurationCount = 0; // times the default configuration was set
    QList<bool> activeChanges;  // every value given to setActive, in order

    // Tell every observer, as the chooser would.
    void choose(const ContentFilterRef& filter) { notifyChosen(filter); }
    void cancel() { notifyCancelled(); }
    void failToStart(const Error& error) { notifyStartFailure(error); }

private:
    ContentPickerConfiguration m_configuration;
    bool m_active = false;
};

} // namespace ravelt
