/*
 * Creates test keys and certificates with OpenSSL and returns them as PEM text. make_cert fills
 * the X.509 fields and the CA or server-leaf extensions; the unique_ptr aliases free each OpenSSL
 * object on every exit, including a throw from fail. The shared instance builds a P-256 CA, a leaf
 * it signs and a separate self-signed leaf once, and writes the CA's PEM into its own temporary
 * folder so a path can name it.
 */
#include "support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace zc::test {
namespace {

struct KeyDel { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertDel { void operator()(X509* c) const { X509_free(c); } };
struct BioDel { void operator()(BIO* b) const { BIO_free(b); } };
using Key = std::unique_ptr<EVP_PKEY, KeyDel>;
using Cert = std::unique_ptr<X509, CertDel>;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test CA: ") + what); }

Key new_key() {
  Key k(EVP_EC_gen("P-256"));
  if (!k) fail("key generation");
  return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Passing the issuer lets extensions such as the authority key identifier read the issuer's
  // subject key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so the local extension is freed here.
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, issued by `issuer` (itself when null) and signed
// with `issuer_key`.
Cert make_cert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  Cert c(X509_new());
  if (!c) fail("certificate");
  // The value 2 denotes X.509 version 3, which extensions require.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  // Valid from an hour ago, which leaves room for clock skew, until a year from now.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 60L * 60 * 24 * 365);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zobrin Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // With no issuer the certificate names itself as issuer and so is self-signed.
  X509* iss = issuer ? issuer : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(iss));
  add_ext(c.get(), iss, NID_subject_key_identifier, "hash");
  if (ca) {
    add_ext(c.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(c.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c.get(), iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(c.get(), iss, NID_ext_key_usage, "serverAuth");
    add_ext(c.get(), iss, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    // A self-signed leaf gets no authority key identifier; only one issued by the CA points back
    // to its issuer's key.
    if (issuer) add_ext(c.get(), iss, NID_authority_key_identifier, "keyid:always");
  }
  if (X509_sign(c.get(), issuer_key, EVP_sha256()) <= 0) fail("signing");
  return c;
}

std::string bio_text(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // A memory BIO's data is not null-terminated, so its length comes from BIO_get_mem_data and the
  // text is copied before the BIO is freed.
  return std::string(data, static_cast<std::size_t>(n));
}

std::string cert_pem(X509* c) {
  std::unique_ptr<BIO, BioDel> b(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_X509(b.get(), c)) fail("PEM");
  return bio_text(b.get());
}

std::string key_pem(EVP_PKEY* k) {
  std::unique_ptr<BIO, BioDel> b(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr)) fail("PEM");
  return bio_text(b.get());
}

}  // namespace

CertificateAndKey self_signed_rsa2048() {
  Key key(EVP_RSA_gen(2048));
  if (!key) fail("RSA key generation");
  // Serial 4 differs from the 1 to 3 the shared CA uses.
  Cert cert = make_cert(key.get(), "localhost", 4, nullptr, key.get(), false);
  return {cert_pem(cert.get()), key_pem(key.get())};
}

const TestCa& TestCa::shared() {
  // A function-local static is built once on the first call, with thread-safe initialisation since
  // C++11.
  static const TestCa ca;
  return ca;
}

TestCa::TestCa() {
  Key ca_key = new_key();
  Cert ca = make_cert(ca_key.get(), "Zobrin Test CA", 1, nullptr, ca_key.get(), true);
  Key leaf_key = new_key();
  Cert leaf = make_cert(leaf_key.get(), "localhost", 2, ca.get(), ca_key.get(), false);
  Key other_key = new_key();
  Cert other = make_cert(other_key.get(), "localhost", 3, nullptr, other_key.get(), false);

  ca_cert_pem_ = cert_pem(ca.get());
  leaf_cert_pem_ = cert_pem(leaf.get());
  leaf_key_pem_ = key_pem(leaf_key.get());
  untrusted_cert_pem_ = cert_pem(other.get());
  untrusted_key_pem_ = key_pem(other_key.get());
  ca_file_ = dir_.path() / "test-ca.pem";
  write_text(ca_file_, ca_cert_pem_);
}

}  // namespace zc::test
