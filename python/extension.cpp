// znwbmp._znwbmp, the extension of the Python package: one more host of the module. It loads the
// module by the project's one rule, drives each document through hostlib::Decoder and writes the
// rows into memory allocated once: the whole image as one bytes object (decode), or a band of
// rows at a time for Pillow (decode_bands), so that rows never cross into Python one by one.
// Opening and reading run without the GIL; a stream over a Python file object takes it back for
// each pull. Nothing here reads the format: the header through wbmp/, the rest through
// the module.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostlib/decoder.h"
#include "hostlib/input.h"
#include "hostlib/messages.h"
#include "hostlib/module.h"
#include "hostlib/module_locator.h"
#include "hostlib/opening.h"
#include "hostlib/row_reader.h"
#include "wbmp/header.h"

namespace py = pybind11;

namespace {

PyObject* wbmpError = nullptr;
PyObject* truncatedError = nullptr;
PyObject* tooLargeError = nullptr;

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// The folder inside the package that holds the module: a name with a dot, so that no import
// machinery takes the module file for a Python module of the package.
constexpr const char* kModuleFolder = ".module";

// Loaded on first use and kept for the life of the process: unloading it while the interpreter
// shuts down could take code away from a late caller.
const hostlib::Module& LoadedModule() {
  static const hostlib::Module* const module =
      new hostlib::Module(hostlib::LocateModule(hostlib::LibraryAnchor({kModuleFolder})));
  if (!module->Loaded()) {
    const char* named = std::getenv(hostlib::kModuleVariable);
    const bool fromVariable = named != nullptr && module->Path() == named;
    Raise(PyExc_OSError,
          hostlib::ModuleNotLoadedMessage(module->Path(), module->Error()) +
              (fromVariable ? std::string(" (the file ") + hostlib::kModuleVariable + " names)"
                            : std::string(" (") + hostlib::kModuleVariable +
                                  " can name the module file to load)"));
  }
  return *module;
}

// A Python object's bytes, held still until released: a bytearray cannot be resized meanwhile.
class HeldBuffer {
 public:
  HeldBuffer(py::handle object, int flags) {
    if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) throw py::error_already_set();
  }
  ~HeldBuffer() { PyBuffer_Release(&view_); }
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;

  uint8_t* Data() const { return static_cast<uint8_t*>(view_.buf); }
  std::span<const uint8_t> Bytes() const { return {Data(), static_cast<std::size_t>(view_.len)}; }

 private:
  Py_buffer view_{};
};

