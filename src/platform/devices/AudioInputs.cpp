/*
 * Keeps the list of sound inputs from a PulseAudio server on PulseAudio's own threaded main loop.
 * The Connection is created and connected under the loop's lock before the loop thread starts, and
 * from then on runs only in PulseAudio callbacks. On READY it subscribes to source events and
 * lists the sources; every later source event lists them again. A listing that finishes replaces
 * the shared list under a mutex and posts the connect and disconnect signals to the main thread. A
 * failed connect, a state of FAILED or TERMINATED, or a timeout empties the list and schedules a
 * reconnect.
 */
#include "platform/devices/AudioInputs.h"

#include "platform/core/MainThread.h"

#include <QSet>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace ravelt {

namespace {

// How long a sound server may take to accept ravelt before it counts as not answering, and
// how long ravelt waits before it tries again after that or after losing the server.
constexpr pa_usec_t kAnswerTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kRetryInterval = 3 * PA_USEC_PER_SEC;

// The server's index is kept beside each input; only info leaves through list().
struct Input {
    uint32_t index;
    AudioInputInfo info;
};

} // namespace

// Everything but `inputs` belongs to the PulseAudio thread (or to whoever holds its lock).
struct AudioInputs::Connection {
    AudioInputs* owner = nullptr;
    // Checked on the main thread before emitting, so a signal posted just before the owner is
    // destroyed does nothing.
    Liveness::Watch ownerAlive;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* timer = nullptr; // the answer timeout or the next retry
    QList<Input> listing;           // what a listing under way has found so far
    bool listingUnderway = false;
    // Makes a burst of source events during one listing cost at most one more listing.
    bool listingAgain = false; // a change arrived while listing

