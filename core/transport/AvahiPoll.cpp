/*
 * Serves Avahi's poll interface from an Asio io_context. Each watch owns a duplicated descriptor
 * registered with the reactor, and each timeout owns a steady_timer. The poll maps raw pointers to
 * shared owners, so Avahi holds plain pointers while queued handlers keep the objects alive. serve
 * turns Asio's change notifications into level-triggered callbacks by probing with poll() first,
 * and a generation counter plus a freed flag make any handler from an earlier interest, or from
 * after a free, do nothing.
 */
#include "transport/AvahiPoll.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

// Avahi declares these two types and leaves their definition to the loop that
// serves its poll interface.
struct AvahiWatch : std::enable_shared_from_this<AvahiWatch> {
    // The stream_descriptor takes ownership of `duplicate`; `avahiFd` is kept only to hand back to
    // the callback.
    AvahiWatch(quillsway::AvahiPoll* owner, int duplicate, int avahiFd, AvahiWatchEvent events,
               AvahiWatchCallback callback, void* userdata)
        : owner(owner),
          descriptor(owner->context(), duplicate),
          fd(avahiFd),
          wanted(events),
          callback(callback),
          userdata(userdata) {}

    // Lets watchFree, which is given only the watch, remove it from the owner's map.
    quillsway::AvahiPoll* owner;
    // A duplicate of Avahi's descriptor: D-Bus watches reading and writing the
    // same descriptor each need their own registration with the reactor, and
    // Avahi keeps sole ownership of the original.
    asio::posix::stream_descriptor descriptor;
    // Avahi's own descriptor number, passed back in callbacks and never waited on.
    int fd;
    AvahiWatchEvent wanted;
    // The events the running callback was told, returned by watch_get_events; reset to none
    // afterwards unless the watch was freed or rearmed.
    AvahiWatchEvent happened{};
    AvahiWatchCallback callback;
    void* userdata;
    // Bumped on every rearm and on every completed wait; a handler holding an older value does
    // nothing.
    unsigned generation = 0;
    // Set by watchFree or the poll's destructor so that handlers still queued do nothing.
    bool freed = false;
};

struct AvahiTimeout : std::enable_shared_from_this<AvahiTimeout> {
    AvahiTimeout(quillsway::AvahiPoll* owner, AvahiTimeoutCallback callback, void* userdata)
        : owner(owner),
          timer(owner->context()),
          callback(callback),
          userdata(userdata) {}

    quillsway::AvahiPoll* owner;
    asio::steady_timer timer;
    AvahiTimeoutCallback callback;
    void* userdata;
    // Bumped by every schedule, so a timer handler armed for an earlier deadline is ignored.
    unsigned generation = 0;
    bool freed = false;
};

namespace quillsway {

namespace {

// Probes without blocking and gives no events when nothing is ready or poll fails. Avahi's event
// bits are the poll() bits, and POLLNVAL is reported as an error so that Avahi sees the failure.
AvahiWatchEvent readiness(int fd, AvahiWatchEvent wanted) {
    pollfd probe{fd, static_cast<short>(wanted), 0};
    if (::poll(&probe, 1, 0) <= 0) {
        return AvahiWatchEvent{};
    }
    auto events = probe.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP);
    if (probe.revents & POLLNVAL) {
        events |= POLLERR;
    }
    return static_cast<AvahiWatchEvent>(events);
}

// Declared ahead because serve and watchAgain call each other.
void watchAgain(const std::shared_ptr<::AvahiWatch>& watch);

// Avahi expects level-triggered readiness while the reactor reports changes
// only, so the current state is looked at before waiting for a change.
void serve(const std::shared_ptr<::AvahiWatch>& watch) {
    // Captured so that, if the callback calls watch_update (which bumps the generation and
    // rearms), the watch is not rearmed a second time here.
    const auto generation = watch->generation;
    if (const auto ready = readiness(watch->descriptor.native_handle(), watch->wanted)) {
        watch->happened = ready;
        // The callback may free the watch or change its interest, so the fields are checked again
        // after it returns.
        watch->callback(watch.get(), watch->fd, ready, watch->userdata);
        if (!watch->freed && watch->generation == generation) {
            watch->happened = AvahiWatchEvent{};
            watchAgain(watch);
        }
        return;
    }
    // Both waits share this handler; the first to complete bumps the generation, so the other one,
    // if it completes, sees a stale value.
    auto onReady = [watch, generation](const std::error_code& error) {
        if (!error && !watch->freed && watch->generation == generation) {
            ++watch->generation;
            serve(watch);
        }
    };
    if (watch->wanted & AVAHI_WATCH_OUT) {
        watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_write, onReady);
    }
    if (watch->wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP)) {
        // Errors and hang-ups complete a read wait too.
        watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, onReady);
    }
}

// Drops the waits of the previous interest and looks again on a later turn of
// the loop, so a descriptor that stays ready cannot starve other work.
void watchAgain(const std::shared_ptr<::AvahiWatch>& watch) {
    // The new generation invalidates both pending waits and any serve that was posted earlier.
    const auto generation = ++watch->generation;
    std::error_code ignored;
    // Cancelled waits complete with an error, which onReady ignores.
    watch->descriptor.cancel(ignored);
    asio::post(watch->descriptor.get_executor(), [watch, generation] {
        if (!watch->freed && watch->generation == generation) {
            serve(watch);
        }
    });
}

