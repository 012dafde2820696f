// Decoding the deferred entities of a block's list beside the mapping.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dwg/chunks_ahead.h"
#include "dwg/mapping/mapper.h"

namespace velmox_dwg::mapping {

/// Decodes the deferred entities of one block's candidate list on a few
/// threads, some chunks ahead of the mapping, each as `Mapper::load` decodes
/// it but into an object of its own, with its decode warnings gathered and
/// what it holds charged to a budget of its chunk (`kChunkBytes`, so that
/// what waits in the ring stays small whatever the file holds). The mapping
/// maps an object that is ready where it lies (`Mapper::load_decoded`
/// charges its lists then) and decodes any other itself: one a thread has not reached, one
/// whose chunk ran out of its budget, one whose decode failed. The
/// document, its warnings and errors are those of a mapping without it.
class DecodeAhead {
 public:
  /// Shorter lists are decoded by the mapping alone.
  static constexpr std::size_t kMinCandidates = 4096;
  static constexpr std::size_t kChunk = 128;
  static constexpr std::size_t kRing = 8;  // chunks ahead, at most
  /// Threads waiting for room in the ring are woken each time the mapping
  /// has moved on by this many chunks, not at every chunk: a wake costs the
  /// mapping several microseconds.
  static constexpr std::size_t kWakeEvery = kRing / 2;
  static constexpr std::uint64_t kChunkBytes = std::uint64_t{512} << 10;
  static constexpr unsigned kMaxThreads = 3;

  /// One candidate's decode.
  struct Item {
    native::DwgObject* obj = nullptr;  ///< in its chunk's objects; default-made unless `used`
    std::vector<model::Warning> found;       ///< its decode warnings, in order
    bool ready = false;  ///< `obj` is the candidate's object, decoded whole
    bool used = false;   ///< `obj` holds something to clear before the next decode
    /// The candidate written here, plus one, once it is written (published
    /// item by item, so that the mapping takes each as soon as it is done).
    std::atomic<std::size_t> done{0};
  };

  /// For the candidates of block record `owner`, taken as `place` takes
  /// them; `m`'s slots and object source are read by the threads, nothing
  /// of it is written. `candidates` must outlive the decoder.
  DecodeAhead(const Mapper& m, std::span<const std::uint64_t> candidates, std::uint64_t owner,
              const RecordClass& cls)
      : m_(m), candidates_(candidates), owner_(owner), cls_(cls) {}
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;
  ~DecodeAhead() { finish(); }

  /// Starts the threads; false when none could be started.
  bool start() noexcept;
  /// The decode of candidate `k`, asked for in ascending order; null when
  /// the mapping decodes it itself. Its object stays there, for the mapping
  /// to read, until the mapping asks for a candidate of a later chunk; its
  /// warnings may be taken. The threads drop both: what the object's lists
  /// took from their heaps is given back there, not by the mapping.
  Item* at(std::size_t k) noexcept;
  /// Stops the threads (each after the object it is decoding).
  void finish() noexcept;

 private:
  struct Piece {
    Item items[kChunk];
    /// The items' objects, made at once by the thread that first works in
    /// this place, from its own heap, as the lists it decodes.
    std::unique_ptr<native::DwgObject[]> objects;
  };

  void decode_chunk(std::size_t chunk, Piece& piece) noexcept;

  const Mapper& m_;
  std::span<const std::uint64_t> candidates_;
  std::uint64_t owner_;
  RecordClass cls_;
  std::unique_ptr<Piece[]> ring_;
  ChunksAhead chunks_{(candidates_.size() + kChunk - 1) / kChunk, kRing};
  // The mapping's own.
  std::size_t chunk_ = ~std::size_t{0};
};

}  // namespace velmox_dwg::mapping
