#pragma once

#include <QObject>
#include <QUrl>
#include <memory>

namespace ravelt {

class Updater;
class UpdaterUserDriver;

// Connects ravelt to its updater: decides once, when made, whether the updater may start, and
// publishes whether a check the user asks for can start now. One for the life of the process.
//
// A build whose information dictionary still holds the placeholder for the update key never
// starts the updater: canCheckForUpdates stays false. Every other build starts it, and the
// updater itself accepts nothing without a valid key.
class UpdaterService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // userDriver: the updater's dialogs, the desktop's own in the program.
    explicit UpdaterService(std::shared_ptr<UpdaterUserDriver> userDriver, QObject* parent = nullptr);
    ~UpdaterService() override;

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    // The settings window reads and writes its automatic-check switch and starts checks here.
    Updater& controller() const { return *m_controller; }

    // Where the feed is published.
    static QUrl feedURL();

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void updateCanCheckForUpdates();
    void setCanCheckForUpdates(bool canCheck);

    bool m_canCheckForUpdates = false;
    std::unique_ptr<Updater> m_controller;
};

} // namespace ravelt
