/*
 * Carries D-Bus messages over one stream socket through a single byte buffer, which the
 * authentication lines and the message framing both read from. Fill appends what recvmsg gives and
 * queues the descriptors, each stamped with a stream position; Consume drops bytes from the front
 * and moves the position on, so the two stay in step. Authenticate has to succeed before the first
 * Receive or Send, because it takes the peer's text lines off the same stream. A failure leaves
 * its words in error_; an end of the stream met while waiting for a message's fixed header leaves
 * it empty.
 */
#include "peer_connection.h"

#include <gio/gunixfdlist.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace glycin_loader {

namespace {

// The fixed start of every message: enough for GLib to tell its whole length.
constexpr std::size_t kFixedHeaderBytes = 16;
// The kernel's own ceiling on descriptors in one SCM_RIGHTS message.
constexpr std::size_t kMaxFdsPerRead = 253;
// Room added for each read. It is also the slack reserved past a message and, doubled, the
// capacity beyond which the buffer is given back.
constexpr std::size_t kReadChunk = 64 * 1024;
// No SASL line of the peer's is longer than a reply and a GUID.
constexpr std::size_t kMaxLine = 1024;

}  // namespace

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) close(fd_);
}

// Without the self-check, assigning an object to itself would close the descriptor it is to keep.
OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

// Gives the descriptor up without closing it; the -1 left behind makes the destructor pass it by.
int OwnedFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// The source's pointer is nulled because both destructors would otherwise drop the same one
// reference.
Incoming::Incoming(Incoming&& other) noexcept : message(other.message), fds(std::move(other.fds)) {
  other.message = nullptr;
}

Incoming::~Incoming() {
  if (message != nullptr) g_object_unref(message);
}

bool PeerConnection::Fail(std::string why) {
  error_ = std::move(why);
  return false;
}

// Waits without a time limit. poll also reports a hang-up or an error as ready, so true means only
// that the next recvmsg or sendmsg is worth trying.
bool PeerConnection::WaitFor(short events) {
  pollfd waiting{.fd = socket_, .events = events, .revents = 0};
  for (;;) {
    const int ready = poll(&waiting, 1, -1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR)
      return Fail(std::string("cannot wait for the connection: ") + std::strerror(errno));
  }
}

// The buffer is grown before the read and cut back afterwards to what arrived, or to its old size
// on a failed read, so input_ never keeps bytes the socket did not give.
bool PeerConnection::Fill() {
  const std::size_t had = input_.size();
  input_.resize(had + kReadChunk);
  iovec chunk{.iov_base = input_.data() + had, .iov_len = kReadChunk};
  // The CMSG macros read cmsghdr structures straight out of this array, hence its alignment.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerRead)];
  msghdr header{};
  header.msg_iov = &chunk;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got;
  for (;;) {
    got = recvmsg(socket_, &header, MSG_CMSG_CLOEXEC);
    if (got >= 0) break;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(POLLIN)) {
        input_.resize(had);
        return false;
      }
    } else if (errno != EINTR) {
      input_.resize(had);
      return Fail(std::string("cannot read the connection: ") + std::strerror(errno));
    }
  }
  // Cut to size before the descriptors are stamped, since the stamp uses input_.size(): with
  // consumed_ at 100, 20 bytes held and 50 read, it is 170.
  input_.resize(had + static_cast<std::size_t>(got));
  for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
    if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len counts the item's header too; CMSG_LEN(0) is that header alone, so what remains is
    // the descriptors.
    const std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(item) + i * sizeof(int), sizeof fd);
      fds_.push_back({consumed_ + input_.size(), OwnedFd(fd)});
    }
  }
  // Tested after the loop, so that the descriptors that did arrive are already owned and get
  // closed.
  if ((header.msg_flags & MSG_CTRUNC) != 0)
    return Fail("the peer sent more descriptors at once than can be taken");
  // End of the stream: false with no error set, which callers tell from a failure by error_.
  if (got == 0) return false;
  return true;
}