// A Python error met where it cannot be raised (on the module's side of a read), kept to be
// raised once the module has returned.
class KeptError {
 public:
  KeptError() = default;
  ~KeptError() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
  }
  KeptError(const KeptError&) = delete;
  KeptError& operator=(const KeptError&) = delete;

  // With the GIL and an error set.
  void Keep() { PyErr_Fetch(&type_, &value_, &traceback_); }
  // With the GIL.
  void RaiseIfKept() {
    if (type_ == nullptr) return;
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    throw py::error_already_set();
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// Without the GIL, after a system call answered EINTR: runs the signal handlers, as Python's own
// reads do, and answers false when one raised (Ctrl-C's KeyboardInterrupt), the error kept.
bool ContinueAfterSignal(KeptError& kept) {
  const PyGILState_STATE state = PyGILState_Ensure();
  const bool raised = PyErr_CheckSignals() != 0;
  if (raised) kept.Keep();
  PyGILState_Release(state);
  return !raised;
}

std::string ByteCount(Py_ssize_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Pulls a Python file object's bytes through its readinto (or read, for objects without one),
// from whatever thread the module runs on, taking the GIL for each pull. The first Python error
// ends the input and is kept, to be raised once the module has returned. readinto fills a
// bytearray of our own, copied from afterwards: a file object that keeps what it was handed keeps
// a Python object, never memory the module owns.
class FileObjectSource {
 public:
  explicit FileObjectSource(py::handle file) {
    if (py::hasattr(file, "readinto")) {
      readinto_ = file.attr("readinto");
    } else if (py::hasattr(file, "read")) {
      read_ = file.attr("read");
    } else {
      Raise(PyExc_TypeError, std::string("a WBMP source is bytes, a path or a readable binary file "
                                         "object, not ") +
                                 Py_TYPE(file.ptr())->tp_name);
    }
  }
  ~FileObjectSource() = default;
  FileObjectSource(const FileObjectSource&) = delete;
  FileObjectSource& operator=(const FileObjectSource&) = delete;

  int64_t Pull(void* destination, uint32_t count) {
    const PyGILState_STATE state = PyGILState_Ensure();
    const int64_t got = failed_ ? -1 : PullHoldingGil(destination, count);
    PyGILState_Release(state);
    return got;
  }

  // With the GIL: the error a pull met, raised.
  void RaiseIfFailed() { error_.RaiseIfKept(); }

 private:
  int64_t Fail() {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_OSError, "the file object failed");
    error_.Keep();
    failed_ = true;
    return -1;
  }

  int64_t FailWith(PyObject* type, const std::string& text) {
    PyErr_SetString(type, text.c_str());
    return Fail();
  }

  int64_t PullHoldingGil(void* destination, uint32_t count) {
    const auto wanted = static_cast<Py_ssize_t>(count);
    if (readinto_) {
      if (!scratch_ || PyByteArray_GET_SIZE(scratch_.ptr()) != wanted) {
        PyObject* fresh = PyByteArray_FromStringAndSize(nullptr, wanted);
        if (fresh == nullptr) return Fail();
        scratch_ = py::reinterpret_steal<py::object>(fresh);
      }
      PyObject* answer = PyObject_CallOneArg(readinto_.ptr(), scratch_.ptr());
      if (answer == nullptr) return Fail();
      if (answer == Py_None) {
        Py_DECREF(answer);
        return FailWith(PyExc_BlockingIOError, "the file object has no bytes ready (non-blocking)");
      }
      const Py_ssize_t got = PyLong_AsSsize_t(answer);
      Py_DECREF(answer);
      if (got == -1 && PyErr_Occurred()) return Fail();
      // The file object may answer nonsense, or have resized the buffer it was handed.
      if (PyByteArray_GET_SIZE(scratch_.ptr()) != wanted)
        return FailWith(PyExc_ValueError, "readinto() resized the buffer it was handed");
      if (got < 0 || got > wanted)
        return FailWith(PyExc_ValueError, "readinto() answered " + std::to_string(got) +
                                              " when asked for at most " + ByteCount(wanted));
      std::memcpy(destination, PyByteArray_AS_STRING(scratch_.ptr()), static_cast<size_t>(got));
      return got;
    }
    PyObject* answer = PyObject_CallFunction(read_.ptr(), "n", wanted);
    if (answer == nullptr) return Fail();
    if (answer == Py_None) {
      Py_DECREF(answer);
      return FailWith(PyExc_BlockingIOError, "the file object has no bytes ready (non-blocking)");
    }
    Py_buffer view;
    if (PyObject_GetBuffer(answer, &view, PyBUF_SIMPLE) != 0) {
      Py_DECREF(answer);
      return Fail();
    }
    const Py_ssize_t got = view.len;
    if (got <= wanted) std::memcpy(destination, view.buf, static_cast<size_t>(got));
    PyBuffer_Release(&view);
    Py_DECREF(answer);
    if (got > wanted)
      return FailWith(PyExc_ValueError, "read() answered " + ByteCount(got) +
                                            " when asked for at most " + ByteCount(wanted));
    return got;
  }

  py::object readinto_;
  py::object read_;
  py::object scratch_;
  bool failed_ = false;
  KeptError error_;
};

// A document's input (hostlib::Input). Bytes-like objects, file objects and paths that name no
// regular file are read forward; a regular file through its descriptor. A descriptor's read that
// a signal interrupts runs the signal handlers, as Python's own reads do: one that raises
// (Ctrl-C's KeyboardInterrupt) ends the input, its error kept to be raised.
class Input {
 public:
  explicit Input(py::handle source) {
    if (PyObject_CheckBuffer(source.ptr())) {
      bytes_ = std::make_unique<HeldBuffer>(source, PyBUF_SIMPLE);
      input_.AdoptSource([this](void* destination, uint32_t count) -> int64_t {
        const std::span<const uint8_t> all = bytes_->Bytes();
        const std::size_t n = std::min<std::size_t>(count, all.size() - offset_);
        std::memcpy(destination, all.data() + offset_, n);
        offset_ += n;
        return static_cast<int64_t>(n);
      });
    } else if (PyUnicode_Check(source.ptr()) || py::hasattr(source, "__fspath__")) {
      OpenPath(source);
    } else {
      object_ = std::make_unique<FileObjectSource>(source);
      input_.AdoptSource([object = object_.get()](void* destination, uint32_t count) {
        return object->Pull(destination, count);
      });
    }
  }

  hostlib::Input& Shared() { return input_; }
  HostStream* Stream() { return input_.Stream(); }

  // The most bytes the input can hold, where that is known before reading it.
  std::optional<uint64_t> SizeBound() const {
    if (bytes_) return bytes_->Bytes().size();
    return input_.FileSize();
  }

  // With the GIL: the input's own failure, if it had one.
  void RaiseReadError() {
    if (object_) object_->RaiseIfFailed();
    interruption_.RaiseIfKept();
    if (!object_ && input_.ReadError() != 0) RaiseForPath(input_.ReadError());
  }

 private:
  // As Python's own open() does: the OSError subclass of the errno, with the name as Python
  // shows it.
  [[noreturn]] void RaiseForPath(int error) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name_.ptr());
    throw py::error_already_set();
  }

  void OpenPath(py::handle source) {
    const py::module_ os = py::module_::import("os");
    path_ = os.attr("fsencode")(source).cast<std::string>();
    name_ = os.attr("fsdecode")(source);
    if (path_.find('\0') != std::string::npos) Raise(PyExc_ValueError, "embedded null byte");
    int fd = -1;
    int error = 0;
    struct stat status {};
    for (;;) {
      {
        // A FIFO's open waits for a writer.
        py::gil_scoped_release release;
        fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &status) != 0) error = errno;
      }
      if (fd >= 0 || error != EINTR) break;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      error = 0;
    }
    if (fd < 0) RaiseForPath(error);
    if (error == 0 && S_ISDIR(status.st_mode)) error = EISDIR;
    if (error != 0) {
      close(fd);
      RaiseForPath(error);
    }
    if (S_ISREG(status.st_mode)) {
      std::string why;
      if (!input_.AdoptFile(fd, &why)) {
        PyErr_Format(PyExc_OSError, "%S: %s", name_.ptr(), hostlib::ReadFailedMessage(why).c_str());
        throw py::error_already_set();
      }
      return;
    }
    input_.AdoptDescriptor(
        fd, true,
        {.interrupted = [this] { return ContinueAfterSignal(interruption_); }, .watched = -1});
  }

  hostlib::Input input_;
  std::unique_ptr<HeldBuffer> bytes_;
  std::size_t offset_ = 0;
  std::unique_ptr<FileObjectSource> object_;
  KeptError interruption_;
  std::string path_;
  py::object name_;
};

