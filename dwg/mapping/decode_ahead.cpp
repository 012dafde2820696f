// Decoding the deferred entities of a block's list beside the mapping.
#include "dwg/mapping/decode_ahead.h"

#include <algorithm>
#include <memory>

#include "core/saturating.h"
#include "dwg/object_loop.h"

namespace velmox_dwg::mapping {

bool DecodeAhead::start() noexcept {
  if (m_.file.source == nullptr || candidates_.size() < kMinCandidates) return false;
  try {
    ring_ = std::make_unique<Piece[]>(kRing);
  } catch (...) {
    return false;
  }
  return chunks_.start(kMaxThreads,
                       [this](std::size_t chunk, std::size_t place) { decode_chunk(chunk, ring_[place]); });
}

DecodeAhead::Item* DecodeAhead::at(std::size_t k) noexcept {
  if (!chunks_.started()) return nullptr;
  const std::size_t chunk = k / kChunk;
  if (chunk != chunk_) {
    chunk_ = chunk;
    chunks_.enter(chunk, chunk % kWakeEvery == 0);
  }
  Item& item = ring_[chunk % kRing].items[k % kChunk];
  if (item.done.load(std::memory_order_acquire) != k + 1) {
    chunks_.take_item(k);
    return nullptr;
  }
  return item.ready ? &item : nullptr;
}

void DecodeAhead::finish() noexcept { chunks_.finish(); }

void DecodeAhead::decode_chunk(std::size_t chunk, Piece& piece) noexcept {
  // The chunk's budget: whatever the limit, only `kChunkBytes` are left.
  velmox_core::ModelBudget own(0, 1);
  (void)own.charge(own.limit() - kChunkBytes);
  // Whether candidate `k` is decoded into `item`: a deferred entity the
  // block takes (as `place` and `Mapper::load` decode it), decoded whole
  // within the chunk's budget (once it is spent, the rest is left to the
  // mapping).
  auto decode = [&](std::size_t k, Item& item) {
    if (item.used) {
      item.obj->~DwgObject();
      std::construct_at(item.obj);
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
  if (piece.objects == nullptr) {
    try {
      piece.objects = std::make_unique<native::DwgObject[]>(kChunk);
    } catch (...) {
      return;  // the mapping decodes the chunk itself
    }
    for (std::size_t i = 0; i < kChunk; ++i) piece.items[i].obj = &piece.objects[i];
  }
  for (std::size_t k = from; k < to; ++k) {
    // Once the mapping has left the chunk, the rest of it is of no use; once
    // it decodes candidates of it close to this one, it decodes the rest.
    if (chunks_.left(chunk) || chunks_.reached(k)) return;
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
