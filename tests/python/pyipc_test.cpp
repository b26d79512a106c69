/*
 * Exercises the framing, field encoding and response decoding of pyipc, with raw bytes as the
 * reference. Most frames go into a Pipe and are taken out again by the same process, so they must
 * fit its buffer; the one frame that cannot is written by a forked child. The expected bytes fix
 * the layout: a four-byte type, a four-byte payload length, both little-endian, then the payload.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "python/pyipc.h"

namespace {

using pyipc::BufferReader;
using pyipc::BufferWriter;
using pyipc::MessageType;
using Bytes = std::vector<std::uint8_t>;

// Owns both descriptors, with -1 for an end that is not open. A test that closes an end itself
// must set it to -1, or the destructor closes the number a second time.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fd[2];
    if (pipe2(fd, O_CLOEXEC) == 0) {
      r = fd[0];
      w = fd[1];
      // One process writes before it reads, so the frame has to fit the pipe; 1 << 20 asks for 1
      // MiB.
      fcntl(w, F_SETPIPE_SZ, 1 << 20);
    }
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
  Bytes drain() {
    Bytes out;
    // The write end is still open, so a blocking read would hang once the pipe is empty; here it
    // returns an error and ends the loop.
    fcntl(r, F_SETFL, O_NONBLOCK);
    std::uint8_t buf[65536];
    ssize_t n;
    while ((n = read(r, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
  }
};

TEST(Pyipc, ShutdownAndAckBytes) {
  Pipe p;
  ASSERT_TRUE(pyipc::writeMessage(p.w, MessageType::Shutdown, {}));
  EXPECT_EQ(p.drain(), (Bytes{4, 0, 0, 0, 0, 0, 0, 0}));
  BufferWriter w;
  w.writeInt32(1);
  w.writeString("11.0.2");
  ASSERT_TRUE(pyipc::writeMessage(p.w, MessageType::WorkerEntryAck, w.data()));
  // The length 14 counts the payload alone: 4 for the integer, 4 for the string's own length and 6
  // characters.
  EXPECT_EQ(p.drain(), (Bytes{5, 0, 0, 0, 14, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, '1', '1', '.', '0', '.', '2'}));
}

TEST(Pyipc, PayloadLimitOnWriteAndRead) {
  Pipe p;
  Bytes big(pyipc::max_payload + 1, 0);
  EXPECT_FALSE(pyipc::writeMessage(p.w, MessageType::Execute, big));
  EXPECT_TRUE(p.drain().empty()) << "an oversized payload must not reach the pipe";
  // A header announcing one byte more than the limit is refused unread.
  const std::uint8_t header[8] = {3, 0, 0, 0, 0x01, 0x00, 0x80, 0x00};
  // The length bytes read as 0x00800001, or 8388609. No payload follows and the write end stays
  // open, so a reader that accepted the header would block here.
  ASSERT_TRUE(pyipc::writeAll(p.w, header, 8));
  pyipc::Message m;
  EXPECT_FALSE(pyipc::readMessage(p.r, m));
}

TEST(Pyipc, ExactLimitPayloadRoundTrips) {
  Pipe p;
  Bytes exact(pyipc::max_payload, 7);
  // The frame exceeds the pipe's capacity, so a single process would block in its own write.
  pid_t child = fork();
  if (child == 0) {
    close(p.r);
    // _exit keeps the child out of the remaining test code and hands the result over as exit
    // status.
    _exit(pyipc::writeMessage(p.w, MessageType::Execute, exact) ? 0 : 1);
  }
  // With the parent's copy closed, a child that stops early gives end of file and not a hang.
  close(p.w);
  p.w = -1;
  pyipc::Message m;
  ASSERT_TRUE(pyipc::readMessage(p.r, m));
  EXPECT_EQ(m.type, 3);
  EXPECT_EQ(m.payload.size(), pyipc::max_payload);
  int st = 0;
  waitpid(child, &st, 0);
  EXPECT_EQ(st, 0);
}

TEST(Pyipc, StringLimitsAndOverflowIsSticky) {
  BufferWriter w;
  std::string s(pyipc::max_string, 'x');
  w.writeString(s);
  EXPECT_FALSE(w.overflowed());
  BufferReader r(w.data());
  std::string back;
  ASSERT_TRUE(r.readString(back));
  EXPECT_EQ(back.size(), s.size());
  EXPECT_TRUE(r.complete());

  BufferWriter w2;
  // One character over the limit sets the size to max_payload + 1, a size that writeMessage
  // refuses, and later writes leave it there.
  w2.writeString(s + "y");
  EXPECT_EQ(w2.data().size(), pyipc::max_payload + 1);
  w2.writeInt32(5);
  w2.writeString("abc");
  EXPECT_EQ(w2.data().size(), pyipc::max_payload + 1);
  Pipe p;
  EXPECT_FALSE(pyipc::writeMessage(p.w, MessageType::Execute, w2.data()));
}

TEST(Pyipc, ReaderRefusesBadFields) {
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"bool 2", {2, 0, 0, 0}},
      {"count 262145", {0x01, 0x00, 0x04, 0x00}},
      {"negative count", {0xff, 0xff, 0xff, 0xff}},
      {"string longer than data", {5, 0, 0, 0, 'a'}},
  };
  {
    BufferReader r(cases[0].bytes);
    bool b = false;
    EXPECT_FALSE(r.readBool(b)) << cases[0].what;
    EXPECT_FALSE(r.ok());
  }
  for (int i = 1; i < 3; ++i) {
    BufferReader r(cases[i].bytes);
    // The odd start value shows that a refused read leaves its output alone.
    std::int32_t n = -9;
    EXPECT_FALSE(r.readCount(n)) << cases[i].what;
    EXPECT_EQ(n, -9) << cases[i].what;
  }
  {
    BufferReader r(cases[3].bytes);
    std::string s = "keep";
    EXPECT_FALSE(r.readString(s)) << cases[3].what;
    EXPECT_EQ(s, "keep");
    std::int32_t later = 42;
    EXPECT_FALSE(r.readInt32(later)) << "reads after a failure must fail";
    EXPECT_EQ(later, 42);
  }
  Bytes extra{1, 0, 0, 0, 9};
  BufferReader r(extra);
  std::int32_t v = 0;
  EXPECT_TRUE(r.readInt32(v));
  EXPECT_FALSE(r.complete());
  EXPECT_EQ(r.remaining(), 1u);
}

TEST(Pyipc, ResponseRules) {
  struct Case {
    std::int32_t status, kind;
    std::vector<double> values;
    bool ok;
  } cases[] = {{0, 1, {2.5}, true},  {0, 1, {}, false},      {0, 2, {1, 2}, false}, {0, 4, {1, 2, 3}, true},
               {0, 7, {}, true},     {0, 7, {1}, false},     {0, 3, {}, false},     {0, 0, {1}, true},
               {0, 0, {1, 2}, false}, {5, 0, {}, true},      {5, 1, {1}, false},    {8, 0, {}, false},
               {0, 8, {}, false}};
  for (const auto& c : cases) {
    pyipc::ResponseFields f;
    f.status = c.status;
    f.kind = c.kind;
    f.values = c.values;
    f.message = "m";
    f.directory = "/d";
    pyipc::ResponseFields back;
    EXPECT_EQ(pyipc::decodeResponse(pyipc::encodeResponse(f), back), c.ok)
        << "status " << c.status << " kind " << c.kind << " values " << c.values.size();
    if (c.ok) {
      EXPECT_EQ(back.values, c.values);
      EXPECT_EQ(back.directory, "/d");
    }
  }
  Bytes trailing = pyipc::encodeResponse({});
  trailing.push_back(0);
  pyipc::ResponseFields back;
  EXPECT_FALSE(pyipc::decodeResponse(trailing, back));
}

TEST(Pyipc, ReadFailsWhenPeerClosesMidFrame) {
  Pipe p;
  // The header promises 20 bytes and 2 follow; closing the write end turns the wait for the rest
  // into end of file.
  const std::uint8_t partial[10] = {100, 0, 0, 0, 20, 0, 0, 0, 1, 2};
  ASSERT_TRUE(pyipc::writeAll(p.w, partial, sizeof partial));
  close(p.w);
  p.w = -1;
  pyipc::Message m;
  EXPECT_FALSE(pyipc::readMessage(p.r, m));
}

}  // namespace
