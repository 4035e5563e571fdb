// The updater's pure rules: version order, manifest reading, minisign signatures made with
// the minisign tool; and the global shortcut's accelerator texts.
#include <gtest/gtest.h>
// Keysym names only: X.h's macros (None, Bool) would clash with the test framework.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <string>

#include "platform/global_shortcut.h"
#include "support/temp_env.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/semver.h"
#include "update/updater.h"

namespace zc::update {
namespace {

using zc::test::TempDir;
namespace fs = std::filesystem;

// Each text is parsed on its own, and only whether it parses is checked. The valid cases allow one
// leading lowercase "v", a pre-release after "-" and build metadata after "+". Refused are a
// leading zero in a number part ("01.2.3") or in a numeric pre-release field ("1.2.3-01"), empty
// fields, trailing spaces, an uppercase "V" and non-ASCII text. The last case has twenty digits,
// which is more than an unsigned 64-bit maximum of about 1.8e19, so a number part that overflows
// must be refused.
TEST(SemVer, ReadsVersionsAndRefusesOtherTexts) {
  struct Case { const char* text; bool valid; };
  for (auto c : std::initializer_list<Case>{
           {"0.2.53", true}, {"v0.2.54", true}, {"1.0.0-rc.1", true}, {"1.0.0-alpha-1.x", true},
           {"1.0.0+build.7", true}, {"1.0.0-beta+exp.sha.5114f85", true}, {"10.20.30", true},
           {"", false}, {"v", false}, {"1.2", false}, {"1.2.3.4", false}, {"01.2.3", false}, {"1.02.3", false},
           {"1.2.3-", false}, {"1.2.3-01", false}, {"1.2.3-a..b", false}, {"1.2.3+", false}, {"1.2.3 ", false},
           {"V1.2.3", false}, {"vv1.2.3", false}, {"1.2.x", false}, {"-1.2.3", false}, {"1.2.3-é", false},
           {"99999999999999999999.0.0", false}}) {
    EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << c.text;
  }
}

// The list shows the ordering rules. Number parts compare as numbers, so 9 < 10. A pre-release
// ranks below its release ("0.2.53-rc.1" < "0.2.53"). A numeric field ranks below an alphanumeric
// one ("alpha.1" < "alpha.beta"). Numeric fields compare by value ("beta.2" < "beta.11"). A longer
// field list wins when every shared field is equal ("alpha" < "alpha.1").
TEST(SemVer, OrdersByPrecedence) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {"0.2.9", "0.2.10", "0.2.53-alpha", "0.2.53-alpha.1", "0.2.53-alpha.beta",
                             "0.2.53-beta", "0.2.53-beta.2", "0.2.53-beta.11", "0.2.53-rc.1", "0.2.53",
                             "0.2.54", "0.3.0", "1.0.0"};
  // Only neighbours are compared: 13 versions give 12 pairs, and the order of the rest follows by
  // transitivity. Checking both `a < b` and `!(b < a)` proves each step is strict and not equal.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    // This stops before the dereferences below if either text failed to parse.
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a < *b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_FALSE(*b < *a) << ascending[i + 1] << " < " << ascending[i];
  }
  // A leading "v" and build metadata change nothing.
  EXPECT_EQ(compare(*parse_semver("v0.2.53+linux.7"), *parse_semver("0.2.53")), std::strong_ordering::equal);
}

// `extra` is placed in front of "platforms", so it must end with a comma. For example,
// `manifest_with(LINUX, R"("notes":"x",)")` gives {"version":"0.2.54","notes":"x","platforms":…}.
std::string manifest_with(const std::string& platforms, const std::string& extra = "") {
  return R"({"version":"0.2.54",)" + extra + R"("platforms":)" + platforms + "}";
}
// This is one well-formed linux-x86_64 entry. Its signature text is only read here, never
// verified.
const std::string LINUX = R"({"linux-x86_64":{"url":"https://h/p","signature":"c2ln"}})";

