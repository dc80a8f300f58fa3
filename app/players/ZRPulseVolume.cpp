// The system volume on PulseAudio (or PipeWire's Pulse server): the default sink's volume (the average of
// its channels, 0 to 1 of the normal level) and mute. Each call is one short round trip to the local
// server on the backend's own loop thread.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <optional>

#include "platform/Log.h"
#include "players/ZRVolumeControl.h"

namespace {

// libpulse runs its callbacks on the loop's thread, so the other threads touch the context only
// under the loop's lock, and sleep on the loop until a callback signals. The methods must not be
// called from such a callback, as they would wait for the very thread they run on. The device
// argument is ignored: requests name the default sink, which the server looks up each time.
class PulseVolumeBackend final : public ZRVolumeBackend {
  public:
    static PulseVolumeBackend *connect() {
        auto *b = new PulseVolumeBackend;
        if (b->start()) return b;
        delete b;
        return nullptr;
    }
    // Stopping the loop first ends its thread, so the context can be taken down without the lock.
    // The loop is freed last because disconnecting can still run the state callback, which signals
    // it. Both pointers may be null after a start() that failed early.
    ~PulseVolumeBackend() override {
        if (m_loop) pa_threaded_mainloop_stop(m_loop);
        if (m_ctx) {
            pa_context_disconnect(m_ctx);
            pa_context_unref(m_ctx);
        }
        if (m_loop) pa_threaded_mainloop_free(m_loop);
    }

    uint32_t defaultOutputDevice() override {
        const auto info = sinkInfo();
        // Sink indexes start at 0, and 0 here means no device, so the index is shifted by one:
        // sink 0 is reported as 1.
        return info ? info->index + 1 : 0;
    }
    bool hasMute(uint32_t) override { return true; }
    bool muteSettable(uint32_t) override { return true; }
    std::optional<bool> mute(uint32_t) override {
        const auto info = sinkInfo();
        if (!info) return std::nullopt;
        return info->mute;
    }
    bool setMute(uint32_t, bool on) override {
        return run([&](pa_context_success_cb_t cb, void *ud) {
            return pa_context_set_sink_mute_by_name(m_ctx, "@DEFAULT_SINK@", on, cb, ud);
        });
    }
    bool hasVolume(uint32_t) override { return true; }
    bool volumeSettable(uint32_t) override { return true; }
    std::optional<float> volume(uint32_t) override {
        const auto info = sinkInfo();
        if (!info) return std::nullopt;
        return info->volume;
    }
    // Read without the loop's lock, as the counter is atomic and the callbacks raise it on the
    // loop's thread.
    std::optional<uint64_t> changeCount() override { return m_changes.load(); }
    bool setVolume(uint32_t, float v) override {
        const auto info = sinkInfo();
        if (!info) return false;
        pa_cvolume cv;
        // The sink is queried first because the volume needs its channel count; all channels then
        // get the same level. Adding 0.5 rounds to the nearest step: 0.3 gives 19660.8 + 0.5, cut
        // to 19661 of 65536.
        pa_cvolume_set(&cv, info->channels, pa_volume_t(double(v) * PA_VOLUME_NORM + 0.5));
        return run([&](pa_context_success_cb_t cb, void *ud) {
            return pa_context_set_sink_volume_by_name(m_ctx, "@DEFAULT_SINK@", &cv, cb, ud);
        });
    }

  private:
    struct Sink {
        uint32_t index = 0;
        bool mute = false;
        float volume = 0;
        uint8_t channels = 1;
    };

