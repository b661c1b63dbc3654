#pragma once

#include "engine/SettingsEnums.h"

#include <QWidget>
#include <functional>

namespace ravelt {

class DeviceRow;
class ExpandableBody;
class RecorderViewModel;

// The split button with which the user chooses what to record. Its main part carries out the
// stored content-selection mode (the content picker, or drawing an area) and says whether a
// selection of that kind exists; its chevron opens the list of the two modes. The mode is
// stored under "contentSelectionMode", where the toggle shortcut also reads it.
class ContentSelectionButton : public QWidget {
    Q_OBJECT
public:
    // `onDismissPanel` closes the panel before an area is drawn; it may be empty.
    ContentSelectionButton(RecorderViewModel& viewModel, std::function<void()> onDismissPanel,
                           QWidget* parent = nullptr);

    ContentSelectionMode mode() const;
    void setMode(ContentSelectionMode mode);
    bool hasSelection() const;
    QString selectionButtonTitle() const;
    // The mode's symbol, drawn white on blue while a selection exists.
    QString modeSymbol() const;

    void performSelectionAction();

    bool isDropdownExpanded() const;
    void setDropdownExpanded(bool expanded);
    bool isMainHovered() const { return m_mainHovered; }
    bool isChevronHovered() const { return m_chevronHovered; }
    qreal chevronAngle() const;
    QWidget* header() const { return m_header; }
    ExpandableBody* dropdown() const { return m_dropdown; }
    // "Pick Content", then "Select Area".
    QList<DeviceRow*> modeRows() const { return m_modeRows; }
    // The parts' hit areas, in the header's coordinates (the header is the widget's top).
    QRect mainPartRect() const;
    QRect chevronRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Part { none, main, chevron };
    Part partAt(QPoint position) const;
    void setHovered(Part part);
    int headerHeight() const;
    void paintHeader();

    RecorderViewModel& m_viewModel;
    std::function<void()> m_onDismissPanel;
    // The header's events are handled here: its two parts share one highlight.
    QWidget* m_header;
    ExpandableBody* m_dropdown;
    QList<DeviceRow*> m_modeRows;
    bool m_mainHovered = false;
    bool m_chevronHovered = false;
    Part m_pressed = Part::none;
};

} // namespace ravelt
