// The gdk-pixbuf loader: a host of the module like znhost. It loads the module through its
// routine table and drives it with hostlib's Decoder; it decodes nothing itself, and wbmp/'s
// header reader only tells it when the header has arrived, so that set-up starts then.
//
// gdk-pixbuf hands the file over in increments of any size. The loader keeps the header's bytes
// until set-up (which seeks back inside them), then only the bytes not yet delivered: a read
// starts when a whole row has arrived, and returns (EndOfRow answered 1) as soon as the next row
// has not, so that what the loader holds beyond the pixbuf is less than a row, whatever the size
// of the increments, plus the module's row buffer.
//
// When the caller asks for a smaller size in size-prepared (thumbnailers do), each row is added
// into the rows of the smaller pixbuf it falls in, and each of their pixels becomes the share of
// white in what it covers, as gray: memory follows the size asked for, not the image's.
//
// gdk-pixbuf's signals run the application's code in the middle of a load, and that code may
// write to the loader or close it: a write made then is kept and read after the rows at hand,
// and a close reads what was written before it, then ends the load at once and frees it when the
// call that emitted the signal returns.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "hostlib/decoder.h"
#include "hostlib/expand.h"
#include "hostlib/forward_stream.h"
#include "hostlib/messages.h"
#include "hostlib/module.h"
#include "hostlib/module_locator.h"
#include "hostlib/opening.h"
#include "hostlib/row_reader.h"
#include "wbmp/header.h"

namespace {

// The pixbuf's channels: RGB, no alpha.
constexpr uint32_t kChannels = 3;

// Each byte's eight bits as masks, leftmost first: all ones for a set bit.
constexpr std::array<std::array<uint32_t, 8>, 256> kBitMasks = [] {
  std::array<std::array<uint32_t, 8>, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte)
    for (uint32_t bit = 0; bit < 8; ++bit)
      table[byte][bit] = (byte & (0x80u >> bit)) != 0 ? 0xFFFFFFFFu : 0u;
  return table;
}();

// Set bits of `row` in [from, to), most significant bit leftmost.
uint32_t CountOnes(const uint8_t* row, uint32_t from, uint32_t to) {
  const auto ones = [](unsigned bits) {
    return static_cast<uint32_t>(std::popcount(static_cast<uint8_t>(bits)));
  };
  const uint32_t first = from / 8;
  const uint32_t last = to / 8;
  const unsigned head = 0xFFu >> (from % 8);
  const unsigned tail = ~(0xFFu >> (to % 8)) & 0xFFu;
  if (first == last) return ones(row[first] & head & tail);
  uint32_t count = ones(row[first] & head);
  uint32_t i = first + 1;
  for (; i + 8 <= last; i += 8) {
    uint64_t word;
    std::memcpy(&word, row + i, sizeof word);
    count += static_cast<uint32_t>(std::popcount(word));
  }
  for (; i < last; ++i) count += ones(row[i]);
  if (tail != 0) count += ones(row[last] & tail);
  return count;
}

// The module, loaded on first use and kept for the life of the process: a viewer opening a
// folder of images pays for it once, and no load can see it unloaded under another.
const hostlib::Module& SharedModule() {
  static const auto* module = new hostlib::Module(
      hostlib::LocateModule(hostlib::LibraryAnchor({ZN_MODULE_FROM_LOADER, ""})));
  return *module;
}

