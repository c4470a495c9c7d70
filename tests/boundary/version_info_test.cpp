// Reads the version resource of the product's Windows binaries the way
// Windows' file properties do (GetFileVersionInfo, VerQueryValue through the
// Translation entry) and checks what a user is shown: product name, version
// 2.90 as numbers and as text, the file's own name, a description and a
// copyright. For the DLL, the version in its about text must be the same.
// Run under wine; prints the fields it read.
//
//   version_info_test FILE...
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/host.h"
#include "sdk/se_sdk.h"

namespace {

constexpr char kProductName[] = "Orlin SYSTEM_2 (WAV Loader)";
constexpr char kVersionText[] = "2.90";
// The resource packs major and minor into one 32-bit word, so 2 and 90 are compared as 0x0002005A.
// They must be changed together with kVersionText.
constexpr DWORD kVersionMajor = 2;
constexpr DWORD kVersionMinor = 90;

// Summed over all files given on the command line; main turns it into the exit status.
int failures = 0;

// Only records the failure and returns, so a caller must return by itself when its next step
// depends on what failed.
void fail(const std::string& file, const std::string& what) {
  std::printf("FAILED: %s: %s\n", file.c_str(), what.c_str());
  ++failures;
}

std::string narrow(const wchar_t* text) {
  std::string out;
  for (const wchar_t* p = text; *p != L'\0'; ++p) out += *p < 0x80 ? static_cast<char>(*p) : '?';
  return out;
}

std::wstring widen(const std::string& text) {
  std::wstring out;
  // Going through unsigned char avoids sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string baseName(const std::string& path) {
  // Accepts both separators, since a path may mix them: "out\bin/x.dll" gives "x.dll".
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool endsWith(const std::string& s, const std::string& tail) {
  // The size test comes first because the unsigned subtraction would wrap for a string shorter
  // than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "a.b.c.d" of a version's two words.
std::string fourParts(DWORD ms, DWORD ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

// The second line of the DLL's about text: "Ver:<version>".
std::string aboutVersionLine(const std::string& file) {
  // Failures come back as text in parentheses; it can't equal the expected "Ver:" line, so the
  // caller's comparison reports them.
  HMODULE library = LoadLibraryA(file.c_str());
  if (library == nullptr) return "(the library does not load)";
  std::string line = "(no getModuleProperties)";
  auto get = reinterpret_cast<GetModulePropertiesFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "getModuleProperties")));
  ModuleProperties props{};
  if (get != nullptr && get(0, &props) == 1 && props.about != nullptr) {
    // Copied before FreeLibrary, since the pointer may refer to memory inside the library.
    const std::string about = props.about;
    const size_t first = about.find('\n');
    // "A\nVer:2.90\n" gives first = 1 and second = 10, hence 8 characters from index 2. With fewer
    // than two line feeds the whole text is returned.
    const size_t second = first == std::string::npos ? first : about.find('\n', first + 1);
    line = second == std::string::npos ? about : about.substr(first + 1, second - first - 1);
  }
  FreeLibrary(library);
  return line;
}

void checkFile(const std::string& file) {
  std::printf("%s\n", file.c_str());
  const std::wstring wideFile = widen(file);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(wideFile.c_str(), &handle);
  if (size == 0) {
    fail(file, "no version resource (GetFileVersionInfoSize error " + std::to_string(GetLastError()) + ")");
    return;
  }
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(wideFile.c_str(), 0, size, block.data())) {
    fail(file, "GetFileVersionInfo failed");
    return;
  }

  // VerQueryValueW answers pointers into `block`, which must therefore outlive every use of them.
  // Both variables are reused by each query below.
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    fail(file, "no fixed file information");
    return;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const DWORD versionMs = (kVersionMajor << 16) | kVersionMinor;
  std::printf("  FileVersion (numbers)    %s\n", fourParts(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
  std::printf("  ProductVersion (numbers) %s\n",
              fourParts(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
  if (fixed->dwSignature != VS_FFI_SIGNATURE) fail(file, "bad signature of the fixed file information");
  if (fixed->dwFileVersionMS != versionMs || fixed->dwFileVersionLS != 0) fail(file, "file version is not 2.90.0.0");
  if (fixed->dwProductVersionMS != versionMs || fixed->dwProductVersionLS != 0)
    fail(file, "product version is not 2.90.0.0");
  // Lower-casing first lets "X.DLL" count as a DLL. Any other ending is expected to be an
  // application and skips the about text check.
  const bool isDll = endsWith(lower(file), ".dll");
  if (fixed->dwFileType != (isDll ? VFT_DLL : VFT_APP))
    fail(file, std::string("file type is not ") + (isDll ? "VFT_DLL" : "VFT_APP"));

  // The string block that Windows shows is the one the Translation entry names.
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
    fail(file, "no Translation entry");
    return;
  }
  // Language, then code page, of the first pair; further pairs are not examined. 0x0409 and 0x04B0
  // give the prefix "\StringFileInfo\040904b0\".
  const auto* translation = static_cast<const WORD*>(value);
  wchar_t prefix[64];
  std::swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);

  struct Field {
    const wchar_t* name;
    std::string expected;  // empty: any non-empty text
  };
  const Field fields[] = {
      {L"ProductName", kProductName},
      {L"ProductVersion", kVersionText},
      {L"FileVersion", kVersionText},
      {L"OriginalFilename", lower(baseName(file))},
      {L"FileDescription", ""},
      {L"CompanyName", ""},
      {L"LegalCopyright", ""},
  };
  for (const Field& f : fields) {
    const std::wstring key = std::wstring(prefix) + f.name;
    // Fresh for each field, so a failed query leaves it empty instead of showing the previous
    // field's text.
    std::string text;
    if (VerQueryValueW(block.data(), key.c_str(), &value, &length) && length > 0)
      text = narrow(static_cast<const wchar_t*>(value));
    std::printf("  %-24s %s\n", narrow(f.name).c_str(), text.c_str());
    // The wstring makes this compare characters rather than pointers. Only the file name ignores
    // case; its expected value is already in lower case.
    const std::string shown = f.name == std::wstring(L"OriginalFilename") ? lower(text) : text;
    // Tested first so that a missing field is reported once, not also as a mismatch.
    if (text.empty()) {
      fail(file, narrow(f.name) + " is missing or empty");
    } else if (!f.expected.empty() && shown != f.expected) {
      fail(file, narrow(f.name) + " is \"" + text + "\", expected \"" + f.expected + "\"");
    }
  }

  if (isDll) {
    const std::string line = aboutVersionLine(file);
    std::printf("  about text, line 2       %s\n", line.c_str());
    if (line != std::string("Ver:") + kVersionText) fail(file, "the about text names another version: " + line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: version_info_test FILE...\n");
    return 2;
  }
  // A failing file doesn't stop the run; the remaining ones are still checked.
  for (int i = 1; i < argc; ++i) checkFile(argv[i]);
  std::printf("%s\n", failures == 0 ? "version_info_test: ok" : "version_info_test: FAILED");
  return failures == 0 ? 0 : 1;
}
