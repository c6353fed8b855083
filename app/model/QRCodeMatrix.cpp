#include "model/QRCodeMatrix.hpp"

#include <memory>
#include <qrencode.h>
#include <string>

namespace quillsway {

std::optional<QRCodeMatrix> QRCodeMatrix::encode(std::string_view text) {
    const std::string bytes(text);
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(code->width);
    std::vector<bool> dark(size * size);
    // The low bit of each byte is the module's colour; the others describe its role.
    for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = (code->data[i] & 1) != 0;
    return QRCodeMatrix(size, std::move(dark));
}

} // namespace quillsway
