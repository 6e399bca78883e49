// A program reading images through WIC, as Windows programs do, for the
// decoder's tests:
//   wic_client decode OUTDIR FILE...   each file through the imaging factory:
//   what opened it,
//                                      its size, and for WBMP its pixels as
//                                      OUTDIR/NAME.pbm and, through
//                                      WICConvertBitmapSource,
//                                      OUTDIR/NAME.bgra.pbm; every small
//                                      rectangle checked against the whole
//                                      image
//   wic_client list                    the decoders WIC enumerates, and the
//   decoder's registry keys wic_client time FILE...            the best of five
//   decodings of each file, to its own pixel
//                                      format and converted to 32-bit BGRA, in
//                                      milliseconds
// One line per answer; failures as "error 0xHRESULT: the decoder's IErrorInfo
// text".
#include <windows.h>

#include <oleauto.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "hostlib/wide_text.h"
#include "wic/ids.h"

namespace {

// Flushed line by line, so what was said before a crash in a decoder still reaches a redirected
// output.
void Say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// "error 0x88982F50: text", the text from the thread's IErrorInfo when there is
// one.
std::string Error(HRESULT result) {
  char code[32];
  std::snprintf(code, sizeof code, "error 0x%08lX", static_cast<unsigned long>(result));
  std::string text = code;
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands over the thread's error object and clears it, so a text can be fetched once
  // only. With no object it answers S_FALSE, which SUCCEEDED would accept; hence the comparison
  // with S_OK.
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
      text += ": " + hostlib::Utf8Text(description);
      // The description belongs to the caller, as does the reference released below.
      SysFreeString(description);
    }
    info->Release();
  }
  return text;
}

// Owns one COM reference and releases it at the end of its scope. Taking its address gives the
// address of the raw pointer, as COM out-parameters want, without releasing what is already there:
// fill each Ref once, and never copy one, since both copies would release the same reference.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

std::string FormatName(const GUID& format) {
  if (format == wic::kContainerFormat) return "wbmp";
  if (format == GUID_ContainerFormatPng) return "png";
  if (format == GUID_ContainerFormatBmp) return "bmp";
  if (format == GUID_ContainerFormatGif) return "gif";
  if (format == GUID_ContainerFormatIco) return "ico";
  return "another format";
}

bool Bit(const std::vector<uint8_t>& rows, UINT stride, UINT x, UINT y) {
  // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted right by 7 - 2
  // = 5.
  return (rows[std::size_t{y} * stride + x / 8] >> (7 - x % 8)) & 1;
}