    // Guards the only state the main thread reads.
    mutable std::mutex inputsMutex;
    QList<Input> inputs;

    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(mainloop); }

    // There is always a context here: the retry replaces it only once it fires.
    void setTimer(pa_usec_t delay, void (*handler)(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*))
    {
        clearTimer();
        // The event fires on the loop thread at the monotonic time now + delay, with this
        // Connection as its argument.
        timer = pa_context_rttime_new(context, pa_rtclock_now() + delay, handler, this);
    }

    void clearTimer()
    {
        if (timer)
            api()->time_free(timer);
        timer = nullptr;
    }

    void connect()
    {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "ravelt");
        context = pa_context_new_with_proplist(api(), "ravelt device list", properties);
        pa_proplist_free(properties);
        pa_context_set_state_callback(context, onState, this);
        pa_context_set_subscribe_callback(context, onSubscription, this);
        // With NOAUTOSPAWN, no server is started when none is running; a connect that fails at
        // once goes straight to lose(), which schedules the retry.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            lose();
            return;
        }
        // The timeout handler forgets the firing event before calling lose(), so that lose()'s
        // clearTimer() does not free the event that is running.
        setTimer(kAnswerTimeout, [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
            auto* connection = static_cast<Connection*>(self);
            connection->timer = nullptr;
            connection->lose();
        });
    }

    void disconnect()
    {
        if (!context)
            return;
        // The callbacks are detached first, so tearing the context down cannot report TERMINATED
        // back into lose().
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // The server is gone or never answered: no inputs until it is back.
    void lose()
    {
        clearTimer();
        // Not from inside the context's own callback: the retry timer drops it.
        setTimer(kRetryInterval, [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
            auto* connection = static_cast<Connection*>(self);
            connection->timer = nullptr;
            connection->disconnect();
            connection->connect();
        });
        // A half-finished listing is thrown away; publishing the empty list fires
        // inputDisconnected only if there were inputs.
        listing.clear();
        listingUnderway = false;
        listingAgain = false;
        publish({});
    }

    void announce(void (AudioInputs::*signal)())
    {
        // The owner pointer is used only after the watch confirms that the owner is still alive on
        // the main thread.
        MainThread::post([owner = owner, alive = ownerAlive, signal] {
            if (alive.isAlive())
                Q_EMIT(owner->*signal)();
        });
    }

    // Replaces the list and tells what changed.
    void publish(QList<Input> current)
    {
        // The sets compare ids only. Example: before {a, b} and after {b, c} fires both signals
        // once; an empty list replaced by an empty list fires neither.
        QSet<QString> before;
        QSet<QString> after;
        {
            std::lock_guard guard(inputsMutex);
            for (const Input& input : inputs)
                before.insert(input.info.id);
            inputs = std::move(current);
            for (const Input& input : inputs)
                after.insert(input.info.id);
        }
        // The signals are posted after the lock is released, so the main thread's list() never
        // waits on them.
        if (!(after - before).isEmpty())
            announce(&AudioInputs::inputConnected);
        if (!(before - after).isEmpty())
            announce(&AudioInputs::inputDisconnected);
    }

    void startListing()
    {
        // Only one listing runs at a time; a change that arrives meanwhile is remembered in
        // listingAgain.
        if (listingUnderway) {
            listingAgain = true;
            return;
        }
        listing.clear();
        pa_operation* operation = pa_context_get_source_info_list(context, onListedSource, this);
        // When the request cannot be sent, no listing is marked as under way, so the next event
        // tries again.
        listingUnderway = operation != nullptr;
        if (operation)
            pa_operation_unref(operation);
    }

    // Called once for each source with eol 0, then once more with eol > 0 at the end, or eol < 0
    // on failure.
    static void onListedSource(pa_context*, const pa_source_info* info, int eol, void* self)
    {
        auto* connection = static_cast<Connection*>(self);
        if (eol == 0 && info) {
            // Monitors of outputs are left out; a source without a description shows its name.
            if (info->monitor_of_sink == PA_INVALID_INDEX)
                connection->listing.append(
                    Input{info->index, AudioInputInfo{QString::fromUtf8(info->name),
                                                      QString::fromUtf8(info->description ? info->description
                                                                                          : info->name)}});
            return;
        }
        // The result is moved out and the listing state is reset before publishing, so a rerun of
        // startListing() starts from empty.
        QList<Input> found = std::move(connection->listing);
        connection->listing.clear();
        connection->listingUnderway = false;
        if (eol < 0)
            return; // the server went away meanwhile; its state change reports that
        connection->publish(std::move(found));
        if (std::exchange(connection->listingAgain, false))
            connection->startListing();
    }

    static void onState(pa_context* context, void* self)
    {
        auto* connection = static_cast<Connection*>(self);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            // Clearing the timer stops the answer timeout; only source events are subscribed to.
            connection->clearTimer();
            if (pa_operation* operation = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
                pa_operation_unref(operation);
            connection->startListing();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            connection->lose();
            break;
        default:
            break;
        }
    }

    static void onSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self)
    {
        // New, changed and removed sources all cause a full new listing.
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE)
            static_cast<Connection*>(self)->startListing();
    }
};

// The context is set up under the lock before the loop thread starts, so no callback can run
// during setup.
AudioInputs::AudioInputs(QObject* parent)
    : QObject(parent)
    , m_connection(std::make_unique<Connection>())
{
    Connection& c = *m_connection;
    c.owner = this;
    c.ownerAlive = m_liveness.watch();
    c.mainloop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(c.mainloop, "ravelt-audio-inputs");
    pa_threaded_mainloop_lock(c.mainloop);
    c.connect();
    pa_threaded_mainloop_unlock(c.mainloop);
    pa_threaded_mainloop_start(c.mainloop);
}

AudioInputs::~AudioInputs()
{
    Connection& c = *m_connection;
    // The timer is cleared and the context disconnected under the lock; the lock is released
    // before the loop is stopped and freed.
    pa_threaded_mainloop_lock(c.mainloop);
    c.clearTimer();
    c.disconnect();
    pa_threaded_mainloop_unlock(c.mainloop);
    pa_threaded_mainloop_stop(c.mainloop);
    pa_threaded_mainloop_free(c.mainloop);
}

// Copies the last published list under the mutex; never waits for the server.
QList<AudioInputInfo> AudioInputs::list() const
{
    const Connection& c = *m_connection;
    std::lock_guard guard(c.inputsMutex);
    QList<AudioInputInfo> result;
    for (const Input& input : c.inputs)
        result << input.info;
    return result;
}

} // namespace ravelt
