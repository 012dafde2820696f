// Page streams, compression and ID folds.
#include "dgn/writer/pages.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "core/parallel.h"
#include "dgn/writer/deflate.h"
#include "dgn/writer/encode.h"
#include "dgn/zlib.h"

namespace velmox_dgn::writer {

using velmox_core::Error;
using velmox_core::Result;

namespace {
// Writes a zero to each page of [p, p + n), whose contents are unset: the
// thread that calls it takes the first write of those pages, which on the
// virtual machines this project is measured on costs that thread 10-30 us a
// page. The system's call to map pages in ahead saves part of that: it goes
// first, and the writes take the rest.
void write_each_page(void* p, std::size_t n) {
  velmox_core::memory::prefault(p, n);
  volatile auto* bytes = static_cast<volatile std::uint8_t*>(p);
  for (std::size_t at = 0; at < n; at += 4096) bytes[at] = 0;
}
}  // namespace

// The deflate state of one thread (`deflate::Fast`, zlib's level 1 made
// again over the whole input) and the zlib header and check value around
// its raw data, the check summed by the vector sum of `zlib::adler32`: the
// bytes of the zlib stream zlib makes at kLevel.
class Compressor::Deflater {
 public:
  // Appends one zlib stream of `data` to `out`.
  velmox_core::Status append(std::span<const std::uint8_t> data, Bytes& out) {
    out.insert(out.end(), kHeader, kHeader + kHead);
    z_.compress(data, out);
    const std::uint32_t adler = zlib::adler32(1, data);
    const std::uint8_t check[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                   static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    out.insert(out.end(), check, check + 4);
    return {};
  }

 private:
  // The two header bytes zlib writes at level 1: deflate with a 32 KB
  // window, the fastest level, no dictionary.
  static constexpr std::size_t kHead = 2;
  static constexpr std::uint8_t kHeader[kHead] = {0x78, 0x01};
  static_assert(kLevel == 1, "the header bytes name the level");

  deflate::Fast z_;
};

namespace {

using Deflater = Compressor::Deflater;

// The records `PageSink::take` hands back for reuse: at most this many, of at
// most this many bytes each (a page of small records, not a large one kept).
constexpr std::size_t kSpareRecords = 4096;
constexpr std::size_t kSpareBytes = 1024;

// Pages waiting for the helpers above which the caller compresses one of
// them itself (or above twice the helpers, with more of them), once no more
// helpers may be started: on two cores the helpers fall behind the records,
// and each page waiting holds a body of fresh room.
constexpr std::size_t kStealAbove = 4;

// Page bodies kept for reuse once compressed: about as many as are being
// filled and compressed at once when the helpers keep up.
constexpr std::size_t kSpareBodies = 4;

// A write expected to make this many pages or more has its first bodies
// made at once (at most kRoomBodies of them, 2 MiB) and helpers started
// early (kEarlyHelpers) to fault that room in before the pages come.
constexpr std::size_t kRoomFrom = 4;
constexpr std::size_t kRoomBodies = 8;
constexpr unsigned kEarlyHelpers = 3;

// The states of a lent body's room: not yet touched, being faulted in by a
// helper, faulted in, lent to a body.
enum RoomState : std::uint8_t { kUntouched, kTouching, kTouched, kLent };

// One page stream of `count` records whose body is `body`.
Result<Bytes> page_of(Deflater& z, std::span<const std::uint8_t> body, std::size_t count, std::uint32_t kind,
                      std::uint32_t number) {
  if (count > UINT32_MAX) return std::unexpected(Error::limit("DGN page records"));
  Bytes out(16, 0);
  const auto n = static_cast<std::uint32_t>(count);
  (void)encode::u32_at(out, 0, n);
  (void)encode::u32_at(out, 4, kind);
  (void)encode::u32_at(out, 8, number);
  (void)encode::u32_at(out, 12, n);
  VELMOX_TRY(z.append(body, out));
  return out;
}

}  // namespace

Compressor::Compressor() = default;
Compressor::~Compressor() = default;

Compressor::Deflater& Compressor::state() {
  if (!z_) z_ = std::make_unique<Deflater>();
  return *z_;
}

Result<Bytes> Compressor::compressed(std::span<const std::uint8_t> data) {
  Bytes out;
  VELMOX_TRY(state().append(data, out));
  return out;
}

Result<Bytes> compressed(std::span<const std::uint8_t> data) {
  Compressor z;
  return z.compressed(data);
}

Result<Bytes> page(std::span<const Bytes> records, std::uint32_t kind, std::uint32_t number) {
  Deflater z;
  Body body;
  for (const auto& r : records) body.append_record(r);
  return page_of(z, body.bytes(), records.size(), kind, number);
}

void Body::reserve(std::size_t n) {
  if (n <= capacity_) return;
  auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  if (size_ > 0) std::memcpy(bigger.get(), data_, size_);
  own_ = std::move(bigger);
  data_ = own_.get();
  capacity_ = n;
}

std::vector<std::uint32_t> page_numbers(std::span<const std::size_t> ends) {
  std::vector<std::uint32_t> numbers(ends.empty() ? 0 : ends.back());
  std::size_t first = 0;
  std::uint32_t number = 1;
  for (const std::size_t end : ends) {
    std::fill(numbers.begin() + static_cast<std::ptrdiff_t>(first), numbers.begin() + static_cast<std::ptrdiff_t>(end),
              number++);
    first = end;
  }
  return numbers;
}

Result<std::vector<std::uint32_t>> put_pages(StreamMap& map, const std::string& prefix, std::span<const Bytes> records,
                                             std::uint32_t kind, std::uint64_t limit, Compressor* z) {
  PageSink sink(kind, limit);
  std::vector<Bytes> window(records.begin(), records.end());
  auto ends = sink.finish(map, prefix, window, z);
  if (!ends) return std::unexpected(std::move(ends).error());
  return page_numbers(*ends);
}

// The pages queued and the helper threads that compress them. A page is
// taken by one thread (a helper, or the caller in `finish`) under the lock
// and compressed outside it; a deque keeps the pages where they are as more
// are queued.
struct PageSink::Shared {
  struct Job {
    Body body;              // the page's records, each after four zero bytes
    std::size_t count = 0;  // records in `body`
    std::size_t end = 0;    // the end of its records in the whole list
    bool finished = false;
    std::uint32_t number = 0;
    std::uint32_t kind = 0;
    Result<Bytes> out = Bytes{};
    std::exception_ptr error;
  };
  std::mutex lock;
  std::condition_variable wake;  // helpers: a page is queued, or stop
  std::condition_variable done;  // caller: a page is done
  std::deque<Job> jobs;
  std::size_t next = 0;                  // first page not taken
  std::atomic<std::size_t> finished{0};  // pages done; changed under the lock
  bool stop = false;
  bool started = false;
  // The helper threads, started by the caller or by one another; `count`
  // of them, at most `most`. A start may preempt the thread that asks for
  // it: on a loaded machine the caller's, which makes the records, then
  // waits its turn for milliseconds. So the caller starts one helper at
  // most and leaves the rest to ask for (`wanted`), which a helper starts
  // before it takes its next page.
  std::mutex start_lock;
  std::vector<std::jthread> helpers;  // under start_lock
  std::atomic<unsigned> count{0};
  std::atomic<unsigned> most{0};
  std::atomic<unsigned> wanted{0};
  std::atomic<bool> halting{false};
  // The deflate state of the first helper to stop, for the caller's thread.
  std::unique_ptr<Deflater> left;
  // The sink's lent room: kPageBudget bytes a body, and each body's state.
  std::uint8_t* room = nullptr;
  std::atomic<std::uint8_t>* room_state = nullptr;
  std::size_t room_bodies = 0;