// A PBM of `rows` (1 white, as WIC's black-and-white format has it; PBM's 1 is
// black).
bool WritePbm(const std::wstring& path, UINT width, UINT height,
              const std::function<bool(UINT, UINT)>& white) {
  // Binary mode, or each 0x0A among the packed pixels would be written as two bytes.
  FILE* out = _wfopen(path.c_str(), L"wb");
  if (out == nullptr) return false;
  std::fprintf(out, "P4\n%u %u\n", width, height);
  std::vector<uint8_t> row((width + 7) / 8);
  for (UINT y = 0; y < height; ++y) {
    // The one row buffer serves every row, so it is cleared to white first; the loop below only
    // ever sets bits, for black pixels.
    std::fill(row.begin(), row.end(), 0);
    for (UINT x = 0; x < width; ++x)
      if (!white(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    std::fwrite(row.data(), 1, row.size(), out);
  }
  return std::fclose(out) == 0;
}

// Rectangles from every left edge in the first 18 pixels, of every width up to
// 17 and to the right edge, all rows and one; each with a stride three bytes
// longer than its rows, whose extra bytes must stay as they were. Answers the
// number checked, or a description of the first wrong.
std::string CheckRectangles(IWICBitmapFrameDecode* frame, const std::vector<uint8_t>& whole,
                            UINT wholeStride, UINT width, UINT height) {
  // Fills the buffer before each call, so that a byte after a row which no longer holds it must
  // have been written by the decoder.
  constexpr uint8_t kUntouched = 0xA5;
  unsigned checked = 0;
  // Eighteen left edges take in all eight bit offsets within a byte, each at least twice, when the
  // image is wide enough.
  for (UINT x = 0; x < width && x < 18; ++x) {
    std::vector<UINT> widths;
    // In an image 40 wide, x = 5 gives widths 1 to 17 and then 35. In one 20 wide it gives 1 to
    // 15, which already reaches the right edge, so the test below adds no duplicate.
    for (UINT w = 1; w <= 17 && x + w <= width; ++w) widths.push_back(w);
    if (width - x > 17) widths.push_back(width - x);
    for (UINT w : widths) {
      // All rows, then the middle one alone. For a height of 1 both are the same rectangle and
      // both are counted, so a 1 x 1 image answers "2 rectangles".
      for (const auto& [y, h] : {std::pair<UINT, UINT>{0, height}, {height / 2, 1}}) {
        const UINT rowBytes = (w + 7) / 8;
        const UINT stride = rowBytes + 3;
        std::vector<uint8_t> got(std::size_t{stride} * h, kUntouched);
        const WICRect rect{static_cast<INT>(x), static_cast<INT>(y), static_cast<INT>(w),
                           static_cast<INT>(h)};
        const HRESULT result =
            frame->CopyPixels(&rect, stride, static_cast<UINT>(got.size()), got.data());
        const std::string where = "rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
                                  std::to_string(w) + " x " + std::to_string(h);
        if (FAILED(result)) return where + ": " + Error(result);
        for (UINT r = 0; r < h; ++r) {
          // Compared pixel by pixel, not byte by byte: column 0 of the rectangle is the top bit of
          // its first byte, while the same pixel in the whole image may stand at any bit. Unused
          // bits at the end of a row's last byte are not looked at.
          for (UINT c = 0; c < w; ++c)
            if (Bit(got, stride, c, r) != Bit(whole, wholeStride, x + c, y + r))
              return where + ": pixel " + std::to_string(c) + "," + std::to_string(r) + " differs";
          for (UINT b = rowBytes; b < stride; ++b)
            if (got[std::size_t{r} * stride + b] != kUntouched)
              return where + ": a byte past the row was written";
        }
        ++checked;
      }
    }
  }
  return std::to_string(checked) + " rectangles";
}

// Takes either separator, so C:\a/b.wbmp gives b.wbmp; a path with none is its own base name.
std::wstring BaseName(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The decoder's own verdict, asked directly, on a stream left standing past the
// start.
void Capability(const std::string& name, IStream* stream, IWICBitmapDecoder* ours) {
  // Position 3 tells a decoder that restores the position from one that merely rewinds to the
  // start, which starting at 0 could not.
  LARGE_INTEGER three{};
  three.QuadPart = 3;
  stream->Seek(three, STREAM_SEEK_SET, nullptr);
  DWORD capability = 0;
  const HRESULT result = ours->QueryCapability(stream, &capability);
  std::string line = name + ": capability ";
  if (FAILED(result)) {
    line += Error(result);
  } else {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(capability));
    line += text;
  }
  LARGE_INTEGER none{};
  ULARGE_INTEGER at{};
  // A seek by 0 from the current position moves nothing and reports where the stream stands.
  stream->Seek(none, STREAM_SEEK_CUR, &at);
  if (at.QuadPart != 3) line += "; the stream was left at " + std::to_string(at.QuadPart);
  Say(line);
}

void Decode(IWICImagingFactory* factory, const std::wstring& folder, const std::wstring& file) {
  const std::string name = hostlib::Utf8Text(BaseName(file));
  {
    // Our decoder is created by its class, not chosen by the factory, so its verdict shows
    // whichever decoder opens the file below. The enclosing block releases this stream before the
    // file is opened again by name.
    Ref<IWICStream> stream;
    Ref<IWICBitmapDecoder> ours;
    HRESULT result = factory->CreateStream(&stream);
    if (SUCCEEDED(result)) result = stream->InitializeFromFilename(file.c_str(), GENERIC_READ);
    if (SUCCEEDED(result))
      result = CoCreateInstance(wic::kDecoderClass, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICBitmapDecoder, reinterpret_cast<void**>(&ours));
    // Reports the first of the three steps that failed; the file is still tried through the
    // factory afterwards.
    if (FAILED(result)) {
      Say(name + ": no decoder of ours: " + Error(result));
    } else {
      Capability(name, stream.p, ours.p);
    }
  }

  Ref<IWICBitmapDecoder> decoder;
  HRESULT result = factory->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ,
                                                      WICDecodeMetadataCacheOnDemand, &decoder);
  // Say returns nothing, so returning its call prints the line and leaves in one statement.
  if (FAILED(result)) return Say(name + ": open: " + Error(result));
  GUID container{};
  decoder->GetContainerFormat(&container);
  Ref<IWICBitmapFrameDecode> frame;
  UINT width = 0, height = 0, frames = 0;
  decoder->GetFrameCount(&frames);
  result = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(result)) result = frame->GetSize(&width, &height);
  if (FAILED(result)) return Say(name + ": frame: " + Error(result));
  std::string line = name + ": " + FormatName(container) + " " + std::to_string(width) + " x " +
                     std::to_string(height) + ", " + std::to_string(frames) + " frame";
  WICPixelFormatGUID pixels{};
  frame->GetPixelFormat(&pixels);

  if (container == wic::kContainerFormat) {
    // Everything below reads one bit per pixel, 1 for white, so any other format ends here.
    if (pixels != GUID_WICPixelFormatBlackWhite) return Say(line + ", not black and white");
    const UINT stride = (width + 7) / 8;
    const WICRect first{0, 0, static_cast<INT>(width), 1};
    std::vector<uint8_t> whole;
    // A 32-bit process may not hold the whole image here either: then the decoder's answer for
    // the first row alone.
    try {
      whole.resize(std::size_t{stride} * height);
    } catch (const std::bad_alloc&) {
      std::vector<uint8_t> row(stride);
      result = frame->CopyPixels(&first, stride, stride, row.data());
      return Say(line + "; pixels: more than the client can hold; row 1: " +
                 (SUCCEEDED(result) ? "read" : Error(result)));
    }
    // A null rectangle asks for the whole image.
    result = frame->CopyPixels(nullptr, stride, static_cast<UINT>(whole.size()), whole.data());
    if (FAILED(result)) {
      line += "; pixels: " + Error(result);
      // Asks again for the first row alone, which shows whether the decoder refuses the image or
      // only so large a request. The buffer is reused, with just one stride of it offered.
      result = frame->CopyPixels(&first, stride, stride, whole.data());
      return Say(line + "; row 1: " + (SUCCEEDED(result) ? "read" : Error(result)));
    }
    // The file's own extension stays in the name: a.wbmp becomes a.wbmp.pbm and a.wbmp.bgra.pbm.
    const std::wstring out = folder + L"\\" + BaseName(file);
    WritePbm(out + L".pbm", width, height,
             [&](UINT x, UINT y) { return Bit(whole, stride, x, y); });
    line += "; " + CheckRectangles(frame.p, whole, stride, width, height);
    // The same frame as 32-bit BGRA, as most programs draw it.
    Ref<IWICBitmapSource> bgra;
    result = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.p, &bgra);
    std::vector<uint8_t> converted(std::size_t{width} * 4 * height);
    if (SUCCEEDED(result))
      result = bgra->CopyPixels(nullptr, width * 4, static_cast<UINT>(converted.size()),
                                converted.data());
    if (FAILED(result)) return Say(line + "; BGRA: " + Error(result));
    bool grey = true;
    // The callback does two jobs: it answers whether the pixel is white and gathers in grey
    // whether the pixels seen were pure opaque black or white. So grey must be read only after
    // WritePbm returns.
    WritePbm(out + L".bgra.pbm", width, height, [&](UINT x, UINT y) {
      // Four bytes a pixel in the order blue, green, red, alpha. In an image 5 wide, pixel 1,2
      // starts at (2 * 5 + 1) * 4 = 44.
      const uint8_t* p = &converted[(std::size_t{y} * width + x) * 4];
      grey = grey && p[0] == p[1] && p[1] == p[2] && (p[0] == 0 || p[0] == 255) && p[3] == 255;
      return p[0] == 255;
    });
    return Say(line + (grey ? "; BGRA" : "; BGRA not black and white"));
  }
  // For the other formats it is enough that the pixels can be converted and read; no file is
  // written and no rectangle checked.
  Ref<IWICBitmapSource> bgra;
  result = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.p, &bgra);
  std::vector<uint8_t> converted(std::size_t{width} * 4 * height);
  if (SUCCEEDED(result))
    result =
        bgra->CopyPixels(nullptr, width * 4, static_cast<UINT>(converted.size()), converted.data());
  Say(line + (SUCCEEDED(result) ? "; pixels read" : "; pixels: " + Error(result)));
}

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // Multiplying by 1000.0 first keeps the division in floating point: 25000 ticks at 10000000 a
  // second are 2.5 ms.
  return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

