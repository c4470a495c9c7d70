// Every file sehost writes (prepare's copy, plot's pictures, the files of
// --dump) goes through this writer, so that writing never harms a file: the
// bytes go to a temporary file of a fresh name in the same folder, created
// exclusively (O_CREAT|O_EXCL, CREATE_NEW: never an existing file, never
// through a link), and only a temporary that was written whole is moved to
// the file's name. On any failure the temporary is removed, and nothing
// else: an earlier file of that name stays as it was. A file marked
// read-only is never replaced, a link standing at the name is replaced, not
// written through, and a file this run reads (own_files.h) is neither
// replaced nor removed. The temporary's name begins with kTemporaryPrefix
// and is never longer than the file's own (for names of 8 bytes or more),
// so it cannot make a name fail that fits; an interrupted run removes it
// (interrupt_cleanup.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sehost/words/write_reasons.h"

namespace sehost {

// The first characters of every temporary's name: what a run killed outright
// leaves ("~sehost" and random letters and digits) can be known and deleted.
inline constexpr std::string_view kTemporaryMark = "~sehost";

// Why a file was not written, replaced or removed: its row and the values
// of its words.
struct WriteError {
  WriteFailure failure = WriteFailure::other;
  std::string act = "write";  // "write", "replace" or "remove"
  std::string path;           // the file, as the user would write it
  std::string folder;         // the folder the row names
  std::string error;          // the system's words (other)
  std::string part;           // nameTooLong: what is too long, how long, in what, the most taken
  size_t length = 0;
  std::string unit;
  size_t longest = 0;
  std::string more;           // said after the row's words: what else is so (WriteNote rows)
  const char* code() const { return textOf(failure).code; }
  std::string text() const;  // the row's words, filled in
};

enum class Replace { never, always };

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // a temporary not moved into place is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file for `path` (UTF-8) in its folder. False with
  // *error when no file can be made there.
  bool open(const std::string& path, WriteError* error);
  // Failures are kept until finish().
  void write(const void* bytes, size_t count);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  // Every byte reached the temporary and it is closed; false with *error
  // (a full disk) otherwise.
  bool finish(WriteError* error);
  // The finished temporary, as the module would be given its name (UTF-8).
  const std::string& temporaryPath() const { return temporary_; }
  // The name given to open() can be replaced now: no folder, read-only file
  // or file this run reads stands there. False with *error otherwise.
  bool replaceable(WriteError* error) const;
  // Moves the temporary to the name given to open(), finishing it first.
  // Replace::never: a file of that name that appeared meanwhile is left
  // alone (targetExists). False with *error; the temporary is removed then.
  bool commit(Replace replace, WriteError* error);
  // Removes the temporary, if this writer made one and has not moved it.
  // False when one is there and cannot be removed.
  bool discard();

 private:
  void flush();
  // Fails with `e`, the temporary removed (or said in e.more to be left).
  bool fail(WriteError* error, WriteError e);
  // The temporary is the file now, or gone.
  void release();
  std::string path_;
  std::string temporary_;
  intptr_t handle_ = -1;   // the temporary while it is open
  bool created_ = false;   // a temporary exists that this writer made
  bool finished_ = false;
  int held_ = -1;           // its place among the temporaries an interruption removes
  int64_t failedWith_ = 0;  // the first error of a write (errno, GetLastError), 0 for none
  std::vector<uint8_t> buffer_;
};

// The whole of `bytes` as the file `path`, replacing one that is there.
bool writeFile(const std::string& path, std::string_view bytes, WriteError* error);

// The folder `dir` and the folders above it, made where missing.
bool makeFolder(const std::string& dir, WriteError* error);

// A file at `path` that could not be read (systemError: errno or
// GetLastError) to see whether sehost may remove it: true with *error (held
// open by another program, or the system's words), false when nothing is
// there.
bool unreadableToRemove(const std::string& path, int64_t systemError, WriteError* error);

// Removes a file an earlier run left at `path` (a link there: the link, not
// what it points to); a read-only file is left alone. True when nothing is
// there.
bool removeFile(const std::string& path, WriteError* error);

}  // namespace sehost
