/*
 * Builds OpenSSL contexts that allow only TLS 1.2 with one PSK cipher, and answers their PSK
 * callbacks from the TlsOptions stored in each context's ex-data slot: either a fixed key list or
 * a KeyLookup run per identity. Keys pass through check before use, and the copies handed to
 * OpenSSL are wiped afterwards. The remaining functions tune TCP sockets and classify handshake
 * failure text.
 */
#include "transport/SecureTransport.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace quillsway::SecureTransport {
namespace {

// One ex-data slot index for the process, allocated on first use and shared by every context.
int optionsIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Null for a context whose slot was never set.
const TlsOptions* optionsOf(SSL* ssl) {
    return static_cast<const TlsOptions*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), optionsIndex()));
}

void wipe(PSK& psk) { OPENSSL_cleanse(psk.key.data(), psk.key.size()); }

// Wipes the copy it was handed.
unsigned int copyKey(std::optional<PSK> psk, unsigned char* out, unsigned int maxLength) {
    if (!psk) return 0;
    unsigned int length = 0;
    if (psk->key.size() <= maxLength) {
        std::memcpy(out, psk->key.data(), psk->key.size());
        length = static_cast<unsigned int>(psk->key.size());
    }
    wipe(*psk);
    return length;
}

// A zero return makes OpenSSL end the handshake with "unknown psk identity".
unsigned int serverKey(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maxLength) {
    const auto* options = optionsOf(ssl);
    if (options == nullptr || identity == nullptr) return 0;
    return copyKey(options->key(std::string_view(identity)), psk, maxLength);
}

unsigned int clientKey(SSL* ssl, const char*, char* identity, unsigned int maxIdentityLength, unsigned char* psk,
                       unsigned int maxLength) {
    const auto* options = optionsOf(ssl);
    if (options == nullptr) return 0;
    auto entry = options->key(std::nullopt);
    // No fixed key, or an identity too long for the buffer: returning 0 refuses the handshake.
    if (!entry || entry->identity.size() > maxIdentityLength) return copyKey(std::nullopt, psk, maxLength);
    // Copies the terminating NUL too.
    std::memcpy(identity, entry->identity.c_str(), entry->identity.size() + 1);
    return copyKey(std::move(entry), psk, maxLength);
}

// Identities must be non-empty, within OpenSSL's limit and free of NUL, since the callbacks pass
// them as C strings; keys must be non-empty and within PSK_MAX_PSK_LEN.
void check(const PSK& psk) {
    const bool identityFits = !psk.identity.empty() && psk.identity.size() <= PSK_MAX_IDENTITY_LEN &&
                              psk.identity.find('\0') == std::string::npos;
    if (!identityFits) throw std::invalid_argument("pre-shared key identity not usable");
    if (psk.key.empty() || psk.key.size() > PSK_MAX_PSK_LEN) {
        throw std::invalid_argument("pre-shared key length not usable");
    }
}

} // namespace

TlsOptions::TlsOptions(std::vector<PSK> psks) : context_(asio::ssl::context::tls), psks_(std::move(psks)) {
    try {
        for (const auto& psk : psks_) check(psk);
        configure();
    } catch (...) {
        // A throwing constructor never runs the destructor, so the keys are wiped here before
        // rethrowing.
        for (auto& psk : psks_) wipe(psk);
        throw;
    }
}

// psks_ stays empty, so this context has no key to offer as a client.
TlsOptions::TlsOptions(KeyLookup lookup) : context_(asio::ssl::context::tls), lookup_(std::move(lookup)) {
    configure();
}

void TlsOptions::configure() {
    SSL_CTX* ctx = context_.native_handle();
    const auto fail = [](const char* what) { throw asio::system_error(asio::error::invalid_argument, what); };
    // Minimum and maximum are both pinned to TLS 1.2.
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1) {
        fail("TLS version");
    }
    if (SSL_CTX_set_cipher_list(ctx, "PSK-AES128-GCM-SHA256") != 1) fail("cipher");
    // With no tickets and no session cache, every connection runs a full PSK handshake.
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
    // Idle connections, most of all those still unauthenticated, hold no record buffers.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // No peer certificate is checked; the PSK alone authenticates.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Stores this object's address, which the callbacks read back, so it must stay at this address
    // for the context's lifetime.
    if (SSL_CTX_set_ex_data(ctx, optionsIndex(), this) != 1) fail("key table");
    SSL_CTX_set_psk_server_callback(ctx, serverKey);
    SSL_CTX_set_psk_client_callback(ctx, clientKey);
}