class WbmpLoad {
 public:
  WbmpLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
           GdkPixbufModuleUpdatedFunc updatedFunc, gpointer user)
      : sizeFunc_(sizeFunc),
        preparedFunc_(preparedFunc),
        updatedFunc_(updatedFunc),
        user_(user),
        module_(SharedModule()),
        stream_([this](void* destination, uint32_t count) { return Pull(destination, count); }),
        decoder_(module_, stream_.Stream()),
        reader_(decoder_, nullptr) {
    reader_.rows = [this](const uint8_t* row, uint32_t, uint32_t number) {
      PutRow(row, number);
      return true;
    };
    reader_.endOfRow = [this](uint32_t) { return Buffered() < rowBytes_ ? 1u : 0u; };
  }
  ~WbmpLoad() {
    decoder_.Finish();
    if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
  }
  WbmpLoad(const WbmpLoad&) = delete;
  WbmpLoad& operator=(const WbmpLoad&) = delete;

  bool Begin(GError** error) {
    if (!module_.Loaded())
      return Fail(GDK_PIXBUF_ERROR_FAILED,
                  hostlib::ModuleNotLoadedMessage(module_.Path(), module_.Error()), error);
    return Accept(hostlib::PrepareDocument(decoder_), error);
  }

  // An increment from gdk-pixbuf. One written from the load's own signal, while an increment is
  // at hand, is kept and read after it.
  bool Write(std::span<const uint8_t> bytes, GError** error) {
    if (busy_) {
      if (stage_ == Stage::Header || stage_ == Stage::Rows)
        queued_.insert(queued_.end(), bytes.begin(), bytes.end());
      return true;
    }
    busy_ = true;
    struct Idle {
      bool& busy;
      ~Idle() { busy = false; }
    } idle{busy_};
    return Increment(bytes, error);
  }

  // Whether an increment is at hand: gdk-pixbuf's close then comes from one of the signals.
  bool Busy() const { return busy_; }

  // A close from one of the load's signals answers at once, as for the rows delivered once what
  // the handlers wrote before it is read (from area-prepared on: size-prepared comes before
  // there is a pixbuf); the load emits nothing more and is freed once the increment at hand
  // returns.
  bool CloseFromSignal(GError** error) {
    closed_ = true;
    if (stage_ == Stage::Rows && !queued_.empty()) {
      // The rest of the increment at hand, then what was written.
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<std::ptrdiff_t>(pendingTaken_));
      pending_.insert(pending_.end(),
                      incoming_.begin() + static_cast<std::ptrdiff_t>(incomingTaken_),
                      incoming_.end());
      pending_.insert(pending_.end(), queued_.begin(), queued_.end());
      pendingTaken_ = 0;
      incoming_ = {};
      incomingTaken_ = 0;
      queued_.clear();
      if (!ReadBufferedRows(error)) return false;
    }
    if (stage_ == Stage::Ended || stage_ == Stage::Failed) return Stop(error);
    return Fail(GDK_PIXBUF_ERROR_FAILED, hostlib::ClosedEarlyMessage(rowsDelivered_ + 1, height_),
                error);
  }

  bool ClosedAndIdle() const { return closed_ && !busy_; }

  bool Stop(GError** error) {
    switch (stage_) {
      case Stage::Header: return Refuse(pending_, error);
      case Stage::Rows: return Rows(reader_.Verdict(hostlib::RowsSoFar::InputEnded), error);
      case Stage::Ended: return true;
      case Stage::Failed: break;
    }
    // Said once already; gdk-pixbuf may ask again when it closes the load.
    g_set_error_literal(error, GDK_PIXBUF_ERROR, errorCode_, errorMessage_.c_str());
    return false;
  }

  bool Fail(GdkPixbufError code, std::string message, GError** error) {
    stage_ = Stage::Failed;
    errorCode_ = code;
    errorMessage_ = std::move(message);
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, errorMessage_.c_str());
    return false;
  }

 private:
  enum class Stage { Header, Rows, Ended, Failed };

  bool Increment(std::span<const uint8_t> bytes, GError** error) {
    if (stage_ == Stage::Failed) return Stop(error);
    if (stage_ == Stage::Ended) return true;
    incoming_ = bytes;
    incomingTaken_ = 0;
    bool ok = true;
    if (stage_ == Stage::Header) {
      std::size_t stepped = 0;
      wbmp::HeaderStep step = wbmp::HeaderStep::Continue;
      while (step == wbmp::HeaderStep::Continue && stepped < bytes.size())
        step = header_.Step(bytes[stepped++]);
      if (step == wbmp::HeaderStep::Refused) {
        // All the bytes at hand, not only those up to the refusing one: another format's
        // signature, which names the format, may go on past it.
        std::vector<uint8_t> seen(pending_);
        seen.insert(seen.end(), bytes.begin(), bytes.end());
        ok = Refuse(seen, error);
      } else if (step == wbmp::HeaderStep::Complete) {
        ok = SetUp(error);
      }
    }
    if (ok && !closed_ && stage_ == Stage::Rows) ok = ReadBufferedRows(error);
    // What the signals' handlers wrote comes after this increment's bytes.
    while (ok && !closed_ && stage_ == Stage::Rows && !queued_.empty()) {
      KeepRest();
      pending_.insert(pending_.end(), queued_.begin(), queued_.end());
      queued_.clear();
      ok = ReadBufferedRows(error);
    }
    queued_.clear();
    KeepRest();
    return ok;
  }

  bool Refuse(std::span<const uint8_t> seen, GError** error) {
    return Accept(hostlib::RefusedOpening(seen), error);
  }

  // True when accepted; else the load fails with the opening's message, under gdk-pixbuf's code
  // for it.
  bool Accept(const hostlib::Opening& opening, GError** error) {
    switch (opening.outcome) {
      case hostlib::Outcome::Accepted: return true;
      case hostlib::Outcome::Refused:
        return Fail(
            opening.OtherType() ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
            opening.message, error);
      case hostlib::Outcome::Cut:
        return Fail(GDK_PIXBUF_ERROR_CORRUPT_IMAGE, opening.message, error);
      case hostlib::Outcome::OutOfMemory:
        return Fail(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, opening.message, error);
      case hostlib::Outcome::ReadFailed:
      case hostlib::Outcome::Unusable:
      case hostlib::Outcome::ContractBroken: break;
    }
    return Fail(GDK_PIXBUF_ERROR_FAILED, opening.message, error);
  }

  // The rows' outcome under gdk-pixbuf's code for it; true while nothing went wrong.
  bool Rows(const hostlib::RowsVerdict& verdict, GError** error) {
    switch (verdict.outcome) {
      case hostlib::RowsOutcome::Complete: return true;
      case hostlib::RowsOutcome::Cut:
        return Fail(GDK_PIXBUF_ERROR_CORRUPT_IMAGE, verdict.message, error);
      case hostlib::RowsOutcome::ReadFailed:
      case hostlib::RowsOutcome::ContractBroken:
      case hostlib::RowsOutcome::Stopped: break;
    }
    return Fail(GDK_PIXBUF_ERROR_FAILED, verdict.message, error);
  }

  bool SetUp(GError** error) {
    const hostlib::Opening opening = hostlib::OpenDocument(decoder_, [this] {
      const std::span<const uint8_t> kept = stream_.Kept();
      return std::vector<uint8_t>(kept.begin(), kept.end());
    });
    if (!opening.Accepted()) return Accept(opening, error);

    width_ = decoder_.Header().width;
    height_ = decoder_.Header().height;
    rowBytes_ = wbmp::RowBytes(width_);
    auto width = static_cast<int>(width_);
    auto height = static_cast<int>(height_);
    if (sizeFunc_ != nullptr) {
      sizeFunc_(&width, &height, user_);
      if (closed_) return true;
      // gdk_pixbuf_get_file_info asks for 0 x 0 once it has the size; it ignores the error.
      if (width <= 0 || height <= 0)
        return Fail(GDK_PIXBUF_ERROR_FAILED,
                    "the size asked for, " + std::to_string(width) + " x " +
                        std::to_string(height) + ", has no pixels",
                    error);
    }
    // A larger size is left to gdk-pixbuf, which scales the whole image when the load closes.
    pixbufWidth_ = std::min(static_cast<uint32_t>(width), width_);
    pixbufHeight_ = std::min(static_cast<uint32_t>(height), height_);
    if (pixbufWidth_ != width_ || pixbufHeight_ != height_) {
      PlanColumns();
      reader_.rows = [this](const uint8_t* row, uint32_t, uint32_t number) {
        AddRow(row, number);
        return true;
      };
    }
    // Cleared, so that rows not yet arrived are black rather than whatever the memory held; a
    // large block comes cleared from the system at no cost.
    const int rowstride =
        gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(pixbufWidth_),
                                       static_cast<int>(pixbufHeight_));
    auto* pixels =
        rowstride <= 0
            ? nullptr
            : static_cast<guchar*>(g_try_malloc0_n(pixbufHeight_, static_cast<gsize>(rowstride)));
    if (pixels == nullptr)
      return Fail(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                  hostlib::NoPixelMemoryMessage(pixbufWidth_, pixbufHeight_), error);
    pixbuf_ = gdk_pixbuf_new_from_data(
        pixels, GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(pixbufWidth_),
        static_cast<int>(pixbufHeight_), rowstride, [](guchar* data, gpointer) { g_free(data); },
        nullptr);
    pixels_ = pixels;
    rowstride_ = static_cast<std::size_t>(rowstride);
    stage_ = Stage::Rows;
    if (preparedFunc_ != nullptr) preparedFunc_(pixbuf_, nullptr, user_);
    return true;
  }

  bool ReadBufferedRows(GError** error) {
    if (Buffered() < rowBytes_) return true;
    const uint32_t first = PixbufRowsDone();
    reader_.ReadOnce();
    if (!Rows(reader_.Verdict(hostlib::RowsSoFar::Midway), error)) return false;
    if (rowsDelivered_ == height_) stage_ = Stage::Ended;
    const uint32_t rows = PixbufRowsDone() - first;
    if (updatedFunc_ != nullptr && rows > 0 && !closed_)
      updatedFunc_(pixbuf_, 0, static_cast<int>(first), static_cast<int>(pixbufWidth_),
                   static_cast<int>(rows), user_);
    return true;
  }

  uint32_t PixbufRowsDone() const { return columns_.empty() ? rowsDelivered_ : rowsAdded_; }

  void PutRow(const uint8_t* row, uint32_t number) {
    rowsDelivered_ = number;
    hostlib::ExpandToRgb(row, width_, pixels_ + (number - 1) * rowstride_);
  }

  // Each pixbuf pixel is the share of white in the area of the image it covers, each image
  // pixel weighted by its area that lies there. Measured in units of 1/pixbufWidth_ of an
  // image pixel across and 1/pixbufHeight_ down, image column x spans [x * pixbufWidth_, (x + 1)
  // * pixbufWidth_) and pixbuf column c [c * width_, (c + 1) * width_), and rows alike: a pixbuf
  // pixel is width_ x height_ units, and an image pixel lies in at most two pixbuf columns and
  // two pixbuf rows.
  struct Column {
    uint32_t from, to;  // the image columns wholly inside
    // The units inside of the image columns cut at the left edge (from - 1) and the right (to).
    uint32_t leftUnits, rightUnits;
  };

  void PlanColumns() {
    columns_.resize(pixbufWidth_);
    for (uint32_t c = 0; c < pixbufWidth_; ++c) {
      const uint64_t left = uint64_t{c} * width_;
      const uint64_t right = left + width_;
      Column& column = columns_[c];
      column.from = static_cast<uint32_t>((left + pixbufWidth_ - 1) / pixbufWidth_);
      column.to = static_cast<uint32_t>(right / pixbufWidth_);
      column.leftUnits = static_cast<uint32_t>(uint64_t{column.from} * pixbufWidth_ - left);
      column.rightUnits = static_cast<uint32_t>(right - uint64_t{column.to} * pixbufWidth_);
    }
    whiteUnits_.assign(pixbufWidth_, 0);
    whiteUnitsBelow_.assign(pixbufWidth_, 0);
  }

  void AddRow(const uint8_t* row, uint32_t number) {
    rowsDelivered_ = number;
    const auto white = [row](uint32_t x) { return (row[x / 8] >> (7 - x % 8)) & 1u; };
    // The units of this image row inside pixbuf row rowsAdded_, and below it.
    const uint64_t bottom = uint64_t{number} * pixbufHeight_;
    const uint64_t edge = uint64_t{rowsAdded_ + 1} * height_;
    const auto below = static_cast<uint32_t>(bottom > edge ? bottom - edge : 0);
    const uint32_t inside = pixbufHeight_ - below;
    // A pixbuf pixel's sum stays within its width_ x height_ units, which fit in 32 bits.
    if (pixbufWidth_ == width_) {
      // Only the height shrinks: each pixbuf column is one image column, width_ units across.
      AddWhole(row, whiteUnits_.data(), width_ * inside);
      if (below != 0) AddWhole(row, whiteUnitsBelow_.data(), width_ * below);
    } else {
      for (uint32_t c = 0; c < pixbufWidth_; ++c) {
        const Column& column = columns_[c];
        uint32_t units = CountOnes(row, column.from, column.to) * pixbufWidth_;
        if (column.leftUnits != 0) units += column.leftUnits * white(column.from - 1);
        if (column.rightUnits != 0) units += column.rightUnits * white(column.to);
        whiteUnits_[c] += units * inside;
        whiteUnitsBelow_[c] += units * below;
      }
    }
    if (bottom < edge) return;
    const uint64_t all = uint64_t{width_} * height_;
    guchar* out = pixels_ + rowsAdded_ * rowstride_;
    for (uint32_t c = 0; c < pixbufWidth_; ++c, out += kChannels)
      std::memset(out, static_cast<int>((whiteUnits_[c] * uint64_t{255} + all / 2) / all),
                  kChannels);
    whiteUnits_.swap(whiteUnitsBelow_);
    std::fill(whiteUnitsBelow_.begin(), whiteUnitsBelow_.end(), 0);
    ++rowsAdded_;
  }

  // Adds `units` to each entry of `sums` whose image pixel in `row` is white, a byte at a time.
  void AddWhole(const uint8_t* row, uint32_t* sums, uint32_t units) const {
    const uint32_t whole = width_ / 8;
    for (uint32_t i = 0; i < whole; ++i, sums += 8) {
      const auto& masks = kBitMasks[row[i]];
      for (uint32_t bit = 0; bit < 8; ++bit) sums[bit] += masks[bit] & units;
    }
    for (uint32_t bit = 0; bit < width_ % 8; ++bit) sums[bit] += kBitMasks[row[whole]][bit] & units;
  }

  std::size_t Buffered() const {
    return pending_.size() - pendingTaken_ + incoming_.size() - incomingTaken_;
  }

  // The stream's source: the bytes kept from earlier increments, then this one's. A read starts
  // only when its rows have arrived, so this never runs dry.
  int64_t Pull(void* destination, uint32_t count) {
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t copied = 0;
    const auto take = [&](std::span<const uint8_t> from, std::size_t& taken) {
      const auto n =
          static_cast<uint32_t>(std::min<std::size_t>(count - copied, from.size() - taken));
      if (n == 0) return;
      std::memcpy(out + copied, from.data() + taken, n);
      taken += n;
      copied += n;
    };
    take(pending_, pendingTaken_);
    take(incoming_, incomingTaken_);
    return copied;
  }

  // Carries what this increment left undelivered over to the next.
  void KeepRest() {
    if (!closed_ && (stage_ == Stage::Header || stage_ == Stage::Rows)) {
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<std::ptrdiff_t>(pendingTaken_));
      pending_.insert(pending_.end(),
                      incoming_.begin() + static_cast<std::ptrdiff_t>(incomingTaken_),
                      incoming_.end());
    } else {
      pending_.clear();
    }
    pendingTaken_ = 0;
    incoming_ = {};
    incomingTaken_ = 0;
  }

  GdkPixbufModuleSizeFunc sizeFunc_;
  GdkPixbufModulePreparedFunc preparedFunc_;
  GdkPixbufModuleUpdatedFunc updatedFunc_;
  gpointer user_;

  const hostlib::Module& module_;
  hostlib::ForwardStream stream_;
  hostlib::Decoder decoder_;
  hostlib::RowReader reader_;  // rows past the header's height are left to its decoder to note
  wbmp::HeaderReader header_;

  std::vector<uint8_t> pending_;  // from earlier increments, not yet delivered
  std::size_t pendingTaken_ = 0;
  std::span<const uint8_t> incoming_;  // the increment at hand
  std::size_t incomingTaken_ = 0;
  std::vector<uint8_t> queued_;  // written from a signal during the increment at hand
  bool busy_ = false;
  bool closed_ = false;

  Stage stage_ = Stage::Header;
  GdkPixbufError errorCode_ = GDK_PIXBUF_ERROR_FAILED;
  std::string errorMessage_;

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t rowBytes_ = 0;
  uint32_t rowsDelivered_ = 0;
  GdkPixbuf* pixbuf_ = nullptr;
  guchar* pixels_ = nullptr;
  std::size_t rowstride_ = 0;
  uint32_t pixbufWidth_ = 0;
  uint32_t pixbufHeight_ = 0;
  // A smaller pixbuf's columns, the white units so far in each pixel of its row at hand and of
  // the row below, and its rows done.
  std::vector<Column> columns_;
  std::vector<uint32_t> whiteUnits_;
  std::vector<uint32_t> whiteUnitsBelow_;
  uint32_t rowsAdded_ = 0;
};

