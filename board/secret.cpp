/*
 * Draws random bytes from the system, shapes them into tokens, times and a salt, and computes
 * keyed hashes. RandomBytes feeds the other generators and either fills the whole request or
 * throws. The salt is lowercase hex on disk and raw bytes in memory, with ToHex and FromHex going
 * between the two. The functions keep no state between calls.
 */
#include "board/secret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "hosts/sha256.h"

namespace board {
namespace {

constexpr std::size_t kSaltBytes = 32;
constexpr std::size_t kBlock = 64;  // SHA-256's block

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Without the cast a byte such as 0xE9 would be a negative index where char is signed; with it
    // the digits are 14 and 9, "e9".
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// Takes lowercase digits alone; on a bad digit `bytes` keeps what was decoded before it.
bool FromHex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = Hex(hex[i]), lo = Hex(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t have = 0;
  while (have < count) {
    const ssize_t n = ::getrandom(bytes.data() + have, count - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("the random source failed: ") + std::strerror(errno));
    have += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::string NewToken() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::string bytes = RandomBytes(32);
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  // 32 bytes are 256 bits: 42 characters of six bits leave 4 over, which two zero bits fill up to
  // make the 43rd.
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

std::uint32_t RandomTimeOfDay() {
  constexpr std::uint32_t kDay = 24u * 3600u * 100u;
  // Comes to 4294080000, which is 497 times kDay; a draw at or above it is thrown away and made
  // again.
  constexpr std::uint32_t kLimit = 0xFFFFFFFFu - 0xFFFFFFFFu % kDay;  // no value more likely than another
  while (true) {
    std::uint32_t v = 0;
    std::memcpy(&v, RandomBytes(sizeof v).data(), sizeof v);
    if (v < kLimit) return v % kDay;
  }
}

bool LoadOrMakeSalt(const std::string& path, std::string& salt, std::string& error) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test below then turns
  // down.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) {
    const std::string fresh = RandomBytes(kSaltBytes);
    // O_EXCL makes this fail if another process created the file since the first open, so its salt
    // is not overwritten.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = "cannot make the salt file '" + path + "': " + std::strerror(errno);
      return false;
    }
    // If this fails the file is removed, or the next start would find a partial salt and refuse
    // it.
    const bool ok = WriteAll(fd, ToHex(fresh) + "\n") && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
      error = "cannot write the salt file '" + path + "'";
      ::unlink(path.c_str());
      return false;
    }
    salt = fresh;
    return true;
  }
  if (fd < 0) {
    error = "cannot read the salt file '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  char text[256];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, text, sizeof text);
  ::close(fd);
  std::string_view hex(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.remove_suffix(1);
  if (n <= 0 || hex.size() < 2 * kSaltBytes || !FromHex(hex, salt)) {
    error = "'" + path + "' is not a salt file (at least 64 hex digits)";
    return false;
  }
  // Any group or other bit counts: 0640 & 077 is 040, so that file is refused.
  if ((st.st_mode & 077) != 0) {
    error = "'" + path + "' can be read by others; make it mode 0600";
    return false;
  }
  return true;
}

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  std::string k(key);
  // A key over 64 bytes gives way to its 32-byte digest; the resize then pads with zeros to the
  // block size.
  if (k.size() > kBlock) FromHex(hosts::Sha256Hex(k), k);
  k.resize(kBlock, '\0');
  std::string inner(kBlock, '\0'), outer(kBlock, '\0');
  for (std::size_t i = 0; i < kBlock; ++i) {
    inner[i] = static_cast<char>(k[i] ^ 0x36);
    outer[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  std::string innerDigest;
  // The outer hash runs over the 32 raw digest bytes; over their 64 hex digits it would give
  // another result.
  FromHex(hosts::Sha256Hex(inner + std::string(message)), innerDigest);
  return hosts::Sha256Hex(outer + innerDigest);
}

}  // namespace board
