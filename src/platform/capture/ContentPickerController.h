/*
 * Declares the chooser controller, which keeps its default configuration and active flag as plain
 * fields and returns them unchanged; the observer list and notifications come from ContentPicker.
 */
#pragma once

#include "platform/capture/ContentPicker.h"

namespace ravelt {

// The picker backed by ravelt's own chooser window.
class ContentPickerController : public ContentPicker {
public:
    void setDefaultConfiguration(const ContentPickerConfiguration& configuration) override;
    ContentPickerConfiguration defaultConfiguration() const override { return m_configuration; }
    bool isActive() const override { return m_active; }
    void setActive(bool active) override { m_active = active; }
    void present() override;

private:
    ContentPickerConfiguration m_configuration;
    bool m_active = false;
};

} // namespace ravelt
