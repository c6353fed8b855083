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
      sink_(std::make_shared<Forwarding>(current_.sink)) {}

std::shared_ptr<EventPostingInjector::Sink> ChosenBackend::sink() const { return sink_; }

std::unique_ptr<DisplayWatcher> ChosenBackend::watchDisplays() {
    const bool again = std::exchange(watched_, true);
    // Throws while the server is away: nothing is chosen until it answers.
    auto watcher = current_.watchDisplays();
    if (!again) return watcher;
    auto chosen = choose_();
    if (chosen.means == current_.means) return watcher;
    watcher = chosen.watchDisplays();
    current_ = std::move(chosen);
    sink_->replace(current_.sink);
    if (changed) changed(current_);
    return watcher;
}

} // namespace quillsway
