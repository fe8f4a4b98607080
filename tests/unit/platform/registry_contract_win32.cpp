// The registry overlay against a real registry (Wine's, in the test prefix):
// keys written here with the Win32 API are read back through the loader.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/content_type_source.h"
#include "site/content_types.h"

namespace sitebox::platform {
namespace {

// Writes test keys under HKEY_CLASSES_ROOT and reads them back through the loader. Each change is
// noted in one of two lists, whole keys or single values, and TearDown undoes exactly those, so
// entries that were in the registry before a test stay as they were.
class RegistryContract : public ::testing::Test {
 protected:
  // Creates HKCR\<name>; false when it already existed (then it is left alone).
  bool createKey(const wchar_t* name) {
    HKEY key;
    DWORD disposition = 0;
    // This call also succeeds on an existing key and merely opens it. Only the disposition tells
    // the two apart.
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition) !=
        ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    if (disposition != REG_CREATED_NEW_KEY) return false;
    // Only a key made here is listed, because TearDown deletes what is listed.
    created_.push_back(name);
    return true;
  }
  void setValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key;
    // A failed ASSERT leaves this helper only. The calling test carries on.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, name, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, L"Content Type", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void setText(const wchar_t* name, std::wstring text, DWORD type = REG_SZ) {
    // The registry counts bytes, terminator included: "text/x-sbx" has 10 characters and is stored
    // as (10 + 1) * 2 = 22 bytes.
    setValue(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  // Sets the "Content Type" of an existing key that has none; false if it has one.
  bool addValueTo(const wchar_t* name, const std::wstring& text) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return false;
    // Null buffers make this a mere existence check. A value of another type counts as present and
    // is not overwritten.
    const bool absent = RegQueryValueExW(key, L"Content Type", nullptr, nullptr, nullptr, nullptr) == ERROR_FILE_NOT_FOUND;
    if (absent) {
      RegSetValueExW(key, L"Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
      valuesAdded_.push_back(name);
    }
    RegCloseKey(key);
    return absent;
  }
  // Runs after a failed ASSERT or a skip too. Created keys go with their values, while keys that
  // existed before lose only the value added to them.
  void TearDown() override {
    for (const wchar_t* name : created_) RegDeleteKeyW(HKEY_CLASSES_ROOT, name);
    for (const wchar_t* name : valuesAdded_) RegDeleteKeyValueW(HKEY_CLASSES_ROOT, name, L"Content Type");
  }

  std::map<std::string, std::string> rows() {
    std::map<std::string, std::string> out;
    // The texts are copied into the map, so they outlive the callback. The map is case-sensitive
    // and thus shows the extensions as the loader spelled them.
    loadSystemContentTypes([&out](std::string_view e, std::string_view t) { out[std::string(e)] = t; });
    return out;
  }

  // Both lists hold bare pointers that TearDown reads after the test body has ended, so names must
  // be string literals or live as long.
  std::vector<const wchar_t*> created_;
  std::vector<const wchar_t*> valuesAdded_;
};

TEST_F(RegistryContract, ExtensionKeysWithAStringContentType) {
  ASSERT_TRUE(createKey(L".sbxtest"));
  setText(L".sbxtest", L"text/x-sbx");
  ASSERT_TRUE(createKey(L".sbxExpand"));
  setText(L".sbxExpand", L"application/%SBX%", REG_EXPAND_SZ);
  ASSERT_TRUE(createKey(L".sbxnul"));
  const wchar_t withNul[] = L"application/x-a\0tail";
  // sizeof covers both NULs: 15 + 1 + 4 + 1 = 21 units, 42 bytes. The loader has to stop at the
  // first NUL.
  setValue(L".sbxnul", REG_SZ, withNul, sizeof withNul);
  ASSERT_TRUE(createKey(L".sbxdword"));
  const DWORD number = 7;
  setValue(L".sbxdword", REG_DWORD, &number, sizeof number);
  ASSERT_TRUE(createKey(L".sbxnovalue"));
  ASSERT_TRUE(createKey(L".sbx\u00C4"));
  setText(L".sbx\u00C4", L"application/x-umlaut");
  // Longer than the first read takes in one go.
  const std::wstring longType = L"application/x-" + std::wstring(300, L'l');
  ASSERT_TRUE(createKey(L".sbxlong"));
  setText(L".sbxlong", longType);
  ASSERT_TRUE(createKey(L"sbxnodot"));
  setText(L"sbxnodot", L"text/x-nodot");

  const auto found = rows();
  auto at = [&found](const char* e) { auto it = found.find(e); return it == found.end() ? "<none>" : it->second; };
  EXPECT_EQ(at(".sbxtest"), "text/x-sbx");
  EXPECT_EQ(at(".sbxExpand"), "application/%SBX%");  // not expanded
  EXPECT_EQ(at(".sbxnul"), "application/x-a");
  EXPECT_EQ(at(".sbxdword"), "<none>");
  EXPECT_EQ(at(".sbxnovalue"), "<none>");
  EXPECT_EQ(at(".sbx\xC3\x84"), "application/x-umlaut");
  EXPECT_EQ(at("sbxnodot"), "<none>");
  EXPECT_EQ(at(".sbxlong"), "application/x-" + std::string(300, 'l'));

  site::ExtensionTypeTable table;
  table.storeBuiltInRows();
  // System rows go in after the built-in ones, as they are meant to overlay them.
  for (const auto& [e, t] : found) table.storeSystemRow(e, t);
  EXPECT_EQ(table.lookup(".sbxtest"), "text/x-sbx; charset=utf-8");
  EXPECT_EQ(table.lookup(".SBXTEST"), "text/x-sbx; charset=utf-8");
  // The key was written with a capital U+00C4 and is looked up with the small U+00E4, so case
  // folding reaches beyond ASCII. Unlike the text type above, this one gets no charset.
  EXPECT_EQ(table.lookup(".sbx\xC3\xA4"), "application/x-umlaut");
}

TEST_F(RegistryContract, JavaScriptAsPlainTextKeepsTheBuiltInRow) {
  // A fresh key is filled, an existing one without a type borrows the value, and one that has a
  // type is left alone and the test skipped.
  if (createKey(L".js")) {
    setText(L".js", L"text/plain");
  } else if (!addValueTo(L".js", L"text/plain")) {
    GTEST_SKIP() << "this registry already gives .js a content type";
  }
  const auto found = rows();
  // Stops here if the row is missing, since at() would throw.
  ASSERT_EQ(found.count(".js"), 1u);
  EXPECT_EQ(found.at(".js"), "text/plain");
  site::ExtensionTypeTable table;
  table.storeBuiltInRows();
  for (const auto& [e, t] : found) table.storeSystemRow(e, t);
  // The loader reports text/plain faithfully. It is the table that holds on to its own row for
  // .js.
  EXPECT_EQ(table.lookup(".js"), "text/javascript; charset=utf-8");
}

}  // namespace
}  // namespace sitebox::platform
