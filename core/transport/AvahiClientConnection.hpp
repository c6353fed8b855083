#pragma once

#include "transport/AvahiHandles.hpp"
#include "transport/AvahiPoll.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <string>

namespace quillsway {

// One Avahi client on the network queue. It waits for a missing daemon and,
// when the daemon goes away, replaces the dead client with one that waits for
// the daemon's return, so the owner sees the client come back to running.
class AvahiClientConnection : public std::enable_shared_from_this<AvahiClientConnection> {
public:
    // Every state change, from inside Avahi (do not close or release the
    // connection there). On AVAHI_CLIENT_FAILURE every object made from the
    // client is dead and must be freed before the handler returns. `error` is
    // an Avahi error code.
    using StateHandler = std::function<void(AvahiClientState state, int error)>;

    static std::shared_ptr<AvahiClientConnection> create(asio::io_context& context, StateHandler onState);
    ~AvahiClientConnection();

    AvahiClientConnection(const AvahiClientConnection&) = delete;
    AvahiClientConnection& operator=(const AvahiClientConnection&) = delete;

    // Creates the client unless one exists. Returns AVAHI_OK or the Avahi
    // error that prevented it (no system bus, for example).
    int open();
    // Frees the client; a replacement that is still pending never happens.
    void close();

    // The client, or null when closed; usable for new objects only while running.
    AvahiClient* client() const { return client_.get(); }
    bool isRunning() const;

    static std::string describe(int error);

private:
    AvahiClientConnection(asio::io_context& context, StateHandler onState);

    static void onClientState(AvahiClient* client, AvahiClientState state, void* userdata);
    void replaceLater();

    AvahiPoll poll_;
    asio::steady_timer restart_;
    // Tells a replacement whose wait completed before `close` that it is stale.
    unsigned clientNumber_ = 0;
    AvahiClientHandle client_;
    StateHandler onState_;
};

} // namespace quillsway
