// Decoding the deferred entities of a block's list beside the mapping.
#include "dwg/mapping/decode_ahead.h"

#include <algorithm>
#include <memory>

#include "core/parallel.h"
#include "core/saturating.h"
#include "dwg/object_loop.h"

namespace velmox_dwg::mapping {

bool DecodeAhead::start() noexcept {
  if (m_.file.source == nullptr || candidates_.size() < kMinCandidates) return false;
  const unsigned threads = std::min(kMaxThreads, velmox_core::parallel::usable_threads() - 1);
  if (threads == 0) return false;
  try {
    ring_ = std::make_unique<Piece[]>(kRing);
    for (; started_ < threads; ++started_) threads_[started_] = std::thread([this] { run(); });
  } catch (...) {
    // Fewer threads, or none.
  }
  return started_ > 0;
}

DecodeAhead::Item* DecodeAhead::at(std::size_t k) noexcept {
  if (started_ == 0) return nullptr;
  const std::size_t chunk = k / kChunk;
  if (chunk != chunk_) enter(chunk);
  Item& item = ring_[chunk % kRing].items[k % kChunk];
  if (item.done.load(std::memory_order_acquire) != k + 1) return nullptr;
  return item.ready ? &item : nullptr;
}

void DecodeAhead::finish() noexcept {
  if (started_ == 0) return;
  stop_.store(true, std::memory_order_seq_cst);
  entered_.fetch_add(kRing, std::memory_order_seq_cst);
  entered_.notify_all();
  for (unsigned i = 0; i < started_; ++i) threads_[i].join();
  started_ = 0;
}

// The mapping moves on to `chunk`: a chunk no thread has taken yet it
// decodes itself, and a thread waiting for a place in the ring may go on.
void DecodeAhead::enter(std::size_t chunk) noexcept {
  chunk_ = chunk;
  std::size_t expected = chunk;
  next_.compare_exchange_strong(expected, chunk + 1, std::memory_order_relaxed);
  entered_.store(chunk + 1, std::memory_order_seq_cst);
  if (chunk % kWakeEvery == 0 && waiting_.load(std::memory_order_seq_cst) != 0) entered_.notify_all();
}

void DecodeAhead::run() noexcept {
  const std::size_t chunks = (candidates_.size() + kChunk - 1) / kChunk;
  for (;;) {
    const std::size_t chunk = next_.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= chunks || stop_.load(std::memory_order_relaxed)) return;
    // A chunk the mapping has reached is left to it; one a whole ring ahead
    // of it waits for its place.
    std::size_t entered = entered_.load(std::memory_order_seq_cst);
    if (chunk < entered) continue;
    while (chunk + 1 >= entered + kRing) {
      waiting_.fetch_add(1, std::memory_order_seq_cst);
      entered_.wait(entered, std::memory_order_seq_cst);
      waiting_.fetch_sub(1, std::memory_order_seq_cst);
      if (stop_.load(std::memory_order_relaxed)) return;
      entered = entered_.load(std::memory_order_seq_cst);
    }
    Piece& piece = ring_[chunk % kRing];
    // The thread of the chunk a ring before may still be writing here.
    bool idle = false;
    while (!piece.busy.compare_exchange_weak(idle, true, std::memory_order_acquire)) {
      idle = false;
      std::this_thread::yield();
    }
    decode_chunk(chunk, piece);
    piece.busy.store(false, std::memory_order_release);
  }
}

void DecodeAhead::decode_chunk(std::size_t chunk, Piece& piece) noexcept {
  // The chunk's budget: whatever the limit, only `kChunkBytes` are left.
  velmox_core::ModelBudget own(0, 1);
  (void)own.charge(own.limit() - kChunkBytes);
  // Whether candidate `k` is decoded into `item`: a deferred entity the
  // block takes (as `place` and `Mapper::load` decode it), decoded whole
  // within the chunk's budget (once it is spent, the rest is left to the
  // mapping).
  auto decode = [&](std::size_t k, Item& item) {
    // Made by the thread, from its own heap, as the lists it decodes.
    if (item.obj == nullptr) item.obj = std::make_unique<native::DwgObject>();
    if (item.used) {
      item.obj->~DwgObject();
      std::construct_at(item.obj.get());
      item.found.clear();
      item.used = false;
    }
    const std::uint64_t h = candidates_[k];
    const auto i = m_.slot_index(h);
    if (!i) return false;
    const native::ObjectSlot& slot = m_.slot_at(*i);
    if (!slot.is_entity || !slot.deferred || !block_accepts(slot, owner_, cls_) || !own.charge(0)) return false;
    item.used = true;
    if (!m_.file.source->resume_into(h, slot, &own, *item.obj, &item.found)) return false;
    // Its lists were charged as they were decoded; the rest of what it
    // holds is charged now, its texts as four bytes for each of its own
    // (a code page or UTF-16 character takes at most three in UTF-8).
    const native::DwgObject& obj = *item.obj;
    return own.charge(held_bytes(obj) - obj.list_bytes + velmox_core::sat::mul(obj.size, 4)).has_value();
  };
  const std::size_t from = chunk * kChunk;
  const std::size_t to = std::min(candidates_.size(), from + kChunk);
  for (std::size_t k = from; k < to; ++k) {
    // Once the mapping has left the chunk, the rest of it is of no use.
    if (stop_.load(std::memory_order_relaxed) || entered_.load(std::memory_order_relaxed) > chunk + 1) return;
    // The mapping is a whole ring past the candidate written here before
    // (whose tag is not this one's): nothing reads the item while it is written.
    Item& item = piece.items[k - from];
    try {
      item.ready = decode(k, item);
    } catch (...) {
      item.ready = false;
    }
    item.done.store(k + 1, std::memory_order_release);
  }
}

}  // namespace velmox_dwg::mapping
