/*
 * Verifies a minisign signature with libsodium. The Base64 public-key file gives a key id and an
 * Ed25519 key from its second line. The Base64 signature file gives the algorithm, key id,
 * signature, trusted comment and global signature from its first four lines. The checks then run
 * in order, and the first failure gives the error: the key ids must match, the signature must
 * verify over the message or its BLAKE2b-512 hash, and the global signature must verify over the
 * signature followed by the trusted comment.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zc::update {
namespace {

using Bytes = std::vector<unsigned char>;
constexpr std::size_t KEY_ID_BYTES = 8;

// sodium_init runs once, on the first call, as a function-local static; later calls reuse its
// outcome, including a failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<Bytes> base64(std::string_view text) {
  // Every 4 characters give at most 3 bytes, plus room for a partial group, so 56 characters get
  // room for 45 bytes.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t n = 0;
  const char* end = nullptr;
  // Spaces, tabs and line ends are skipped, and decoding must stop exactly at the text's end, so
  // trailing characters fail instead of being ignored; n is the decoded length.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &n, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(n);
  return out;
}

// The lines of a file's text, without their line ends.
std::vector<std::string> lines_of(std::string_view text) {
  // Splits on \n and drops one \r before it. Text ending in \n gives no empty last line, while a
  // blank line in the middle stays as an empty string.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Key ids are shown the way the minisign tool prints them: the 8 bytes as a little-endian
// number in upper-case hex.
std::string key_id_text(const unsigned char* id) {
  std::string out;
  char buf[3];
  // Bytes go out from last to first, so id bytes 01 02 … 08 print as 0807060504030201.
  for (int i = KEY_ID_BYTES - 1; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%02X", id[i]);
    out += buf;
  }
  return out;
}

struct PublicKey {
  std::array<unsigned char, KEY_ID_BYTES> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// Once decoded, the key file's second line is again Base64, of 42 bytes: "Ed", the 8-byte key id
// and the 32-byte Ed25519 key. Any other shape gives the one error text, and lines after the
// second are not read.
Result<PublicKey> read_public_key(std::string_view file_base64) {
  const Error bad{"the updater's public key is not a minisign public key"};
  auto file = base64(file_base64);
  if (!file) return bad;
  auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 2 || !starts_with(lines[0], "untrusted comment: ")) return bad;
  auto raw = base64(lines[1]);
  if (!raw || raw->size() != 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return bad;
  PublicKey k;
  std::copy(raw->begin() + 2, raw->begin() + 2 + KEY_ID_BYTES, k.id.begin());
  std::copy(raw->begin() + 2 + KEY_ID_BYTES, raw->end(), k.key.begin());
  return k;
}

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, KEY_ID_BYTES> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_sig{};
};

// The signature file needs at least four lines. The second decodes to 74 bytes: algorithm, key id
// and 64-byte signature. The fourth decodes to the 64-byte global signature. Only a non-Base64
// outer text and an unknown algorithm get their own error texts.
Result<Signature> read_signature(std::string_view file_base64) {
  const Error bad{"the update's signature is not a minisign signature"};
  auto file = base64(file_base64);
  if (!file) return Error{"the update's signature is not Base64"};
  auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  constexpr std::string_view TRUSTED = "trusted comment: ";
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment: ") || !starts_with(lines[2], TRUSTED)) return bad;
  auto raw = base64(lines[1]);
  if (!raw || raw->size() != 2 + KEY_ID_BYTES + crypto_sign_BYTES) return bad;
  Signature s;
  // Ed signs the message as it is and ED signs its hash; the public key, by contrast, must always
  // read Ed.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') s.prehashed = false;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') s.prehashed = true;
  else return Error{"the update's signature uses an unknown algorithm"};
  std::copy(raw->begin() + 2, raw->begin() + 2 + KEY_ID_BYTES, s.key_id.begin());
  std::copy(raw->begin() + 2 + KEY_ID_BYTES, raw->end(), s.sig.begin());
  // The trusted comment is the rest of the third line after its prefix, which is exactly the bytes
  // the global signature covers.
  s.trusted_comment = lines[2].substr(TRUSTED.size());
  auto global = base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return bad;
  std::copy(global->begin(), global->end(), s.global_sig.begin());
  return s;
}

}  // namespace

Status verify_minisign(std::string_view message, std::string_view signature_base64, std::string_view public_key_base64) {
  if (!sodium_ready()) return Error{"the signature library could not start"};
  auto key = read_public_key(public_key_base64);
  if (!key) return std::move(key).take_error();
  auto sig = read_signature(signature_base64);
  if (!sig) return std::move(sig).take_error();
  // This check comes before any cryptography, so a wrong key gives a message naming both ids
  // rather than a plain mismatch.
  if (sig->key_id != key->id)
    return Error{"the update was signed with another key (key id " + key_id_text(sig->key_id.data()) +
                 ", expected " + key_id_text(key->id.data()) + ")"};

  int bad = 0;
  if (sig->prehashed) {
    // A prehashed signature signs a 64-byte unkeyed BLAKE2b hash of the whole message.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(sig->sig.data(), hash.data(), hash.size(), key->key.data());
  } else {
    bad = crypto_sign_verify_detached(sig->sig.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                      message.size(), key->key.data());
  }
  // crypto_sign_verify_detached answers 0 only when the signature verifies.
  if (bad != 0) return Error{"the update's signature does not match the package"};

  // The global signature covers the 64 signature bytes followed directly by the trusted comment's
  // bytes, so changing the comment or pairing it with another signature fails here.
  Bytes signed_comment(sig->sig.begin(), sig->sig.end());
  signed_comment.insert(signed_comment.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_sig.data(), signed_comment.data(), signed_comment.size(),
                                  key->key.data()) != 0)
    return Error{"the update signature's trusted comment does not verify"};
  return ok_status();
}

}  // namespace zc::update
