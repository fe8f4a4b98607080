// The system's content types on Windows: the "Content Type" value of each
// extension key under HKEY_CLASSES_ROOT.
#include "platform/content_type_source.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide.h"

namespace sitebox::platform {
namespace {

// Every sub-key name of HKEY_CLASSES_ROOT, in enumeration order; false when
// the enumeration fails part-way, since a partial list would be an arbitrary
// subset of the system's rows.
bool enumerateClassNames(std::vector<std::wstring>& names) {
  std::vector<wchar_t> buffer(256);
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(buffer.size());
    const LSTATUS status =
        RegEnumKeyExW(HKEY_CLASSES_ROOT, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return true;
    if (status == ERROR_MORE_DATA) {
      buffer.resize(buffer.size() * 2);  // ask for the same index again
      continue;
    }
    if (status != ERROR_SUCCESS) return false;
    names.emplace_back(buffer.data(), length);
    ++index;
  }
}

// The "Content Type" string of one extension key, up to its first NUL and
// with environment references left as written; false when there is none.
bool readContentType(const std::wstring& name, std::wstring& text) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // Each registry call is a round trip to the registry's keeper (a server
  // process under Wine), and a real registry holds thousands of extension
  // keys: a value that fits here is read with one call, without asking its
  // size first.
  wchar_t first[128];
  DWORD type = 0;
  DWORD size = sizeof first;
  LSTATUS status = RegQueryValueExW(key, L"Content Type", nullptr, &type, reinterpret_cast<BYTE*>(first), &size);
  std::vector<wchar_t> data;
  const wchar_t* units = first;
  // A longer value, which may even grow between the size and the read: ask
  // again with the size it reported, a few times at most.
  for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt) {
    data.assign(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key, L"Content Type", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
    size = got;
    units = data.data();
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  const std::size_t count = size / sizeof(wchar_t);
  std::size_t end = 0;
  while (end < count && units[end] != L'\0') ++end;
  text.assign(units, end);
  return true;
}

void loadRegistryTypes(const ContentTypeRow& row) {
  std::vector<std::wstring> names;
  if (!enumerateClassNames(names)) return;
  for (const std::wstring& name : names) {
    const std::string extension = win32::fromWide(name);
    if (extension.size() < 2 || extension.front() != '.') continue;
    std::wstring text;
    if (!readContentType(name, text)) continue;
    row(extension, win32::fromWide(text));
  }
}

}  // namespace

void loadSystemContentTypes(const ContentTypeRow& row) { loadRegistryTypes(row); }

}  // namespace sitebox::platform
