#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

namespace sitebox::platform {

namespace {

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

// ProcessPrng lives in bcryptprimitives.dll from Windows 10 on; older
// systems and Wine 8 lack it, so it is looked up once at run time.
ProcessPrngFn lookUpProcessPrng() {
  HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
}

}  // namespace

std::error_code randomBytes(void* buffer, std::size_t size) {
  static const ProcessPrngFn processPrng = lookUpProcessPrng();
  if (processPrng != nullptr) {
    // ProcessPrng is documented never to fail.
    processPrng(static_cast<PBYTE>(buffer), size);
    return {};
  }
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    const NTSTATUS status = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return {ERROR_GEN_FAILURE, std::system_category()};
    p += chunk;
    size -= chunk;
  }
  return {};
}

}  // namespace sitebox::platform
