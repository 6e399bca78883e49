// Peer-to-peer D-Bus over one connected AF_UNIX stream socket, the client side, written by hand:
// the SASL lines, the message framing and the descriptors passed with SCM_RIGHTS go through
// recvmsg and sendmsg alone. glycin's sandbox kills a loader that sets or reads socket options,
// which GLib's own connection does; GLib is used here only to encode and decode message bodies.
// One thread, blocking in poll when the socket (non-blocking, as glycin hands it over) has
// nothing to give.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace glycin_loader {

// A descriptor owned by whoever holds it: closed when it goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int Get() const { return fd_; }
  int Release();
  bool Valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A message as it arrived, with the descriptors that came for it, in the order of its `h`
// indices.
struct Incoming {
  GDBusMessage* message = nullptr;  // owned
  std::vector<OwnedFd> fds;

  Incoming() = default;
  Incoming(Incoming&& other) noexcept;
  Incoming& operator=(Incoming&&) = delete;
  ~Incoming();
};

class PeerConnection {
 public:
  explicit PeerConnection(int socket) : socket_(socket) {}

  // AUTH ANONYMOUS, NEGOTIATE_UNIX_FD, BEGIN. False, with Error() saying why, when the peer
  // refused or the socket failed.
  bool Authenticate();
  // The next whole message, with the descriptors that came with its bytes; any more than it
  // names are closed. False at the end of the connection (Error() empty) or on a failure: a
  // message longer than D-Bus allows or than memory holds, one missing its descriptors.
  bool Receive(Incoming* incoming);
  // `message` with `fds` beside it; the message gets the next serial. The descriptors stay the
  // caller's.
  bool Send(GDBusMessage* message, const std::vector<int>& fds);

  const std::string& Error() const { return error_; }
  int Socket() const { return socket_; }

 private:
  bool Fail(std::string why);
  // Appends what the socket holds, at least one byte, to input_; descriptors to fds_.
  bool Fill();
  bool WaitFor(short events);
  bool SendAll(const void* bytes, std::size_t size, const std::vector<int>& fds);
  bool ReadLine(std::string* line);

  // A descriptor and the position in the byte stream where the read that brought it ended.
  struct Arrived {
    uint64_t end;
    OwnedFd fd;
  };
  bool ReceiveOrThrow(Incoming* incoming);
  // Drops the first `count` bytes of input_, and the descriptors that came with them.
  void Consume(std::size_t count);

  int socket_;
  std::vector<uint8_t> input_;
  // The stream position of input_'s first byte.
  uint64_t consumed_ = 0;
  std::deque<Arrived> fds_;
  uint32_t serial_ = 0;
  std::string error_;
};

}  // namespace glycin_loader