TEST(Manifest, ReadsTheMembers) {
  auto m = read_manifest(manifest_with(LINUX, R"("notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",)"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.2.54");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(m->url, "https://h/p");
  EXPECT_EQ(m->signature, "c2ln");
  // A JSON null for "notes" reads the same as an absent member, and "pub_date" is left out
  // entirely.
  auto bare = read_manifest(manifest_with(LINUX, R"("notes":null,)"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
  // `update_json` renames notes to "body" and pub_date to "date", and writes absent values as
  // null. The expected text lists the keys in alphabetical order.
  EXPECT_EQ(update_json(Update{"0.2.53", *bare}).dump(),
            R"({"body":null,"currentVersion":"0.2.53","date":null,"version":"0.2.54"})");
}

TEST(Manifest, AVersionWrittenWithAVIsOfferedWithoutIt) {
  // The page writes "v" before the version: "v0.2.54 available", never "vv0.2.54".
  for (const char* written : {"0.2.54", "v0.2.54"}) {
    // The same body is built by hand here, so the version text varies while LINUX stays fixed.
    auto m = read_manifest(R"({"version":")" + std::string(written) + R"(","platforms":)" + LINUX + "}");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "0.2.54") << written;
    EXPECT_EQ(update_json(Update{"0.2.53", *m})["version"], "0.2.54") << written;
  }
  // Only the leading "v" is dropped. The pre-release and build metadata stay in the offered
  // version.
  auto rc = read_manifest(R"({"version":"v1.0.0-rc.1+b.7","platforms":)" + LINUX + "}");
  ASSERT_TRUE(rc) << rc.error();
  EXPECT_EQ(rc->version, "1.0.0-rc.1+b.7");
}

TEST(UpdateAddresses, OnlyHttpsIsTaken) {
  // The scheme is matched without regard to letter case, but it must be followed by exactly "://".
  for (const char* url : {"https://127.0.0.1:8443/update.json", "HTTPS://h/p", "Https://h/p"})
    EXPECT_TRUE(require_https(url, "update download")) << url;
  // These are refused: another scheme, a single slash ("https:/"), a leading space, a
  // scheme-relative or bare address, and a longer scheme name ("httpsx") that merely starts with
  // "https".
  for (const char* url : {"http://h/p", "file:///tmp/p", "ftp://h/p", "https:/h/p", " https://h/p", "//h/p", "", "h/p",
                          "httpsx://h/p"}) {
    auto refused = require_https(url, "update download");
    ASSERT_FALSE(refused) << url;
    // The error text is the given label, then " refused: ", the address as written, and " is not
    // an https address".
    EXPECT_EQ(refused.error(), "update download refused: " + std::string(url) + " is not an https address");
  }
}

TEST(Restart, AShownWindowComesBackWithoutQuiet) {
  using Args = std::vector<std::string>;
  struct Case { Args args; bool shown; Args restarted; };
  // When `shown` is false, the arguments come back unchanged. When it is true, every element after
  // the first that equals "--quiet" exactly is removed, and the first element is always kept. An
  // empty list stays empty.
  for (const auto& c : std::vector<Case>{
           {{"/opt/z/zobrin-connector", "--quiet"}, false, {"/opt/z/zobrin-connector", "--quiet"}},
           {{"/opt/z/zobrin-connector", "--quiet"}, true, {"/opt/z/zobrin-connector"}},
           {{"zc", "--quiet", "an argument", "--quiet"}, true, {"zc", "an argument"}},
           {{"zc", "--quiet", "an argument"}, false, {"zc", "--quiet", "an argument"}},
           // Only the whole argument "--quiet" is the quiet start; the program's own name stays.
           {{"--quiet", "--Quiet", "--quiet=1", "-q", "--quiet "}, true, {"--quiet", "--Quiet", "--quiet=1", "-q", "--quiet "}},
           {{"zc"}, true, {"zc"}},
           {{}, true, {}},
       }) {
    EXPECT_EQ(restart_arguments(c.args, c.shown), c.restarted) << ::testing::PrintToString(c.args) << " shown " << c.shown;
  }
}

TEST(Manifest, NamesWhatIsWrong) {
  struct Case { std::string body, says; };
  // Each body triggers one check, matched by a substring of the error. Errors name the JSON type
  // that was found ("number", "array", "string", "null").
  for (const auto& c : std::vector<Case>{
           {"<html>", "not JSON"},
           {"[1]", "array, not an object"},
           {R"({"platforms":{}})", "no \"version\""},
           {R"({"version":2,"platforms":{}})", "\"version\" is number, not a text"},
           {R"({"version":"latest","platforms":{}})", "version \"latest\" is not a semantic version"},
           {manifest_with(LINUX, R"("notes":5,)"), "\"notes\" is number"},
           {manifest_with(LINUX, R"("pub_date":[],)"), "\"pub_date\" is array"},
           {R"({"version":"0.2.54"})", "no \"platforms\""},
           {manifest_with("[]"), "\"platforms\" is array"},
           {manifest_with(R"({"windows-x86_64":{"url":"u","signature":"s"},"darwin-aarch64":{}})"),
            "no package for linux-x86_64"},
           {manifest_with(R"({"linux-x86_64":"u"})"), "platform linux-x86_64 is string"},
           {manifest_with(R"({"linux-x86_64":{"signature":"s"}})"), "platform linux-x86_64 has no \"url\""},
           {manifest_with(R"({"linux-x86_64":{"url":"u"}})"), "has no \"signature\""},
           {manifest_with(R"({"linux-x86_64":{"url":"u","signature":null}})"), "\"signature\" is null, not a text"},
       }) {
    auto m = read_manifest(c.body);
    ASSERT_FALSE(m) << c.body;
    EXPECT_NE(m.error().find(c.says), std::string::npos) << c.body << " -> " << m.error();
  }
}

TEST(UpdaterSettings, ABuildWithoutAKeyRefusesEveryCheck) {
  // The shipped settings of the test build carry no key unless one is given to CMake.
  UpdaterSettings s = builtin_updater_settings();
  // "/update.json" is 12 characters, so this compares the address's tail.
  EXPECT_EQ(s.manifest_url.substr(s.manifest_url.size() - 12), "/update.json");
  EXPECT_EQ(s.manifest_url.substr(0, 8), "https://");
  // Emptying the key makes this case hold whatever key was given to CMake.
  s.public_key.clear();
  // With no key, the check has to fail with the not-configured text, not with some later download
  // or signature error.
  auto r = rt::block_on(check_for_update(s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NOT_CONFIGURED_TEXT);
}

// minisign key pairs and signatures made by Debian's minisign tool.
class Minisign : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT means a file that cannot be read records a failure and yields the
  // Base64 of an empty text, which is "".
  static std::string base64_of_file(const fs::path& p) {
    auto text = zc::test::read_text(p);
    EXPECT_TRUE(text) << p;
    return to_base64(text.value_or(""));
  }
  // This is standard Base64 with "=" padding. The loop takes whole 3-byte groups while `i + 2 <
  // size`, which cannot underflow for short inputs. Two or three leftover characters are then
  // added for a tail of 1 or 2 bytes. For example, 4 bytes give one group (4 characters), then one
  // leftover byte gives two characters plus "==", so 8 characters in all. Empty input gives "".
  static std::string to_base64(const std::string& raw) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < raw.size(); i += 3) {
      unsigned v = (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8 | (unsigned char)raw[i + 2];
      for (int s = 18; s >= 0; s -= 6) out += abc[(v >> s) & 63];
    }
    if (i + 1 == raw.size()) {
      unsigned v = (unsigned char)raw[i] << 16;
      out += abc[(v >> 18) & 63], out += abc[(v >> 12) & 63], out += "==";
    } else if (i + 2 == raw.size()) {
      unsigned v = (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8;
      out += abc[(v >> 18) & 63], out += abc[(v >> 12) & 63], out += abc[(v >> 6) & 63], out += '=';
    }
    return out;
  }
  // `std::system` returns 0 when the command succeeds, so any other status fails the test and
  // prints the command. The minisign program has to be reachable from the shell.
  void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  // A key pair "name" in the temporary folder: answers the public key's Base64.
  std::string make_key(const std::string& name) {
    auto d = dir_.path();
    // Key generation uses -f to overwrite an earlier pair of the same name and -W to leave the
    // secret key without a password, so nothing waits for input. All output is discarded.
    run("minisign -G -f -W -p " + (d / (name + ".pub")).string() + " -s " + (d / (name + ".key")).string() +
        " >/dev/null 2>&1");
    return base64_of_file(d / (name + ".pub"));
  }
  // Signs `package` with key `name`; answers the signature file's Base64.
  std::string sign(const std::string& name, const std::string& package, bool legacy) {
    auto d = dir_.path();
    // Every call rewrites the same "package" and "package.minisig" files, so only the latest
    // signature is on disk.
    zc::test::write_text(d / "package", package);
    // -l makes a legacy signature of the raw bytes; without it, minisign signs a hash of the
    // package. The trusted comment given with -t is covered by the global signature, which the
    // edited-comment case below depends on.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (d / (name + ".key")).string() + " -m " +
        (d / "package").string() + " -x " + (d / "package.minisig").string() +
        " -t 'zobrin-connector 0.2.54' >/dev/null 2>&1");
    return base64_of_file(d / "package.minisig");
  }
  // This is the inverse of `to_base64`. Six bits are added per character, and a byte is emitted
  // whenever at least 8 bits are pending. Decoding stops at the first "=". Any character outside
  // the alphabet counts as 63. The unsigned buffer drops high bits as it shifts, but only the
  // pending low bits are read.
  static std::string sig_file(const std::string& b64) {
    // Decoded with the tool's help: the file's text, for editing.
    std::string out;
    auto val = [](char c) -> int {
      if (c >= 'A' && c <= 'Z') return c - 'A';
      if (c >= 'a' && c <= 'z') return c - 'a' + 26;
      if (c >= '0' && c <= '9') return c - '0' + 52;
      return c == '+' ? 62 : 63;
    };
    unsigned buf = 0;
    int bits = 0;
    for (char c : b64) {
      if (c == '=') break;
      buf = buf << 6 | val(c);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((buf >> bits) & 0xff);
      }
    }
    return out;
  }
  TempDir dir_;
  // The package is 100015 bytes. Offsets 1000 and 5000, used below, both fall within the run of
  // 'x'.
  const std::string package_ = std::string(100000, 'x') + "the new program";
};

TEST_F(Minisign, AcceptsLegacyAndPrehashedSignatures) {
  std::string key = make_key("release");
  // 152 Base64 characters are 38 groups of 4, so the public-key file is 112 to 114 bytes long.
  EXPECT_EQ(key.size(), 152u);  // the form of the built-in key
  for (bool legacy : {true, false}) {
    std::string sig = sign("release", package_, legacy);
    // 19 is the length of "untrusted comment: ". Comparing just that prefix shows the Base64 holds
    // the signature file as text.
    EXPECT_EQ(sig_file(sig).substr(0, 19), "untrusted comment: ");
    auto ok = verify_minisign(package_, sig, key);
    EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << (ok ? "" : ok.error());
  }
}

TEST_F(Minisign, RefusesEveryTamperedCase) {
  std::string key = make_key("release");
  std::string other = make_key("other");
  for (bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::string sig = sign("release", package_, legacy);
    std::string file = sig_file(sig);
    // This splits on '\n' without keeping the newlines. A final newline adds no empty element,
    // because `s` jumps to `file.size()`. A last line without a newline is taken up to npos, which
    // is the rest of the file.
    auto lines = [&] {
      std::vector<std::string> out;
      std::size_t s = 0;
      while (s < file.size()) {
        auto nl = file.find('\n', s);
        out.push_back(file.substr(s, nl - s));
        s = nl == std::string::npos ? file.size() : nl + 1;
      }
      return out;
    }();
    ASSERT_GE(lines.size(), 4u);
    // Every line gets a '\n' again, so joining the split lines rebuilds a file that ends in a
    // newline.
    auto join = [](std::vector<std::string> l) {
      std::string out;
      for (auto& x : l) out += x + "\n";
      return out;
    };
    // The signature line with one byte of the signature itself flipped.
    auto flipped = lines;
    std::string raw = sig_file(flipped[1]);
    raw[20] = static_cast<char>(raw[20] ^ 0x01);
    flipped[1] = to_base64(raw);
    auto edited = lines;
    edited[2] = "trusted comment: zobrin-connector 9.9.9";
    std::string flipped_package = package_;
    // XOR with 0x20 turns the 'x' (0x78) at offset 5000 into 'X' (0x58), a single changed byte.
    flipped_package[5000] ^= 0x20;

    struct Case { std::string what, package, sig, key, says; };
    // Each case changes exactly one input and expects a distinct error, checked by substring. This
    // runs once for legacy signatures and once for prehashed ones.
    for (const auto& c : std::vector<Case>{
             {"wrong key", package_, sig, other, "signed with another key"},
             {"edited trusted comment", package_, to_base64(join(edited)), key, "trusted comment does not verify"},
             {"flipped byte in the package", flipped_package, sig, key, "does not match the package"},
             {"truncated package", package_.substr(0, 1000), sig, key, "does not match the package"},
             {"flipped byte in the signature", package_, to_base64(join(flipped)), key, "does not match the package"},
             {"signature not Base64", package_, "%%%", key, "not Base64"},
             {"not a signature file", package_, to_base64("hello\n"), key, "not a minisign signature"},
             {"key not a key file", package_, sig, to_base64("untrusted comment: x\nAAAA\n"), "not a minisign public key"},
         }) {
      auto r = verify_minisign(c.package, c.sig, c.key);
      ASSERT_FALSE(r) << c.what;
      EXPECT_NE(r.error().find(c.says), std::string::npos) << c.what << ": " << r.error();
    }
  }
}

}  // namespace
}  // namespace zc::update

