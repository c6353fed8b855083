/*
 * Runs one framed TLS-PSK connection from dialing or accept to its end. `start` arms a deadline. A
 * server handshakes at once; a client first resolves a DNS-SD service through the given
 * ServiceResolver or resolves a host, then connects and handshakes. After the handshake a read
 * loop feeds the frame decoder and delivers each payload, while sends wait in `outgoing_` and are
 * written one frame at a time. Ending goes through `finish` (event now) or `finishLater` (event
 * posted). Both close the transport and complete every queued send with `sendError_`. Every
 * asynchronous callback is wrapped by `weakly`.
 */
#include "transport/FramedConnection.hpp"

#include "protocol/FrameEncoder.hpp"
#include "protocol/ProtocolError.hpp"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/write.hpp>
#include <openssl/ssl.h>

namespace quillsway {
namespace {

// Size of the read buffer, allocated only at the first read after the handshake.
constexpr std::size_t receiveBytes = 64 * 1024;
// Used both as the Failed reason and as the error handed to the queued sends.
const std::string sendQueueFull = "send_queue_full";

std::string describe(const asio::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const auto port = std::to_string(endpoint.port());
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string() + ":" + port;
    }
    if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
    return address.to_string() + ":" + port;
}

// Any host containing a colon is bracketed, so "::1" on port 443 gives "[::1]:443". A service
// gives "name.type.domain".
std::string describe(const Endpoint& endpoint) {
    if (const auto* target = std::get_if<Endpoint::HostPort>(&endpoint.value)) {
        const bool literalV6 = target->host.find(':') != std::string::npos;
        const auto host = literalV6 ? "[" + target->host + "]" : target->host;
        return host + ":" + std::to_string(target->port);
    }
    const auto& service = std::get<Endpoint::Service>(endpoint.value);
    return service.name + "." + service.type + "." + service.domain;
}

// The peer closing the stream counts as orderly and is reported as Cancelled rather than Failed.
bool isOrderlyClose(const asio::error_code& error) {
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

const std::string& abortedText() {
    // Computed once and shared by every connection.
    static const std::string text = asio::error_code(asio::error::operation_aborted).message();
    return text;
}

} // namespace

template <typename Body>
auto FramedConnection::weakly(Body body) {
    // The copied `link_` keeps the stream and buffers alive while an operation is pending. The
    // body runs only if the connection itself still exists.
    return [weak = weak_from_this(), link = link_, body = std::move(body)](auto&&... args) {
        if (auto self = weak.lock()) body(*self, std::forward<decltype(args)>(args)...);
    };
}

std::shared_ptr<FramedConnection> FramedConnection::accepted(asio::ip::tcp::socket socket,
                                                             SecureTransport::Parameters parameters) {
    // No target: `start` goes straight to the handshake.
    return std::shared_ptr<FramedConnection>(
        new FramedConnection(std::move(socket), Role::server, std::move(parameters), std::nullopt, {}));
}

std::shared_ptr<FramedConnection> FramedConnection::dialing(asio::io_context& io, Endpoint endpoint,
                                                            SecureTransport::Parameters parameters,
                                                            ServiceResolver resolveService) {
    return std::shared_ptr<FramedConnection>(new FramedConnection(asio::ip::tcp::socket(io), Role::client,
                                                                  std::move(parameters), std::move(endpoint),
                                                                  std::move(resolveService)));
}

FramedConnection::FramedConnection(asio::ip::tcp::socket socket, Role role, SecureTransport::Parameters parameters,
                                   std::optional<Endpoint> target, ServiceResolver resolveService)
    : executor_(socket.get_executor()),
      link_(std::make_shared<Link>(std::move(socket), parameters.tls)),
      role_(role),
      parameters_(std::move(parameters)),
      target_(std::move(target)),
      resolveService_(std::move(resolveService)),
      resolver_(executor_),
      deadline_(executor_) {
    // `createdFor_` is what `remoteDescription` falls back to once the socket has no remote
    // endpoint.
    if (target_) {
        createdFor_ = describe(*target_);
    } else {
        asio::error_code error;
        const auto remote = tcp().remote_endpoint(error);
        createdFor_ = error ? "unknown" : describe(remote);
    }
}

FramedConnection::Link::Link(asio::ip::tcp::socket socket, std::shared_ptr<SecureTransport::TlsOptions> options)
    : tls(std::move(options)),
      stream(std::move(socket), tls->context()) {}

FramedConnection::~FramedConnection() {
    asio::error_code ignored;
    tcp().close(ignored);
    // Each send still queued gets its completion, posted with the aborted text rather than run
    // from the destructor.
    for (auto& outgoing : outgoing_) {
        if (outgoing.completion) {
            asio::post(executor_, [completion = std::move(outgoing.completion)] { completion(abortedText()); });
        }
    }
}

void FramedConnection::setHandler(Handler handler) {
    // Kept in a shared_ptr so `deliver` can hold the current handler while it runs, even if the
    // handler replaces itself.
    handler_ = handler ? std::make_shared<Handler>(std::move(handler)) : nullptr;
}

void FramedConnection::start() {
    if (started_) return;
    started_ = true;
    // A connection cancelled before `start` is already ended and starts nothing.
    if (ended()) return;
    // For a client the deadline covers resolving, connecting and the handshake together; for a
    // server it covers only the handshake.
    deadline_.expires_after(role_ == Role::server ? SecureTransport::acceptedHandshakeTimeout
                                                  : SecureTransport::connectionTimeout);
    deadline_.async_wait(weakly([](FramedConnection& self, const asio::error_code& error) {
        // The wait ends with an error when the handshake cancels it or the transport closes.
        // `open_` catches a timer that fired just as the handshake completed.
        if (error || self.ended() || self.open_) return;
        self.fail(std::make_error_code(std::errc::timed_out).message());
    }));
    if (role_ == Role::server) {
        handshake();
    } else if (const auto* service = std::get_if<Endpoint::Service>(&target_->value)) {
        resolveService(*service);
    } else {
        resolve(std::get<Endpoint::HostPort>(target_->value));
    }
}

void FramedConnection::resolveService(const Endpoint::Service& service) {
    if (!resolveService_) {
        // Posted so that the failure reaches the handler after `start` returns, not inside it.
        asio::post(executor_, weakly([](FramedConnection& self) {
                       if (!self.ended()) self.fail("no resolver for DNS-SD services");
                   }));
        return;
    }
    resolveService_(service, weakly([](FramedConnection& self, std::optional<Endpoint::HostPort> target,
                                       const std::string& reason) {
                        if (self.ended()) return;
                        if (target) {
                            self.resolve(*target);
                        } else {
                            self.fail(reason);
                        }
                    }));
}

void FramedConnection::resolve(const Endpoint::HostPort& target) {
    // numeric_service treats the port text as a number and skips any service-name lookup.
    resolver_.async_resolve(target.host, std::to_string(target.port), asio::ip::tcp::resolver::numeric_service,
                            weakly([](FramedConnection& self, const asio::error_code& error,
                                      const asio::ip::tcp::resolver::results_type& addresses) {
                                if (self.ended()) return;
                                if (error) {
                                    self.fail(error.message());
                                } else {
                                    self.connect(addresses);
                                }
                            }));
}

void FramedConnection::connect(const asio::ip::tcp::resolver::results_type& addresses) {
    asio::async_connect(link_->stream.lowest_layer(), addresses,
                        weakly([](FramedConnection& self, const asio::error_code& error, const auto&) {
                            if (self.ended()) return;
                            if (error) {
                                self.fail(error.message());
                                return;
                            }
                            // TCP options are applied only after the connection is made, on the
                            // connected socket.
                            SecureTransport::applyTcpOptions(self.link_->stream.next_layer());
                            self.handshake();
                        }));
}

void FramedConnection::handshake() {
    const auto type = role_ == Role::server ? asio::ssl::stream_base::server : asio::ssl::stream_base::client;
    link_->stream.async_handshake(type, weakly([](FramedConnection& self, const asio::error_code& error) {
                                      if (self.ended()) return;
                                      if (error) {
                                          self.fail(error.message());
                                          return;
                                      }
                                      // Cancelling the timer makes its callback see an error and
                                      // return.
                                      self.deadline_.cancel();
                                      self.open_ = true;
                                      SSL* ssl = self.link_->stream.native_handle();
                                      // A session's records come many a second: the record buffers are
                                      // kept rather than freed and made again for each one.
                                      SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
                                      if (const char* identity = SSL_get_psk_identity(ssl)) {
                                          self.pskIdentity_ = identity;
                                      }
                                      // Reading starts first, then sends queued before the
                                      // handshake are flushed, and only then is Ready delivered.
                                      self.receive();
                                      self.writeNext();
                                      self.deliver(Event{Event::Ready{}});
                                  }));
}

void FramedConnection::receive() {
    if (link_->readBuffer.empty()) link_->readBuffer.resize(receiveBytes);
    link_->stream.async_read_some(asio::buffer(link_->readBuffer),
                                  weakly([](FramedConnection& self, const asio::error_code& error, std::size_t count) {
                                      self.onReceived(error, count);
                                  }));
}

// Bytes read are decoded before the error is looked at, so data that arrived together with an end
// of stream is still delivered.
void FramedConnection::onReceived(const asio::error_code& error, std::size_t count) {
    if (ended()) return;
    if (count > 0) {
        try {
            decoder_.append(std::span<const std::uint8_t>(link_->readBuffer.data(), count),
                            [this](std::span<const std::uint8_t> payload) {
                                // A handler that ends the connection mid-append stops delivery of
                                // any further frames from the same read.
                                if (!ended()) deliver(Event{Event::Frame{payload}});
                            });
        } catch (const ProtocolError& tooLarge) {
            // The ProtocolError's code becomes the failure reason.
            if (!ended()) fail(std::string(tooLarge.code()));
            return;
        }
        // The handler may have ended the connection while frames were being delivered.
        if (ended()) return;
    }
    if (isOrderlyClose(error)) {
        finish(Event{Event::Cancelled{}}, error.message());
    } else if (error) {
        fail(error.message());
    } else {
        receive();
    }
}

void FramedConnection::send(std::span<const std::uint8_t> payload, SendCompletion completion) {
    Bytes frame;
    try {
        // A refused payload fails only this send; the connection stays up.
        frame = FrameEncoder::encode(payload);
    } catch (const ProtocolError& refused) {
        if (completion) {
            asio::post(executor_,
                       [completion = std::move(completion), code = std::string(refused.code())] { completion(code); });
        }
        return;
    }
    const auto size = frame.size();
    // Counted before the limit check, so the send that crosses the limit is queued and then
    // failed. Example: 900 KiB in flight plus a 200 KiB frame makes 1100 KiB, which is over 1 MiB
    // and ends the connection.
    inFlightBytes_ += static_cast<std::int64_t>(size);
    outgoing_.push_back({std::move(frame), size, std::move(completion)});
    if (!ended() && inFlightBytes_ > sendQueueLimitBytes) {
        // Posted: the owner is inside `send` and may not expect its handler here.
        finishLater(Event{Event::Failed{sendQueueFull}}, sendQueueFull);
    } else if (ended()) {
        // A write in progress drains the queue itself when it completes; otherwise a posted drain
        // completes this send with `sendError_`.
        if (!writing_) asio::post(executor_, weakly([](FramedConnection& self) { self.failQueuedSends(); }));
    } else if (open_) {
        writeNext();
    }
}

void FramedConnection::writeNext() {
    // Only one write at a time. The frame is moved into `link_->writing` so its bytes live as long
    // as the Link that the pending write holds.
    if (writing_ || outgoing_.empty()) return;
    writing_ = true;
    link_->writing = std::move(outgoing_.front().frame);
    asio::async_write(
        link_->stream, asio::buffer(link_->writing),
        weakly([](FramedConnection& self, const asio::error_code& error, std::size_t) { self.onWritten(error); }));
}

void FramedConnection::onWritten(const asio::error_code& error) {
    writing_ = false;
    // The front entry is the frame just written: `writeNext` leaves it queued, and the drain loop
    // skips the queue while `writing_` is set.
    auto done = std::move(outgoing_.front());
    outgoing_.pop_front();
    inFlightBytes_ -= static_cast<std::int64_t>(done.size);
    // An error after the connection has ended is the close aborting the write, so the connection
    // is not failed twice.
    if (error && !ended()) fail(error.message());
    // A write cut short by the ending reports why the connection ended.
    if (done.completion) done.completion(error ? std::optional<std::string>(sendError_) : std::nullopt);
    // Once ended, the rest of the queue fails with `sendError_`; otherwise the next frame is
    // written.
    if (ended()) {
        failQueuedSends();
    } else {
        writeNext();
    }
}

void FramedConnection::cancel() {
    // The event is posted, so the caller does not hear Cancelled from inside `cancel`.
    if (ended()) return;
    finishLater(Event{Event::Cancelled{}}, abortedText());
}

void FramedConnection::fail(const std::string& reason) { finish(Event{Event::Failed{reason}}, reason); }

void FramedConnection::finish(Event event, std::string sendError) {
    // Marked finished before delivery so the handler already sees the connection as ended.
    finished_ = true;
    closeTransport(std::move(sendError));
    deliver(event);
}

// Never started: nobody waits for an event, so none is delivered.
void FramedConnection::finishLater(Event event, std::string sendError) {
    ending_ = true;
    closeTransport(std::move(sendError));
    if (!started_) {
        finished_ = true;
        return;
    }
    // Until this runs, only `ending_` is set. `finished_` is set here, right before the posted
    // event reaches the handler.
    asio::post(executor_, weakly([event = std::move(event)](FramedConnection& self) {
                   self.finished_ = true;
                   self.deliver(event);
               }));
}

void FramedConnection::closeTransport(std::string sendError) {
    sendError_ = std::move(sendError);
    open_ = false;
    // Cancelling the timer and resolver, and closing the socket, makes every pending operation
    // complete with an error; those callbacks then find the connection ended.
    deadline_.cancel();
    resolver_.cancel();
    asio::error_code ignored;
    tcp().close(ignored);
    // A write in progress completes as aborted and drains the queue itself.
    if (!writing_ && !outgoing_.empty()) {
        asio::post(executor_, weakly([](FramedConnection& self) { self.failQueuedSends(); }));
    }
}

void FramedConnection::failQueuedSends() {
    // Rechecks its condition on every pass, because a completion may call `send` and queue another
    // frame.
    while (!writing_ && !outgoing_.empty()) {
        auto done = std::move(outgoing_.front());
        outgoing_.pop_front();
        inFlightBytes_ -= static_cast<std::int64_t>(done.size);
        if (done.completion) done.completion(sendError_);
    }
}

void FramedConnection::deliver(const Event& event) {
    // Copies the pointer so the handler stays alive even if it clears itself during the call.
    if (const auto handler = handler_) (*handler)(event);
}

std::string FramedConnection::remoteDescription() const {
    asio::error_code error;
    const auto remote = tcp().remote_endpoint(error);
    // After the socket is closed `remote_endpoint` fails, and the description from creation is
    // returned instead.
    return error ? createdFor_ : describe(remote);
}

} // namespace quillsway
