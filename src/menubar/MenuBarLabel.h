#pragma once

#include <QColor>
#include <QObject>
#include <QString>

namespace ravelt {

class RecorderViewModel;
class TrayItem;

// What the tray item shows: ravelt's icon while no recording runs; while one runs, the
// recording icon and the elapsed time, beside the icon where the tray shows labels and in the
// tooltip where it does not. A stop that has been asked for shows the icon again at once.
class MenuBarLabel : public QObject {
    Q_OBJECT
public:
    MenuBarLabel(RecorderViewModel& viewModel, TrayItem& item, QObject* parent = nullptr);

    // The longest text the label takes at that duration, so that the tray keeps one width
    // from 00:00 to 59:59 and another from one hour on.
    static QString widthTemplate(double recordingDuration);
    // The colour the icon is drawn in: the one the tray asks for, else the theme's text colour.
    static QColor iconColor();
    // The colour of the ring around the icon where the tray names no colour, so that it shows
    // on light and dark trays alike; invalid where the tray names one.
    static QColor iconOutline();

    void refresh();

private:
    void applyIcon();

    RecorderViewModel& m_viewModel;
    TrayItem& m_item;
    bool m_showsRecording = false;
};

} // namespace ravelt
