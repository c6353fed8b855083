#pragma once

// What the end-to-end benchmarks share: the computer side as the app composes it, listening
// on loopback on a thread of its own, and a tablet coordinator's way into an active session
// mapped onto one display of it.

#include "client/ClientSessionCoordinator.hpp"
#include "input/EventPostingInjector.hpp"
#include "server/ServerHost.hpp"
#include "session/KernelClock.hpp"
#include "testing/InMemoryMetadataStore.hpp"
#include "testing/InMemorySecretStore.hpp"
#include "transport/ConnectionFactory.hpp"

#include <functional>
#include <future>
#include <memory>
#include <string>

namespace quillsway::bench {

inline const Uuid computerID = *Uuid::parse("0A0B0C0D-1111-4222-8333-444455556666");
inline const Uuid tabletID = *Uuid::parse("6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60");
inline const Bytes tabletKey(32, 0xA1);

inline std::shared_ptr<DeviceStore> memoryStore() {
    return std::make_shared<DeviceStore>(std::make_unique<InMemorySecretStore>(),
                                         std::make_unique<InMemoryMetadataStore>());
}

// ServerHost posting through `sink` to one display, with the bench tablet paired, listening
// on loopback from its own thread.
class ComputerSide {
public:
    ComputerSide(std::shared_ptr<EventPostingInjector::Sink> sink, const DisplayInfo& screen)
        : host_({ServerSessionCoordinator::Configuration(computerID, "Bench", "1.0"),
                 std::make_shared<EventPostingInjector>(std::move(sink)), memoryStore(),
                 [screen] { return std::vector{screen}; }, [] { return true; }, std::make_shared<SystemClock>()}) {
        host_.deviceStore()->registerDevice(tabletID, "Bench Pad", tabletKey);
        std::promise<std::uint16_t> listening;
        host_.setListenerEventHandler([&, once = false](const ServiceAdvertiser::Event& event) mutable {
            if (const auto* ready = std::get_if<ServiceAdvertiser::Event::Ready>(&event.value); ready && !once) {
                once = true;
                listening.set_value(ready->port);
            }
        });
        host_.updateListener({"Bench", 0, false}, std::nullopt);
        host_.startThread();
        port_ = listening.get_future().get();
    }
    ~ComputerSide() { host_.shutdown("user"); }
    ComputerSide(const ComputerSide&) = delete;
    ComputerSide& operator=(const ComputerSide&) = delete;

    std::uint16_t port() const { return port_; }
    ServerHost& host() { return host_; }

private:
    ServerHost host_;
    std::uint16_t port_ = 0;
};

// On the client's queue: connects with the bench key, maps the whole of `screen` absolutely
// and starts the session; `active` runs once, when it is.
inline void startSession(ClientSessionCoordinator& client, std::uint16_t port, const DisplayInfo& screen,
                         std::function<void()> active) {
    client.setEventHandler([&client, screen, active = std::move(active),
                            started = false](const ClientSessionCoordinator::Event& event) mutable {
        if (std::holds_alternative<ClientSessionCoordinator::Event::DisplaysChanged>(event.value)) {
            client.configureMapping({1, PointerMode::absolute, screen.id, Rect::unitSquare, AspectMode::stretch,
                                     screen.frame.width / screen.frame.height});
            client.requestStart();
        } else if (const auto* state = std::get_if<ClientSessionCoordinator::Event::StateChanged>(&event.value);
                   state && state->state == SessionState::active && !started) {
            started = true;
            active();
        }
    });
    client.connect(*ConnectionFactory::endpoint("127.0.0.1", port), computerID, std::nullopt);
}

// A tablet configuration as the benchmarks use it.
inline ClientSessionCoordinator::Configuration tabletConfiguration(std::int64_t batchIntervalMs) {
    ClientSessionCoordinator::Configuration configuration(tabletID, "Bench Pad", "1.0", "linux",
                                                          CaptureCapabilities{true, true, true, false});
    configuration.batchIntervalMs = batchIntervalMs;
    return configuration;
}

} // namespace quillsway::bench
