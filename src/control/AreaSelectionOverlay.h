#pragma once

#include "control/AreaSelectionResult.h"
#include "platform/core/Logger.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QObject>
#include <memory>
#include <optional>

class QScreen;

namespace ravelt {

class AreaSelectionView;

// Lets the user draw the area to record: present() covers every screen with a panel above
// everything else, holds the keyboard and the pointer, and ends with the rectangle confirmed
// on one screen, or with nothing when the user cancels, when there is no screen, when a
// screen goes away, or when a newer present() takes over.
class AreaSelectionOverlay : public QObject {
    Q_OBJECT
public:
    explicit AreaSelectionOverlay(QObject* parent = nullptr);
    ~AreaSelectionOverlay() override;

    QCoro::Task<std::optional<AreaSelectionResult>> present();

    // The panels now shown, one per screen, the primary screen's first.
    const QList<AreaSelectionView*>& overlayViews() const { return m_overlayViews; }

private:
    struct PendingSelection;
    class PendingSelectionAwaiter;

    QCoro::Task<std::optional<AreaSelectionResult>> showAndAwait(const QList<Screen>& screens,
                                                                 QHash<QString, QPixmap> pictures);
    void showSelectionPanels(const QList<Screen>& screens, QHash<QString, QPixmap> pictures);
    void dismiss();
    void finish(std::optional<AreaSelectionResult> result);
    void areaSelectionViewDidSelect(const Screen& screen, const Rect& globalRect);
    void areaSelectionViewDidCancel();
    void areaSelectionViewDidBeginSelection(AreaSelectionView* view);
    void screenRemoved(QScreen* screen);

    QList<AreaSelectionView*> m_overlayViews;
    std::shared_ptr<PendingSelection> m_pending;
    // Counts the calls of present(), so that one that waited is known to be taken over.
    quint64 m_presentCount = 0;
    Logger m_logger{"AreaSelectionOverlay"};
};

} // namespace ravelt