// One document, from the routine table to ZnFreeProc: opened and set up on construction, then
// read a band of rows at a time into memory the caller holds. With `stopAtCut`, reading stops
// at the first row the input does not hold whole, and only whole rows are written; otherwise the
// module's rows come to the end, the missing part white.
class Document {
 public:
  Document(py::handle source, bool stopAtCut)
      : input_(source),
        decoder_(LoadedModule(), input_.Stream()),
        reader_(decoder_, &input_.Shared()) {
    reader_.stopAtCut = stopAtCut;
    reader_.endOfRow = [this](uint32_t row) -> uint32_t {
      return row - first_ >= capacity_ ? 1u : 0u;
    };
    reader_.rows = [this](const uint8_t* row, uint32_t rowBytes, uint32_t number) {
      const uint32_t index = number - 1 - first_;
      if (index < capacity_)
        std::memcpy(destination_ + std::size_t{index} * rowBytes, row, rowBytes);
      return true;
    };
    hostlib::Opening opening;
    {
      py::gil_scoped_release release;
      opening = hostlib::OpenDocument(decoder_, [this] { return input_.Shared().HeaderBytes(); });
    }
    input_.RaiseReadError();
    switch (opening.outcome) {
      case hostlib::Outcome::Accepted: break;
      case hostlib::Outcome::Refused:
      case hostlib::Outcome::Cut: Raise(wbmpError, opening.message);
      case hostlib::Outcome::OutOfMemory: Raise(PyExc_MemoryError, opening.message);
      case hostlib::Outcome::ReadFailed:
      case hostlib::Outcome::Unusable:
      case hostlib::Outcome::ContractBroken: Raise(PyExc_RuntimeError, opening.message);
    }
    input_.Shared().ClearShortReads();
  }

  uint32_t Width() const { return decoder_.Header().width; }
  uint32_t Height() const { return decoder_.Header().height; }
  uint32_t RowBytes() const { return decoder_.RowBytes(); }
  // The most rows the input can hold, where that is known before reading it.
  std::optional<uint64_t> RowsBound() const {
    const std::optional<uint64_t> bytes = input_.SizeBound();
    if (!bytes) return std::nullopt;
    return *bytes / RowBytes();
  }

