#include "sync/replay_upload.h"

#include <openssl/evp.h>

#include <memory>

#include "json/json.h"
#include "store/data_folder.h"
#include "store/log.h"
#include "sync/service.h"

namespace zc::sync {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::size_t part_count(std::size_t size) { return (size + REPLAY_PART_SIZE - 1) / REPLAY_PART_SIZE; }

std::string rofl_file_name(const std::string& match_key) {
  std::string name = match_key;
  for (auto& c : name)
    if (c == '_') c = '-';
  return name + ".rofl";
}

rt::Task<bool> upload_replay(const net::HttpClient& client, const std::string& token,
                             const std::string& match_key, const std::filesystem::path& path) {
  // The file name comes from the client's history: it must stay one name inside the folder.
  if (path.filename() != rofl_file_name(match_key)) {
    store::log_line("replay " + match_key + ": could not read " + path.string() + ": not a file name");
    co_return false;
  }
  auto read = store::read_file(path);
  if (!read) {
    store::log_line("replay " + match_key + ": could not read " + path.string() + ": " + read.error());
    co_return false;
  }
  // The file's one copy in memory: every part is a slice of it.
  auto bytes = std::make_shared<const std::string>(std::move(*read));
  if (bytes->size() < 4 || bytes->compare(0, 4, "RIOT") != 0) {
    store::log_line("replay " + match_key + ": not a .rofl");
    co_return false;
  }
  const std::string digest = sha256_hex(*bytes);
  const std::size_t n = part_count(bytes->size());
  for (std::size_t p = 1; p <= n; ++p) {
    const std::size_t off = (p - 1) * REPLAY_PART_SIZE;
    net::HttpRequest req;
    req.method = "POST";
    // The key comes from the client's history: encoded, so that it stays one query value.
    req.url = service_url("replay_put", "&match_id=" + percent_encode(match_key) + "&part=" + std::to_string(p) +
                                            "&of=" + std::to_string(n));
    req.bearer(token);
    req.header("content-type", "application/octet-stream");
    if (p == n) req.header("X-Sha256", digest);
    req.body = net::Body::slice(bytes, off, std::min(REPLAY_PART_SIZE, bytes->size() - off));
    auto resp = co_await client.send(std::move(req));
    const std::string part = " part " + std::to_string(p);
    if (!resp) {
      store::log_line("replay " + match_key + part + " not sent: " + resp.error());
      co_return false;
    }
    if (resp->status != 200) {
      store::log_line("replay " + match_key + part + ": " + status_line(resp->status));
      co_return false;
    }
    auto reply = parse_json(resp->body);
    bool accepted = false;
    std::string why = "?";
    if (reply && reply->is_object()) {
      auto s = reply->find("success");
      accepted = s != reply->end() && s->is_boolean() && s->get<bool>();
      auto e = reply->find("error");
      if (e != reply->end() && e->is_string()) why = e->get<std::string>();
    }
    if (!accepted) {
      store::log_line("replay " + match_key + " refused: " + why);
      co_return false;
    }
  }
  store::log_line("replay sent: " + match_key + " (" + std::to_string(bytes->size() / 1048576) + " MB)");
  co_return true;
}

}  // namespace zc::sync