  std::atomic<std::size_t> room_cursor{0};  // bodies before it are taken

  // Faults in the next body of the lent room that no other thread has
  // taken, a write to each page; false when none is left. An idle helper
  // pays the pages' first writes here, not the caller.
  bool fault_in_one() noexcept {
    for (std::size_t k = room_cursor.load(std::memory_order_relaxed); k < room_bodies; ++k) {
      std::uint8_t idle = kUntouched;
      if (!room_state[k].compare_exchange_strong(idle, kTouching, std::memory_order_acq_rel)) continue;
      room_cursor.store(k + 1, std::memory_order_relaxed);
      write_each_page(room + k * kPageBudget, kPageBudget);
      room_state[k].store(kTouched, std::memory_order_release);
      room_state[k].notify_all();
      return true;
    }
    room_cursor.store(room_bodies, std::memory_order_relaxed);
    return false;
  }
  bool room_left() const { return room_cursor.load(std::memory_order_relaxed) < room_bodies; }

  // The next page to compress, or none when all are taken (or on stop).
  Job* take_job() {
    if (stop || next >= jobs.size()) return nullptr;
    return &jobs[next++];
  }
  void run(Deflater& z, Job& job) {
    try {
      job.out = page_of(z, job.body.bytes(), job.count, job.kind, job.number);
    } catch (...) {
      job.error = std::current_exception();
    }
    const std::lock_guard hold(lock);
    job.finished = true;
    finished.fetch_add(1, std::memory_order_release);
    done.notify_all();
  }
  void halt() {
    halting.store(true, std::memory_order_relaxed);
    wanted.store(0, std::memory_order_relaxed);
    {
      const std::lock_guard hold(lock);
      stop = true;
    }
    wake.notify_all();
    // No helper starts another once `halting` is seen under start_lock.
    std::vector<std::jthread> gone;
    {
      const std::lock_guard hold(start_lock);
      gone.swap(helpers);
    }
    gone.clear();  // joins
  }

