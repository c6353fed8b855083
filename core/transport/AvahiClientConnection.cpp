#include "transport/AvahiClientConnection.hpp"

#include <avahi-common/error.h>

#include <chrono>

namespace quillsway {

namespace {
// A daemon that keeps vanishing right after it appears is not chased in a tight loop.
constexpr auto restartDelay = std::chrono::seconds(1);
} // namespace

std::shared_ptr<AvahiClientConnection> AvahiClientConnection::create(asio::io_context& context, StateHandler onState) {
    return std::shared_ptr<AvahiClientConnection>(new AvahiClientConnection(context, std::move(onState)));
}

AvahiClientConnection::AvahiClientConnection(asio::io_context& context, StateHandler onState)
    : poll_(context),
      restart_(context),
      onState_(std::move(onState)) {}

AvahiClientConnection::~AvahiClientConnection() { close(); }

int AvahiClientConnection::open() {
    if (client_) {
        return AVAHI_OK;
    }
    int error = AVAHI_OK;
    AvahiClient* created =
        avahi_client_new(poll_.api(), AVAHI_CLIENT_NO_FAIL, &AvahiClientConnection::onClientState, this, &error);
    if (created == nullptr) {
        return error == AVAHI_OK ? AVAHI_ERR_FAILURE : error;
    }
    if (!client_) {
        client_.reset(created);
    }
    return AVAHI_OK;
}

void AvahiClientConnection::close() {
    ++clientNumber_;
    restart_.cancel();
    client_.reset();
}

bool AvahiClientConnection::isRunning() const {
    return client_ && avahi_client_get_state(client_.get()) == AVAHI_CLIENT_S_RUNNING;
}

std::string AvahiClientConnection::describe(int error) { return avahi_strerror(error); }

void AvahiClientConnection::onClientState(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* self = static_cast<AvahiClientConnection*>(userdata);
    // The first state arrives from inside avahi_client_new, before it returns
    // the client, and the owner may already make objects from it there.
    if (!self->client_) {
        self->client_.reset(client);
    }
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
    restart_.async_wait([weak = weak_from_this(), number = clientNumber_](const std::error_code& error) {
        const auto self = weak.lock();
        if (error || !self || self->clientNumber_ != number) {
            return;
        }
        self->close();
        if (const int failure = self->open(); failure != AVAHI_OK && self->onState_) {
            self->onState_(AVAHI_CLIENT_FAILURE, failure);
        }
    });
}

} // namespace quillsway