    bool start() {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop) return false;
        m_ctx = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "tessera");
        if (!m_ctx) return false;
        pa_context_set_state_callback(
            m_ctx,
            [](pa_context *c, void *ud) {
                auto *self = static_cast<PulseVolumeBackend *>(ud);
                // A failed or ended connection counts as a change too. The signal goes out for
                // every state, since start() waits for the next one and wait() must wake when a
                // lost connection cancels its operation.
                if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->m_changes.fetch_add(1);
                pa_threaded_mainloop_signal(self->m_loop, 0);
            },
            this);
        if (pa_context_connect(m_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        // Locked before the thread starts, so no state change can slip in between the check below
        // and the wait, which gives up the lock while it sleeps.
        pa_threaded_mainloop_lock(m_loop);
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_unlock(m_loop);
            return false;
        }
        for (;;) {
            const pa_context_state_t st = pa_context_get_state(m_ctx);
            if (st == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(st)) {
                // The lock must be released before returning, because connect() then deletes the
                // object and the loop can't be stopped by a thread that holds it.
                pa_threaded_mainloop_unlock(m_loop);
                return false;
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        // A sink or the server changing moves the change count, so that a missing output is asked for
        // again only then.
        pa_context_set_subscribe_callback(
            m_ctx,
            [](pa_context *, pa_subscription_event_type_t, uint32_t, void *ud) {
                static_cast<PulseVolumeBackend *>(ud)->m_changes.fetch_add(1);
            },
            this);
        if (pa_operation *op = pa_context_subscribe(
                m_ctx,
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr))
            pa_operation_unref(op);
        pa_threaded_mainloop_unlock(m_loop);
        return true;
    }

    std::optional<Sink> sinkInfo() {
        struct Q {
            pa_threaded_mainloop *loop;
            std::optional<Sink> sink;
        } q{m_loop, std::nullopt};
        pa_threaded_mainloop_lock(m_loop);
        pa_operation *op = pa_context_get_sink_info_by_name(
            m_ctx, "@DEFAULT_SINK@",
            [](pa_context *, const pa_sink_info *i, int eol, void *ud) {
                auto *q = static_cast<Q *>(ud);
                // Called once with the sink and once more with eol set to close the list, or with
                // a negative eol on failure, which leaves the result empty.
                if (eol == 0 && i) {
                    Sink s;
                    s.index = i->index;
                    s.mute = i->mute;
                    // Channels at 65536 and 32768 average 49152, which gives 0.75. A sink boosted
                    // past the normal level gives more than 1.
                    s.volume = float(double(pa_cvolume_avg(&i->volume)) / PA_VOLUME_NORM);
                    s.channels = i->volume.channels;
                    q->sink = s;
                }
                pa_threaded_mainloop_signal(q->loop, 0);
            },
            &q);
        wait(op);
        pa_threaded_mainloop_unlock(m_loop);
        return q.sink;
    }

    // Runs a request that answers with a success flag. The callback writes into q on this stack
    // frame, which holds because wait() returns only once the operation has finished or was
    // cancelled. A request that couldn't be made, or was cancelled, leaves ok false.
    template <typename Fn>
    bool run(Fn start) {
        struct Q {
            pa_threaded_mainloop *loop;
            bool ok = false;
        } q{m_loop};
        pa_threaded_mainloop_lock(m_loop);
        pa_operation *op = start(
            [](pa_context *, int success, void *ud) {
                auto *q = static_cast<Q *>(ud);
                q->ok = success != 0;
                pa_threaded_mainloop_signal(q->loop, 0);
            },
            &q);
        wait(op);
        pa_threaded_mainloop_unlock(m_loop);
        return q.ok;
    }

    void wait(pa_operation *op) {  // under the loop's lock
        // A null operation means the request was never sent. The state is checked again after each
        // wake-up, as a signal may come from another callback.
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(m_loop);
        pa_operation_unref(op);
    }

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_ctx = nullptr;
    std::atomic<uint64_t> m_changes{0};
};

}  // namespace

// The caller owns the returned object; null means that no connection could be made.
ZRVolumeBackend *makePulseVolumeBackend() {
    // Only when a server is there to answer: never start one.
    PulseVolumeBackend *b = PulseVolumeBackend::connect();
    if (!b) QVB_LOG_DEBUG(QStringLiteral("no PulseAudio server: system volume unavailable"));
    return b;
}
