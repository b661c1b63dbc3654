#pragma once

#include "menubar/RowButton.h"

#include <functional>

namespace ravelt {

// One permission in the banner: its state mark, its name and, while missing, "Open Settings".
// A click anywhere on the row runs its action.
class PermissionRow : public RowButton {
    Q_OBJECT
public:
    PermissionRow(QString title, bool isGranted, std::function<void()> action, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    bool isGranted() const { return m_granted; }

protected:
    QSize contentSizeHint() const override;
    void paintContent(QPainter& painter, const QRect& contentRect) override;

private:
    QString m_title;
    bool m_granted;
    std::function<void()> m_action;
};

} // namespace ravelt
