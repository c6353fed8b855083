#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillsway {

// A TCP connection to 127.0.0.1:`port` from the loopback address `source` (any of 127/8),
// having written `size` bytes of `bytes`: a peer of its own address without a network. -1
// when it cannot connect or write.
inline int connectFromLoopback(const std::string& source, std::uint16_t port, const void* bytes = nullptr,
                               std::size_t size = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 ||
        (size > 0 && ::write(fd, bytes, size) != static_cast<ssize_t>(size))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace quillsway
