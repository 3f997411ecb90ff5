#include "TextIO.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Fatal.h"
#include "Utf8.h"

namespace quorix {

namespace {

enum class Encoding { Utf8, Ascii, Other };

// Until initTextEncoding runs, text is taken to be UTF-8. The two variables are set together, and
// gCodeset is the name handed to iconv in the Other mode.
Encoding gEncoding = Encoding::Utf8;
std::string gCodeset = "UTF-8";

std::string decodeErrorMessage(const std::string& path) {
  return path + ": hGetContents: invalid argument (invalid byte sequence)";
}

std::string kindOf(int err) {
  switch (err) {
    case ENOENT:
    case ENXIO:
      return "does not exist";
    case EACCES:
    case EPERM:
    case EROFS:
      return "permission denied";
    case EISDIR:
    case ENOTDIR:
      return "inappropriate type";
    case EBUSY:
    case ETXTBSY:
      return "resource busy";
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOSPC:
      return "resource exhausted";
    case EINTR:
      return "interrupted";
    case EIO:
      return "hardware fault";
    case ELOOP:
    case ENAMETOOLONG:
    case EINVAL:
      return "invalid argument";
    default:
      return "failed";
  }
}

}  // namespace

void initTextEncoding() {
  // nl_langinfo reports on the current locale, so setlocale must already have been called for the
  // user's environment to count.
  const char* cs = nl_langinfo(CODESET);
  gCodeset = cs ? cs : "";
  if (gCodeset == "UTF-8" || gCodeset == "utf8" || gCodeset == "UTF8") {
    gEncoding = Encoding::Utf8;
  } else if (gCodeset == "ANSI_X3.4-1968" || gCodeset == "ASCII" || gCodeset == "US-ASCII" ||
             gCodeset.empty()) {
    gEncoding = Encoding::Ascii;
  } else {
    gEncoding = Encoding::Other;
  }
}

namespace {

using utf8::appendByteEscape;
using utf8::byteEscapeAt;

// Appends text without escapes in the locale's codeset; false at the first character the
// codeset cannot represent, with the text before it appended.
bool encodeRun(std::string_view text, std::string& out) {
  if (gEncoding == Encoding::Utf8) {
    out.append(text);
    return true;
  }
  if (gEncoding == Encoding::Ascii) {
    std::size_t n = 0;
    while (n < text.size() && static_cast<unsigned char>(text[n]) < 0x80) ++n;
    out.append(text.data(), n);
    return n == text.size();
  }
  iconv_t cd = iconv_open(gCodeset.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::size_t start = out.size();
  out.resize(start + text.size() * 4 + 16);
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* outp = out.data() + start;
  std::size_t outLeft = out.size() - start;
  std::size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return r != static_cast<std::size_t>(-1);
}

// Internal text in the locale's codeset, escapes back to their bytes.
bool encodeLocale(std::string_view text, std::string& out) {
  std::size_t runStart = 0;
  // Escapes cut the text into runs. For a, ED B3 A9, b the loop encodes a, pushes the raw byte E9
  // and leaves b for the final call; iconv itself never sees an escape, which it would reject as a
  // surrogate.
  for (std::size_t i = 0; i < text.size();) {
    int b = byteEscapeAt(text, i);
    if (b < 0) {
      ++i;
      continue;
    }
    if (!encodeRun(text.substr(runStart, i - runStart), out)) return false;
    out.push_back(static_cast<char>(b));
    i += 3;
    runStart = i;
  }
  return encodeRun(text.substr(runStart), out);
}

// Only command-line words hold escapes, and every escape begins with the byte 0xED.
bool hasByteEscape(std::string_view text) {
  return !text.empty() && std::memchr(text.data(), 0xED, text.size()) != nullptr;
}

// The length of the incomplete UTF-8 sequence that ends s (0 when there is none).
std::size_t incompleteTail(std::string_view s) {
  std::size_t n = s.size(), k = 0;
  while (k < 3 && k < n && (static_cast<unsigned char>(s[n - 1 - k]) & 0xC0) == 0x80) ++k;
  // Text that is empty or consists only of continuation bytes has no lead byte to judge by.
  // Otherwise the lead gives the expected length: E2 82 needs three bytes and has two, so 2 is
  // returned, while E2 82 AC is complete and gives 0.
  if (k == n) return 0;
  unsigned char lead = static_cast<unsigned char>(s[n - 1 - k]);
  std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return len > k + 1 ? k + 1 : 0;
}

}  // namespace

std::string fromLocale(std::string_view bytes) {
  std::string out;
  if (gEncoding == Encoding::Utf8) {
    // Valid sequences stay as they are; every other byte becomes its escape.
    for (std::size_t i = 0; i < bytes.size();) {
      std::size_t good = utf8::validPrefix(bytes.substr(i));
      out.append(bytes.substr(i, good));
      i += good;
      if (i < bytes.size()) appendByteEscape(out, static_cast<unsigned char>(bytes[i++]));
    }
    return out;
  }
  iconv_t cd = gEncoding == Encoding::Other ? iconv_open("UTF-8", gCodeset.c_str()) : reinterpret_cast<iconv_t>(-1);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (unsigned char b : bytes) {
      if (b < 0x80) out.push_back(static_cast<char>(b));
      else appendByteEscape(out, b);
    }
    return out;
  }
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  std::string buf(bytes.size() * 4 + 16, '\0');
  while (inLeft > 0) {
    char* outp = buf.data();
    std::size_t outLeft = buf.size();
    std::size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
    out.append(buf.data(), buf.size() - outLeft);
    if (r == static_cast<std::size_t>(-1) && inLeft > 0) {
      // This byte does not decode (alone or with those after it): keep it as an escape.
      unsigned char b = static_cast<unsigned char>(*in);
      if (b < 0x80) out.push_back(static_cast<char>(b));
      else appendByteEscape(out, b);
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

std::string toLocale(std::string_view text) {
  std::string out;
  if (!hasByteEscape(text) && gEncoding == Encoding::Utf8) return std::string(text);
  if (!encodeLocale(text, out)) return std::string(text);
  return out;
}

std::string ioErrorMessage(const std::string& name, const char* operation, int err) {
  return name + ": " + operation + ": " + kindOf(err) + " (" + std::strerror(err) + ")";
}

std::string openErrorMessage(const std::string& path, int err) {
  // For a directory named data the message reads "data: openFile: inappropriate type (is a
  // directory)".
  const char* reason = err == EISDIR ? "is a directory" : std::strerror(err);
  return path + ": openFile: " + kindOf(err) + " (" + reason + ")";
}

// ---------------------------------------------------------------------------------------

// The decoded text lives in one page-aligned buffer: a headroom for carried text, then the
// text of the latest read. In UTF-8 and ASCII locales the file is read straight into the
// buffer and validated in place, so a piece costs one copy (the kernel's, which is much
// faster into an aligned buffer); other encodings are converted into it with iconv.
struct TextInput::Impl {
  static constexpr std::size_t kRead = std::size_t{1} << 20;
  static constexpr std::size_t kHead = std::size_t{1} << 16;  // carry, then undecoded tail bytes
  static constexpr std::size_t kCarry = kHead - 8;

  std::string path;
  int fd = -1;
  std::size_t fileSize = 0;
  bool eof = false;
  bool failed = false;  // the next call reports the decode error
  char* buf = nullptr;  // kHead + kRead bytes, page-aligned
  char tail[8] = {};    // bytes of a UTF-8 form that the next read may complete
  std::size_t tailLen = 0;
  std::string raw;      // other encodings: bytes not converted yet
  iconv_t cd = reinterpret_cast<iconv_t>(-1);

  Impl() {
    buf = static_cast<char*>(std::aligned_alloc(4096, kHead + kRead));
    if (!buf) fatal("out of memory");
  }
  ~Impl() {
    if (fd >= 0) ::close(fd);
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    std::free(buf);
  }

  // Reads up to n bytes to dst; 0 at end of file.
  std::size_t readSome(char* dst, std::size_t n) {
    ssize_t got;
    do {
      got = ::read(fd, dst, n);
    } while (got < 0 && errno == EINTR);
    if (got < 0) fatal(ioErrorMessage(path, "hGetContents", errno));
    return static_cast<std::size_t>(got);
  }

  std::string_view next(std::string_view carry) {
    if (carry.size() > kCarry) fatal("internal error: carried text too long");
    // The carry waits in the headroom, clear of the undecoded tail, then moves up to the
    // new text (it may lie in the buffer itself, so it is moved before the read).
    char* const text = buf + kHead;
    char* const carryAt = text - 8 - carry.size();
    if (!carry.empty()) std::memmove(carryAt, carry.data(), carry.size());
    const char* start = text;
    std::size_t good = 0;
    for (;;) {
      if (failed) fatal(decodeErrorMessage(path));
      if (eof && tailLen == 0 && raw.empty()) break;
      good = gEncoding == Encoding::Other ? convert(text) : readValid(text, start);
      if (good > 0) break;
    }
    char* const at = const_cast<char*>(start) - carry.size();
    std::memmove(at, carryAt, carry.size());
    return std::string_view(at, carry.size() + good);
  }

  // UTF-8 or ASCII: reads into text, after the undecoded tail of the last read, and returns
  // the length of the valid text, which begins at start (the tail's place).
  std::size_t readValid(char* text, const char*& start) {
    char* const from = text - tailLen;
    std::memcpy(from, tail, tailLen);
    const std::size_t got = eof ? 0 : readSome(text, kRead);
    if (got == 0) eof = true;
    const std::size_t have = tailLen + got;
    std::size_t good = 0;
    bool incomplete = false;
    if (gEncoding == Encoding::Utf8) {
      good = utf8::validPrefix(std::string_view(from, have), &incomplete);
    } else {
      good = utf8::asciiRun(reinterpret_cast<const unsigned char*>(from), have);
    }
    tailLen = 0;
    if (good < have) {
      if (incomplete && !eof) {
        tailLen = have - good;  // at most three bytes
        std::memcpy(tail, from + good, tailLen);
      } else {
        failed = true;
      }
    }
    start = from;
    return good;
  }

  // iconv from the locale's codeset into text; returns the bytes written.
  std::size_t convert(char* text) {
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      cd = iconv_open("UTF-8", gCodeset.c_str());
      if (cd == reinterpret_cast<iconv_t>(-1)) fatal(path + ": hGetContents: unsupported operation (unknown encoding " + gCodeset + ")");
    }
    if (!eof && raw.size() < (kRead >> 2)) {
      std::size_t old = raw.size();
      raw.resize(old + (kRead >> 2));
      std::size_t got = readSome(raw.data() + old, kRead >> 2);
      raw.resize(old + got);
      if (got == 0) eof = true;
    }
    if (raw.empty()) return 0;
    char* in = raw.data();
    std::size_t inLeft = raw.size();
    char* outp = text;
    std::size_t outLeft = kRead;
    std::size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
    const int e = errno;
    raw.erase(0, raw.size() - inLeft);
    if (r == static_cast<std::size_t>(-1) && inLeft > 0) {
      // E2BIG: the rest converts next time; EINVAL: a form that the next read may complete.
      if (e == EILSEQ || (e == EINVAL && eof)) failed = true;
    }
    return kRead - outLeft;
  }
};

TextInput::TextInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextInput::TextInput(TextInput&&) noexcept = default;
TextInput& TextInput::operator=(TextInput&&) noexcept = default;
// The special members are defined here because unique_ptr needs the complete Impl to destroy it.
TextInput::~TextInput() = default;

TextInput TextInput::open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  const std::string name = toLocale(path);
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fatal(openErrorMessage(path, errno));
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      fatal(openErrorMessage(path, EISDIR));
    }
    if (S_ISREG(st.st_mode)) impl->fileSize = static_cast<std::size_t>(st.st_size);
  }
  impl->fd = fd;
  return TextInput(std::move(impl));
}

