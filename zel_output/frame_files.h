#pragma once
// The files of one result frame as bytes in memory: the state file and the
// frame record with the value ranges that go to the end of the init file.
// The output manager forms them from the solver's arrays; writing them out
// touches nothing else, so it may run on a thread of its own while the run
// goes on.

#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace zel_output {

// An output stream's buffer that keeps what is written in memory. The bytes
// are kept from frame to frame (clear() only forgets them), so a frame the
// size of the last one needs no new memory; large writes are copied in
// pieces (pieces.h). A large image lies in a mapping of its own that grows
// in place (its bytes are never copied or freed as it grows), and its fresh
// pages are made resident in pieces before they are written: writers that
// fill the image in pieces would otherwise fault them in one by one,
// contending for the process's page tables.
//
// An image may also pass its bytes on to its file as it grows (spillTo):
// once it holds more than its bound, the bytes written so far go to the
// file at the next growth that no unfinished payload holds back (hold), and
// the room is used again. The image then keeps only the bytes after those
// (data() and size()), and a frame adds about its bound to the memory the
// run takes, not its whole size.
class ByteImage : public std::streambuf {
public:
    ByteImage() = default;
    ~ByteImage() override;
    ByteImage(const ByteImage&) = delete;
    ByteImage& operator=(const ByteImage&) = delete;

    // Forgets the bytes; a file the image passed bytes to is closed and
    // removed (the frame it began is not written).
    void clear();
    // Room for `capacity` bytes in all (what is written is kept).
    void reserve(std::size_t capacity);
    // The bytes the image keeps: those not yet passed on to its file.
    const char* data() const { return bytes_; }
    char* data() { return bytes_; }
    std::size_t size() const { return size_; }
    // `count` more bytes at the end, not yet written: the caller fills them
    // before anything else is written to the image.
    char* extend(std::size_t count);

    // From now on bytes beyond `bound` go to the temporary file of the
    // state file `path` (created on the first pass, written from its start)
    // as the image grows, until clear(). A file that cannot be created
    // leaves the bytes in memory; a pass that fails removes it and throws
    // OutputError, the state file named as the one that failed.
    void spillTo(const std::string& path, std::size_t bound);
    // Every byte written so far, those passed on included.
    std::size_t written() const { return passed_ + size_; }
    // The address of byte `offset` (counted as written() counts), which the
    // image still keeps.
    char* at(std::size_t offset) { return bytes_ + (offset - passed_); }
    // While held (as often as asked, until as often let go), no byte is
    // passed on: a payload placed in the image is still to be formed.
    void hold() { ++holds_; }
    void letGo() {
        if (holds_ > 0) --holds_;
    }
    // The file the image passed bytes to, open for writing at its end, or
    // null; the caller then owns it (and writes the kept bytes after those).
    std::FILE* takeFile();
    bool spills() const { return !path_.empty(); }
    // The bound of a result frame's image.
    static constexpr std::size_t kFrameBound = std::size_t{16} << 20;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

private:
    void release();
    void closeFile();
    // Passes the bytes kept to the file, when the image may and should.
    void pass(std::size_t count);
    char* bytes_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
    bool mapped_ = false;  // bytes_ is a mapping of its own (a large image)
    std::string path_;            // the file bytes go to (empty: none)
    std::size_t bound_ = 0;       // bytes kept before they go to it
    std::size_t passed_ = 0;      // bytes gone to it
    int holds_ = 0;
    std::FILE* file_ = nullptr;
};

// The image behind a stream, or null when the stream writes elsewhere.
ByteImage* imageOf(std::ostream& stream);

struct FrameFiles {
    std::string state_path;   // final name of the state file
    ByteImage state;          // its bytes
    std::string init_path;    // the init file the frame record goes to
    std::string init_chunks;  // frame record and value ranges
    // When set, forms init_chunks from the state file's bytes before the
    // record is written (ranges left to the frame's writer).
    std::function<std::string(const FrameFiles&)> record;
    bool formed = false;      // false: nothing to write
};

// What writing a frame's files came to: notes for the error stream (a file
// that could not be opened) and, when the write failed, the message that
// ends the run (empty otherwise).
struct FrameWriteResult {
    std::vector<std::string> notes;
    std::string fatal;
    std::string failed_path;  // the file whose write failed
    // A memory shortage (memory_for not empty): what the memory was for and
    // how many bytes were asked (0: not known).
    std::string memory_for;
    std::uint64_t memory_bytes = 0;
};

// The temporary name a state file is written under before it is renamed
// into place.
std::string temporaryOf(const std::string& state_path);

// Writes the state file (beside its final name, then renamed into place;
// after the bytes its image passed on there) and appends the frame record
// to the init file; a failed write leaves neither a partial state file nor
// a partial record behind.
FrameWriteResult writeFrameFiles(FrameFiles& files);

// The frame record formed where it was left to the writer (files.record),
// then writeFrameFiles.
FrameWriteResult writeFrame(FrameFiles& files);

// One thread that writes frames while the caller goes on: frames handed
// over are written in turn, each after the one before it; the caller waits
// only for a frame it wants to form again, or when it asks for the result.
// After a write that fails the frames handed over behind it are not
// written.
class FrameWriterThread {
public:
    FrameWriterThread() = default;
    ~FrameWriterThread();
    FrameWriterThread(const FrameWriterThread&) = delete;
    FrameWriterThread& operator=(const FrameWriterThread&) = delete;

    // Hands `files` over to be written after the frames before it (the
    // caller leaves them untouched until they are written) and returns what
    // the frames written since the last call came to. When one of them
    // failed, `files` is not taken.
    FrameWriteResult submit(FrameFiles* files);
    // Waits until `files` is written, if it was handed over; returns what
    // the frames written since the last call came to.
    FrameWriteResult waitFor(const FrameFiles* files);
    // Waits until every frame handed over is written; returns what they came
    // to (nothing when no frame was pending).
    FrameWriteResult wait();
    // As wait, then the thread ends and is joined; a later frame starts a
    // new one.
    FrameWriteResult finish();
    // Whether a frame is being written or waits to be.
    bool busy() const;
    // Whether `files` was handed over and is not written yet.
    bool holds(const FrameFiles* files) const;

private:
    // A process forked while the thread ran has no such thread: it writes
    // its frames itself and waits for nothing.
    bool foreign() const;
    void loop();
    bool holdsLocked(const FrameFiles* files) const;
    FrameWriteResult takeResult();
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<FrameFiles*> pending_;    // handed over, in turn
    FrameFiles* writing_ = nullptr;      // being written
    bool stopping_ = false;
    FrameWriteResult result_;            // of the frames written since the last call
    std::thread thread_;
    long owner_ = 0;  // the process that started the thread
};

}  // namespace zel_output
