#include "backend/ChosenBackend.hpp"

#include <mutex>
#include <utility>

namespace quillsway {

class ChosenBackend::Forwarding final : public EventPostingInjector::Sink {
public:
    explicit Forwarding(std::shared_ptr<Sink> to) : to_(std::move(to)) {}

    void replace(std::shared_ptr<Sink> to) {
        const std::lock_guard guard(lock_);
        to_ = std::move(to);
    }

    std::optional<Point> pointerLocation() override { return target()->pointerLocation(); }
    void post(const Event& event) override { target()->post(event); }
    void dropPartialScroll() override { target()->dropPartialScroll(); }

private:
    std::shared_ptr<Sink> target() const {
        const std::lock_guard guard(lock_);
        return to_;
    }

    mutable std::mutex lock_;
    std::shared_ptr<Sink> to_;
};

ChosenBackend::ChosenBackend(Choose choose)
    : choose_(std::move(choose)),
      current_(choose_()),
      sink_(std::make_shared<Forwarding>(current_.sink)),
      injector_(std::make_shared<EventPostingInjector>(sink_)) {}

std::unique_ptr<DisplayWatcher> ChosenBackend::watchDisplays() {
    const bool again = std::exchange(watched_, true);
    // Throws while the server is away: nothing is chosen until it answers.
    auto watcher = current_.watchDisplays();
    if (!again) return watcher;
    auto chosen = choose_();
    // A portal's session does not come back once ended: the new choice holds a new one.
    if (chosen.means == current_.means && !current_.portal) return watcher;
    watcher = chosen.watchDisplays();
    // Posts nothing where the old server is gone. A button another thread presses in between
    // goes to the old sink too, and the injector holds it until the tablet lets it go.
    injector_->releaseAll();
    current_ = std::move(chosen);
    sink_->replace(current_.sink);
    if (changed) changed(current_);
    return watcher;
}

} // namespace quillsway