// No exception may cross into gdk-pixbuf's C.
template <typename Step>
gboolean Guarded(WbmpLoad* load, GError** error, Step step) {
  try {
    return step() ? TRUE : FALSE;
  } catch (const std::bad_alloc&) {
    if (load != nullptr)
      return load->Fail(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, hostlib::kNoMemoryText, error);
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        hostlib::kNoMemoryText);
  } catch (const std::exception& failure) {
    if (load != nullptr) return load->Fail(GDK_PIXBUF_ERROR_FAILED, failure.what(), error);
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, failure.what());
  }
  return FALSE;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer user, GError** error) {
  std::unique_ptr<WbmpLoad> load;
  const bool begun = Guarded(nullptr, error, [&] {
    load = std::make_unique<WbmpLoad>(sizeFunc, preparedFunc, updatedFunc, user);
    return load->Begin(error);
  });
  return begun ? load.release() : nullptr;
}

gboolean LoadIncrement(gpointer context, const guchar* bytes, guint size, GError** error) {
  auto* load = static_cast<WbmpLoad*>(context);
  const gboolean ok = Guarded(load, error, [&] { return load->Write({bytes, size}, error); });
  // Closed from one of its signals: gdk-pixbuf will not call on this load again.
  if (load->ClosedAndIdle()) delete load;
  return ok;
}

gboolean StopLoad(gpointer context, GError** error) {
  auto* load = static_cast<WbmpLoad*>(context);
  if (load->Busy()) return Guarded(load, error, [&] { return load->CloseFromSignal(error); });
  const std::unique_ptr<WbmpLoad> owned(load);
  return Guarded(load, error, [&] { return load->Stop(error); });
}

char kName[] = "wbmp";
char kDescription[] = "Wireless Bitmap (WBMP)";
char kMimeType[] = "image/vnd.wap.wbmp";
char kExtension[] = "wbmp";
// WBMP has no magic number: any pattern would also take other formats' files. gdk-pixbuf picks
// this loader by the content type GIO guesses, which for WBMP comes from the name.
GdkPixbufModulePattern kSignature[] = {{nullptr, nullptr, 0}};
gchar* kMimeTypes[] = {kMimeType, nullptr};
gchar* kExtensions[] = {kExtension, nullptr};

}  // namespace

extern "C" G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
}

extern "C" G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  info->name = kName;
  info->signature = kSignature;
  info->description = kDescription;
  info->mime_types = kMimeTypes;
  info->extensions = kExtensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
}