TlsOptions::~TlsOptions() {
    for (auto& psk : psks_) wipe(psk);
}

void TlsOptions::setLookup(KeyLookup lookup) {
    std::lock_guard guard(lock_);
    lookup_ = std::move(lookup);
}

std::optional<PSK> TlsOptions::key(std::optional<std::string_view> identity) const {
    KeyLookup lookup;
    {
        std::lock_guard guard(lock_);
        // A missing identity is the client side's query, so the first fixed key is offered.
        if (!identity) {
            if (psks_.empty()) return std::nullopt;
            return psks_.front();
        }
        if (!lookup_) {
            const auto match =
                std::find_if(psks_.begin(), psks_.end(), [&](const PSK& entry) { return entry.identity == *identity; });
            if (match == psks_.end()) return std::nullopt;
            return *match;
        }
        // Copied under the lock so a concurrent setLookup cannot destroy the function while it
        // runs.
        lookup = lookup_;
    }
    // Outside the lock: a lookup may read a file.
    auto key = lookup(*identity);
    if (!key) return std::nullopt;
    PSK psk{std::string(*identity), std::move(*key)};
    try {
        // Looked-up keys must meet the same rules as fixed ones; a failing key is wiped and
        // treated as unknown.
        check(psk);
    } catch (const std::invalid_argument&) {
        wipe(psk);
        return std::nullopt;
    }
    return psk;
}

std::shared_ptr<TlsOptions> tlsOptions(std::vector<PSK> psks) { return std::make_shared<TlsOptions>(std::move(psks)); }

// A client holds exactly one key, whose identity it sends.
Parameters clientParameters(PSK psk, bool includePeerToPeer) {
    std::vector<PSK> one;
    one.push_back(std::move(psk));
    return {tlsOptions(std::move(one)), includePeerToPeer};
}

Parameters listenerParameters(std::vector<PSK> psks, bool includePeerToPeer) {
    return {tlsOptions(std::move(psks)), includePeerToPeer};
}

Parameters listenerParameters(KeyLookup lookup, bool includePeerToPeer) {
    return {std::make_shared<TlsOptions>(std::move(lookup)), includePeerToPeer};
}

KeyLookup fixedKeys(std::vector<PSK> psks) {
    // A shared const table, so copies of the lookup share one list; each match returns a copy of
    // the key.
    return [psks = std::make_shared<const std::vector<PSK>>(std::move(psks))](
               std::string_view identity) -> std::optional<Bytes> {
        const auto match =
            std::find_if(psks->begin(), psks->end(), [&](const PSK& entry) { return entry.identity == identity; });
        if (match == psks->end()) return std::nullopt;
        return match->key;
    };
}

void keepFromChildren(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    // Child processes started with exec do not inherit the descriptor; an F_GETFD failure is
    // ignored.
    if (flags >= 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

void applyTcpOptions(asio::ip::tcp::socket& socket) {
    keepFromChildren(socket.native_handle());
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = socket.native_handle();
    const int idle = keepAliveIdleSeconds;
    const int interval = keepAliveIntervalSeconds;
    const int probes = keepAliveProbes;
    const unsigned int userTimeout = userTimeoutMs;
    const int tos = interactiveVideoTos;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    const auto local = socket.local_endpoint(ignored);
    // An IPv6 socket takes the traffic class; a v4-mapped local address means IPv4 traffic, which
    // also needs IP_TOS, as does a socket whose address could not be read.
    if (!ignored && local.address().is_v6()) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
        if (!local.address().to_v6().is_v4_mapped()) return;
    }
    ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

// A case-insensitive match on the two OpenSSL reasons counted as a key refusal.
bool isKeyRefusal(std::string_view reason) {
    std::string lower(reason);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("bad record mac") != std::string::npos || lower.find("unknown psk identity") != std::string::npos;
}

} // namespace quillsway::SecureTransport
