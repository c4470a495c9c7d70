// A file written whole or not at all: the bytes go to a temporary file of a
// fresh name in the same folder, created exclusively (never an existing
// file, never through a link), and only a temporary written whole is moved
// to the file's name, replacing what stands there (a link is replaced, not
// written through). On any failure the temporary is removed and an earlier
// file of that name stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sehost {

class RenderFile {
 public:
  RenderFile() = default;
  ~RenderFile();  // a temporary not moved into place is removed
  RenderFile(const RenderFile&) = delete;
  RenderFile& operator=(const RenderFile&) = delete;

  // Creates the temporary for `path` (UTF-8). False with *error when none
  // can be made there.
  bool open(const std::string& path, std::string* error);
  // A failure is kept until commit().
  void write(const void* bytes, size_t count);
  // Closes the temporary and moves it to the path given to open(). False
  // with *error (a full disk, a name that cannot be replaced); the
  // temporary is removed then.
  bool commit(std::string* error);

 private:
  void discard();
  std::string path_;
  std::string temporary_;
  intptr_t handle_ = -1;
  bool failed_ = false;
};

}  // namespace sehost
