/*
 * Derives HKDF-SHA-256 output through OpenSSL's KDF interface. The HKDF method is fetched, a
 * context is made from it, the digest, key, salt and info go in as one parameter array ended by an
 * end marker, and a single derive call fills the output. Each OpenSSL object is freed by its
 * unique_ptr.
 */
#include "pairing/Hkdf.hpp"

#include <memory>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <stdexcept>
#include <vector>

namespace quillsway {
namespace {

OSSL_PARAM octets(const char* name, std::span<const std::uint8_t> bytes) {
    // An empty span gives a pointer to this static byte with length 0, so a null pointer is never
    // passed.
    static std::uint8_t none = 0;
    // The parameter builder takes a non-const pointer, hence the cast.
    auto* data = bytes.empty() ? &none : const_cast<std::uint8_t*>(bytes.data());
    return OSSL_PARAM_construct_octet_string(name, data, bytes.size());
}

} // namespace

Bytes Hkdf::sha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                   std::span<const std::uint8_t> info, std::size_t length) {
    const std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr),
                                                                &EVP_KDF_free);
    if (!kdf) throw std::runtime_error("HKDF is not available");
    const std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()),
                                                                            &EVP_KDF_CTX_free);
    if (!context) throw std::runtime_error("HKDF context allocation failed");

    // The digest name is a writable array because the builder needs a non-const char pointer; a
    // size of 0 lets OpenSSL take its length from the terminating null.
    char digest[] = "SHA256";
    std::vector<OSSL_PARAM> params{
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        octets(OSSL_KDF_PARAM_KEY, inputKey),
    };
    // Leaving salt out means HashLen zero bytes, as RFC 5869 defines for "not provided".
    if (!salt.empty()) params.push_back(octets(OSSL_KDF_PARAM_SALT, salt));
    // Empty info is left out, the same as passing zero bytes.
    if (!info.empty()) params.push_back(octets(OSSL_KDF_PARAM_INFO, info));
    params.push_back(OSSL_PARAM_construct_end());

    Bytes output(length);
    // All parameters are applied and the output derived in one call; any failure, such as a length
    // above the limit, becomes std::runtime_error.
    if (EVP_KDF_derive(context.get(), output.data(), output.size(), params.data()) != 1) {
        throw std::runtime_error("HKDF derivation failed");
    }
    return output;
}

} // namespace quillsway