std::string_view TextInput::next() { return impl_->next({}); }

std::string_view TextInput::next(std::string_view carry) { return impl_->next(carry); }

std::size_t TextInput::carryLimit() { return Impl::kCarry; }

std::string TextInput::readAll() {
  std::string all;
  // Each piece is copied before the next call invalidates it.
  for (std::string_view piece = next(); !piece.empty(); piece = next()) all.append(piece);
  return all;
}

const std::string& TextInput::path() const { return impl_->path; }

std::size_t TextInput::fileSize() const { return impl_->fileSize; }

// ---------------------------------------------------------------------------------------

OutStream::OutStream(int fd) : OutStream(fd, fd == 1 ? "<stdout>" : "<stderr>") { standard_ = true; }

OutStream::OutStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) { buf_.reserve(kCapacity); }

OutStream::~OutStream() { flushQuietly(); }

void OutStream::spill(std::string_view bytes) {
  // Flushing first keeps the output in order. Input of kCapacity bytes or more then skips the
  // buffer.
  flush();
  if (bytes.size() >= kCapacity) emit(bytes);
  else buf_.append(bytes);
}

void OutStream::flush() {
  if (buf_.empty()) return;
  std::string pending;
  // The buffer is emptied before writing, so if emit throws, a later flush, such as the
  // destructor's, does not send the same bytes twice.
  pending.swap(buf_);
  buf_.reserve(kCapacity);
  emit(pending);
}

