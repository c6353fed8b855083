// The listener against OpenSSL's own command-line client.
#include "transport/ServiceAdvertiser.hpp"
#include "transport/TransportTestSupport.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Needed so posix_spawnp can hand the test's own environment to the child.
extern char** environ;

using namespace quillsway;
using namespace quillsway::test;

namespace {

const auto deviceA = psk("quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", 0xA1);
const auto pairing = psk("quillsway-pair-v1", 0xC3);
const auto computerID = *Uuid::parse("9B2E6C1A-0D4F-4A3B-8C7D-6E5F4A3B2C1D");

// Two lowercase digits per byte, high nibble first: 0x3C becomes "3c", the form s_client's -psk
// option reads.
std::string hex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// `openssl s_client` as a child with its input and output on pipes; killed
// (by its own pid) when the test is done with it.
class OpenSslClient {
public:
    OpenSslClient(asio::io_context& io, std::uint16_t port, const SecureTransport::PSK& key,
                  std::vector<std::string> options)
        : output_(io) {
        int in[2], out[2];
        // O_CLOEXEC keeps these pipe ends out of the child; dup2 clears the flag on its targets,
        // so the child keeps only descriptors 0, 1 and 2 from them.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // -quiet keeps s_client's session details out of its output, so output holds mostly the
        // decrypted stream and any errors.
        std::vector<std::string> args = {"openssl", "s_client",   "-connect",      "127.0.0.1:" + std::to_string(port),
                                         "-psk",    hex(key.key), "-psk_identity", key.identity,
                                         "-quiet"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Standard error goes to the same pipe as standard output, so the failure messages printed
        // with the assertions include s_client's own errors.
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        const int spawned = ::posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps the write end of the child's input and the read end of its output; the
        // other two ends were closed just above, so the parent's reads reach end of file once the
        // child exits.
        input_ = in[1];
        output_.assign(out[0]);
        if (spawned != 0) throw std::runtime_error("openssl could not be started");
        read();
    }

    // Closing the input gives s_client end of file; a child not yet reaped through exitStatus is
    // killed and waited for, so none is left behind as a zombie.
    ~OpenSslClient() {
        ::close(input_);
        if (!exitStatus_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void write(const Bytes& bytes) {
        ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The exit status once the child has ended by itself.
    std::optional<int> exitStatus() {
        int status = 0;
        // WNOHANG polls without blocking; the status is cached because a child can be reaped only
        // once.
        if (!exitStatus_ && ::waitpid(pid_, &status, WNOHANG) == pid_) exitStatus_ = status;
        return exitStatus_;
    }

    // Everything the child has printed so far, grown by the read loop as the io_context runs.
    std::string output;

private:
    void read() {
        // Bytes are appended before the error check, since the last read can carry data together
        // with an error; any error, such as end of file when the child exits, ends the loop.
        output_.async_read_some(asio::buffer(chunk_), [this](const asio::error_code& error, std::size_t count) {
            output.append(chunk_.data(), count);
            if (!error) read();
        });
    }

    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> exitStatus_;
    asio::posix::stream_descriptor output_;
    std::array<char, 4096> chunk_{};
};

class InteropTest : public ::testing::Test {
public:
    void SetUp() override {
        // Keeps the delivered connection and moves its events to the recorder; a refused handshake
        // leaves only its reason.
        advertiser->setHandler([this](const ServiceAdvertiser::Event& event) {
            if (const auto* incoming = std::get_if<ServiceAdvertiser::Event::NewConnection>(&event.value)) {
                server = incoming->connection;
                serverEvents.takeOver(*server);
            } else if (const auto* refused = std::get_if<ServiceAdvertiser::Event::HandshakeFailed>(&event.value)) {
                handshakeFailure = refused->reason;
            }
        });
        // Port 0 lets the system choose a free port, read back once the advertiser reports it;
        // both keys are accepted.
        advertiser->start("Office", computerID, SecureTransport::fixedKeys({deviceA, pairing}), 0, false);
        ASSERT_TRUE(runUntil(io, [&] { return advertiser->port().has_value(); }));
    }

    asio::io_context io;
    std::shared_ptr<ServiceAdvertiser> advertiser = ServiceAdvertiser::create(io);
    std::shared_ptr<FramedConnection> server;
    Recorder serverEvents;
    std::optional<std::string> handshakeFailure;
};

TEST_F(InteropTest, OpenSslClientCompletesTheHandshakeAndExchangesFrames) {
    // TLS 1.2 with PSK-AES128-GCM-SHA256: the refusal cases below show that TLS 1.3 and other
    // ciphers are turned away.
    OpenSslClient client(io, *advertiser->port(), pairing, {"-cipher", "PSK-AES128-GCM-SHA256", "-tls1_2"});
    ASSERT_TRUE(runUntil(io, [&] { return serverEvents.settled(); })) << client.output;
    ASSERT_EQ(serverEvents.ready, 1) << serverEvents.failure.value_or("") << "\n" << client.output;
    EXPECT_EQ(server->pskIdentity(), pairing.identity);

    // A frame is a 4-byte big-endian length, here 4, followed by that many bytes of body.
    client.write(Bytes{0, 0, 0, 4, 'p', 'i', 'n', 'g'});
    ASSERT_TRUE(runUntil(io, [&] { return serverEvents.frames.size() == 1; }));
    EXPECT_EQ(serverEvents.frames[0], bytesOf("ping"));

    server->send(bytesOf("pong"));
    // The length argument keeps the three NUL bytes of the prefix, which a C-string constructor
    // would stop at.
    const std::string framed("\0\0\0\4pong", 8);
    ASSERT_TRUE(runUntil(io, [&] { return client.output.find(framed) != std::string::npos; })) << client.output;
}

TEST_F(InteropTest, OpenSslClientOutsideTheAgreedParametersIsRefused) {
    struct Case {
        const char* name;
        SecureTransport::PSK key;
        std::vector<std::string> options;
        std::string serverReason;
    };
    const Case cases[] = {
        {"TLS 1.3", pairing, {"-tls1_3"}, "unsupported protocol"},
        {"another PSK cipher", pairing, {"-cipher", "PSK-AES256-GCM-SHA384", "-tls1_2"}, "no shared cipher"},
        {"a cipher without PSK", pairing, {"-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2"}, "no shared cipher"},
        {"wrong key", psk(pairing.identity, 0x3C), {"-cipher", "PSK-AES128-GCM-SHA256", "-tls1_2"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handshakeFailure.reset();
        OpenSslClient client(io, *advertiser->port(), c.key, c.options);
        // Waits for both the server's report and the client's exit, so the exit status checked
        // below is already known.
        ASSERT_TRUE(runUntil(io, [&] { return handshakeFailure && client.exitStatus(); })) << client.output;
        EXPECT_FALSE(server);
        EXPECT_NE(handshakeFailure->find(c.serverReason), std::string::npos) << *handshakeFailure;
        // This is the raw waitpid status, so it is nonzero both for a non-zero exit code and for a
        // child ended by a signal.
        EXPECT_NE(*client.exitStatus(), 0);
    }
}

} // namespace