  // One ZnStreamRead that delivers up to `rows` rows to `destination`, which holds that many;
  // answers how many came. 0 once the document has ended or, with stopAtCut, was found cut.
  uint32_t ReadRows(uint8_t* destination, uint32_t rows) {
    if (decoder_.EndOfDocument() || rows == 0 || reader_.Done()) return 0;
    destination_ = destination;
    first_ = decoder_.RowsDelivered();
    capacity_ = rows;
    {
      py::gil_scoped_release release;
      reader_.ReadOnce();
    }
    capacity_ = 0;
    input_.RaiseReadError();
    const uint32_t delivered = std::min(decoder_.RowsDelivered() - first_, rows);
    return reader_.Done() ? reader_.CutAt() - 1 - first_ : delivered;
  }

  // Once the rows have come: raises what the module got wrong, and answers the first row the
  // input did not hold whole (0 when it held them all).
  uint32_t Finish() {
    const hostlib::RowsVerdict verdict = reader_.Verdict();
    switch (verdict.outcome) {
      case hostlib::RowsOutcome::Cut: return verdict.row;
      case hostlib::RowsOutcome::ReadFailed:  // raised after the read already
      case hostlib::RowsOutcome::ContractBroken:
      case hostlib::RowsOutcome::Stopped: Raise(PyExc_RuntimeError, verdict.message);
      case hostlib::RowsOutcome::Complete: break;
    }
    return 0;
  }

 private:
  Input input_;
  hostlib::Decoder decoder_;
  hostlib::RowReader reader_;
  uint8_t* destination_ = nullptr;
  uint32_t first_ = 0;
  uint32_t capacity_ = 0;
};

[[noreturn]] void RaiseTruncated(const Document& document, uint32_t row, py::object data) {
  py::object error = py::handle(truncatedError)(hostlib::TruncatedMessage(row, document.Height()));
  error.attr("row") = row;
  error.attr("width") = document.Width();
  error.attr("height") = document.Height();
  error.attr("rows") = row - 1;
  error.attr("data") = std::move(data);
  PyErr_SetObject(truncatedError, error.ptr());
  throw py::error_already_set();
}

// A bytes object of `size` bytes for the module's rows: nobody else sees it until it is filled.
py::object NewRows(std::size_t size) {
  auto rows = py::reinterpret_steal<py::object>(
      PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (!rows) throw py::error_already_set();
  return rows;
}

// Grows or shrinks rows that nobody else has seen yet.
void ResizeRows(py::object& rows, std::size_t size) {
  PyObject* raw = rows.release().ptr();
  if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(size)) != 0) throw py::error_already_set();
  rows = py::reinterpret_steal<py::object>(raw);
}

uint8_t* RowsData(const py::object& rows) {
  return reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(rows.ptr()));
}

// Where the input's size is unknown, the rows are first given this much room, then twice as much
// at each step.
constexpr std::size_t kFirstRowsBytes = std::size_t{1} << 20;

py::tuple Decode(py::object source, std::optional<uint64_t> maxPixels) {
  Document document(source, /*stopAtCut=*/true);
  const uint32_t rowBytes = document.RowBytes();
  const uint32_t width = document.Width();
  const uint32_t height = document.Height();
  const uint64_t pixels = uint64_t{width} * height;
  if (maxPixels && pixels > *maxPixels) {
    py::object error = py::handle(tooLargeError)(
        "the image is " + std::to_string(width) + " x " + std::to_string(height) + ", " +
        std::to_string(pixels) + " pixels, more than max_pixels (" + std::to_string(*maxPixels) +
        ")");
    error.attr("width") = width;
    error.attr("height") = height;
    error.attr("max_pixels") = *maxPixels;
    PyErr_SetObject(tooLargeError, error.ptr());
    throw py::error_already_set();
  }
  // Room for the rows the input can hold, so that a file declaring a large image but holding
  // few rows costs what it holds.
  const uint64_t firstRows = document.RowsBound().value_or(kFirstRowsBytes / rowBytes);
  uint32_t capacity = static_cast<uint32_t>(std::clamp<uint64_t>(firstRows, 1, height));
  py::object data = NewRows(std::size_t{rowBytes} * capacity);
  uint32_t done = 0;
  while (done < height) {
    if (done == capacity) {
      capacity = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{capacity} * 2, height));
      ResizeRows(data, std::size_t{rowBytes} * capacity);
    }
    const uint32_t got =
        document.ReadRows(RowsData(data) + std::size_t{done} * rowBytes, capacity - done);
    if (got == 0) break;
    done += got;
  }
  const uint32_t cut = document.Finish();
  if (done != capacity) ResizeRows(data, std::size_t{rowBytes} * done);
  if (cut != 0) RaiseTruncated(document, cut, data);
  return py::make_tuple(width, height, data);
}

