/*
 * Relays one TLS connection between a test tablet and the computer on loopback. Tablet bytes are
 * forwarded in whatever chunks arrive. Computer bytes are read and forwarded one whole record at a
 * time, so a test can slip injected bytes in after a record boundary and then stop relaying.
 * Asynchronous handlers hold shared ownership of the proxy, so it stays alive until its last
 * pending operation finishes. A test can also flip one byte in the tablet's next write to the
 * computer.
 */
#pragma once

#include "protocol/Bytes.hpp"

#include <asio/buffer.hpp>
#include <asio/error_code.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace quillsway::test {

// A loopback relay for one TLS connection that passes the computer's bytes on record by
// record, so bytes of its own can be put between two records, and can spoil what the
// tablet sends next, as a broken path would.
class RecordProxy : public std::enable_shared_from_this<RecordProxy> {
public:
    // The constructor is private because the handlers started by accept() call shared_from_this.
    // That call works only once a shared_ptr owns the object, which is not yet true inside a
    // constructor.
    static std::shared_ptr<RecordProxy> create(asio::io_context& io, std::uint16_t upstreamPort) {
        auto proxy = std::shared_ptr<RecordProxy>(new RecordProxy(io, upstreamPort));
        proxy->accept();
        return proxy;
    }

    // The acceptor binds port 0 so the system picks a free port, and this reports it for the
    // tablet to dial.
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Sent to the tablet after the record now on its way, if any; nothing of the
    // computer's is passed on afterwards.
    void inject(Bytes bytes) {
        injected_ = std::move(bytes);
        // While a record write is in flight, its completion handler sends the injected bytes
        // instead, so they never interleave with a record.
        if (!writing_) writeInjected();
    }

    // Flips the last byte of the tablet's next write, inside a record's authentication tag.
    void corruptNextFromTablet() { corruptNext_ = true; }

    // Closing all three sockets makes pending operations complete with errors, which ends each
    // handler chain. Close errors are discarded.
    void close() {
        asio::error_code ignored;
        acceptor_.close(ignored);
        tablet_.close(ignored);
        computer_.close(ignored);
    }

private:
    RecordProxy(asio::io_context& io, std::uint16_t upstreamPort)
        : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}),
          tablet_(io),
          computer_(io),
          upstream_(asio::ip::make_address("127.0.0.1"), upstreamPort) {}

    void accept() {
        // Only one tablet is accepted, and the computer is dialled only after that tablet
        // connects.
        acceptor_.async_accept(tablet_, [self = shared_from_this()](const asio::error_code& error) {
            if (error) return;
            self->computer_.async_connect(self->upstream_, [self](const asio::error_code& error) {
                if (error) return self->close();
                // Both directions start only once both sockets are open.
                self->pumpTablet();
                self->readRecord();
            });
        });
    }

    void pumpTablet() {
        // The next read is issued only after the write completes, so fromTablet_ is never
        // overwritten while it is being sent.
        tablet_.async_read_some(asio::buffer(fromTablet_),
                                [self = shared_from_this()](const asio::error_code& error, std::size_t size) {
                                    if (error) return self->close();
                                    // Reads of 5 bytes or fewer are passed on untouched, and the
                                    // flag stays set until a longer read arrives.
                                    if (self->corruptNext_ && size > 5) {
                                        self->fromTablet_[size - 1] ^= 0x01;
                                        self->corruptNext_ = false;
                                    }
                                    asio::async_write(self->computer_, asio::buffer(self->fromTablet_.data(), size),
                                                      [self](const asio::error_code& error, std::size_t) {
                                                          // A failed write to the computer stops the tablet
                                                          // direction without closing the proxy.
                                                          if (!error) self->pumpTablet();
                                                      });
                                });
    }

    void readRecord() {
        asio::async_read(computer_, asio::buffer(record_.data(), 5),
                         [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                             if (error || self->done_) return;
                             // Header bytes 3 and 4 hold the body length, high byte first. For
                             // example, 0x01 0x00 means 256 body bytes, and 261 bytes are written
                             // in all.
                             const std::size_t length = (std::size_t{self->record_[3]} << 8) | self->record_[4];
                             asio::async_read(self->computer_, asio::buffer(self->record_.data() + 5, length),
                                              [self, length](const asio::error_code& error, std::size_t) {
                                                  if (error || self->done_) return;
                                                  // writing_ makes inject wait for this write rather
                                                  // than send at the same time.
                                                  self->writing_ = true;
                                                  asio::async_write(self->tablet_,
                                                                    asio::buffer(self->record_.data(), 5 + length),
                                                                    [self](const asio::error_code& error, std::size_t) {
                                                                        self->writing_ = false;
                                                                        if (error) return;
                                                                        // Pending injected bytes go out after this record,
                                                                        // and no further record is read.
                                                                        if (self->injected_)
                                                                            return self->writeInjected();
                                                                        self->readRecord();
                                                                    });
                                              });
                         });
    }

    void writeInjected() {
        // done_ makes any read handler still pending drop what it read instead of forwarding it.
        done_ = true;
        // The bytes move into a shared_ptr captured by the handler, so the buffer lives until the
        // write ends. The write's result is ignored.
        auto bytes = std::make_shared<Bytes>(std::move(*injected_));
        injected_.reset();
        asio::async_write(tablet_, asio::buffer(*bytes), [bytes](const asio::error_code&, std::size_t) {});
    }

    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket tablet_;
    asio::ip::tcp::socket computer_;
    asio::ip::tcp::endpoint upstream_;
    std::array<std::uint8_t, 16 * 1024> fromTablet_{};
    // record_ holds one record: the 5-byte header followed by its body.
    std::array<std::uint8_t, 5 + 18 * 1024> record_{};
    std::optional<Bytes> injected_;
    bool writing_ = false;
    bool corruptNext_ = false;
    bool done_ = false;
};

} // namespace quillsway::test
