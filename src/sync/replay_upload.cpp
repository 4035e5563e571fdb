#include "sync/replay_upload.h"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "json/json.h"
#include "store/data_folder.h"
#include "store/log.h"
#include "sync/service.h"

namespace zc::sync {

namespace {

std::string to_hex(const unsigned char* digest, unsigned len) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return to_hex(digest, len);
}

std::size_t part_count(std::size_t size) { return (size + REPLAY_PART_SIZE - 1) / REPLAY_PART_SIZE; }

std::string rofl_file_name(const std::string& match_key) {
  std::string name = match_key;
  for (auto& c : name)
    if (c == '_') c = '-';
  return name + ".rofl";
}

namespace {

// One replay file's bytes, read whole into an anonymous mapping advised for transparent
// huge pages: a fresh buffer of tens of MiB otherwise costs a page fault per 4 KiB, which
// is most of the time the read takes. The file itself is not mapped, so a file that the
// client truncates meanwhile cannot fault the program.
class ReplayBytes {
 public:
  static Result<std::shared_ptr<const ReplayBytes>> read(const std::filesystem::path& path) {
    auto file = store::open_regular_file(path, SIZE_MAX);
    if (!file) return std::move(file).take_error();
    auto bytes = std::shared_ptr<ReplayBytes>(new ReplayBytes);
    auto status = bytes->fill(file->fd, file->size);
    ::close(file->fd);
    if (!status) return std::move(status).take_error();
    return std::shared_ptr<const ReplayBytes>(std::move(bytes));
  }
  ~ReplayBytes() {
    if (map_ != MAP_FAILED) ::munmap(map_, mapped_);
  }
  std::string_view view() const { return {static_cast<const char*>(map_ == MAP_FAILED ? "" : map_), size_}; }

 private:
  ReplayBytes() = default;

  Status fill(int fd, std::size_t expected) {
    constexpr std::size_t HUGE_PAGE = 2 * 1048576;
    // One byte of room beyond the size fstat gave shows whether the file grew meanwhile.
    mapped_ = std::max<std::size_t>(HUGE_PAGE, (expected + 1 + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE);
    for (;;) {
      map_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (map_ == MAP_FAILED) return Error{std::strerror(errno)};
      ::madvise(map_, mapped_, MADV_HUGEPAGE);  // advice only: without it the read is slower
      auto* p = static_cast<char*>(map_);
      size_ = 0;
      for (;;) {
        ssize_t n = ::read(fd, p + size_, mapped_ - size_);
        if (n < 0) {
          if (errno == EINTR) continue;
          return Error{std::strerror(errno)};
        }
        if (n == 0) return ok_status();
        size_ += static_cast<std::size_t>(n);
        if (size_ == mapped_) break;  // the file grew: start again with room for it
      }
      ::munmap(map_, mapped_);
      map_ = MAP_FAILED;
      mapped_ *= 2;
      if (::lseek(fd, 0, SEEK_SET) != 0) return Error{std::strerror(errno)};
    }
  }

  void* map_ = MAP_FAILED;
  std::size_t mapped_ = 0;
  std::size_t size_ = 0;
};

// SHA-256 fed piece by piece.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, digest, &len);
    return to_hex(digest, len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// A request sent on the run time while the caller goes on with other work.
struct PendingSend {
  rt::detail::Signal done;
  std::optional<Result<net::HttpResponse>> result;
};

std::shared_ptr<PendingSend> start_send(net::HttpClient client, net::HttpRequest req) {
  auto pending = std::make_shared<PendingSend>();
  rt::spawn([](std::shared_ptr<PendingSend> p, net::HttpClient c, net::HttpRequest r) -> rt::Task<void> {
    p->result.emplace(co_await c.send(std::move(r)));
    p->done.fire(true);
  }(pending, std::move(client), std::move(req)));
  return pending;
}

}  // namespace

rt::Task<bool> upload_replay(const net::HttpClient& client, const std::string& token,
                             const std::string& match_key, const std::filesystem::path& path) {
  // The file name comes from the client's history: it must stay one name inside the folder.
  if (path.filename() != rofl_file_name(match_key)) {
    store::log_line("replay " + match_key + ": could not read " + path.string() + ": not a file name");
    co_return false;
  }
  auto read = ReplayBytes::read(path);
  if (!read) {
    store::log_line("replay " + match_key + ": could not read " + path.string() + ": " + read.error());
    co_return false;
  }
  // The file's one copy in memory: every part is a slice of it.
  const std::shared_ptr<const ReplayBytes> owner = std::move(*read);
  const std::string_view bytes = owner->view();
  if (bytes.size() < 4 || bytes.substr(0, 4) != "RIOT") {
    store::log_line("replay " + match_key + ": not a .rofl");
    co_return false;
  }
  const std::size_t n = part_count(bytes.size());
  // The digest goes with the last part. The parts before it are hashed while they are on
  // their way (the transfer runs on the HTTP reactor's thread), so hashing adds only the
  // last part's share to the upload.
  Sha256 hash;
  for (std::size_t p = 1; p <= n; ++p) {
    const std::size_t off = (p - 1) * REPLAY_PART_SIZE;
    const std::string_view part_bytes = bytes.substr(off, std::min(REPLAY_PART_SIZE, bytes.size() - off));
    net::HttpRequest req;
    req.method = "POST";
    // The key comes from the client's history: encoded, so that it stays one query value.
    req.url = service_url("replay_put", "&match_id=" + percent_encode(match_key) + "&part=" + std::to_string(p) +
                                            "&of=" + std::to_string(n));
    req.bearer(token);
    req.header("content-type", "application/octet-stream");
    if (p == n) {
      hash.update(part_bytes);
      req.header("X-Sha256", hash.hex());
    }
    req.body = net::Body::slice(owner, bytes, off, part_bytes.size());
    req.read_body = net::ReadBody::if_200;
    auto pending = start_send(client, std::move(req));
    if (p < n) hash.update(part_bytes);
    co_await pending->done.wait();
    auto& resp = *pending->result;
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
  store::log_line("replay sent: " + match_key + " (" + std::to_string(bytes.size() / 1048576) + " MB)");
  co_return true;
}

}  // namespace zc::sync
