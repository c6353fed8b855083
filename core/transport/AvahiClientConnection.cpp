#include "transport/AvahiClientConnection.hpp"

#include <avahi-common/error.h>

#include <chrono>

namespace quillsway {

namespace {
// A daemon that keeps vanishing right after it appears is not chased in a tight loop.
constexpr auto restartDelay = std::chrono::seconds(1);
} // namespace

AvahiClientConnection::AvahiClientConnection(asio::io_context& context, StateHandler onState)
    : poll_(context), restart_(context), onState_(std::move(onState)) {}

AvahiClientConnection::~AvahiClientConnection() {
    close();
}

int AvahiClientConnection::open() {
    if (client_ != nullptr) {
        return AVAHI_OK;
    }
    int error = AVAHI_OK;
    // The state callback may already run inside avahi_client_new and sets client_.
    auto* created = avahi_client_new(poll_.api(), AVAHI_CLIENT_NO_FAIL,
                                     &AvahiClientConnection::onClientState, this, &error);
    if (created == nullptr) {
        client_ = nullptr;
        return error == AVAHI_OK ? AVAHI_ERR_FAILURE : error;
    }
    client_ = created;
    return AVAHI_OK;
}

void AvahiClientConnection::close() {
    restart_.cancel();
    if (client_ != nullptr) {
        avahi_client_free(client_);
        client_ = nullptr;
    }
}

bool AvahiClientConnection::isRunning() const {
    return client_ != nullptr && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING;
}

std::string AvahiClientConnection::describe(int error) {
    return avahi_strerror(error);
}

void AvahiClientConnection::onClientState(AvahiClient* client, AvahiClientState state,
                                          void* userdata) {
    auto* self = static_cast<AvahiClientConnection*>(userdata);
    self->client_ = client;
    if (state == AVAHI_CLIENT_FAILURE) {
        self->replaceLater();
    }
    if (self->onState_) {
        self->onState_(state, avahi_client_errno(client));
    }
}

// The dead client cannot be freed inside its own callback.
void AvahiClientConnection::replaceLater() {
    restart_.expires_after(restartDelay);
    restart_.async_wait([this](const std::error_code& error) {
        if (error) {
            return;
        }
        close();
        if (const int failure = open(); failure != AVAHI_OK && onState_) {
            onState_(AVAHI_CLIENT_FAILURE, failure);
        }
    });
}

} // namespace quillsway
