#pragma once

#include <QScrollArea>

namespace ravelt {

// The middle of the tray panel, which scrolls when the panel would not fit on its screen. It
// asks for the whole height of its rows, so that the panel shows them all when it can, and
// passes each change of that height up at once (a section that opens grows the panel).
// Transparent: the panel's background shows through.
class MenuBarScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit MenuBarScrollArea(QWidget* content, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace ravelt
