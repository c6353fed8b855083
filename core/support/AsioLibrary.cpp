// Asio's non-template code, compiled here once instead of in every file that includes Asio.
#include <asio/impl/src.hpp>
