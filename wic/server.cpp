// The COM server: the class factory and the four exports, and the registration WIC finds the
// decoder by. Each DLL registers itself in the registry view of its own bitness, the one the
// programs of that bitness read; regsvr32 of the same bitness loads it.
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <new>
#include <string>

#include "decoder.h"
#include "ids.h"

// Its address is this DLL's module handle, which Register uses to ask for the DLL's path.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// Raised by LockServer(TRUE) and lowered by LockServer(FALSE); while it is not zero,
// DllCanUnloadNow answers S_FALSE.
std::atomic<long> locks{0};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (id != IID_IUnknown && id != IID_IClassFactory) return E_NOINTERFACE;
    *object = this;
    return S_OK;
  }
  // The factory is static: it lives as long as the DLL.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  // Constant and non-zero, like AddRef's answer: nothing is counted and nothing is ever deleted.
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IWICBitmapDecoder* decoder = wic::NewDecoder();
    if (decoder == nullptr) return E_OUTOFMEMORY;
    // The decoder arrives with one reference. QueryInterface adds the caller's and Release drops
    // the first; if the interface is not supported, that Release destroys the decoder.
    const HRESULT result = decoder->QueryInterface(id, object);
    decoder->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    locks += lock ? 1 : -1;
    return S_OK;
  }
};

Factory factory;

// A braced GUID takes 38 characters and a terminator, so 40 are enough and the call cannot run
// short.
std::wstring Braced(const GUID& id) {
  wchar_t text[40];
  StringFromGUID2(id, text, 40);
  return text;
}

#ifdef _WIN64
// Added to the access rights wherever a key is created or opened here, so that removal looks in
// the same view that registration wrote to.
constexpr REGSAM kView = KEY_WOW64_64KEY;
#else
constexpr REGSAM kView = KEY_WOW64_32KEY;
#endif
// Ends in a backslash, so a braced class id can be appended directly.
const std::wstring kClasses = L"Software\\Classes\\CLSID\\";

// Writes each value into the key `path` under HKEY_LOCAL_MACHINE, made if need be.
class Key {
 public:
  explicit Key(const std::wstring& path) {
    // Creates missing parent keys as well. A failure is kept in status_, and the destructor then
    // has no handle to close.
    status_ = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | kView,
                              nullptr, &key_, nullptr);
  }
  ~Key() {
    if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  Key& Text(const wchar_t* name, const std::wstring& value) {
    // The registry counts bytes and expects the terminator to be included: a value of 2 characters
    // is stored as (2 + 1) * 2 = 6 bytes.
    return Set(name, REG_SZ, value.c_str(),
               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  Key& Number(const wchar_t* name, DWORD value) {
    return Set(name, REG_DWORD, &value, sizeof value);
  }
  Key& Bytes(const wchar_t* name, const BYTE* value, DWORD size) {
    return Set(name, REG_BINARY, value, size);
  }
  LSTATUS Status() const { return status_; }

 private:
  Key& Set(const wchar_t* name, DWORD type, const void* value, DWORD size) {
    // The first error sticks: later calls in a chain do nothing, and Status() at its end reports
    // that error.
    if (status_ == ERROR_SUCCESS)
      status_ = RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(value), size);
    return *this;
  }

  HKEY key_ = nullptr;
  LSTATUS status_;
};

// Deletes `name` with everything under it. A missing parent or a missing `name` counts as success,
// so unregistering twice, or after a partial registration, does not fail.
LSTATUS RemoveTree(const std::wstring& parent, const std::wstring& name) {
  HKEY key = nullptr;
  LSTATUS status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_ALL_ACCESS | kView, &key);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  status = RegDeleteTreeW(key, name.c_str());
  RegCloseKey(key);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

std::wstring Instances() {
  return kClasses + Braced(CATID_WICBitmapDecoders) + L"\\Instance";
}

HRESULT Register() {
  std::wstring file(MAX_PATH, L'\0');
  // A length equal to the buffer size means the path was cut, so the buffer is doubled until the
  // whole path fits.
  for (;;) {
    const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), file.data(),
                                            static_cast<DWORD>(file.size()));
    if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
    if (length < file.size()) {
      file.resize(length);
      break;
    }
    file.resize(file.size() * 2);
  }
  const std::wstring self = kClasses + Braced(wic::kDecoderClass);
  const BYTE pattern[] = {0x00, 0x00};
  const BYTE mask[] = {0xFF, 0xFF};
  // Building the array attempts all five keys, even when an early one fails; the loop below then
  // returns the first error in this order.
  const LSTATUS statuses[] = {
      Key(self)
          .Text(nullptr, wic::kFriendlyName)
          .Text(L"FriendlyName", wic::kFriendlyName)
          .Text(L"Author", L"znwbmp")
          .Text(L"Version", ZN_VERSION_TEXT)
          .Text(L"Vendor", Braced(wic::kVendor))
          .Text(L"ContainerFormat", Braced(wic::kContainerFormat))
          .Text(L"MimeTypes", wic::kMimeTypes)
          .Text(L"FileExtensions", wic::kFileExtensions)
          .Number(L"SupportAnimation", 0)
          .Number(L"SupportChromakey", 0)
          .Number(L"SupportLossless", 1)
          .Number(L"SupportMultiframe", 0)
          .Status(),
      Key(self + L"\\InprocServer32").Text(nullptr, file).Text(L"ThreadingModel", L"Both").Status(),
      Key(self + L"\\Formats\\" + Braced(GUID_WICPixelFormatBlackWhite)).Status(),
      // WBMP's only fixed bytes: type 0, then a header byte of 0.
      Key(self + L"\\Patterns\\0")
          .Number(L"Position", 0)
          .Number(L"Length", sizeof pattern)
          .Bytes(L"Pattern", pattern, sizeof pattern)
          .Bytes(L"Mask", mask, sizeof mask)
          .Number(L"EndOfStream", 0)
          .Status(),
      Key(Instances() + L"\\" + Braced(wic::kDecoderClass))
          .Text(L"CLSID", Braced(wic::kDecoderClass))
          .Text(L"FriendlyName", wic::kFriendlyName)
          .Status(),
  };
  for (const LSTATUS status : statuses)
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  return S_OK;
}

HRESULT Unregister() {
  // The entry in WIC's decoder list goes first. If removing it fails, the class key stays, so the
  // list does not point to a class that is gone.
  LSTATUS status = RemoveTree(Instances(), Braced(wic::kDecoderClass));
  if (status == ERROR_SUCCESS) status = RemoveTree(kClasses, Braced(wic::kDecoderClass));
  return HRESULT_FROM_WIN32(status);
}

template <typename Work>
HRESULT Guarded(Work work) {
  // Building the key paths allocates strings, and an exception from that must not cross the
  // exported functions.
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID id, REFIID wanted, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The DLL serves this one class, and every request gets the same static factory.
  if (id != wic::kDecoderClass) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(wanted, object);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return wic::LiveObjects() == 0 && locks == 0 ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE DllRegisterServer() {
  return Guarded([] {
    const HRESULT result = Register();
    // Takes back whatever keys were written before the failure. The caller receives Register's
    // error, not the result of the clean-up.
    if (FAILED(result)) Unregister();
    return result;
  });
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return Guarded(Unregister);
}
}
