// Asio's TLS code, compiled here once instead of in every file that includes it.
#include <asio/ssl/impl/src.hpp>
