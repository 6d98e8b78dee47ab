/*
 * Builds the server's TLS context in an order where the first failing step fills `error` and
 * returns nullptr. Both files are opened first, so a missing one is told by its system error; then
 * the protocol limits are set, and the chain and the key are loaded and matched. OpenSSL's own
 * reasons come from its error queue, which belongs to the calling thread and is left empty after a
 * failure.
 */
#include "room/http/tls_context.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace slothost::room {
namespace {

namespace ssl = boost::asio::ssl;

// OpenSSL's reason for the failure (the first in its queue, the deepest), the queue emptied.
std::string OpenSslReason() {
  const unsigned long first = ERR_get_error();
  while (ERR_get_error() != 0) {
  }
  // OpenSSL has no text for some codes and returns null for them, hence the second fallback below.
  const char* reason = first != 0 ? ERR_reason_error_string(first) : nullptr;
  return reason != nullptr ? reason : "unknown reason";
}

bool Readable(const std::string& what, const std::filesystem::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (in) return true;
  *error = what + " " + path.string() + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::shared_ptr<ssl::context> LoadTlsContext(const std::filesystem::path& cert,
                                             const std::filesystem::path& key,
                                             std::string* error) {
  if (!Readable("Room.TLSCERT", cert, error) || !Readable("Room.TLSKEY", key, error)) {
    return nullptr;
  }
  // Errors left on this thread by earlier calls would otherwise come first in the queue and be
  // reported as the reason here.
  ERR_clear_error();
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                       ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // TLS 1.2's suites with forward secrecy and authenticated encryption; 1.3 has only such.
  SSL_CTX_set_cipher_list(native,
                          "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                          "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                          "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
  // The server's order of suites decides, so the order of the list above matters.
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate_chain_file(native, cert.c_str()) != 1) {
    *error = "Room.TLSCERT " + cert.string() + ": not a PEM certificate chain (" +
             OpenSslReason() + ")";
    return nullptr;
  }
  // The chain must be loaded before this: a key of the certificate's type is compared with it at
  // once, and a mismatch fails here, not below.
  if (SSL_CTX_use_PrivateKey_file(native, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    const std::string reason = OpenSslReason();
    *error = reason == "key values mismatch"
                 ? "Room.TLSKEY " + key.string() + " is not the key of the certificate in " +
                       cert.string()
                 : "Room.TLSKEY " + key.string() + ": not a PEM private key (" + reason + ")";
    return nullptr;
  }
  // A key of another type than the certificate's, such as EC beside RSA, loads without that
  // comparison and is caught here.
  if (SSL_CTX_check_private_key(native) != 1) {
    *error = "Room.TLSKEY " + key.string() + " is not the key of the certificate in " +
             cert.string();
    ERR_clear_error();
    return nullptr;
  }
  return context;
}

}  // namespace slothost::room
