/*
 * Collects a result frame's state file in a growing memory image, then puts it on disk with its
 * record in the init file, in the caller's thread or a background one. Writers append through
 * extend(), which may first spill earlier bytes to a temporary file; writeFrameFiles takes that
 * open file, adds the kept bytes, renames it into place and appends the record last. Queue, frame
 * in progress and accumulated result are shared under one mutex and condition variable. Frames are
 * queued by pointer, so each must outlive its writing.
 */
#include "zel_output/frame_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>

#include "solver/report/result_file.h"
#include "zel_output/output_writer.h"
#include "zel_output/pieces.h"

namespace fs = std::filesystem;

namespace zel_output {

// ---------------------------------------------------------------- image

namespace {

// Images from this size on lie in mappings of their own, whole multiples
// of 2 MiB long.
constexpr std::size_t kLargePage = std::size_t{1} << 21;
// 4 MiB; the same threshold switches reserve() from doubling to growing by a quarter.
constexpr std::size_t kMappedFrom = 2 * kLargePage;

}  // namespace

namespace {

// A mapped image takes large pages where the system lends them on request:
// the image of a million elements' frame then faults in a few hundred pages
// rather than a quarter of a million.
void take_large_pages(char* bytes, std::size_t length) {
#ifdef MADV_HUGEPAGE
    ::madvise(bytes, length, MADV_HUGEPAGE);
#else
    (void)bytes, (void)length;
#endif
}

}  // namespace

ByteImage::~ByteImage() {
    closeFile();
    release();
}

// The suffix keeps the temporary file in the state file's own directory, so the final rename does
// not cross file systems.
std::string temporaryOf(const std::string& state_path) { return state_path + ".tmp"; }

// capacity_ and the memory stay for the next frame. The file is closed before path_ is emptied,
// because closeFile() derives the name to remove from path_.
void ByteImage::clear() {
    size_ = 0;
    passed_ = 0;
    holds_ = 0;
    closeFile();
    path_.clear();
    bound_ = 0;
}

// Drops a spilled file that nobody took: once takeFile() has handed it over, file_ is null and the
// temporary file is left alone.
void ByteImage::closeFile() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    fs::remove(temporaryOf(path_), ec);
}

void ByteImage::spillTo(const std::string& path, std::size_t bound) {
    closeFile();
    path_ = path;
    bound_ = bound;
}

std::FILE* ByteImage::takeFile() {
    std::FILE* const file = file_;
    file_ = nullptr;
    return file;
}

// Called before the image grows by count. With a bound of 16 MiB, 15 MiB kept and 2 MiB to come,
// the 15 MiB go out and the new bytes start at the front of the buffer. A payload larger than the
// bound that arrives in an empty image stays in memory until the next growth.
void ByteImage::pass(std::size_t count) {
    if (path_.empty() || holds_ > 0 || size_ == 0 || size_ + count <= bound_) return;
    if (file_ == nullptr) {
        file_ = korvane::open_result_file(temporaryOf(path_), "wb");
        if (file_ == nullptr) {
            // Kept in memory: the frame's writer reports the file.
            path_.clear();
            return;
        }
        // Unbuffered, since the image is already the buffer and goes out in large blocks.
        std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    if (std::fwrite(bytes_, 1, size_, file_) != size_) {
        // Copied first: closeFile() still needs path_, which is then emptied so that no later
        // growth tries to spill again.
        const std::string failed = path_;
        closeFile();
        path_.clear();
        set_failed_file(failed);
        throw OutputError(" Error: Unable to write data to disk.");
    }
    passed_ += size_;
    size_ = 0;
}

// mapped_ decides how the memory goes back, and capacity_ must be the exact mapping length. size_
// is left alone, so reserve() can release the old block while the written bytes live on in the new
// one.
void ByteImage::release() {
    if (mapped_) ::munmap(bytes_, capacity_);
    else std::free(bytes_);
    bytes_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
}

void ByteImage::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    // An empty image takes what is asked and a little more; a small one that
    // grows as it is written doubles (its bytes are copied), a mapped one
    // grows by a quarter in place.
    std::size_t grown = capacity_ < 4096 ? 4096 : capacity_;
    // Nothing has to be preserved here, so the request sets the size directly: 5000 bytes asked of
    // a fresh image give 5000 + 312 = 5312.
    if (size_ == 0) grown = std::max(grown, capacity + capacity / 16);
    while (grown < capacity) grown = grown < kMappedFrom ? 2 * grown : grown + grown / 4;
    if (grown < kMappedFrom) {
        char* const bytes = static_cast<char*>(std::malloc(grown));
        if (bytes == nullptr) throw MemoryShortage(grown, "the image of a result frame");
        if (size_ > 0) std::memcpy(bytes, bytes_, size_);
        release();
        bytes_ = bytes;
        capacity_ = grown;
        return;
    }
    // Rounded up to whole 2 MiB units: a full 4 MiB mapping grows to 5 MiB by the quarter rule and
    // becomes 6 MiB here.
    grown = (grown + kLargePage - 1) / kLargePage * kLargePage;
    if (mapped_) {
        // The kernel may move the mapping, so pointers obtained earlier from data(), at() or
        // extend() are invalid afterwards. On failure the old mapping and its bytes remain as they
        // were.
        void* const moved = ::mremap(bytes_, capacity_, grown, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) throw MemoryShortage(grown, "the image of a result frame");
        bytes_ = static_cast<char*>(moved);
        take_large_pages(bytes_, grown);
        // Only the added tail is new; capacity_ must still hold the old length here.
        make_resident_in_pieces(bytes_ + capacity_, bytes_ + grown);
        capacity_ = grown;
        return;
    }
    void* const mapped = ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw MemoryShortage(grown, "the image of a result frame");
    char* const bytes = static_cast<char*>(mapped);
    take_large_pages(bytes, grown);
    make_resident_in_pieces(bytes, bytes + grown);
    // The move from malloc memory to a mapping happens here, so the old block is released only
    // after its bytes are copied.
    copy_in_pieces(bytes, bytes_, static_cast<std::int64_t>(size_));
    release();
    bytes_ = bytes;
    capacity_ = grown;
    mapped_ = true;
}

