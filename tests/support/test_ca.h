#pragma once
// A certificate authority made at test time, with a leaf certificate it signed for the
// loopback names and a self-signed certificate nobody trusts. TLS test servers present
// one of the two; `TrustTestCa` points the process's trust store at the CA.
#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_env.h"

namespace zc::test {

class TestCa {
 public:
  // One per test process, made on first use (thread-safe).
  static const TestCa& shared();

  // PEM of the CA certificate, for SSL_CERT_FILE.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  std::string ca_cert_pem() const { return ca_cert_pem_; }
  // Signed by the CA; subject alternative names localhost, 127.0.0.1 and ::1.
  std::string leaf_cert_pem() const { return leaf_cert_pem_; }
  std::string leaf_key_pem() const { return leaf_key_pem_; }
  // Self-signed, the same names, not trusted by anything.
  std::string untrusted_cert_pem() const { return untrusted_cert_pem_; }
  std::string untrusted_key_pem() const { return untrusted_key_pem_; }

  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

 private:
  TestCa();
  TempDir dir_;
  std::filesystem::path ca_file_;
  std::string ca_cert_pem_, leaf_cert_pem_, leaf_key_pem_, untrusted_cert_pem_, untrusted_key_pem_;
};

// A self-signed certificate for the loopback names with an RSA-2048 key, made anew on each
// call, as the League client presents: PEM texts.
struct CertificateAndKey {
  std::string cert_pem, key_pem;
};
CertificateAndKey self_signed_rsa2048();

// For its scope, SSL_CERT_FILE names the test CA (and nothing else is trusted through it);
// the old value is restored after.
class TrustTestCa {
 public:
  TrustTestCa() : env_("SSL_CERT_FILE", TestCa::shared().ca_file().string()) {}
  TrustTestCa(const TrustTestCa&) = delete;
  TrustTestCa& operator=(const TrustTestCa&) = delete;

 private:
  ScopedEnv env_;
};

}  // namespace zc::test
