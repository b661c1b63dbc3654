#pragma once

#include "engine/SettingsEnums.h"
#include "menubar/MenuBarExpandablePicker.h"

#include <QWidget>

namespace ravelt {

class MenuBarExpandableSection;
class MenuBarToggle;
class SettingsStore;

// The "Video" quick settings: what the recording shows, frame rate, codec, container, alpha
// channel and HDR. Which choices are disabled follows the stored codec and container.
class VideoSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit VideoSettingsSection(SettingsStore& settings, QWidget* parent = nullptr);

    MenuBarExpandableSection* contentFilterSection() const { return m_contentFilter; }
    QList<MenuBarToggle*> contentFilterToggles() const { return m_filterToggles; }
    MenuBarExpandablePicker<FrameRate>* frameRatePicker() const { return m_frameRate; }
    MenuBarExpandablePicker<VideoCodec>* codecPicker() const { return m_codec; }
    MenuBarExpandablePicker<ContainerFormat>* containerPicker() const { return m_container; }
    MenuBarToggle* alphaChannelToggle() const { return m_alpha; }
    MenuBarToggle* hdrToggle() const { return m_hdr; }

    void refresh();

private:
    QList<PickerOption<VideoCodec>> codecOptions() const;

    SettingsStore& m_settings;
    MenuBarExpandableSection* m_contentFilter;
    QList<MenuBarToggle*> m_filterToggles;
    MenuBarExpandablePicker<FrameRate>* m_frameRate;
    MenuBarExpandablePicker<VideoCodec>* m_codec;
    MenuBarExpandablePicker<ContainerFormat>* m_container;
    MenuBarToggle* m_alpha;
    MenuBarToggle* m_hdr;
};

} // namespace ravelt