// Repeats until every byte is written. Descriptors travel only beside bytes, so a call that passes
// some needs a size above zero.
bool PeerConnection::SendAll(const void* bytes, std::size_t size, const std::vector<int>& fds) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  std::vector<char> control(fds.empty() ? 0 : CMSG_SPACE(sizeof(int) * fds.size()));
  bool fdsSent = fds.empty();
  while (size > 0) {
    iovec chunk{.iov_base = const_cast<uint8_t*>(from), .iov_len = size};
    msghdr header{};
    header.msg_iov = &chunk;
    header.msg_iovlen = 1;
    // Attached again on each try until one sendmsg succeeds. If that one takes 100 of 300 bytes,
    // the other 200 go without them, or the peer would receive duplicates.
    if (!fdsSent) {
      header.msg_control = control.data();
      header.msg_controllen = control.size();
      cmsghdr* item = CMSG_FIRSTHDR(&header);
      item->cmsg_level = SOL_SOCKET;
      item->cmsg_type = SCM_RIGHTS;
      item->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      std::memcpy(CMSG_DATA(item), fds.data(), sizeof(int) * fds.size());
    }
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that ends the
    // process.
    const ssize_t sent = sendmsg(socket_, &header, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitFor(POLLOUT)) return false;
        continue;
      }
      if (errno == EINTR) continue;
      return Fail(std::string("cannot write to the connection: ") + std::strerror(errno));
    }
    fdsSent = true;
    from += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool PeerConnection::ReadLine(std::string* line) {
  for (;;) {
    // Written as i + 1 < size so that an empty buffer cannot underflow, and a '\r' at the very end
    // waits for the next read.
    for (std::size_t i = 0; i + 1 < input_.size(); ++i) {
      if (input_[i] == '\r' && input_[i + 1] == '\n') {
        line->assign(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(i));
        Consume(i + 2);
        return true;
      }
    }
    if (input_.size() > kMaxLine) return Fail("the peer's authentication line is too long");
    if (!Fill()) return error_.empty() ? Fail("the peer closed the connection") : false;
  }
}

bool PeerConnection::Authenticate() {
  // The leading zero byte is the one D-Bus expects before the first line. sizeof - 1 keeps it and
  // drops only the literal's terminator: 17 bytes go out.
  static constexpr char kAuth[] = "\0AUTH ANONYMOUS\r\n";
  if (!SendAll(kAuth, sizeof kAuth - 1, {})) return false;
  std::string line;
  if (!ReadLine(&line)) return false;
  // A peer may ask for the empty response that this mechanism sends.
  if (line == "DATA") {
    if (!SendAll("DATA\r\n", 6, {}) || !ReadLine(&line)) return false;
  }
  if (line.rfind("OK ", 0) != 0) return Fail("the peer refused anonymous authentication: " + line);
  static constexpr char kNegotiate[] = "NEGOTIATE_UNIX_FD\r\n";
  if (!SendAll(kNegotiate, sizeof kNegotiate - 1, {}) || !ReadLine(&line)) return false;
  if (line != "AGREE_UNIX_FD") return Fail("the peer does not pass descriptors: " + line);
  static constexpr char kBegin[] = "BEGIN\r\n";
  return SendAll(kBegin, sizeof kBegin - 1, {});
}

// A descriptor stamped exactly at the new position goes too, so a caller must take a message's
// descriptors before it consumes its bytes.
void PeerConnection::Consume(std::size_t count) {
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(count));
  consumed_ += count;
  // Descriptors whose read ended among bytes now gone belong to no message still to come.
  while (!fds_.empty() && fds_.front().end <= consumed_) fds_.pop_front();
}

// Memory is reserved by the length the peer declares, so running out is reported as a failed
// connection rather than thrown at the caller.
bool PeerConnection::Receive(Incoming* incoming) {
  try {
    return ReceiveOrThrow(incoming);
  } catch (const std::bad_alloc&) {
    return Fail("not enough memory for the peer's message");
  }
}