// Spilling comes first because it can empty the image, and then reserve() often needs no new
// memory. The returned pointer holds only until the next growth.
char* ByteImage::extend(std::size_t count) {
    pass(count);
    reserve(size_ + count);
    char* at = bytes_ + size_;
    size_ += count;
    return at;
}

std::streamsize ByteImage::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    copy_in_pieces(extend(static_cast<std::size_t>(n)), s, n);
    return n;
}

// No put area is ever set, so single characters written to the stream arrive here one at a time.
ByteImage::int_type ByteImage::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *extend(1) = traits_type::to_char_type(c);
    return c;
}

ByteImage* imageOf(std::ostream& stream) { return dynamic_cast<ByteImage*>(stream.rdbuf()); }

// ---------------------------------------------------------------- files

namespace {

const char* const kWriteFailed = " Error: Unable to write data to disk.";

// A file opened for writing through the run's one routine for the files
// it writes (a link of the name is never written through); null when it
// could not be opened.
std::FILE* openForWriting(const std::string& path, bool append) {
    std::FILE* file = korvane::open_result_file(path, append ? "ab" : "wb");
    if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// An empty image may have a null data pointer; writing nothing counts as success.
bool writeAll(std::FILE* file, const char* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// Closes the file; a failed close loses data as a failed write does.
bool closeFile(std::FILE* file) { return std::fclose(file) == 0; }

}  // namespace

// The order matters: the state file is complete under its final name before the init file mentions
// it.
FrameWriteResult writeFrameFiles(FrameFiles& files) {
    FrameWriteResult result;
    if (!files.formed) return result;
    const std::string temporary = temporaryOf(files.state_path);
    // The bytes the image passed on are in the temporary file already.
    std::FILE* state = files.state.takeFile();
    if (state == nullptr) state = openForWriting(temporary, false);
    if (state == nullptr) {
        // Without its state file the frame is not recorded in the init file.
        result.notes.push_back("Failed to open " + files.state_path);
        return result;
    }
    std::error_code ec;
    const bool written = writeAll(state, files.state.data(), files.state.size());
    // The close stands first in the condition so that it also runs after a failed write; the init
    // file below is handled alike.
    if (!closeFile(state) || !written) {
        fs::remove(temporary, ec);
        result.fatal = kWriteFailed;
        result.failed_path = files.state_path;
        return result;
    }
    fs::rename(temporary, files.state_path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        result.fatal = kWriteFailed;
        result.failed_path = files.state_path;
        return result;
    }
    // Frame record and ranges go to the init file in one write; on failure
    // the init file is cut back to its previous end and the frame dropped
    // whole.
    std::error_code size_error;
    // Read before anything is appended, as this is the length to cut back to.
    const auto previous = fs::file_size(files.init_path, size_error);
    std::FILE* const init = openForWriting(files.init_path, true);
    if (init == nullptr) {
        result.notes.push_back("Failed to open " + files.init_path);
        return result;
    }
    const bool appended = writeAll(init, files.init_chunks.data(), files.init_chunks.size());
    if (!closeFile(init) || !appended) {
        if (!size_error) fs::resize_file(files.init_path, previous, ec);
        fs::remove(files.state_path, ec);
        result.fatal = kWriteFailed;
        result.failed_path = files.init_path;
    }
    return result;
}

// Exceptions from forming the record become a result, because one escaping on the writer thread
// would end the process. In those cases nothing is written, and a spilled temporary file stays
// with the image until clear() or its destructor removes it.
FrameWriteResult writeFrame(FrameFiles& files) {
    if (files.formed && files.record) {
        try {
            files.init_chunks = files.record(files);
        } catch (const OutputError& e) {
            FrameWriteResult result;
            result.fatal = e.what();
            return result;
        } catch (const MemoryShortage& e) {
            FrameWriteResult result;
            result.fatal = " Error: Failed to allocate CPU memory";
            result.memory_bytes = e.bytes;
            result.memory_for = e.what_for;
            return result;
        } catch (const std::bad_alloc&) {
            FrameWriteResult result;
            result.fatal = " Error: Failed to allocate CPU memory";
            result.memory_for = "the frame record of a result frame";
            return result;
        } catch (const std::exception& e) {
            FrameWriteResult result;
            result.fatal = std::string(" Error: ") + e.what();
            return result;
        }
        // The record is formed once; dropping the function also frees what it captured.
        files.record = nullptr;
    }
    return writeFrameFiles(files);
}

// ---------------------------------------------------------------- thread

FrameWriterThread::~FrameWriterThread() {
    if (!foreign()) finish();
}

// After a fork the child's copy of thread_ still looks joinable, but the process id differs from
// owner_. Callers test this before locking, since the copied mutex may be held by a thread the
// child does not have.
bool FrameWriterThread::foreign() const { return thread_.joinable() && owner_ != static_cast<long>(::getpid()); }

FrameWriteResult FrameWriterThread::finish() {
    if (foreign()) return {};
    FrameWriteResult r;
    {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [&] { return pending_.empty() && writing_ == nullptr; });
        r = takeResult();
        stopping_ = true;
    }
    changed_.notify_all();
    // Joined without the lock, which loop() needs in order to see stopping_ and return.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(lock_);
    // Reset so that a thread started by a later submit() does not end as soon as its queue is
    // empty.
    stopping_ = false;
    return r;
}

void FrameWriterThread::loop() {
    std::unique_lock<std::mutex> lock(lock_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        // Reached with an empty queue only when stopping, so queued frames are written before the
        // thread ends.
        if (pending_.empty()) return;
        // Set in the same locked section as the pop, so a frame never seems finished between queue
        // and writing.
        writing_ = pending_.front();
        pending_.pop_front();
        // Unlocked during the slow disk work so that callers can queue frames or ask for status
        // meanwhile.
        lock.unlock();
        FrameWriteResult r = writeFrame(*writing_);
        lock.lock();
        for (auto& note : r.notes) result_.notes.push_back(std::move(note));
        if (!r.fatal.empty()) {
            // The frames behind a failed one are dropped: the run stops.
            pending_.clear();
            if (result_.fatal.empty()) {
                result_.fatal = std::move(r.fatal);
                result_.failed_path = std::move(r.failed_path);
                result_.memory_for = std::move(r.memory_for);
                result_.memory_bytes = r.memory_bytes;
            }
        }
        writing_ = nullptr;
        // Wakes everyone, as waiters test different conditions on the one variable.
        changed_.notify_all();
    }
}

// Call with lock_ held. The explicit reset is needed because moving leaves memory_bytes unchanged
// and the strings unspecified.
FrameWriteResult FrameWriterThread::takeResult() {
    FrameWriteResult r = std::move(result_);
    result_ = {};
    return r;
}

// Call with lock_ held and a non-null pointer: writing_ is null when idle and would match null.
bool FrameWriterThread::holdsLocked(const FrameFiles* files) const {
    return files == writing_ || std::find(pending_.begin(), pending_.end(), files) != pending_.end();
}

// The result concerns earlier frames; this frame's outcome comes with a later call. In a forked
// child the frame is written at once and its own result returned.
FrameWriteResult FrameWriterThread::submit(FrameFiles* files) {
    if (foreign()) return writeFrame(*files);
    FrameWriteResult done;
    {
        std::lock_guard<std::mutex> lock(lock_);
        done = takeResult();
        if (!done.fatal.empty()) return done;
        pending_.push_back(files);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { loop(); });
            owner_ = static_cast<long>(::getpid());
        }
    }
    changed_.notify_all();
    return done;
}

// Also returns when the frame was dropped behind a failed one, so the caller must check fatal. The
// result may cover other frames too.
FrameWriteResult FrameWriterThread::waitFor(const FrameFiles* files) {
    if (foreign()) return {};
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return !holdsLocked(files); });
    return takeResult();
}

FrameWriteResult FrameWriterThread::wait() {
    if (foreign()) return {};
    std::unique_lock<std::mutex> lock(lock_);
    // Both conditions are needed, as the frame being written has already left the queue.
    changed_.wait(lock, [&] { return pending_.empty() && writing_ == nullptr; });
    return takeResult();
}

bool FrameWriterThread::busy() const {
    if (foreign()) return false;
    std::lock_guard<std::mutex> lock(lock_);
    return !pending_.empty() || writing_ != nullptr;
}

bool FrameWriterThread::holds(const FrameFiles* files) const {
    if (foreign()) return false;
    std::lock_guard<std::mutex> lock(lock_);
    return holdsLocked(files);
}

}  // namespace zel_output
