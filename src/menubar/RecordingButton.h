#pragma once

#include "menubar/RowButton.h"

#include <QString>
#include <functional>

namespace ravelt {

// The row that stops the running recording, with the elapsed time at its right.
class RecordingButton : public RowButton {
    Q_OBJECT
public:
    RecordingButton(QString duration, std::function<void()> action, QWidget* parent = nullptr);

    QString duration() const { return m_duration; }
    void setDuration(const QString& duration);

protected:
    QSize contentSizeHint() const override;
    void paintContent(QPainter& painter, const QRect& contentRect) override;
    QColor highlightColor() const override;

private:
    QString m_duration;
};

} // namespace ravelt