// The whole frame, from opening the file on: its own pixels, or converted to
// 32-bit BGRA.
HRESULT DecodeOnce(IWICImagingFactory* factory, const std::wstring& file, bool bgra,
                   std::vector<uint8_t>& out) {
  // These references are released before the function returns, so the time measured around a call
  // includes tearing the decoder down.
  Ref<IWICBitmapDecoder> decoder;
  Ref<IWICBitmapFrameDecode> frame;
  Ref<IWICBitmapSource> converted;
  Ref<IWICComponentInfo> info;
  HRESULT result = factory->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ,
                                                      WICDecodeMetadataCacheOnDemand, &decoder);
  if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
  // Borrowed, without a reference of its own: frame or converted keeps the object alive until
  // after the last CopyPixels.
  IWICBitmapSource* source = frame.p;
  if (SUCCEEDED(result) && bgra) {
    result = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.p, &converted);
    source = converted.p;
  }
  // 32 bits is right for the BGRA output, and stays the assumption for the frame's own format when
  // its description cannot be had.
  UINT width = 0, height = 0, bits = 32;
  if (SUCCEEDED(result)) result = source->GetSize(&width, &height);
  WICPixelFormatGUID format{};
  if (SUCCEEDED(result) && !bgra) {
    frame->GetPixelFormat(&format);
    Ref<IWICPixelFormatInfo> pixels;
    if (SUCCEEDED(factory->CreateComponentInfo(format, &info)) &&
        SUCCEEDED(info->QueryInterface(IID_IWICPixelFormatInfo, reinterpret_cast<void**>(&pixels))))
      pixels->GetBitsPerPixel(&bits);
  }
  if (FAILED(result)) return result;
  // Rows are rounded up to whole bytes: 9 pixels of 1 bit take 2 bytes, 5 pixels of 24 bits take
  // 15.
  const UINT stride = (width * bits + 7) / 8;
  // The caller passes the same vector for every run, so once it has grown, later runs of that size
  // do not pay for allocating it.
  out.resize(std::size_t{stride} * height);
  return source->CopyPixels(nullptr, stride, static_cast<UINT>(out.size()), out.data());
}

