#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quillsway {

// The modules of a QR code (error correction level M) for a text, without the quiet zone.
class QRCodeMatrix {
public:
    // Absent when the text does not fit a QR code.
    static std::optional<QRCodeMatrix> encode(std::string_view text);

    std::size_t size() const { return size_; }
    bool isDark(std::size_t x, std::size_t y) const { return dark_[y * size_ + x]; }

private:
    QRCodeMatrix(std::size_t size, std::vector<bool> dark) : size_(size), dark_(std::move(dark)) {}

    std::size_t size_;
    std::vector<bool> dark_;
};

} // namespace quillsway
