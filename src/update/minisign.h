#pragma once
// minisign signatures (Ed25519, the format of the `minisign` tool), checked with libsodium.
//
// A public-key file:  "untrusted comment: ...\n" + Base64("Ed" | key id (8) | key (32)) + "\n"
// A signature file:   "untrusted comment: ...\n" + Base64(alg | key id (8) | signature (64)) +
//                     "\ntrusted comment: TEXT\n" + Base64(global signature (64)) + "\n"
// alg "Ed" signs the bytes themselves, "ED" their BLAKE2b-512; the global signature signs
// the signature followed by TEXT, so the trusted comment cannot be changed.
#include <string_view>

#include "runtime/result.h"

namespace zc::update {

// Verifies `message` against a signature file and a public-key file, both given as the
// Base64 of the file's text (the form update manifests and the built-in key use).
// Fails with a text saying what did not verify; succeeds only when the key id matches,
// the signature covers the message and the trusted comment is the signed one.
Status verify_minisign(std::string_view message, std::string_view signature_base64, std::string_view public_key_base64);

}  // namespace zc::update
