// The forward reader of a descriptor: whatever comes in pieces arrives whole, a wait for bytes
// on a descriptor without blocking, reads a signal interrupts and what the hooks make of them,
// and the hang-up of the watched descriptor.
#include "hostlib/descriptor_source.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Owns both ends of a pipe. An end holds -1 once closed, so a test can close one early and the
// destructor then skips it instead of closing a number that may since belong to another
// descriptor.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void CloseWrite() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  // The assertion requires the whole vector to go out in one write. When it fails it leaves only
  // this function, and the calling test runs on.
  void Write(const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int fds[2] = {-1, -1};
};

// Pulls at most 7 bytes at a time, whatever the count, until Pull answers 0 or less. End of input
// and a failure both just stop the loop, so callers look at ReadError to tell them apart.
std::vector<uint8_t> PullAll(hostlib::DescriptorSource& source, uint32_t count) {
  std::vector<uint8_t> all;
  for (;;) {
    uint8_t chunk[7];
    const int64_t got = source.Pull(chunk, std::min<uint32_t>(count, sizeof chunk));
    if (got <= 0) break;
    all.insert(all.end(), chunk, chunk + got);
  }
  return all;
}

// Five writes of 3 bytes meet pulls of up to 7, so the borders of pieces and pulls do not line up.
// Closing the write end is what lets PullAll finish.
TEST(DescriptorSource, PiecesWrittenApartArriveWholeAndInOrder) {
  Pipe pipe;
  std::thread writer([&] {
    for (uint8_t piece = 0; piece < 5; ++piece) {
      pipe.Write({piece, piece, piece});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pipe.CloseWrite();
  });
  hostlib::DescriptorSource source(pipe.fds[0], false);
  const std::vector<uint8_t> all = PullAll(source, 7);
  writer.join();
  EXPECT_EQ(all, (std::vector<uint8_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
  EXPECT_EQ(source.ReadError(), 0);
}

// The 30 ms delay lets the first pull find the pipe empty but still open for writing, where a
// plain read fails with EAGAIN rather than answering 0.
TEST(DescriptorSource, WithoutBlockingItWaitsForBytes) {
  Pipe pipe;
  fcntl(pipe.fds[0], F_SETFL, fcntl(pipe.fds[0], F_GETFL) | O_NONBLOCK);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pipe.Write({9, 8});
    pipe.CloseWrite();
  });
  hostlib::DescriptorSource source(pipe.fds[0], false);
  EXPECT_EQ(PullAll(source, 7), (std::vector<uint8_t>{9, 8}));
  writer.join();
  EXPECT_EQ(source.ReadError(), 0);
}

// A real handler is needed: SIG_IGN would interrupt no read, and the default action of SIGALRM
// ends the process.
void Ignore(int) {}

// SIGALRM without SA_RESTART, every 10 ms, for as long as it lives.
struct Alarms {
  // The handler goes in before the timer starts, so no alarm meets the default action.
  Alarms() {
    struct sigaction action {};
    action.sa_handler = &Ignore;
    sigaction(SIGALRM, &action, &previous);
    const itimerval every{{0, 10000}, {0, 10000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  // The timer stops before the former action returns, for the same reason.
  ~Alarms() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
  }
  struct sigaction previous {};
};

// The hook itself supplies the data on its third call, so nothing else can end the wait. Further
// alarms may still interrupt later reads, hence at least 3 rather than exactly 3.
TEST(DescriptorSource, InterruptedReadsGoOnWhileTheHookSaysSo) {
  Pipe pipe;
  int interruptions = 0;
  hostlib::DescriptorSource source(pipe.fds[0], false,
                                   {.interrupted =
                                        [&] {
                                          if (++interruptions == 3) {
                                            pipe.Write({1, 2, 3});
                                            pipe.CloseWrite();
                                          }
                                          return true;
                                        },
                                    .watched = -1});
  const Alarms alarms;
  EXPECT_EQ(PullAll(source, 7), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_GE(interruptions, 3);
  EXPECT_EQ(source.ReadError(), 0);
}

TEST(DescriptorSource, AHookThatSaysStopEndsTheInputWithEintr) {
  Pipe pipe;
  int interruptions = 0;
  hostlib::DescriptorSource source(pipe.fds[0], false,
                                   {.interrupted =
                                        [&] {
                                          ++interruptions;
                                          return false;
                                        },
                                    .watched = -1});
  const Alarms alarms;
  uint8_t byte;
  EXPECT_EQ(source.Pull(&byte, 1), -1);
  EXPECT_EQ(interruptions, 1);
  EXPECT_EQ(source.ReadError(), EINTR);
  // The failure is kept: the source reads no more, even once bytes are there.
  pipe.Write({1});
  EXPECT_EQ(source.Pull(&byte, 1), -1);
}

// The source pipe stays empty with its write end open, so neither bytes nor end of input can end
// the wait; only closing the client's write end does.
TEST(DescriptorSource, TheWatchedDescriptorsHangUpEndsTheWait) {
  Pipe source;
  Pipe client;
  fcntl(source.fds[0], F_SETFL, fcntl(source.fds[0], F_GETFL) | O_NONBLOCK);
  std::thread leaving([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    client.CloseWrite();
  });
  hostlib::DescriptorSource reader(source.fds[0], false,
                                   {.interrupted = {}, .watched = client.fds[0]});
  uint8_t byte;
  EXPECT_EQ(reader.Pull(&byte, 1), -1);
  leaving.join();
  EXPECT_EQ(reader.ReadError(), ECONNRESET);
}

// The source gets a duplicate, so the Pipe still closes its own descriptor once. F_GETFD on a
// closed number fails with EBADF.
TEST(DescriptorSource, AnOwnedDescriptorIsClosedWithTheSource) {
  Pipe pipe;
  const int fd = dup(pipe.fds[0]);
  { hostlib::DescriptorSource source(fd, true); }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
