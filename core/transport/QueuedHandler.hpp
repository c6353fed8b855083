#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace quillsway {

// An owner's event handler, called on a later turn of the queue so that it
// never runs inside Avahi. Events of a run the owner has ended (`dropQueued`)
// never arrive, nor do any once the owner is gone.
template <typename Event>
class QueuedHandler {
public:
    using Handler = std::function<void(const Event&)>;

    explicit QueuedHandler(asio::io_context& queue) : queue_(queue) {}

    // May be replaced or cleared at any time, also from inside the handler.
    void set(Handler handler) { state_->handler = handler ? std::make_shared<Handler>(std::move(handler)) : nullptr; }

    void post(Event event) {
        asio::post(queue_, [weak = std::weak_ptr<State>(state_), run = state_->run, event = std::move(event)] {
            const auto state = weak.lock();
            if (!state || state->run != run || !state->handler) {
                return;
            }
            // A reference of its own: the handler may replace itself.
            const auto handler = state->handler;
            (*handler)(event);
        });
    }

    void dropQueued() { ++state_->run; }

private:
    struct State {
        std::shared_ptr<Handler> handler;
        unsigned run = 0;
    };

    asio::io_context& queue_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace quillsway