// Each band is a bytes object of its own (Pillow's decoders take bytes, and a caller may keep
// what it was handed).
void DecodeBands(py::object source, std::size_t bandBytes, const py::function& onBand,
                 bool stopAtCut) {
  Document document(source, stopAtCut);
  const uint32_t rowBytes = document.RowBytes();
  const uint32_t height = document.Height();
  const auto bandRows =
      static_cast<uint32_t>(std::clamp<std::size_t>(bandBytes / rowBytes, 1, height));
  for (uint32_t first = 0; first < height;) {
    const uint32_t rows = std::min(bandRows, height - first);
    const py::object band = NewRows(std::size_t{rows} * rowBytes);
    if (document.ReadRows(RowsData(band), rows) != rows) break;
    onBand(band, first, rows);
    first += rows;
  }
  if (const uint32_t row = document.Finish()) RaiseTruncated(document, row, py::none());
}

wbmp::ParsedHeader ParsePrefix(py::handle prefix) {
  const HeldBuffer held(prefix, PyBUF_SIMPLE);
  return wbmp::ParseHeader(held.Bytes());
}

}  // namespace

PYBIND11_MODULE(_znwbmp, m) {
  m.doc() = "WBMP images decoded by the znwbmp filter module (use the package znwbmp).";
  m.attr("__version__") = ZN_VERSION;
  wbmpError = PyErr_NewExceptionWithDoc("znwbmp.WbmpError",
                                        "The module refused the file; the message says why.",
                                        PyExc_ValueError, nullptr);
  if (wbmpError == nullptr) throw py::error_already_set();
  truncatedError = PyErr_NewExceptionWithDoc(
      "znwbmp.TruncatedError",
      "The file ends inside its rows. The message names the first row it does not hold whole; the "
      "exception carries row, width, height, rows (the rows the file holds whole: row - 1) and "
      "data (from decode: those rows, rows * ((width + 7) // 8) bytes; None from decode_bands).",
      wbmpError, nullptr);
  if (truncatedError == nullptr) throw py::error_already_set();
  tooLargeError = PyErr_NewExceptionWithDoc(
      "znwbmp.ImageTooLargeError",
      "The image has more pixels than decode's max_pixels allows; no row was read. The "
      "exception carries width, height and max_pixels.",
      wbmpError, nullptr);
  if (tooLargeError == nullptr) throw py::error_already_set();
  m.attr("WbmpError") = py::handle(wbmpError);
  m.attr("TruncatedError") = py::handle(truncatedError);
  m.attr("ImageTooLargeError") = py::handle(tooLargeError);
  m.attr("MAX_HEADER_BYTES") = wbmp::kMaxHeaderBytes;

  // The package's decode (in __init__.py) checks max_pixels and shows the signature.
  m.def("decode", &Decode, py::arg("source"), py::arg("max_pixels"),
        "decode(source, max_pixels) -> (width, height, data): znwbmp.decode's work, max_pixels "
        "None or an int from 0 to 2**64 - 1.");
  m.def("decode_bands", &DecodeBands, py::arg("source"), py::arg("band_bytes"), py::arg("on_band"),
        py::kw_only(), py::arg("stop_at_cut"),
        "decode_bands(source, band_bytes, on_band, *, stop_at_cut): decodes as decode does, "
        "handing the rows over a band of at most band_bytes (at least one row) at a time: "
        "on_band(rows, first_row, count), rows a bytes object. A cut file raises TruncatedError: "
        "with stop_at_cut, after the bands of whole rows the file holds; without, once the rows "
        "have come to the end, the missing part white.");
  m.def(
      "load_module", [] { LoadedModule(); },
      "load_module(): loads the module if it is not loaded yet; OSError saying why when it "
      "cannot be.");
  m.def(
      "header_accepted", [](py::handle prefix) { return ParsePrefix(prefix).Accepted(); },
      py::arg("prefix"),
      "True when the bytes begin with a header the module accepts: type 0, two integers of at most "
      "four bytes, width and height from 1 to 65535.");
  m.def(
      "read_header",
      [](py::handle prefix) {
        const wbmp::ParsedHeader parsed = ParsePrefix(prefix);
        if (!parsed.Accepted()) {
          const HeldBuffer held(prefix, PyBUF_SIMPLE);
          Raise(wbmpError, hostlib::RefusedMessage(held.Bytes()));
        }
        return py::make_tuple(parsed.header.width, parsed.header.height, parsed.header.size);
      },
      py::arg("prefix"),
      "read_header(prefix) -> (width, height, header_bytes) of the header the bytes begin with; "
      "WbmpError when the module would refuse it.");
}
