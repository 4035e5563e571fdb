/*
 * Encodes bytes as padded standard Base64 with OpenSSL's EVP_EncodeBlock, then trims the buffer to
 * the count it writes.
 */
#include "support/base64.h"

#include <openssl/evp.h>

namespace zc::test {

std::string base64(std::string_view bytes) {
  // Four characters per started group of three bytes, plus one for the trailing NUL; for 5 bytes
  // that is 4 * 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace zc::test
