/*
 * Drives the module through one document and checks its conduct against the host contract on the
 * way. Prepare gets the routine table and a record and installs the static output routines; Open,
 * Section and Read then call the module, which calls back into those routines before it returns.
 * The callbacks find their decoder through the first user value and update the header, the
 * counters and the flags that Section and Read judge afterwards. Breaches are collected as
 * problems and do not stop the reading. Finish closes the section and frees the record, at the
 * latest from the destructor.
 */
#include "decoder.h"

#include <cstdio>
#include <cstring>

namespace hostlib {

namespace {

// The table and the output slots hold one untyped routine address; whoever calls it must cast it
// back to its real signature first.
template <typename Fn>
ZnRoutine AsRoutine(Fn routine) {
  return reinterpret_cast<ZnRoutine>(routine);
}

// The four-byte buffer holds a space, two digits and the NUL.
std::string Hex(const uint8_t* bytes, std::size_t count, std::size_t shown) {
  std::string text;
  char byte[4];
  for (std::size_t i = 0; i < count && i < shown; ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += byte;
  }
  if (count > shown) text += " ...";
  return text;
}

}  // namespace

// Pairs an output routine with its id and the name used in traces and problems; the address also
// serves to recognize the routine again.
struct Decoder::Installed {
  uint32_t id;
  const char* name;
  ZnRoutine routine;
};

// The seven output routines, in the order Prepare installs them.
const Decoder::Installed Decoder::kInstalled[] = {
    {ZN_OUT_UNIT_END, "OutUnitEnd", AsRoutine(&UnitEnd)},
    {ZN_OUT_SECTION_KIND, "OutSectionKind", AsRoutine(&SectionKind)},
    {ZN_OUT_IMAGE_HEADER, "OutImageHeader", AsRoutine(&ImageHeader)},
    {ZN_OUT_COLOR_BEGIN, "OutColorBegin", AsRoutine(&ColorBegin)},
    {ZN_OUT_COLOR_ENTRY, "OutColorEntry", AsRoutine(&ColorEntry)},
    {ZN_OUT_COLOR_END, "OutColorEnd", AsRoutine(&ColorEnd)},
    {ZN_OUT_ROW, "OutRow", AsRoutine(&Row)},
};

// Calls nothing in the module yet. The stream and the trace writer must outlive the decoder,
// because its destructor may still use both.
Decoder::Decoder(const Module& module, HostStream* stream, TraceWriter* trace)
    : module_(module), stream_(stream), trace_(trace) {}

Decoder::~Decoder() {
  Finish();
}

// Notes a breach and lets the caller go on, so one run can gather several.
void Decoder::Problem(std::string text) {
  problems_.push_back(std::move(text));
}

// Copies the bytes into the Call, since a row or header is valid only until the output routine
// returns. The callers ask Listening() first, which spares this copy when nobody wants it. The
// sink sees the call before the trace does.
void Decoder::Output(CallKind kind, std::array<uint32_t, 3> args, uint32_t answer,
                     const void* address, std::size_t bytes, ZnUserValue user1, ZnUserValue user2) {
  const auto* first = static_cast<const uint8_t*>(address);
  const Call call = {.kind = kind,
                     .args = {args[0], args[1], args[2]},
                     .answer = answer,
                     .user1 = user1,
                     .user2 = user2,
                     .address = address,
                     .bytes = std::vector<uint8_t>(first, first + bytes)};
  if (callSink) callSink(call);
  if (trace_ != nullptr) trace_->Host(call);
}

std::string Decoder::RoutineName(ZnRoutine routine) const {
  if (routine == reinterpret_cast<ZnRoutine>(table_.doSpecial)) return "noop";
  for (const Installed& installed : kInstalled)
    if (routine == installed.routine) return installed.name;
  return routine == nullptr ? "null" : "other";
}

// Must succeed before any other step uses record_. An empty slot or a null record ends it with
// false; a wrong word or an unexpected routine is only noted as a problem.
bool Decoder::Prepare() {
  if (trace_) trace_->Enter("ZnGetRtns(table, " + std::to_string(ZN_TABLE_VERSION_FULL) + ")");
  ZnRoutineTable* answer = module_.GetRtns()(&table_, ZN_TABLE_VERSION_FULL);
  if (trace_) trace_->Leave(answer == &table_ ? "table" : "other");
  // Slots 0 to 16 hold the routines a host calls; a module that leaves one empty cannot be
  // driven at all.
  const auto* slots = reinterpret_cast<const ZnRoutine*>(&table_);
  // The table can be walked as an array because the contract asserts that its slots lie without
  // gaps.
  for (std::size_t slot = 0; slot <= 16; ++slot)
    if (slots[slot] == nullptr) {
      Problem("the routine table has no routine in slot " + std::to_string(slot));
      return false;
    }

  if (trace_) trace_->Enter("ZnAllocProc()");
  record_ = table_.allocProc();
  if (trace_) trace_->Leave(record_ != nullptr ? "record" : "null");
  if (record_ == nullptr) return false;

  // Starts as a value other than the expected 0, so a module that never writes the word is
  // noticed.
  uint32_t word = 0xFFFFFFFFu;
  if (trace_) trace_->Enter("ZnLocalUp(0, &word, record)");
  // This has to precede the ZnSetSoRtn calls: it sets every output slot to the no-op routine and
  // would undo them.
  table_.localUp(0, &word, record_);
  if (trace_) trace_->Leave("word=" + std::to_string(word));
  if (word != 0) Problem("ZnLocalUp handed back " + std::to_string(word) + " for 0");

  char tag[16];
  std::snprintf(tag, sizeof tag, "0x%08x", static_cast<unsigned>(kUserTag));
  if (trace_) trace_->Enter(std::string("ZnSetUser(host, ") + tag + ", record)");
  // The record now carries this object's address, so the decoder must not move while the record
  // lives.
  table_.setUser(reinterpret_cast<ZnUserValue>(this), kUserTag, record_);
  if (trace_) trace_->Leave("");

  for (const Installed& installed : kInstalled) {
    if (trace_)
      trace_->Enter("ZnSetSoRtn(" + std::to_string(installed.id) + ", " + installed.name +
                    ", record)");
    // The answer should be the routine just installed; RoutineName turns any other address into a
    // word for the trace.
    const ZnRoutine settled = table_.setSoRtn(installed.id, installed.routine, record_);
    if (trace_) trace_->Leave(RoutineName(settled));
    if (settled != installed.routine)
      Problem(std::string("ZnSetSoRtn(") + installed.name + ") answered another routine");
  }
  return true;
}

ZnStatus Decoder::Open(ZnFileInfo* info) {
  if (trace_) trace_->Enter("ZnStreamOpen(stream, 0, 0, &fileInfo, record)");
  const ZnStatus status = table_.streamOpen(stream_, 0, 0, info, record_);
  state_ = ZnOrderNext(state_, ZN_ORDER_STREAM_OPEN, status);
  if (trace_) {
    std::string result = StatusText(status);
    // The module fills the record only when it accepts the stream, so a refusal prints the status
    // alone.
    if (status == ZN_STATUS_OK) {
      char text[96];
      // The precision bounds the name to its 16 bytes, even if no NUL is among them.
      std::snprintf(text, sizeof text,
                    "; fileInfo fileKind=%u fileFlags=0x%08x formatName=\"%.*s\"", info->fileKind,
                    info->fileFlags, static_cast<int>(sizeof info->formatName), info->formatName);
      result += text;
    }
    trace_->Leave(result);
  }
  return status;
}

// Clears the counts before the call, because the header and color routines run inside it and fill
// them again. The checks after it therefore see this set-up alone.
ZnStatus Decoder::Section() {
  hasHeader_ = false;
  colorEntries_ = 0;
  rowsDelivered_ = 0;
  endOfDocuments_ = 0;
  readCalls_ = 0;
  if (trace_) trace_->Enter("ZnStreamSection(stream, record)");
  const ZnStatus status = table_.streamSection(stream_, record_);
  if (trace_) trace_->Leave(StatusText(status));
  // A refused set-up may still hold a buffer on some modules; closing is always allowed.
  sectioned_ = true;
  // Success is not taken at its word: a header and exactly two color entries must have arrived.
  if (status == ZN_STATUS_OK && !hasHeader_) Problem("section set-up sent no image header");
  if (status == ZN_STATUS_OK && colorEntries_ != 2)
    Problem("section set-up sent " + std::to_string(colorEntries_) + " color entries, not 2");
  // An accepted set-up shows that an open was accepted before it: by hand, if not here.
  if (status == ZN_STATUS_OK && !ZnOrderRuns(state_, ZN_ORDER_STREAM_SECTION))
    state_ = ZN_DOCUMENT_OPENED;
  state_ = ZnOrderNext(state_, ZN_ORDER_STREAM_SECTION, status);
  return status;
}

// Runs one ZnStreamRead, which may deliver many rows, and then compares what the callbacks counted
// with the status. At most one problem is added here, the first that applies; the callbacks may
// add their own.
ZnStatus Decoder::Read() {
  ++readCalls_;
  rowsThisCall_ = 0;
  askedToReturn_ = false;
  inRead_ = true;
  // A read is quiet only if nobody wants its rows, calls or row-end answers, a header is known and
  // the document has not ended.
  quiet_ = hasHeader_ && !EndOfDocument() && !endOfRowAnswer && !rowSink && !Listening();
  // Kept to tell an EndOfDocument of this call from one that came earlier.
  const uint32_t endsBefore = endOfDocuments_;
  if (trace_) trace_->Enter("ZnStreamRead(stream, record)");
  const ZnStatus status = table_.streamRead(stream_, record_);
  if (trace_) trace_->Leave(StatusText(status));
  inRead_ = false;
  quiet_ = false;
  if (status != ZN_STATUS_OK) {
    Problem("ZnStreamRead answered " + StatusText(status));
  } else if (!ZnOrderRuns(state_, ZN_ORDER_STREAM_READ)) {
    Problem("ZnStreamRead answered StatusOk on a record with no section set up");
  } else if (rowsThisCall_ == 0) {
    Problem("ZnStreamRead " + std::to_string(readCalls_) + " delivered no row");
  } else if (endOfDocuments_ == endsBefore && !askedToReturn_) {
    Problem("ZnStreamRead returned after row " + std::to_string(rowsDelivered_) +
            " without EndOfDocument and without being asked to");
  }
  return status;
}

// Repeats Read while the row-end answer keeps handing control back, with `between` run after each
// such return. StatusOk also comes back when `between` stops the loop, so only EndOfDocument()
// tells that the document was finished.
ZnStatus Decoder::ReadToEnd(const std::function<bool()>& between) {
  while (!EndOfDocument()) {
    const ZnStatus status = Read();
    if (status != ZN_STATUS_OK) return status;
    if (EndOfDocument()) break;
    // A module that returns unasked would otherwise be called again without a sure end.
    if (!askedToReturn_) break;
    if (between && !between()) break;
  }
  return ZN_STATUS_OK;
}

// Follows the contract's order: tell, save block, section block. The row count is the decoder's
// own and travels along with the blocks.
SavePoint Decoder::Save() {
  SavePoint point;
  point.rowsDelivered = rowsDelivered_;
  Tell();
  if (trace_) trace_->Enter("ZnGetData(&saveBlock, record)");
  table_.getData(point.saveBlock.data(), record_);
  if (trace_) trace_->Leave("saveBlock=" + Hex(point.saveBlock.data(), point.saveBlock.size(), 8));
  if (trace_) trace_->Enter("ZnGetSectionData(&sectionBlock, record)");
  table_.getSectionData(point.sectionBlock.data(), record_);
  if (trace_)
    trace_->Leave("sectionBlock=" + Hex(point.sectionBlock.data(), point.sectionBlock.size(), 20));
  return point;
}

// Puts the blocks back in reverse order and seeks last. From a point saved after row 3 of 10, the
// next row counts as 4, so the check at EndOfDocument still expects 10. The count is restored even
// when the seek fails; the status tells.
ZnStatus Decoder::Restore(const SavePoint& point) {
  if (trace_) trace_->Enter("ZnSetSectionData(&sectionBlock, record)");
  table_.setSectionData(point.sectionBlock.data(), record_);
  if (trace_) trace_->Leave("");
  if (trace_) trace_->Enter("ZnSetData(&saveBlock, record)");
  table_.setData(point.saveBlock.data(), record_);
  if (trace_) trace_->Leave("");
  const ZnStatus status = Seek();
  rowsDelivered_ = point.rowsDelivered;
  return status;
}

// Does nothing without a record, so an explicit call and the destructor can both run it. The
// section is closed while the record still exists, and freeing comes last.
void Decoder::Finish() {
  if (record_ == nullptr) return;
  if (sectioned_) Close();
  uint32_t word = 0xFFFFFFFFu;
  if (trace_) trace_->Enter("ZnLocalDown(0, &word)");
  table_.localDown(0, &word);
  if (trace_) trace_->Leave("word=" + std::to_string(word));
  Free();
}

// Clears sectioned_ whatever the status, so Finish does not close the same section twice.
ZnStatus Decoder::Close() {
  if (trace_) trace_->Enter("ZnStreamClose(stream, record)");
  const ZnStatus status = table_.streamClose(stream_, record_);
  if (trace_) trace_->Leave(StatusText(status));
  state_ = ZnOrderNext(state_, ZN_ORDER_STREAM_CLOSE, status);
  sectioned_ = false;
  return status;
}

ZnStatus Decoder::Tell() {
  if (trace_) trace_->Enter("ZnStreamTell(stream, record)");
  const ZnStatus status = table_.streamTell(stream_, record_);
  if (trace_) trace_->Leave(StatusText(status));
  return status;
}

// Forgets an earlier EndOfDocument, without which ReadToEnd would stop at once after a resume.
ZnStatus Decoder::Seek() {
  if (trace_) trace_->Enter("ZnStreamSeek(stream, record)");
  const ZnStatus status = table_.streamSeek(stream_, record_);
  if (trace_) trace_->Leave(StatusText(status));
  endOfDocuments_ = 0;
  readCalls_ = 0;
  return status;
}

// The null record_ is what makes a second Finish return early.
void Decoder::Free() {
  if (trace_) trace_->Enter("ZnFreeProc(record)");
  table_.freeProc(record_);
  if (trace_) trace_->Leave("");
  record_ = nullptr;
  state_ = ZN_DOCUMENT_UNOPENED;
  sectioned_ = false;
}

// Compares both values with those Prepare stored; a mismatch is noted and the callback goes on.
void Decoder::CheckUser(ZnUserValue user1, ZnUserValue user2, const char* routine) {
  if (user1 != reinterpret_cast<ZnUserValue>(this) || user2 != kUserTag)
    Problem(std::string(routine) + " received other user values than ZnSetUser stored");
}

// Output routines. The first user value is the decoder; a module that passes anything else
// there cannot be served at all, so the routines trust it and CheckUser notes the second.

// The two routines of every row take a short way through a quiet read (see quiet_): a row then
// costs the decoder two counts, so that the benchmark shows the module's own cost. Anything
// else, EndOfDocument included, takes the whole way, where every check is made, and the rest of
// the read with it.
uint32_t ZN_CALL Decoder::UnitEnd(uint32_t kind, uint32_t zero, ZnUserValue u1, ZnUserValue u2) {
  Decoder& self = Self(u1);
  // With a height of 3, EndOfRow after rows 1 and 2 passes here. One after row 3 goes to
  // EndOfUnit, which reports it, since the last row is followed by EndOfDocument.
  if (self.quiet_ && kind == ZN_END_OF_ROW && u2 == kUserTag &&
      self.rowsDelivered_ < self.header_.height) [[likely]]
    return 0;
  self.quiet_ = false;
  return self.EndOfUnit(kind, zero, u1, u2);
}

uint32_t ZN_CALL Decoder::Row(const uint8_t* row, ZnUserValue u1, ZnUserValue u2) {
  Decoder& self = Self(u1);
  if (self.quiet_ && u2 == kUserTag) [[likely]] {
    ++self.rowsDelivered_;
    ++self.rowsThisCall_;
    return 0;
  }
  // One row with a wrong tag ends the quiet way, so the rest of this read is checked in full.
  self.quiet_ = false;
  self.TakeRow(row, u1, u2);
  return 0;
}

// Checks a row or document end against the rows counted so far and chooses the answer that goes
// back to the module.
uint32_t Decoder::EndOfUnit(uint32_t kind, uint32_t zero, ZnUserValue u1, ZnUserValue u2) {
  CheckUser(u1, u2, "OutUnitEnd");
  uint32_t answer = 0;
  const uint32_t height = header_.height;
  if (kind == ZN_END_OF_ROW) {
    if (rowsDelivered_ >= height && hasHeader_)
      Problem("EndOfRow after the last row " + std::to_string(rowsDelivered_));
    if (endOfRowAnswer) answer = endOfRowAnswer(rowsDelivered_);
    // Only the low 16 bits decide: 0x00010001 asks for a return, 0x00010000 does not. Read and
    // TakeRow rely on this flag.
    askedToReturn_ = (answer & 0xFFFFu) == 1;
  } else if (kind == ZN_END_OF_DOCUMENT) {
    answer = endOfDocumentAnswer;
    ++endOfDocuments_;
    if (endOfDocuments_ > 1) Problem("EndOfDocument came more than once");
    if (rowsDelivered_ != height)
      Problem("EndOfDocument after row " + std::to_string(rowsDelivered_) + " of " +
              std::to_string(height));
  } else {
    Problem("OutUnitEnd with unknown kind " + std::to_string(kind));
  }
  if (Listening()) Output(CallKind::OutUnitEnd, {kind, zero, 0}, answer, nullptr, 0, u1, u2);
  return answer;
}

// Raster is the one kind expected; another is noted, and the set-up still goes on.
uint32_t ZN_CALL Decoder::SectionKind(uint32_t kind, uint32_t a, uint32_t b, ZnUserValue u1,
                                      ZnUserValue u2) {
  Decoder& self = Self(u1);
  self.CheckUser(u1, u2, "OutSectionKind");
  if (kind != ZN_SECTION_RASTER) self.Problem("OutSectionKind " + std::to_string(kind));
  if (self.Listening()) self.Output(CallKind::OutSectionKind, {kind, a, b}, 0, nullptr, 0, u1, u2);
  return 0;
}

uint32_t ZN_CALL Decoder::ImageHeader(const ZnImageHeader* header, ZnUserValue u1, ZnUserValue u2) {
  Decoder& self = Self(u1);
  self.CheckUser(u1, u2, "OutImageHeader");
  // Copied because the module's header lives only during this call, while the height is needed for
  // every later row check.
  std::memcpy(&self.header_, header, sizeof self.header_);
  self.hasHeader_ = true;
  if (header->bitsPerPixel != 1)
    self.Problem("image header with " + std::to_string(header->bitsPerPixel) + " bits per pixel");
  if (self.Listening())
    self.Output(CallKind::OutImageHeader, {}, 0, header, sizeof(ZnImageHeader), u1, u2);
  return 0;
}

// Leaves no mark in the decoder, so an entry sent outside the begin and end pair is not noticed.
uint32_t ZN_CALL Decoder::ColorBegin(ZnUserValue u1, ZnUserValue u2) {
  Decoder& self = Self(u1);
  self.CheckUser(u1, u2, "OutColorBegin");
  if (self.Listening()) self.Output(CallKind::OutColorBegin, {}, 0, nullptr, 0, u1, u2);
  return 0;
}

uint32_t ZN_CALL Decoder::ColorEntry(uint32_t r, uint32_t g, uint32_t b, ZnUserValue u1,
                                     ZnUserValue u2) {
  Decoder& self = Self(u1);
  self.CheckUser(u1, u2, "OutColorEntry");
  // The rows are written as 0 black, 1 white: the table must say so.
  const uint32_t expected = self.colorEntries_ == 0 ? 0u : 0xFFFFFFFFu;
  // Only the first two entries have an expected color. A third is merely counted, and Section then
  // reports 3 entries, not 2.
  if (self.colorEntries_ < 2 && (r != expected || g != expected || b != expected))
    self.Problem("color entry " + std::to_string(self.colorEntries_) + " is not " +
                 (expected == 0 ? "black" : "white"));
  ++self.colorEntries_;
  if (self.Listening()) self.Output(CallKind::OutColorEntry, {r, g, b}, 0, nullptr, 0, u1, u2);
  return 0;
}

uint32_t ZN_CALL Decoder::ColorEnd(ZnUserValue u1, ZnUserValue u2) {
  Decoder& self = Self(u1);
  self.CheckUser(u1, u2, "OutColorEnd");
  if (self.Listening()) self.Output(CallKind::OutColorEnd, {}, 0, nullptr, 0, u1, u2);
  return 0;
}

// The full way for a row: each check adds its own problem, yet the row is still counted and passed
// on.
void Decoder::TakeRow(const uint8_t* row, ZnUserValue u1, ZnUserValue u2) {
  CheckUser(u1, u2, "OutRow");
  if (!hasHeader_) Problem("OutRow before the image header");
  if (!inRead_) Problem("OutRow outside ZnStreamRead");
  if (EndOfDocument()) Problem("OutRow after EndOfDocument");
  if (askedToReturn_) Problem("OutRow after EndOfRow was answered 1");
  // Counted before the sink runs, so the sink receives 1 for the first row.
  ++rowsDelivered_;
  ++rowsThisCall_;
  const uint32_t rowBytes = RowBytes();
  if (Listening()) Output(CallKind::OutRow, {}, 0, row, rowBytes, u1, u2);
  // The sink must use or copy the row before it returns, because the module overwrites it with the
  // next one.
  if (rowSink) rowSink(row, rowBytes, rowsDelivered_);
}

}  // namespace hostlib
