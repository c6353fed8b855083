#pragma once

#include "protocol/Bytes.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillsway::SecureTransport {

// A pre-shared key with the identity under which it is offered in the handshake.
struct PSK {
    std::string identity;
    Bytes key;
    friend bool operator==(const PSK&, const PSK&) = default;
};

// A listener's current key for the identity a client names; absent when it holds none.
// Called on the network thread during each handshake.
using KeyLookup = std::function<std::optional<Bytes>(std::string_view identity)>;

// TLS 1.2 with PSK-AES128-GCM-SHA256 only: no certificates, compression,
// renegotiation, tickets or resumption. A server picks the key whose identity the
// client names (exact match), asking its lookup at that moment, so a changed key set
// takes effect for the next handshake; a client offers the first key. Holds its own
// wiped copy of fixed keys. Must stay at one address: held by shared_ptr.
class TlsOptions {
public:
    // Throws std::invalid_argument for an entry OpenSSL cannot carry (empty or
    // oversized key or identity) and asio::system_error if OpenSSL refuses a setting.
    explicit TlsOptions(std::vector<PSK> psks);
    // A server's keys, asked per handshake; a key OpenSSL cannot carry refuses it.
    explicit TlsOptions(KeyLookup lookup);
    ~TlsOptions();
    TlsOptions(const TlsOptions&) = delete;
    TlsOptions& operator=(const TlsOptions&) = delete;

    asio::ssl::context& context() { return context_; }

    // From any thread: handshakes from now on ask `lookup`.
    void setLookup(KeyLookup lookup);
    // A copy of the key of `identity`, or of the first fixed key when none is named.
    std::optional<PSK> key(std::optional<std::string_view> identity) const;

private:
    void configure();

    asio::ssl::context context_;
    mutable std::mutex lock_;
    std::vector<PSK> psks_;
    KeyLookup lookup_;
};

// What a connection or a listener is built with. Linux has no separate
// peer-to-peer interfaces; the flag is carried for the caller's sake only.
struct Parameters {
    std::shared_ptr<TlsOptions> tls;
    bool includePeerToPeer = false;
};

std::shared_ptr<TlsOptions> tlsOptions(std::vector<PSK> psks);
Parameters clientParameters(PSK psk, bool includePeerToPeer);
Parameters listenerParameters(std::vector<PSK> psks, bool includePeerToPeer);
Parameters listenerParameters(KeyLookup lookup, bool includePeerToPeer);
// A lookup over a set that does not change.
KeyLookup fixedKeys(std::vector<PSK> psks);

// Until a dialled connection is ready: resolving, connecting and the handshake together.
inline constexpr std::chrono::seconds connectionTimeout{10};
// An accepted peer is already connected and has only the handshake to do.
inline constexpr std::chrono::seconds acceptedHandshakeTimeout{3};
// A vanished peer is noticed in about 10 s, idle (5 s + 5 probes 1 s apart)
// or with data unacknowledged.
inline constexpr int keepAliveIdleSeconds = 5;
inline constexpr int keepAliveIntervalSeconds = 1;
inline constexpr int keepAliveProbes = 5;
inline constexpr unsigned int userTimeoutMs = 10000;
// DSCP AF41 (RFC 4594 interactive video), as the TOS / traffic-class byte.
inline constexpr int interactiveVideoTos = 34 << 2;

// Close-on-exec: a program started beside us (a browser showing a help page) must not hold
// our listener's port or a session open after we close them. Asio opens sockets without it.
void keepFromChildren(int descriptor);

// Close-on-exec, no delay, the keep-alive and user timeouts above, and the interactive-video
// traffic class. Best effort: an option the socket refuses is skipped.
void applyTcpOptions(asio::ip::tcp::socket& socket);

// Whether a failed handshake's reason says the peer does not hold our key: OpenSSL
// reports a wrong key as a bad record MAC and a deleted one as an unknown PSK identity.
bool isKeyRefusal(std::string_view reason);

} // namespace quillsway::SecureTransport
