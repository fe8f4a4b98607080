// Reads a program's resources back through Windows' own calls, as Explorer
// does for the file's properties, and prints them, one per line (UTF-8):
//
//   fixed <file version a.b.c.d> <product version a.b.c.d> <file type>
//   string <name>=<value>        (each string of the 040904B0 table)
//   icon <width>x<height> <bits> (each image of the first icon group)
//   manifest <the manifest's XML, as stored>
//
// Exit status 1 when a resource is missing.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The first call only measures. Its count includes the closing null, so "ab" gives 3 and a string
// of 2; a failed call gives 0 and an empty string.
std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::string quad(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) +
         "." + std::to_string(LOWORD(low));
}

#pragma pack(push, 2)
// One image's record as stored in the group resource, 14 bytes long. Without the 2-byte packing
// the struct would be padded to 16, and every entry after the first would be read from the wrong
// place.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

BOOL CALLBACK firstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  *reinterpret_cast<LPWSTR*>(out) = name;
  // Stops the enumeration, so the first group's name is the one kept.
  return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  _setmode(_fileno(stdout), _O_BINARY);  // bare line feeds, as printed
  int status = 0;

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  std::vector<char> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // On success `fixed` points into `info`, which must therefore stay alive and unchanged while it
  // is read. A failure only sets the status, so the icon and manifest are still looked for.
  if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, info.data()) ||
      !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    std::printf("no version information\n");
    status = 1;
  } else {
    std::printf("fixed %s %s %lu\n", quad(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str(),
                quad(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str(), fixed->dwFileType);
    for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                                L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
      wchar_t* value = nullptr;
      const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
      // A string the table lacks prints no line and leaves the status alone.
      if (VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value) {
        std::printf("string %s=%s\n", utf8(name).c_str(), utf8(value).c_str());
      }
    }
  }

  // Mapped as data: the resource calls work on it, but none of the program's code runs.
  HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) {
    std::printf("cannot load %lu\n", GetLastError());
    return 1;
  }
  LPWSTR group = nullptr;
  // `group` stays null when there is no icon group, and that is what gets tested, not this call's
  // result.
  EnumResourceNamesW(module, RT_GROUP_ICON, firstName, reinterpret_cast<LONG_PTR>(&group));
  HRSRC found = group ? FindResourceW(module, group, RT_GROUP_ICON) : nullptr;
  if (!found) {
    std::printf("no icon\n");
    status = 1;
  } else {
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    // The header is three WORDs, the count last; the entries follow at byte 6.
    const WORD count = reinterpret_cast<const WORD*>(data)[2];
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(data + 6);
    for (WORD i = 0; i < count; ++i) {
      // A side of 256 does not fit in a byte and is stored as 0.
      std::printf("icon %dx%d %d\n", entries[i].width ? entries[i].width : 256,
                  entries[i].height ? entries[i].height : 256, entries[i].bits);
    }
  }
  found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (!found) {
    std::printf("no manifest\n");
    status = 1;
  } else {
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, found)));
    // The stored text has no closing null to rely on, so the resource's size bounds the print.
    std::printf("manifest %.*s\n", static_cast<int>(SizeofResource(module, found)), text);
  }
  // The locked resource pointers lead into the module, so it is freed only after the last print.
  FreeLibrary(module);
  return status;
}