namespace zc::platform {
namespace {

// X11's modifier masks.
constexpr unsigned ShiftMask = 1, ControlMask = 4, Mod1Mask = 8, Mod4Mask = 64;

// Modifier and key names are read without regard to letter case, and spaces around "+" are
// ignored. A lone space after the last "+" is the space key. A "+" right after the final separator
// is the plus key. A letter maps to the lowercase keysym (XK_l for "L"), while "Ä" maps to
// XK_Adiaeresis.
TEST(Accelerator, ReadsTheRecordersTexts) {
  struct Case { const char* text; unsigned mods; unsigned long keysym; };
  for (auto c : std::initializer_list<Case>{
           {"CommandOrControl+Shift+L", ControlMask | ShiftMask, XK_l},
           {"commandorcontrol+shift+l", ControlMask | ShiftMask, XK_l},
           {"CmdOrCtrl+K", ControlMask, XK_k},
           {"Control+Alt+Delete", ControlMask | Mod1Mask, XK_Delete},
           {"Ctrl+Super+5", ControlMask | Mod4Mask, XK_5},
           {"Meta+F12", Mod4Mask, XK_F12},
           {"CommandOrControl+F24", ControlMask, XK_F24},
           {"CommandOrControl+Shift+F1", ControlMask | ShiftMask, XK_F1},
           {"CommandOrControl+ArrowUp", ControlMask, XK_Up},
           {"CommandOrControl+arrowleft", ControlMask, XK_Left},
           {"CommandOrControl+Enter", ControlMask, XK_Return},
           {"CommandOrControl+Tab", ControlMask, XK_Tab},
           {"CommandOrControl+Space", ControlMask, XK_space},
           {"CommandOrControl+ ", ControlMask, XK_space},  // the recorder's value of the space bar
           {"CommandOrControl+Home", ControlMask, XK_Home},
           {"CommandOrControl+PageDown", ControlMask, XK_Page_Down},
           {"CommandOrControl+Backspace", ControlMask, XK_BackSpace},
           {"CommandOrControl+Escape", ControlMask, XK_Escape},
           {"CommandOrControl+Shift+!", ControlMask | ShiftMask, XK_exclam},
           {"CommandOrControl+/", ControlMask, XK_slash},
           {"CommandOrControl+,", ControlMask, XK_comma},
           {"CommandOrControl+Shift++", ControlMask | ShiftMask, XK_plus},
           {"CommandOrControl+-", ControlMask, XK_minus},
           {"Alt+`", Mod1Mask, XK_grave},
           {"CommandOrControl+Ä", ControlMask, XK_Adiaeresis},
           {"CommandOrControl+AudioVolumeUp", ControlMask, XF86XK_AudioRaiseVolume},
           {"Ctrl + Shift + L", ControlMask | ShiftMask, XK_l},
           {"F5", 0, XK_F5},
       }) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(a->modifiers, c.mods) << c.text;
    EXPECT_EQ(a->keysym, c.keysym) << c.text;
  }
  // The same chord however it is spelled.
  EXPECT_EQ(*parse_accelerator("CommandOrControl+Shift+L"), *parse_accelerator("ctrl+SHIFT+l"));
}

TEST(Accelerator, RefusesMalformedTexts) {
  struct Case { const char* text; const char* says; };
  // Every refusal carries "invalid accelerator" plus a specific reason. "Ctrl++L" is an empty
  // part, unlike "Shift++", because "+" counts as the key only at the end. Function keys are
  // accepted only from F1 to F24. The key has to be the last part, so "L+Ctrl" is refused.
  for (auto c : std::initializer_list<Case>{
           {"", "empty"}, {"   ", "empty"},
           {"CommandOrControl+Shift", "no key"}, {"Ctrl+", "empty part"}, {"+L", "empty part"},
           {"Ctrl++L", "empty part"}, {"Hyper+L", "unknown modifier \"Hyper\""},
           {"Ctrl+A+B", "the key \"A\" is not the last part"}, {"Ctrl+F25", "unknown key \"F25\""}, {"Ctrl+F0", "unknown key"},
           {"Ctrl+Dead", "unknown key \"Dead\""}, {"Ctrl+Unidentified", "unknown key"},
           {"L+Ctrl", "the key \"L\" is not the last part"},
       }) {
    auto a = parse_accelerator(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_NE(a.error().find(c.says), std::string::npos) << c.text << ": " << a.error();
    EXPECT_NE(a.error().find("invalid accelerator"), std::string::npos) << a.error();
  }
}

}  // namespace
}  // namespace zc::platform
