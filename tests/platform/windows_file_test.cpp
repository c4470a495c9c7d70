// The Windows file layer under wine: a device or a pipe is refused at the open
// (a read from it could block the audio or GUI thread for ever), also through
// a whole load; a file on disk opens and reads deliver all of it, then 0.
//
//   windows_file_test
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/load_state.h"
#include "platform/platform.h"
#include "store/sample_buffer.h"
#include "store/sample_store.h"
#include "tests/support/wav_writer.h"
#include "wav/wav_reader.h"

namespace {

namespace platform = orlin::platform;

int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
  }
}

// One load into a fresh slot; answers the reader's result and leaves the slot's
// name and buffer for the caller to look at.
struct Slot {
  orlin::FileName name{};
  orlin::SampleInfo record{};
  void* buffer = nullptr;
  ~Slot() { orlin::releaseSampleBuffer(buffer); }

  int32_t load(const std::string& path) {
    std::memset(name, 0, sizeof name);
    std::memcpy(name, path.data(), std::min(path.size(), sizeof name - 1));
    orlin::LoadRequest request{};
    request.path = name;
    request.infoRecord = &record;
    request.bufferSlot = &buffer;
    request.hostSampleRate = 44100.0f;
    request.lofiFactor = 1;
    request.stereoMode = 1;
    return orlin::readWavFile(&request);
  }
};

void devicesAndPipesAreRefused() {
  // The server end of a pipe that never writes: its client end opens, and a
  // read from it would wait for ever.
  const std::string pipe = "\\\\.\\pipe\\orlin_file_test_" + std::to_string(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                         0, 0, 0, nullptr);
  check(server != INVALID_HANDLE_VALUE, "the pipe was created");
  for (const std::string& name : {std::string("NUL"), std::string("CONIN$"), pipe}) {
    const platform::FileHandle h = platform::openRead(name.c_str());
    check(h == platform::kInvalidFile, name + " is refused at the open");
    if (h != platform::kInvalidFile) platform::close(h);
  }

  // Through the reader: refused as a file that cannot be opened, the slot
  // empty. "NUL" reads as an empty file where it opens, so the load ends
  // either way; the pipe's read would never return.
  Slot s;
  check(s.load("NUL") == -1, "NUL: the load fails");
  check(orlin::loadDiagnostics.refusal == orlin::Refusal::cannotOpen, "NUL: refused as cannot-open");
  check(std::strcmp(s.name, orlin::kEmptyFileName) == 0 && s.buffer == nullptr, "NUL: the slot is empty");
  if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
}

void diskFilesReadInFull() {
  // More than one converter block, so that a read spans several ReadFile calls
  // where the system splits it.
  constexpr size_t kBytes = 200000;
  wavtest::Bytes bytes(kBytes);
  for (size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const wavtest::TempFile temp(bytes);
  const platform::FileHandle h = platform::openRead(temp.path().c_str());
  check(h != platform::kInvalidFile, "a file on disk opens");
  if (h == platform::kInvalidFile) return;
  constexpr uint32_t kFirst = 150000;
  constexpr uint32_t kSecond = 100000;  // beyond the end
  std::vector<uint8_t> got(kFirst + kSecond);
  check(platform::read(h, got.data(), kFirst) == static_cast<int32_t>(kFirst), "a read delivers the whole count");
  check(platform::read(h, got.data() + kFirst, kSecond) == static_cast<int32_t>(kBytes - kFirst),
        "a read across the end delivers the rest");
  check(platform::read(h, got.data(), 100) == 0, "a read at the end delivers 0");
  check(std::memcmp(got.data(), bytes.data(), kBytes) == 0, "the bytes are the file's");
  platform::close(h);

  Slot s;
  const wavtest::TempFile wav =
      wavtest::WavFile().fmt({}).data(wavtest::pcm16(std::vector<int16_t>(40000, 1000))).write();
  check(s.load(wav.path()) == 0, "a WAV file on disk loads");
  check(s.record.frameCount == 40000, "every frame is read");
}

}  // namespace

int main() {
  devicesAndPipesAreRefused();
  diskFilesReadInFull();
  if (failures != 0) {
    std::printf("windows_file_test: %d failures\n", failures);
    return 1;
  }
  std::printf("windows_file_test: ok\n");
  return 0;
}
