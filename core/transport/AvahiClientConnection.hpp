#pragma once

#include "transport/AvahiPoll.hpp"

#include <avahi-client/client.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <string>

namespace quillsway {

// One Avahi client on the network queue. It waits for a missing daemon and,
// when the daemon goes away, replaces the dead client with one that waits for
// the daemon's return, so the owner sees the client come back to running.
class AvahiClientConnection {
public:
    // Every state change, from inside Avahi (do not destroy the connection
    // there). On AVAHI_CLIENT_FAILURE every object made from the client is
    // freed with it and must be forgotten. `error` is an Avahi error code.
    using StateHandler = std::function<void(AvahiClientState state, int error)>;

    AvahiClientConnection(asio::io_context& context, StateHandler onState);
    ~AvahiClientConnection();

    AvahiClientConnection(const AvahiClientConnection&) = delete;
    AvahiClientConnection& operator=(const AvahiClientConnection&) = delete;

    // Creates the client unless one exists. Returns AVAHI_OK or the Avahi
    // error that prevented it (no system bus, for example).
    int open();
    void close();

    // The client, or null when closed; usable for new objects only while running.
    AvahiClient* client() const { return client_; }
    bool isRunning() const;

    static std::string describe(int error);

private:
    static void onClientState(AvahiClient* client, AvahiClientState state, void* userdata);
    void replaceLater();

    AvahiPoll poll_;
    asio::steady_timer restart_;
    AvahiClient* client_ = nullptr;
    StateHandler onState_;
};

} // namespace quillsway