  // Starts up to `n` helpers, fewer where `most` are running or a thread
  // cannot be started (then `most` drops to those running).
  void start(unsigned n) noexcept;
  // Starts the helpers asked for in `wanted`, one claim at a time.
  void start_wanted() noexcept {
    unsigned w = wanted.load(std::memory_order_relaxed);
    while (w != 0) {
      if (wanted.compare_exchange_weak(w, w - 1, std::memory_order_relaxed)) {
        start(1);
        w = wanted.load(std::memory_order_relaxed);
      }
    }
  }
  void helper() noexcept;
};

void PageSink::Shared::start(unsigned n) noexcept {
  for (unsigned i = 0; i < n; ++i) {
    const std::lock_guard hold(start_lock);
    if (halting.load(std::memory_order_relaxed) || count.load(std::memory_order_relaxed) >= most.load(std::memory_order_relaxed))
      return;
    // Counted before it starts, which may take a while: the caller asks
    // for no helper more meanwhile.
    count.fetch_add(1, std::memory_order_relaxed);
    try {
      helpers.emplace_back([this] { helper(); });
    } catch (const std::system_error&) {
      most.store(count.fetch_sub(1, std::memory_order_relaxed) - 1, std::memory_order_relaxed);
      return;
    } catch (const std::bad_alloc&) {
      most.store(count.fetch_sub(1, std::memory_order_relaxed) - 1, std::memory_order_relaxed);
      return;
    }
  }
}

void PageSink::Shared::helper() noexcept {
  std::unique_ptr<Deflater> made;
  try {
    made = std::make_unique<Deflater>();
  } catch (const std::bad_alloc&) {
    // This helper then only starts others; the caller compresses what it leaves.
    start_wanted();
    return;
  }
  Deflater& z = *made;
  for (;;) {
    start_wanted();
    Job* job = nullptr;
    {
      std::unique_lock hold(lock);
      // While no page waits, the lent room is faulted in a body at a time.
      while (!stop && next >= jobs.size() && room_left()) {
        hold.unlock();
        fault_in_one();
        hold.lock();
      }
      wake.wait(hold, [&] { return stop || next < jobs.size() || wanted.load(std::memory_order_relaxed) != 0; });
      job = take_job();
      if (!job && !stop) continue;  // a helper is wanted: started above
    }
    if (!job) {
      const std::lock_guard hold(lock);
      if (!left) left = std::move(made);
      return;
    }
    run(z, *job);
  }
}

PageSink::PageSink(std::uint32_t kind, std::uint64_t limit)
    : kind_(kind), limit_(limit), shared_(std::make_unique<Shared>()) {}

PageSink::~PageSink() { shared_->halt(); }

void PageSink::start_helpers(unsigned count) {
  Shared& sh = *shared_;
  if (!sh.started) sh.most.store(most_helpers_, std::memory_order_relaxed);
  sh.started = true;
  sh.start(count);
}

// Helpers are started as pages wait for them: the first with the first
// page, one more whenever more pages wait than there are helpers, up to one
// fewer than the threads usable. A write thus takes about as many threads
// (each with its fresh deflate state and heap) as keep up with the pages
// being made, not more. The caller starts the first; the others are asked
// for and started by a helper.
void PageSink::add_helper() {
  if (most_helpers_ == 0) most_helpers_ = std::max(1u, velmox_core::parallel::usable_threads()) - 1;
  Shared& sh = *shared_;
  const unsigned had = sh.count.load(std::memory_order_relaxed);
  if (had + sh.wanted.load(std::memory_order_relaxed) >= most_helpers_) return;
  if (had == 0) {
    start_helpers(1);
    if (sh.count.load(std::memory_order_relaxed) == 0) most_helpers_ = 0;  // none can be started
    return;
  }
  {
    // Under the lock, so that a helper about to wait sees it or is woken.
    const std::lock_guard hold(sh.lock);
    sh.wanted.fetch_add(1, std::memory_order_relaxed);
  }
  sh.wake.notify_one();
}

// The caller's thread compresses the first page no helper has taken.
void PageSink::compress_one() {
  Shared& sh = *shared_;
  Shared::Job* job = nullptr;
  {
    const std::lock_guard hold(sh.lock);
    job = sh.take_job();
  }
  if (job) sh.run(own_->state(), *job);
}

std::size_t PageSink::queue_page(std::size_t end) {
  Shared::Job job;
  job.body = std::move(body_);
  job.count = count_;
  job.end = end;
  job.number = number_;
  job.kind = kind_;
  body_ = Body();
  count_ = 0;
  std::size_t waiting = 0;
  {
    const std::lock_guard hold(shared_->lock);
    shared_->jobs.push_back(std::move(job));
    waiting = shared_->jobs.size() - shared_->next;
  }
  shared_->wake.notify_one();
  return waiting;
}

void PageSink::take(std::vector<Bytes>& window, std::vector<Bytes>* spare) {
  cut(window, spare);
  // The bodies of pages done come back for reuse, in page order. The lock
  // is taken only once a page more is done, not for every call; a page
  // found done under it is no helper's any more.
  const std::size_t done = shared_->finished.load(std::memory_order_acquire);
  if (done == seen_done_) return;
  seen_done_ = done;
  auto& jobs = shared_->jobs;
  std::size_t upto = released_;
  {
    const std::lock_guard hold(shared_->lock);
    while (upto < jobs.size() && jobs[upto].finished) ++upto;
  }
  for (; released_ < upto; ++released_) {
    Body& body = jobs[released_].body;
    if (bodies_.size() < kSpareBodies && body.capacity() >= kPageBudget && body.capacity() <= 2 * kPageBudget) {
      body.clear();
      bodies_.push_back(std::move(body));
    }
    body = Body();
  }
}

Result<std::pair<encode::Corner, encode::Corner>> PageSink::box() const {
  if (box_error_) return std::unexpected(*box_error_);
  if (next_ == 0) return std::pair{encode::Corner{0, 0, 0}, encode::Corner{0, 0, 0}};
  return std::pair{lo_, hi_};
}

// A record whose range does not read at once gets `absolute_range`'s
// error, or joins the box the long way.
void PageSink::fold_box_slow(std::span<const std::uint8_t> record) {
  auto r = encode::absolute_range_slow(record);
  if (!r) {
    box_error_ = std::move(r).error();
    return;
  }
  std::int64_t low[3], high[3];
  for (int k = 0; k < 3; ++k) {
    low[k] = r->first[k];
    high[k] = r->second[k];
  }
  fold_corners(low, high);
}

// The cuts are those of a page budget filled in record order: a page ends
// before the record that would take it past kPageBudget. A page is queued
// as soon as the record after it is known. Every record is copied into the
// open page's body as it is looked at, and its own heap goes to `spare`.
// The box of a record's range fields joins the box of those before it. A
// record whose range reads at once (it holds all six fields, every extent
// whole) takes the short way; any other gets `absolute_range`'s error.
bool PageSink::look_at(std::span<const std::uint8_t> record) {
  const std::uint64_t s = 4 + static_cast<std::uint64_t>(record.size());
  if (over_ || sum_ > UINT64_MAX - s || sum_ + s > limit_) {
    over_ = true;
    return false;
  }
  sum_ += s;
  if (record.size() >= 24) top_id_ = std::max(top_id_.value_or(0), encode::get_u64(record, 16));
  if (!box_error_) [[likely]]
    fold_box(record);
  ++next_;
  if (too_many_) return true;
  if (size_ != 0 && (size_ > UINT64_MAX - s || size_ + s > kPageBudget)) {
    if (number_ == UINT32_MAX) {
      too_many_ = true;
      return true;
    }
    const std::size_t waiting = queue_page(next_ - 1);
    Shared& sh = *shared_;
    const unsigned helpers = sh.count.load(std::memory_order_relaxed);
    if (waiting > helpers + sh.wanted.load(std::memory_order_relaxed)) add_helper();
    const unsigned most = sh.started ? std::min(most_helpers_, sh.most.load(std::memory_order_relaxed)) : most_helpers_;
    if (own_ && helpers >= most && waiting > std::max<std::size_t>(kStealAbove, 2 * std::size_t{helpers}))
      compress_one();
    ++number_;
    size_ = 0;
  }
  size_ = size_ > UINT64_MAX - s ? UINT64_MAX : size_ + s;
  if (body_.capacity() == 0) body_ = next_body(static_cast<std::size_t>(s));
  body_.append_record(record);
  ++count_;
  return true;
}

void PageSink::cut(std::vector<Bytes>& window, std::vector<Bytes>* spare) {
  for (Bytes& record : window) {
    if (!look_at(record)) break;
    if (spare && spare->size() < kSpareRecords && record.capacity() <= kSpareBytes) spare->push_back(std::move(record));
  }
  base_ += window.size();
  window.clear();
}

void PageSink::prepare(std::size_t pages) {
  if (room_ != nullptr || shared_->started || pages < kRoomFrom) return;
  const std::size_t n = std::min(pages, kRoomBodies);
  try {
    room_ = std::make_unique_for_overwrite<std::uint8_t[]>(n * kPageBudget);
    room_state_ = std::make_unique<std::atomic<std::uint8_t>[]>(n);  // all kUntouched
  } catch (const std::bad_alloc&) {
    room_.reset();  // the bodies are made one by one instead
    return;
  }
  room_bodies_ = n;
  shared_->room = room_.get();
  shared_->room_state = room_state_.get();
  shared_->room_bodies = n;
  most_helpers_ = std::max(1u, velmox_core::parallel::usable_threads()) - 1;
  // The caller starts one; it starts the others before its first page.
  if (most_helpers_ > 1) shared_->wanted.store(std::min(kEarlyHelpers, most_helpers_) - 1, std::memory_order_relaxed);
  start_helpers(std::min(1u, most_helpers_));
  if (shared_->count.load(std::memory_order_relaxed) == 0) {
    shared_->wanted.store(0, std::memory_order_relaxed);  // none could be started: the bodies are made one by one
    shared_->room_bodies = room_bodies_ = 0;
    shared_->room = nullptr;
    shared_->room_state = nullptr;
    room_.reset();
    room_state_.reset();
  }
}

// The body of a new page: a spare one, else the next of the lent room (once
// its helper is done faulting it in), else room of its own.
Body PageSink::next_body(std::size_t least) {
  if (!bodies_.empty() && bodies_.back().capacity() >= least) {
    Body b = std::move(bodies_.back());
    bodies_.pop_back();
    return b;
  }
  while (room_next_ < room_bodies_ && least <= kPageBudget) {
    std::atomic<std::uint8_t>& state = room_state_[room_next_];
    std::uint8_t now = state.load(std::memory_order_acquire);
    if (now == kTouching) {
      state.wait(kTouching, std::memory_order_acquire);
      continue;
    }
    if (now == kUntouched && !state.compare_exchange_strong(now, kLent, std::memory_order_acq_rel)) continue;
    state.store(kLent, std::memory_order_relaxed);
    std::uint8_t* const at = room_.get() + room_next_++ * kPageBudget;
    // Room no helper got to (they were compressing) is faulted in here by
    // one call, as a body of its own would be, not page by page as it fills.
    if (now == kUntouched) velmox_core::memory::prefault(at, kPageBudget);
    return Body::lent(at, kPageBudget);
  }
  Body b;
  b.reserve(std::max<std::size_t>(kPageBudget, least));
  // Past the first page, a new body is likely filled: its room is faulted
  // in by one call, not page by page as it fills.
  if (number_ > 1) velmox_core::memory::prefault(b.data(), b.capacity());
  return b;
}

void PageSink::seal(std::vector<Bytes>& window) {
  if (sealed_) return;
  cut(window, nullptr);
  sealed_ = true;
  if (over_ || too_many_) return;  // `finish` gives the error
  queue_page(base_);
  Shared& sh = *shared_;
  if (!sh.started) {
    const unsigned workers = velmox_core::parallel::workers_for(number_, kPageBudget);
    if (workers > 1) {
      most_helpers_ = std::max(most_helpers_, workers - 1);
      start_helpers(workers - 1);
    }
  }
}

Result<std::vector<std::size_t>> PageSink::finish(StreamMap& map, const std::string& prefix,
                                                  std::vector<Bytes>& window, Compressor* given) {
  if (!sealed_) {
    seal(window);
  } else if (!window.empty()) {
    return std::unexpected(Error::invalid(0, "DGN page records after the last page"));
  }
  if (over_) return std::unexpected(Error::limit("DGN output records"));
  if (too_many_) return std::unexpected(Error::limit("DGN page count"));
  Shared& sh = *shared_;
  // This thread compresses pages too until none is left, then waits for the
  // helpers' last ones; with a compressor that has no state yet, only where
  // a page waits that no helper has taken (else the helpers end alone, and
  // one of their states is taken over below).
  Compressor* const mine = given ? given : own_;
  // No more helpers are started for the last pages.
  sh.wanted.store(0, std::memory_order_relaxed);
  bool help = !mine || mine->ready() || sh.count.load(std::memory_order_relaxed) == 0;
  if (!help) {
    const std::lock_guard hold(sh.lock);
    help = sh.next < sh.jobs.size();
  }
  if (help) {
    std::optional<Deflater> own;
    Deflater& z = mine ? mine->state() : own.emplace();
    for (;;) {
      Shared::Job* job = nullptr;
      {
        const std::lock_guard hold(sh.lock);
        job = sh.take_job();
      }
      if (!job) break;
      sh.run(z, *job);
    }
  }
  {
    std::unique_lock hold(sh.lock);
    sh.done.wait(hold, [&] { return sh.finished.load(std::memory_order_relaxed) == sh.jobs.size(); });
  }
  sh.halt();
  if (mine && !mine->ready()) mine->z_ = std::move(sh.left);
  sh.left.reset();
  for (auto& job : sh.jobs)
    if (job.error) std::rethrow_exception(job.error);
  std::vector<std::size_t> ends;
  ends.reserve(sh.jobs.size());
  for (auto& job : sh.jobs) {
    if (!job.out) return std::unexpected(std::move(job.out).error());
    map[prefix + "/$" + std::to_string(job.number)] = std::move(*job.out);
    ends.push_back(job.end);
  }
  sh.jobs.clear();
  // The bodies and their lent room go back now, before the caller asks for
  // the file's room (which may then take this one, already faulted in).
  body_ = Body();
  bodies_.clear();
  bodies_.shrink_to_fit();
  room_.reset();
  room_state_.reset();
  room_bodies_ = room_next_ = 0;
  sh.room = nullptr;
  sh.room_state = nullptr;
  sh.room_bodies = 0;
  return ends;
}

std::optional<std::uint64_t> highest_id(std::span<const v8::Page> pages, std::optional<std::uint64_t> running) {
  for (const auto& p : pages)
    for (const auto& r : p.records)
      if (r.bytes.size() >= 24) running = std::max(running.value_or(0), encode::get_u64(r.bytes, 16));
  return running;
}

std::optional<std::uint64_t> highest_id(std::span<const Bytes> records, std::optional<std::uint64_t> running) {
  for (const auto& r : records)
    if (r.size() >= 24) running = std::max(running.value_or(0), encode::get_u64(r, 16));
  return running;
}

}  // namespace velmox_dgn::writer
