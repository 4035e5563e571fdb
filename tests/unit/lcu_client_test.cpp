// Addresses and authorisation of client requests.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "lcu/client.h"
#include "support/temp_env.h"

namespace zc::lcu {
namespace {

// Unset, the scheme is https and the port is printed as given, 0 and 65535 included. Any set
// value, even an invalid or empty one, switches to http. A value that is not valid UTF-8 counts as
// unset.
TEST(LcuBaseUrl, HttpsUnlessAMockIsSet) {
  const LcuCredentials creds{"t", 2999};
  {
    test::ScopedEnv mock(MOCK_LCU_VAR, std::nullopt);
    EXPECT_EQ(lcu_base_url(creds), "https://127.0.0.1:2999");
    EXPECT_EQ(lcu_base_url({"t", 0}), "https://127.0.0.1:0");
    EXPECT_EQ(lcu_base_url({"t", 65535}), "https://127.0.0.1:65535");
  }
  for (std::string value : {"2999:t", "not valid", ""}) {
    test::ScopedEnv mock(MOCK_LCU_VAR, value);
    EXPECT_EQ(lcu_base_url(creds), "http://127.0.0.1:2999") << value;
  }
  test::ScopedEnv not_unicode(MOCK_LCU_VAR, "2999:\xC3");
  EXPECT_EQ(lcu_base_url(creds), "https://127.0.0.1:2999");
}

// EVP_DecodeBlock reports whole 3-byte groups, counting '=' fill as zero bytes. So a final block
// with two '=' gives 3 bytes, of which only 1 is real.
std::string decode_base64(const std::string& s) {
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  EXPECT_GE(n, 0);
  // Counts the trailing '=' characters.
  std::size_t fill = s.size() - s.find_last_not_of('=') - 1;
  out.resize(static_cast<std::size_t>(n) - fill);  // EVP_DecodeBlock counts the fill as zero bytes
  return out;
}

// For a token of n bytes, the encoded text covers 5 + n bytes: 4 * ceil((5 + n) / 3) characters.
// For example, n = 0 gives 8 characters ending in one '='.
TEST(LcuAuthHeader, BasicRiotAndTokenWithStandardFill) {
  EXPECT_EQ(lcu_auth_header({"", 1}), "Basic cmlvdDo=");
  EXPECT_EQ(lcu_auth_header({"OvkO1Pdlt2NcTCRrW18zPg", 1}), "Basic cmlvdDpPdmtPMVBkbHQyTmNUQ1JyVzE4elBn");
  for (std::size_t n = 0; n <= 64; ++n) {
    std::string token;
    // The tokens cycle through characters that need care, including '+', '/' and a non-ASCII byte.
    // Lengths 0 to 64 cover all three fill counts.
    for (std::size_t i = 0; i < n; ++i) token.push_back(static_cast<char>("a+/?~\xFF"[i % 6]));
    std::string header = lcu_auth_header({token, 1});
    ASSERT_EQ(header.rfind("Basic ", 0), 0u);
    std::string b64 = header.substr(6);
    EXPECT_EQ(b64.size(), 4 * ((5 + n + 2) / 3)) << n;
    std::size_t fill = b64.size() - b64.find_last_not_of('=') - 1;
    EXPECT_EQ(fill, (5 + n) % 3 == 0 ? 0u : 3 - (5 + n) % 3) << n;
    EXPECT_EQ(b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(decode_base64(b64), "riot:" + token) << n;
  }
}

}  // namespace
}  // namespace zc::lcu