// A null deadline disarms: the generation bump and the cancel stop any pending expiry, and nothing
// new is armed.
void schedule(const std::shared_ptr<::AvahiTimeout>& timeout, const struct timeval* when) {
    const auto generation = ++timeout->generation;
    timeout->timer.cancel();
    if (when == nullptr) {
        return;
    }
    // Avahi gives wall-clock deadlines; the timer measures the remaining time.
    timeval now{};
    gettimeofday(&now, nullptr);
    // For example, a deadline of 10 s 200000 us with now at 9 s 900000 us gives 1 s - 700000 us =
    // 300 ms; a deadline already past becomes zero.
    const auto remaining =
        std::chrono::seconds(when->tv_sec - now.tv_sec) + std::chrono::microseconds(when->tv_usec - now.tv_usec);
    timeout->timer.expires_after(std::max(std::chrono::microseconds::zero(), remaining));
    // The generation check drops a handler whose expiry had already completed before a reschedule.
    timeout->timer.async_wait([timeout, generation](const std::error_code& error) {
        if (!error && !timeout->freed && timeout->generation == generation) {
            timeout->callback(timeout.get(), timeout->userdata);
        }
    });
}

} // namespace

// Fills the function table Avahi calls; userdata lets the static entry points find this poll.
AvahiPoll::AvahiPoll(asio::io_context& context) : context_(context) {
    api_.userdata = this;
    api_.watch_new = &AvahiPoll::watchNew;
    api_.watch_update = &AvahiPoll::watchUpdate;
    api_.watch_get_events = &AvahiPoll::watchGetEvents;
    api_.watch_free = &AvahiPoll::watchFree;
    api_.timeout_new = &AvahiPoll::timeoutNew;
    api_.timeout_update = &AvahiPoll::timeoutUpdate;
    api_.timeout_free = &AvahiPoll::timeoutFree;
}

// Marks each remaining object freed and stops its I/O so that queued handlers become no-ops; any
// handler still queued keeps its object until it runs.
AvahiPoll::~AvahiPoll() {
    for (auto& [raw, watch] : watches_) {
        watch->freed = true;
        std::error_code ignored;
        watch->descriptor.close(ignored);
    }
    for (auto& [raw, timeout] : timeouts_) {
        timeout->freed = true;
        timeout->timer.cancel();
    }
}

::AvahiWatch* AvahiPoll::watchNew(const ::AvahiPoll* api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                                  void* userdata) {
    auto* self = static_cast<AvahiPoll*>(api->userdata);
    // On failure Avahi gets null and no watch exists.
    const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        return nullptr;
    }
    std::shared_ptr<::AvahiWatch> watch;
    try {
        // If construction throws, the duplicate is closed here because nothing owns it yet.
        watch = std::make_shared<::AvahiWatch>(self, duplicate, fd, events, callback, userdata);
    } catch (const std::exception&) {
        ::close(duplicate);
        return nullptr;
    }
    // This entry is the owning reference that Avahi's raw pointer relies on.
    self->watches_.emplace(watch.get(), watch);
    // The first look is posted, so the callback never runs inside watch_new.
    watchAgain(watch);
    return watch.get();
}

void AvahiPoll::watchUpdate(::AvahiWatch* watch, AvahiWatchEvent events) {
    watch->wanted = events;
    watchAgain(watch->shared_from_this());
}

// Gives none outside a callback, since happened is reset after each one.
AvahiWatchEvent AvahiPoll::watchGetEvents(::AvahiWatch* watch) { return watch->happened; }

void AvahiPoll::watchFree(::AvahiWatch* watch) {
    watch->freed = true;
    std::error_code ignored;
    watch->descriptor.close(ignored);
    // Erasing comes last because it may drop the final reference, after which `watch` must not be
    // touched.
    watch->owner->watches_.erase(watch);
}

::AvahiTimeout* AvahiPoll::timeoutNew(const ::AvahiPoll* api, const struct timeval* when, AvahiTimeoutCallback callback,
                                      void* userdata) {
    auto* self = static_cast<AvahiPoll*>(api->userdata);
    std::shared_ptr<::AvahiTimeout> timeout;
    try {
        timeout = std::make_shared<::AvahiTimeout>(self, callback, userdata);
    } catch (const std::exception&) {
        return nullptr;
    }
    self->timeouts_.emplace(timeout.get(), timeout);
    schedule(timeout, when);
    return timeout.get();
}

void AvahiPoll::timeoutUpdate(::AvahiTimeout* timeout, const struct timeval* when) {
    schedule(timeout->shared_from_this(), when);
}

void AvahiPoll::timeoutFree(::AvahiTimeout* timeout) {
    timeout->freed = true;
    timeout->timer.cancel();
    // Erasing comes last because it may destroy the timeout.
    timeout->owner->timeouts_.erase(timeout);
}

} // namespace quillsway
