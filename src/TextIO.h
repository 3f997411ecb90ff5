// TextIO: reading text files and writing the standard streams in the locale's encoding.
//
// Input files are opened read-only and decoded incrementally into UTF-8 (Utf8.h): a UTF-8
// locale is validated, the C/POSIX locale accepts ASCII only, any other locale encoding is
// transcoded with iconv. Bytes invalid in the encoding end the run with
// "<path>: hGetContents: invalid argument (invalid byte sequence)" only when the reading
// reaches them; everything decoded before them is delivered first.
//
// Output goes through buffered writers for standard output and standard error, which encode
// UTF-8 into the locale's encoding. A closed pipe throws BrokenPipe.
//
// Contents: fromLocale(), toLocale(), openErrorMessage(), TextInput, OutStream, out(), err(),
// closeOut().
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quorix {

// Command-line words are in the locale's encoding. fromLocale makes internal text of them;
// a byte the encoding cannot decode is kept as an escape (U+DC80 to U+DCFF, in three-byte
// form, utf8::byteEscapeAt) that toLocale and the output streams turn back into that byte,
// so a file name opens and shows as given, in a UTF-8 locale too.
std::string fromLocale(std::string_view bytes);
std::string toLocale(std::string_view text);

// "<path>: openFile: <kind> (<reason>)" for an errno value of a failed open.
std::string openErrorMessage(const std::string& path, int err);
// "<name>: <operation>: <kind> (<reason>)" for an errno value of a failed read, write or close.
std::string ioErrorMessage(const std::string& name, const char* operation, int err);

// A text file opened for reading, decoded on demand.
class TextInput {
 public:
  // Opens path read-only; a failure (a directory included) is fatal with the openFile message.
  static TextInput open(const std::string& path);

  TextInput(TextInput&&) noexcept;
  TextInput& operator=(TextInput&&) noexcept;
  ~TextInput();

  // The next piece of decoded text (valid UTF-8, never splitting a code point), or an empty
  // view at the end of the file. The view stays valid until the next call. Throws the
  // decode error when the next bytes cannot be decoded.
  std::string_view next();
  // The same, with carry (text of the caller's, at most carryLimit() bytes, which may lie in
  // the view handed out last) placed right before the new text: the view starts with carry
  // and is only carry at the end of the file. This lets a reader keep an unfinished token
  // without copying the pieces around it.
  std::string_view next(std::string_view carry);
  static std::size_t carryLimit();

  // All remaining text.
  std::string readAll();

  const std::string& path() const;
  // The size in bytes of a regular file when it was opened (0 for anything else).
  std::size_t fileSize() const;

 private:
  struct Impl;
  explicit TextInput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A buffered writer on a file descriptor; text is UTF-8 and is encoded on the way in.
class OutStream {
 public:
  explicit OutStream(int fd);  // standard output or standard error
  // A file; its errors name it. A closed pipe is an error here, not a quiet end.
  OutStream(int fd, std::string name);
  ~OutStream();
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;

  // Text is encoded into the locale's encoding piece by piece as it is written: a character
  // the encoding cannot represent fails the write before anything of that piece is buffered,
  // so the lines written before it still go out whole.
  void write(std::string_view utf8) {
    if (!partial_.empty() || !passThrough(utf8)) return writeEncoded(utf8);
    if (buf_.size() + utf8.size() > kCapacity) spill(utf8);
    else buf_.append(utf8);
  }
  void put(char c) {
    if (static_cast<unsigned char>(c) >= 0x80 || !partial_.empty()) return write(std::string_view(&c, 1));
    if (buf_.size() >= kCapacity) flush();
    buf_.push_back(c);
  }
  void flush();
  // Flushes and forgets pending output without throwing (used on the error path).
  void flushQuietly();

 private:
  static constexpr std::size_t kCapacity = 1 << 16;
  static bool passThrough(std::string_view utf8);
  void writeEncoded(std::string_view utf8);
  void spill(std::string_view bytes);
  void emit(std::string_view bytes);
  int fd_;
  std::string name_;     // in error messages
  bool standard_ = false;  // a standard stream: a closed pipe throws BrokenPipe
  std::string buf_;      // bytes in the locale's encoding
  std::string partial_;  // the start of a UTF-8 sequence that the next piece completes
};

OutStream& out();  // standard output
OutStream& err();  // standard error

// Flushes and closes standard output at the end of a run: a write error that shows only
// when the file is closed (a full quota, a network file system) is fatal like any other, a
// closed pipe throws BrokenPipe.
void closeOut();

// Call once at start, after setlocale: chooses the decoders and encoders for the locale.
void initTextEncoding();

}  // namespace quorix