void Time(IWICImagingFactory* factory, const std::wstring& file) {
  std::string line = hostlib::Utf8Text(BaseName(file)) + ":";
  std::vector<uint8_t> out;
  for (const bool bgra : {false, true}) {
    double best = 0;
    for (int run = 0; run < 5; ++run) {
      LARGE_INTEGER from, to;
      QueryPerformanceCounter(&from);
      const HRESULT result = DecodeOnce(factory, file, bgra, out);
      QueryPerformanceCounter(&to);
      // One failed run ends the file's line with the error, after any time already added for its
      // own format.
      if (FAILED(result)) return Say(line + " " + Error(result));
      const double ms = Milliseconds(from, to);
      // The first run sets best, since its starting 0 would beat every real time.
      if (run == 0 || ms < best) best = ms;
    }
    char text[64];
    std::snprintf(text, sizeof text, " %s %.0f ms", bgra ? "BGRA" : "own format", best);
    line += text;
  }
  Say(line);
}

void List(IWICImagingFactory* factory) {
  Ref<IEnumUnknown> components;
  HRESULT result =
      factory->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault, &components);
  if (FAILED(result)) return Say("decoders: " + Error(result));
  for (;;) {
    // Declared inside the loop, so each component is released at the end of its turn, also when
    // continue or break cuts the turn short.
    Ref<IUnknown> each;
    ULONG fetched = 0;
    // At the end of the list Next answers S_FALSE, which is a success code, so only S_OK lets the
    // loop go on.
    if (components->Next(1, &each, &fetched) != S_OK || fetched != 1) break;
    Ref<IWICComponentInfo> info;
    if (FAILED(each->QueryInterface(IID_IWICComponentInfo, reinterpret_cast<void**>(&info))))
      continue;
    CLSID id{};
    info->GetCLSID(&id);
    // A GUID in braces is 38 characters, 39 with the terminating zero.
    wchar_t text[40];
    StringFromGUID2(id, text, 40);
    // Starts empty, so a component that gives no friendly name is still listed by its class.
    wchar_t friendly[256] = L"";
    UINT length = 0;
    info->GetFriendlyName(256, friendly, &length);
    Say("decoder " + hostlib::Utf8Text(text) + " " + hostlib::Utf8Text(friendly));
  }
  wchar_t ours[40];
  StringFromGUID2(wic::kDecoderClass, ours, 40);
  wchar_t category[40];
  StringFromGUID2(CATID_WICBitmapDecoders, category, 40);
  // The class's own key, and its instance under the category of bitmap decoders, through which WIC
  // enumerates it. They are looked up separately, so a half-done registration shows as one present
  // and one absent.
  for (const std::wstring& key : {std::wstring(L"CLSID\\") + ours,
                                  std::wstring(L"CLSID\\") + category + L"\\Instance\\" + ours}) {
    HKEY opened = nullptr;
    const bool present =
        RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS;
    if (present) RegCloseKey(opened);
    Say("registry HKCR\\" + hostlib::Utf8Text(key) + (present ? " present" : " absent"));
  }
}

}  // namespace

// Answers 2 when COM or the factory cannot be had or the arguments are wrong, otherwise 0. A file
// that fails to decode shows only in its printed line, not in the exit status.
int wmain(int argc, wchar_t** argv) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  int status = 0;
  {
    // The inner block releases the factory before CoUninitialize below, after which no COM pointer
    // may be used.
    Ref<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
      return 2;
    const std::wstring command = argc > 1 ? argv[1] : L"";
    // argv[2] is the output folder and the files begin at argv[3], so at least one file must
    // follow the folder; anything less falls through to the usage text.
    if (command == L"decode" && argc > 3) {
      for (int i = 3; i < argc; ++i) Decode(factory.p, argv[2], argv[i]);
    } else if (command == L"list" && argc == 2) {
      List(factory.p);
    } else if (command == L"time" && argc > 2) {
      for (int i = 2; i < argc; ++i) Time(factory.p, argv[i]);
    } else {
      std::fputs("usage: wic_client decode OUTDIR FILE... | list | time FILE...\n", stderr);
      status = 2;
    }
  }
  CoUninitialize();
  return status;
}