void OutStream::flushQuietly() {
  try {
    flush();
  } catch (...) {
    // Nothing may escape from here, as the destructor calls this and an exception leaving it would
    // end the program.
    buf_.clear();
  }
}

namespace {

void writeAll(int fd, const std::string& name, bool standard, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE && standard) throw BrokenPipe{};
      fatal(ioErrorMessage(name, "hPutChars", errno));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

void OutStream::emit(std::string_view bytes) { writeAll(fd_, name_, standard_, bytes.data(), bytes.size()); }

bool OutStream::passThrough(std::string_view utf8) {
  return gEncoding == Encoding::Utf8 ? !hasByteEscape(utf8) : utf8::isAscii(utf8);
}

void OutStream::writeEncoded(std::string_view utf8) {
  std::string text = partial_;
  text.append(utf8);
  partial_.clear();
  // A piece may end inside a UTF-8 sequence (a large text is handed over in chunks): keep
  // that tail for the next piece.
  std::size_t tail = incompleteTail(text);
  if (tail) {
    partial_.assign(text, text.size() - tail, tail);
    text.erase(text.size() - tail);
  }
  // Encode into the locale's codeset (escapes back to their bytes); a character it cannot
  // represent is an error.
  std::string encoded;
  bool ok = encodeLocale(text, encoded);
  if (!ok) {
    partial_.clear();
    fatal(name_ + ": commitBuffer: invalid argument (invalid character)");
  }
  if (buf_.size() + encoded.size() > kCapacity) spill(encoded);
  else buf_.append(encoded);
}

OutStream& out() {
  // Created on the first call; its destructor writes out what is still buffered when the program
  // exits normally.
  static OutStream s(1);
  return s;
}

OutStream& err() {
  static OutStream s(2);
  return s;
}

void closeOut() {
  out().flush();
  if (::close(1) == 0) return;
  const int e = errno;
  if (e == EPIPE) throw BrokenPipe{};
  // EINTR: the descriptor is closed all the same. EBADF: it was never open, and nothing was
  // written to it (a write would have failed).
  if (e == EINTR || e == EBADF) return;
  fatal(ioErrorMessage("<stdout>", "hClose", e));
}

}  // namespace quorix
