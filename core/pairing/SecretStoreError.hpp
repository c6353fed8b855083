#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quillsway {

// The one error of secret stores: the operating system's status code of the failed
// call (errno for the file store). Describes itself as osStatus(<code>).
class SecretStoreError : public std::exception {
public:
    static SecretStoreError osStatus(std::int32_t status) { return SecretStoreError(status); }

    std::int32_t status() const { return status_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const SecretStoreError& a, const SecretStoreError& b) { return a.status_ == b.status_; }

private:
    explicit SecretStoreError(std::int32_t status)
        : status_(status),
          description_("osStatus(" + std::to_string(status) + ")") {}

    std::int32_t status_;
    std::string description_;
};

} // namespace quillsway
