#include "platform/devices/AudioInputs.h"

#include "platform/core/MainThread.h"

#include <QPointer>
#include <QSet>
#include <functional>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace ravelt {

namespace {

// How long a sound server may keep an answer waiting before it counts as gone, so that a
// stalled server empties the list instead of freezing the caller.
constexpr pa_usec_t kAnswerTimeout = 2 * PA_USEC_PER_SEC;

} // namespace

struct AudioInputs::Connection {
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    bool ready = false;
    QSet<uint32_t> knownInputs; // PulseAudio thread only
    QPointer<AudioInputs> owner;

    // Waits until the condition holds or the server has taken too long; the caller holds the
    // mainloop lock. A server that took too long is not asked again.
    bool waitUntil(const std::function<bool()>& condition)
    {
        struct Timer {
            Connection* connection;
            bool expired = false;
        } timer{this};
        pa_time_event* event = pa_context_rttime_new(
            context, pa_rtclock_now() + kAnswerTimeout,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* t = static_cast<Timer*>(data);
                t->expired = true;
                pa_threaded_mainloop_signal(t->connection->mainloop, 0);
            },
            &timer);
        bool met;
        while (!(met = condition()) && !timer.expired)
            pa_threaded_mainloop_wait(mainloop);
        if (event)
            pa_threaded_mainloop_get_api(mainloop)->time_free(event);
        if (!met)
            ready = false;
        return met;
    }

    // Runs an operation on the server and waits for it; the caller holds the mainloop lock.
    void await(pa_operation* operation)
    {
        if (!operation)
            return;
        if (!waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }))
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }

    void announce(void (AudioInputs::*signal)())
    {
        MainThread::post([owner = owner, signal] {
            if (owner)
                Q_EMIT(owner.data()->*signal)();
        });
    }

    static void onState(pa_context* context, void* self)
    {
        auto* connection = static_cast<Connection*>(self);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            pa_threaded_mainloop_signal(connection->mainloop, 0);
            break;
        default:
            break;
        }
    }

    static void onSuccess(pa_context*, int, void* self)
    {
        pa_threaded_mainloop_signal(static_cast<Connection*>(self)->mainloop, 0);
    }

    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                               void* self)
    {
        auto* connection = static_cast<Connection*>(self);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE)
            return;
        switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
        case PA_SUBSCRIPTION_EVENT_NEW:
            // Whether it is a real input is only known from its description.
            if (pa_operation* o = pa_context_get_source_info_by_index(context, index, onNewSource, self))
                pa_operation_unref(o);
            break;
        case PA_SUBSCRIPTION_EVENT_REMOVE:
            if (connection->knownInputs.remove(index))
                connection->announce(&AudioInputs::inputDisconnected);
            break;
        default:
            break;
        }
    }

    static void onNewSource(pa_context*, const pa_source_info* info, int eol, void* self)
    {
        auto* connection = static_cast<Connection*>(self);
        if (eol != 0 || !info || info->monitor_of_sink != PA_INVALID_INDEX)
            return;
        if (!connection->knownInputs.contains(info->index)) {
            connection->knownInputs.insert(info->index);
            connection->announce(&AudioInputs::inputConnected);
        }
    }

    struct Listing {
        Connection* connection;
        QList<AudioInputInfo> inputs;
        QList<uint32_t> indices;
    };

    static void onListedSource(pa_context*, const pa_source_info* info, int eol, void* listing)
    {
        auto* l = static_cast<Listing*>(listing);
        if (eol != 0 || !info) {
            pa_threaded_mainloop_signal(l->connection->mainloop, 0);
            return;
        }
        if (info->monitor_of_sink != PA_INVALID_INDEX)
            return;
        l->inputs << AudioInputInfo{QString::fromUtf8(info->name),
                                    QString::fromUtf8(info->description ? info->description : info->name)};
        l->indices << info->index;
    }

    // The caller holds the mainloop lock.
    Listing listLocked()
    {
        Listing listing{this, {}, {}};
        if (ready && pa_context_get_state(context) == PA_CONTEXT_READY)
            await(pa_context_get_source_info_list(context, onListedSource, &listing));
        return listing;
    }
};

AudioInputs::AudioInputs(QObject* parent)
    : QObject(parent)
    , m_connection(std::make_unique<Connection>())
{
    Connection& c = *m_connection;
    c.owner = this;
    c.mainloop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(c.mainloop, "ravelt-audio-inputs");
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "ravelt");
    c.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c.mainloop), "ravelt device list",
                                             properties);
    pa_proplist_free(properties);
    pa_context_set_state_callback(c.context, Connection::onState, &c);
    pa_context_set_subscribe_callback(c.context, Connection::onSubscription, &c);

    pa_threaded_mainloop_lock(c.mainloop);
    if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0
        && pa_threaded_mainloop_start(c.mainloop) >= 0) {
        c.waitUntil([&c] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(c.context))
                                  || pa_context_get_state(c.context) == PA_CONTEXT_READY; });
        c.ready = pa_context_get_state(c.context) == PA_CONTEXT_READY;
    }
    if (c.ready) {
        for (uint32_t index : c.listLocked().indices)
            c.knownInputs.insert(index);
        c.await(pa_context_subscribe(c.context, PA_SUBSCRIPTION_MASK_SOURCE, Connection::onSuccess, &c));
    }
    pa_threaded_mainloop_unlock(c.mainloop);
}

AudioInputs::~AudioInputs()
{
    Connection& c = *m_connection;
    pa_threaded_mainloop_lock(c.mainloop);
    pa_context_disconnect(c.context);
    pa_threaded_mainloop_unlock(c.mainloop);
    pa_threaded_mainloop_stop(c.mainloop);
    pa_context_unref(c.context);
    pa_threaded_mainloop_free(c.mainloop);
}

QList<AudioInputInfo> AudioInputs::list() const
{
    Connection& c = *m_connection;
    pa_threaded_mainloop_lock(c.mainloop);
    QList<AudioInputInfo> inputs = c.listLocked().inputs;
    pa_threaded_mainloop_unlock(c.mainloop);
    return inputs;
}

} // namespace ravelt