bool PeerConnection::ReceiveOrThrow(Incoming* incoming) {
  // One read may bring several messages; the surplus stays in input_, and the next call may then
  // need no read at all.
  while (input_.size() < kFixedHeaderBytes)
    if (!Fill()) return false;
  GError* error = nullptr;
  const gssize needed = g_dbus_message_bytes_needed(input_.data(), kFixedHeaderBytes, &error);
  if (needed < 0) {
    std::string why = std::string("the peer sent a broken message: ") +
                      (error != nullptr ? error->message : "its length cannot be read");
    g_clear_error(&error);
    return Fail(std::move(why));
  }
  // GLib refuses a length beyond D-Bus's 128 MiB. The whole message's room at once: no regrowth
  // while it arrives.
  const auto total = static_cast<std::size_t>(needed);
  // The extra chunk is there because Fill grows the buffer by a whole chunk before each read, even
  // when one byte is missing.
  input_.reserve(total + kReadChunk);
  while (input_.size() < total)
    if (!Fill())
      return error_.empty() ? Fail("the peer closed the connection inside a message") : false;
  GDBusMessage* message = g_dbus_message_new_from_blob(
      input_.data(), total, G_DBUS_CAPABILITY_FLAGS_UNIX_FD_PASSING, &error);
  // The descriptors of the reads that ended inside this message's bytes: the kernel ends a read
  // with the write that carried descriptors, and a peer writes a message's with its start.
  const uint64_t end = consumed_ + total;
  std::vector<OwnedFd> carried;
  while (!fds_.empty() && fds_.front().end <= end) {
    carried.push_back(std::move(fds_.front().fd));
    fds_.pop_front();
  }
  Consume(total);
  // Keeps one large message from holding its memory for the rest of the connection.
  if (input_.capacity() > 2 * kReadChunk) input_.shrink_to_fit();
  // Checked only now, so that a broken message's bytes have left the buffer and its descriptors
  // close with `carried`.
  if (message == nullptr) {
    std::string why = std::string("the peer sent a broken message: ") +
                      (error != nullptr ? error->message : "it cannot be read");
    g_clear_error(&error);
    return Fail(std::move(why));
  }
  // Handed over before the descriptor check, so that Incoming frees it if that fails. The old
  // pointer is overwritten without an unref: pass in an Incoming that holds no message.
  incoming->message = message;
  incoming->fds.clear();
  const uint32_t count = g_dbus_message_get_num_unix_fds(message);
  if (count > carried.size()) return Fail("a message came without the descriptors it names");
  carried.resize(count);
  incoming->fds = std::move(carried);
  return true;
}

bool PeerConnection::Send(GDBusMessage* message, const std::vector<int>& fds) {
  GError* error = nullptr;
  if (!fds.empty()) {
    // GLib's list duplicates each descriptor, and attaching it makes the header state their
    // number. The descriptors that travel are the caller's own, passed to SendAll.
    GUnixFDList* list = g_unix_fd_list_new_from_array(nullptr, 0);
    for (const int fd : fds) {
      if (g_unix_fd_list_append(list, fd, &error) < 0) {
        g_object_unref(list);
        std::string why = std::string("cannot pass a descriptor: ") +
                          (error != nullptr ? error->message : "refused");
        g_clear_error(&error);
        return Fail(std::move(why));
      }
    }
    g_dbus_message_set_unix_fd_list(message, list);
    g_object_unref(list);
  }
  // Incremented first, so the first message gets serial 1; D-Bus does not allow 0.
  g_dbus_message_set_serial(message, ++serial_);
  gsize size = 0;
  guchar* blob =
      g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_UNIX_FD_PASSING, &error);
  if (blob == nullptr) {
    std::string why =
        std::string("cannot encode a reply: ") + (error != nullptr ? error->message : "refused");
    g_clear_error(&error);
    return Fail(std::move(why));
  }
  const bool sent = SendAll(blob, size, fds);
  g_free(blob);
  return sent;
}

}  // namespace glycin_loader
