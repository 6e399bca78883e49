/*
 * Wraps the host library's decoder in WIC objects that read from an IStream. Initialize opens a
 * Document, which rewinds the stream and has the header parsed. GetFrame then hands out frames
 * that share the Document, so a frame keeps working after its decoder is released. The first
 * CopyPixels with a non-empty rectangle pulls the whole image into memory; later calls cut their
 * bits from that block under the Document's lock. Initialize must succeed before GetFrameCount or
 * GetFrame will answer.
 */
#include "decoder.h"

#include <oleauto.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hostlib/decoder.h"
#include "hostlib/input.h"
#include "hostlib/messages.h"
#include "hostlib/module.h"
#include "hostlib/module_locator.h"
#include "hostlib/opening.h"
#include "hostlib/row_reader.h"
#include "hostlib/wide_text.h"
#include "ids.h"
#include "wbmp/header.h"

// The linker places this symbol at the module's load address, so its address doubles as this DLL's
// HMODULE.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace wic {

namespace {

// Raised and lowered by Object's constructor and destructor; the DLL reports itself unloadable
// only while this is zero.
std::atomic<long> live{0};

// Answers `result` with `message` as the thread's error information.
HRESULT Fail(HRESULT result, const std::string& message) {
  // The error information is best effort: if any step here fails, the caller still gets `result`.
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    // A mutable copy, because SetDescription takes a non-const pointer; SetSource needs its
    // const_cast for the same reason.
    std::wstring text = hostlib::WideText(message);
    create->SetDescription(text.data());
    create->SetSource(const_cast<wchar_t*>(kFriendlyName));
    create->SetGUID(IID_IWICBitmapDecoder);
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      // SetErrorInfo takes its own reference on the object, so both local references are released
      // here.
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return result;
}

// No exception leaves a COM call: the host side's strings and functions allocate.
template <typename Work>
HRESULT Guarded(Work work) {
  // A result that `work` returns passes through unchanged; only exceptions are translated.
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, hostlib::kNoMemoryText);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The module beside this DLL, by its full path: the DLL runs inside other people's programs,
// whose own folder a bare name would be looked for in first. ZNWBMP_MODULE, as for every host.
std::string ModulePath() {
  // A variable that is set but empty counts as unset.
  if (const wchar_t* named = _wgetenv(L"ZNWBMP_MODULE"); named != nullptr && *named != L'\0')
    return hostlib::Utf8Text(named);
  std::wstring path(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the full buffer size when the path was cut, so only a smaller
  // length is a complete path. Otherwise the buffer doubles, from 260 to 520 to 1040 characters,
  // and the call is repeated.
  for (;;) {
    const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path.data(),
                                            static_cast<DWORD>(path.size()));
    if (length == 0) return hostlib::ModuleFileName();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Keeps everything up to and including the last separator: C:\a\b.dll becomes C:\a\. Without a
  // separator, npos + 1 wraps to 0 and the folder part is empty.
  path.resize(path.find_last_of(L"\\/") + 1);
  return hostlib::Utf8Text(path) + hostlib::ModuleFileName();
}

// One WBMP document on an IStream: the module's record over it, and, once read, its rows.
class Document {
 public:
  // The callbacks capture `this`, so a Document must stay at one address; the deleted copy
  // operations also rule out moves. The stream reference is taken in the body, after all members
  // exist: if a member's constructor throws, the destructor does not run and there is no reference
  // to give back.
  explicit Document(IStream* stream)
      : stream_(stream),
        module_(ModulePath()),
        input_(
            Adopted([this](void* destination, uint32_t count) { return Pull(destination, count); },
                    [this] { return static_cast<int>(readError_); })),
        decoder_(module_, input_->Stream()) {
    stream_->AddRef();
  }
  ~Document() {
    // Finish runs while the input and the stream are still there. After a successful ReadRows it
    // is a second call; here it also serves documents whose pixels were never asked for.
    decoder_.Finish();
    stream_->Release();
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // From the start of the stream, through the module's header and section set-up.
  HRESULT Open() {
    if (!module_.Loaded())
      return Fail(E_FAIL, hostlib::ModuleNotLoadedMessage(module_.Path(), module_.Error()));
    // Starting at offset 0 matters later too: ReadRows uses the count of pulled bytes as an
    // absolute stream position.
    LARGE_INTEGER start{};
    if (const HRESULT result = stream_->Seek(start, STREAM_SEEK_SET, nullptr); FAILED(result))
      return Fail(result, ReadFailedMessage(result));
    const hostlib::Opening opening =
        hostlib::OpenDocument(decoder_, [this] { return input_->HeaderBytes(); });
    // Checked before the outcome, so that a failing stream is reported with its own HRESULT, saved
    // by Pull, and not as a bad or short image.
    if (input_->ReadError() != 0) return Fail(readError_, input_->ReadErrorMessage());
    switch (opening.outcome) {
      case hostlib::Outcome::Accepted: return S_OK;
      case hostlib::Outcome::Refused: return Fail(WINCODEC_ERR_UNKNOWNIMAGEFORMAT, opening.message);
      case hostlib::Outcome::Cut: return Fail(WINCODEC_ERR_BADIMAGE, opening.message);
      case hostlib::Outcome::OutOfMemory: return Fail(E_OUTOFMEMORY, opening.message);
      // These outcomes share the E_FAIL after the switch, still with the message of the opening.
      case hostlib::Outcome::ReadFailed:
      case hostlib::Outcome::Unusable:
      case hostlib::Outcome::ContractBroken: break;
    }
    return Fail(E_FAIL, opening.message);
  }

  // Meaningful only once Open has succeeded; Decoder keeps no Document for which it failed.
  uint32_t Width() const { return decoder_.Header().width; }
  uint32_t Height() const { return decoder_.Header().height; }

  // The rectangle's rows, packed from its left edge, `stride` bytes apart.
  HRESULT Copy(const WICRect& rect, uint32_t stride, uint8_t* out) {
    // Frames of one decoder share this Document, so the lock keeps two threads from starting the
    // row read together.
    std::lock_guard<std::mutex> hold(lock_);
    // The flag goes up before the read, and a failure that ReadRows returns is kept: later calls
    // repeat it with the same message without touching the stream again.
    if (!read_) {
      read_ = true;
      result_ = ReadRows();
    }
    if (FAILED(result_)) return Fail(result_, message_);
    // `last` is one past the bottom row; CopyPixels has already checked that the rectangle lies
    // inside the image. With 10 whole rows, Y = 8 and Height = 4 give 12, so the call fails and
    // the message names row 11. A rectangle that ends at row 10 or above still succeeds in a
    // truncated image.
    const auto last = static_cast<uint32_t>(rect.Y + rect.Height);
    if (last > wholeRows_)
      return Fail(WINCODEC_ERR_BADIMAGE, hostlib::TruncatedMessage(wholeRows_ + 1, Height()));
    const uint32_t rowBytes = wbmp::RowBytes(Width());
    const auto left = static_cast<uint32_t>(rect.X);
    const auto width = static_cast<uint32_t>(rect.Width);
    // For X = 13 and a width of 10, the output takes 2 bytes per row, the source starts at byte 1
    // of the row, and the shift is 5.
    const uint32_t outBytes = (width + 7) / 8;
    const uint32_t shift = left % 8;
    for (auto y = static_cast<uint32_t>(rect.Y); y < last; ++y, out += stride) {
      const uint8_t* row = rows_.get() + uint64_t{y} * rowBytes + left / 8;
      // Bytes from the starting byte to the end of this source row, the bound for looking ahead
      // below.
      const uint32_t available = rowBytes - left / 8;
      if (shift == 0) {
        std::memcpy(out, row, outBytes);
      } else {
        // Each output byte joins the low bits of one source byte to the high bits of the next: at
        // shift 5, three pixels from row[i] and five from row[i + 1]. On the row's last byte zero
        // stands in for the next one, which would belong to the following row or lie past the
        // block.
        for (uint32_t i = 0; i < outBytes; ++i) {
          const unsigned next = i + 1 < available ? row[i + 1] : 0u;
          out[i] = static_cast<uint8_t>((row[i] << shift) | (next >> (8 - shift)));
        }
      }
      // Clears the bits to the right of the rectangle, which may hold neighbouring pixels. For a
      // width of 10, 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the two leading pixels of
      // the last byte.
      if (width % 8 != 0) out[outBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
    }
    return S_OK;
  }

 private:
  // Static, and returning a finished Input, so that it can run in the initialiser list: decoder_
  // is constructed from this input's stream right afterwards. The int passed to the text callback
  // is the HRESULT from Pull, cast back for the lookup.
  static std::unique_ptr<hostlib::Input> Adopted(hostlib::ForwardStream::Source source,
                                                 std::function<int()> readError) {
    auto input = std::make_unique<hostlib::Input>();
    input->AdoptSource(std::move(source), std::move(readError), [](int error) {
      return hostlib::SystemErrorText(static_cast<DWORD>(error));
    });
    return input;
  }

  static std::string ReadFailedMessage(HRESULT result) {
    return hostlib::ReadFailedMessage(hostlib::SystemErrorText(static_cast<DWORD>(result)));
  }

  // Returns the bytes delivered, which may be fewer than asked, or -1 on failure. The HRESULT is
  // put aside in readError_, since the return value cannot carry it.
  int64_t Pull(void* destination, uint32_t count) {
    ULONG got = 0;
    const HRESULT result = stream_->Read(destination, count, &got);
    if (FAILED(result)) {
      readError_ = result;
      return -1;
    }
    return got;
  }

  // Every row through the module, once; the rows from the first the stream does not hold whole
  // on are not kept.
  HRESULT ReadRows() {
    const uint32_t height = Height();
    // Multiplied in 64 bits and compared with SIZE_MAX before narrowing, so a 32-bit build cannot
    // allocate a wrapped, too small block. The message is set beforehand because both memory
    // failures below return with it.
    const uint64_t bytes = uint64_t{wbmp::RowBytes(Width())} * height;
    message_ = hostlib::NoPixelMemoryMessage(Width(), height);
    if (bytes > SIZE_MAX) return E_OUTOFMEMORY;
    rows_.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(bytes)]);
    if (rows_ == nullptr) return E_OUTOFMEMORY;
    // The stream may have been moved since the header was read.
    LARGE_INTEGER at{};
    // Open began pulling at offset 0, so the pulled count is where the next read must continue.
    at.QuadPart = static_cast<LONGLONG>(input_->Forward()->Pulled());
    if (const HRESULT result = stream_->Seek(at, STREAM_SEEK_SET, nullptr); FAILED(result)) {
      message_ = ReadFailedMessage(result);
      return result;
    }
    const uint32_t rowBytes = wbmp::RowBytes(Width());
    hostlib::RowReader reader(decoder_, input_.get());
    // Row numbers start at 1: row 1 is copied to offset 0, row 2 to offset rowBytes.
    reader.rows = [&](const uint8_t* row, uint32_t, uint32_t number) {
      std::memcpy(rows_.get() + uint64_t{number - 1} * rowBytes, row, rowBytes);
      return true;
    };
    reader.ReadToEnd();
    const hostlib::RowsVerdict verdict = reader.Verdict();
    // A cut is no failure here, since the rows before it stay usable. If the verdict names row 7,
    // wholeRows_ becomes 6.
    switch (verdict.outcome) {
      case hostlib::RowsOutcome::Complete:
      case hostlib::RowsOutcome::Cut: break;
      case hostlib::RowsOutcome::ReadFailed: message_ = verdict.message; return readError_;
      case hostlib::RowsOutcome::ContractBroken:
      case hostlib::RowsOutcome::Stopped: message_ = verdict.message; return E_FAIL;
    }
    // Copy fails for the rows from the cut on.
    wholeRows_ = verdict.outcome == hostlib::RowsOutcome::Cut ? verdict.row - 1 : height;
    decoder_.Finish();
    return S_OK;
  }

  // The order of these members is a rule: decoder_ is built from module_ and input_, so it must be
  // declared after them, and it is then destroyed before them.
  IStream* stream_;
  hostlib::Module module_;
  std::unique_ptr<hostlib::Input> input_;
  hostlib::Decoder decoder_;
  // Starts as a failure code, so a read error reported without a failed Pull can never come back
  // as success.
  HRESULT readError_ = E_FAIL;

  // Guards the members below it, which Copy and ReadRows fill on the first copy.
  std::mutex lock_;
  bool read_ = false;
  HRESULT result_ = S_OK;
  std::string message_;
  std::unique_ptr<uint8_t[]> rows_;
  uint32_t wholeRows_ = 0;
};

// The IUnknown and ISupportErrorInfo of both objects.
template <typename Interface>
class Object : public Interface, public ISupportErrorInfo {
 public:
  Object() { ++live; }
  virtual ~Object() { --live; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is held in a local because the members are gone after `delete this`.
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 protected:
  // `ids` are the interfaces `Interface` stands for, IUnknown among them.
  HRESULT Query(REFIID id, void** object, std::initializer_list<const IID*> ids) {
    // The two bases are separate COM interfaces with their own vtables, so each cast has to pick
    // the right one. IUnknown is answered through `Interface` whichever pointer was asked, which
    // keeps the object's COM identity the same.
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (id == IID_ISupportErrorInfo) {
      *object = static_cast<ISupportErrorInfo*>(this);
    } else {
      for (const IID* each : ids)
        if (id == *each) *object = static_cast<Interface*>(this);
      if (*object == nullptr) return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

 private:
  // Starts at one, the reference that belongs to whoever created the object; no AddRef follows the
  // `new`.
  std::atomic<long> references_{1};
};

class Frame final : public Object<IWICBitmapFrameDecode> {
 public:
  explicit Frame(std::shared_ptr<Document> document) : document_(std::move(document)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    return Query(id, object, {&IID_IUnknown, &IID_IWICBitmapSource, &IID_IWICBitmapFrameDecode});
  }

  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    *width = document_->Width();
    *height = document_->Height();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = GUID_WICPixelFormatBlackWhite;
    return S_OK;
  }
  // WBMP says nothing of its resolution: the screen's usual one.
  HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override {
    if (x == nullptr || y == nullptr) return E_INVALIDARG;
    *x = *y = 96.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override {
    if (palette == nullptr) return E_INVALIDARG;
    return palette->InitializePredefined(WICBitmapPaletteTypeFixedBW, FALSE);
  }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* asked, UINT stride, UINT size,
                                       BYTE* out) override {
    // A null rectangle means the whole image. Negative values are refused first, and the bounds
    // are tested by subtraction, so that X + Width cannot overflow: in an image 100 wide, X = 90
    // with Width = 20 fails because 90 > 80.
    WICRect rect{0, 0, static_cast<INT>(document_->Width()), static_cast<INT>(document_->Height())};
    if (asked != nullptr) {
      if (asked->X < 0 || asked->Y < 0 || asked->Width < 0 || asked->Height < 0 ||
          asked->X > rect.Width - asked->Width || asked->Y > rect.Height - asked->Height)
        return E_INVALIDARG;
      rect = *asked;
    }
    // An empty rectangle succeeds before the buffer is looked at and does not start the row read.
    if (rect.Width == 0 || rect.Height == 0) return S_OK;
    const uint64_t rowBytes = (static_cast<uint64_t>(rect.Width) + 7) / 8;
    if (out == nullptr || stride < rowBytes) return E_INVALIDARG;
    // The last row needs only its own bytes, not a full stride: 10 pixels by 3 rows at stride 4
    // need 4 * 2 + 2 = 10 bytes.
    if (uint64_t{stride} * static_cast<uint64_t>(rect.Height - 1) + rowBytes > size)
      return WINCODEC_ERR_INSUFFICIENTBUFFER;
    return Guarded([&] { return document_->Copy(rect, stride, out); });
  }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    if (reader != nullptr) *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    if (thumbnail != nullptr) *thumbnail = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }

 private:
  std::shared_ptr<Document> document_;
};

class Decoder final : public Object<IWICBitmapDecoder> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    return Query(id, object, {&IID_IUnknown, &IID_IWICBitmapDecoder});
  }

  // The module's own verdict on the header, where the stream stood left as it was.
  HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
    if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
    *capability = 0;
    return Guarded([&] {
      // The position is noted first because Open moves the stream to its start.
      LARGE_INTEGER none{};
      ULARGE_INTEGER was{};
      if (const HRESULT result = stream->Seek(none, STREAM_SEEK_CUR, &was); FAILED(result))
        return result;
      // The temporary Document is destroyed at the end of this statement, so it is finished with
      // the stream before the position is put back.
      HRESULT result = Document(stream).Open();
      LARGE_INTEGER back{};
      back.QuadPart = static_cast<LONGLONG>(was.QuadPart);
      stream->Seek(back, STREAM_SEEK_SET, nullptr);
      if (SUCCEEDED(result)) *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
      return result;
    });
  }
  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
    if (stream == nullptr) return E_INVALIDARG;
    return Guarded([&] {
      std::lock_guard<std::mutex> hold(lock_);
      // Only a successful Open stores the Document. A second Initialize is then refused, while
      // after a failure the call may be made again.
      if (document_ != nullptr) return WINCODEC_ERR_WRONGSTATE;
      auto document = std::make_shared<Document>(stream);
      const HRESULT result = document->Open();
      if (SUCCEEDED(result)) document_ = std::move(document);
      return result;
    });
  }
  HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = kContainerFormat;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    // The information comes from WIC's own component list, so this works only where the decoder
    // has been registered.
    IWICImagingFactory* factory = nullptr;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(result)) return result;
    IWICComponentInfo* component = nullptr;
    result = factory->CreateComponentInfo(kDecoderClass, &component);
    factory->Release();
    if (FAILED(result)) return result;
    result = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
    component->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    if (reader != nullptr) *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override {
    if (preview != nullptr) *preview = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT*) override {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    if (thumbnail != nullptr) *thumbnail = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }
  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    if (document_ == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (frame == nullptr) return E_INVALIDARG;
    *frame = nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    if (document_ == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    // The file holds a single image, so index 0 is the only one, in step with GetFrameCount.
    if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
    *frame = new (std::nothrow) Frame(document_);
    return *frame != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Guards document_ against an Initialize running on another thread.
  std::mutex lock_;
  std::shared_ptr<Document> document_;
};

}  // namespace

IWICBitmapDecoder* NewDecoder() {
  return new (std::nothrow) Decoder();
}

long LiveObjects() {
  return live;
}

}  // namespace wic
