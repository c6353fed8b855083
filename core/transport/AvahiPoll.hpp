#pragma once

#include <avahi-common/watch.h>

#include <asio/io_context.hpp>

#include <memory>
#include <unordered_map>

namespace quillsway {

// Avahi's main-loop interface served by an io_context: every Avahi callback
// runs on the thread that runs the context, so Avahi objects are only ever
// touched there. Must outlive every Avahi client created with `api()`.
class AvahiPoll {
public:
    explicit AvahiPoll(asio::io_context& context);
    ~AvahiPoll();

    AvahiPoll(const AvahiPoll&) = delete;
    AvahiPoll& operator=(const AvahiPoll&) = delete;

    const ::AvahiPoll* api() const { return &api_; }
    asio::io_context& context() const { return context_; }

private:
    static ::AvahiWatch* watchNew(const ::AvahiPoll* api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                                  void* userdata);
    static void watchUpdate(::AvahiWatch* watch, AvahiWatchEvent events);
    static AvahiWatchEvent watchGetEvents(::AvahiWatch* watch);
    static void watchFree(::AvahiWatch* watch);
    static ::AvahiTimeout* timeoutNew(const ::AvahiPoll* api, const struct timeval* when, AvahiTimeoutCallback callback,
                                      void* userdata);
    static void timeoutUpdate(::AvahiTimeout* timeout, const struct timeval* when);
    static void timeoutFree(::AvahiTimeout* timeout);

    asio::io_context& context_;
    ::AvahiPoll api_{};
    // Handlers still queued keep a freed watch or timeout alive until they run.
    std::unordered_map<::AvahiWatch*, std::shared_ptr<::AvahiWatch>> watches_;
    std::unordered_map<::AvahiTimeout*, std::shared_ptr<::AvahiTimeout>> timeouts_;
};

} // namespace quillsway
