// The room's TLS: a server context with TLS 1.2 and 1.3 only, from the PEM files of TLSCERT
// and TLSKEY.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace slothost::room {

// The context for new connections; nullptr with one line in `error` saying which file does
// not load and why.
std::shared_ptr<boost::asio::ssl::context> LoadTlsContext(const std::filesystem::path& cert,
                                                          const std::filesystem::path& key,
                                                          std::string* error);

}  // namespace slothost::room
