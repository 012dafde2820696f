// The V8 road: the compound file parsed once, then each model's pages read,
// inflated and decoded in turn and mapped to the document before the next.
#include "dgn/v8/read.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/saturating.h"
#include "dgn/reader.h"
#include "dgn/text.h"
#include "dgn/v8/assemble.h"
#include "dgn/v8/decode.h"
#include "dgn/v8/file.h"
#include "dgn/v8/pages.h"

namespace velmox_dgn::v8 {

namespace {

using velmox_core::Result;
using velmox_core::Status;
using velmox_core::model::Warning;

using velmox_dgn::element::kRasterReference;
using velmox_dgn::element::kTagValue;

// The records from which a list of named or control elements takes the
// room of an earlier list (64 KiB of items).
constexpr std::uint64_t kSpareRoomFrom = (std::uint64_t{64} << 10) / sizeof(map::Item);
// The graphic elements decoded before the run is handed over to the
// mapping: their room (about 60 KiB) stays in the caches.
constexpr std::size_t kRunItems = 128;

// The elements of a file whose pages are read as the mapping asks for them:
// each page's inflated body is held (and charged) while the items decoded
// from it point into it, and dropped with them.
class StreamSource final : public ElementSource {
 public:
  StreamSource(Ctx& ctx, V8File& head, std::vector<std::vector<Warning>> header_warnings,
               const velmox_core::encoding::Encoding& enc, const velmox_core::Limits& limits,
               velmox_core::ModelBudget& budget, bool keep_raw, bool one_walk)
      : ctx_(ctx), head_(head), header_warnings_(std::move(header_warnings)), enc_(enc), limits_(limits),
        budget_(budget), keep_raw_(keep_raw), one_walk_(one_walk) {}

  /// Whether any model was read in one walk: a read that did so and failed
  /// (for whatever reason, a tag element among them) is to be done again
  /// with two walks, whose outcome is the one that stands.
  bool walked_once() const { return walked_once_; }

  Result<ModelItems> named() override {
    // The named pages come last in the file's warnings.
    ctx_.warn_to(named_warnings_);
    ModelItems out;
    VELMOX_TRY(named_items(out));
    // A file that defines tag sets most likely has tag elements: its models
    // are read with two walks from the start.
    if (out.tables.any_tag_set) one_walk_ = false;
    VELMOX_TRY(ctx_.each_page("Dgn^NmA/", false, [&](PageBody&& page) -> Status {
      auto r = ctx_.aux_records(page, [](const AuxView&) -> Status { return {}; });
      ctx_.drop(page);
      return r ? Status{} : Status{std::unexpected(std::move(r).error())};
    }));
    ctx_.warn_to(head_.warnings);
    return out;
  }

  Result<ModelItems> model(std::size_t k) override {
    // A model given again keeps its header warnings, given the first time.
    const bool again = std::exchange(again_, false);
    if (!again)
      for (auto& w : header_warnings_[k]) head_.warnings.push_back(std::move(w));
    model_start_ = {head_.warnings.size(), ctx_.budget().bytes, ctx_.budget().objects};
    refused_once_ = false;
    const std::string storage = "Dgn-Md/" + head_.models[k].name;
    graphic_prefix_ = storage + "/Dgn^G/";
    ModelItems out;
    if (one_walk_ && !again) {
      // The graphic pages are walked once, as they are mapped: the count
      // the mapping makes room for is what their headers declare, which
      // that walk confirms.
      walked_once_ = true;
      walking_once_ = true;
      std::uint64_t declared = 0;
      graphic_streams_ = ctx_.numbered(graphic_prefix_);
      for (const auto& s : graphic_streams_) declared += ctx_.declared_count(s);
      if (declared > SIZE_MAX) return std::unexpected(not_in_one_walk());
      out.graphic_hint = static_cast<std::size_t>(declared);
      graphic_declared_ = out.graphic_hint;
    } else {
      walking_once_ = false;
      VELMOX_TRY(tags(graphic_prefix_, out));
    }
    VELMOX_TRY(elements(storage + "/Dgn^C/", out, out.control));
    VELMOX_TRY(ctx_.each_page(storage + "/Dgn^GA/", false, [&](PageBody&& page) -> Status {
      auto r = ctx_.aux_records(page, [&](const AuxView& a) -> Status {
        VELMOX_TRY(charge(out, sizeof(out.xattributes[0])));
        out.xattributes.emplace_back(a.group_key, static_cast<std::uint32_t>(a.record_type));
        return {};
      });
      ctx_.drop(page);
      return r ? Status{} : Status{std::unexpected(std::move(r).error())};
    }));
    VELMOX_TRY(ctx_.each_page(storage + "/Dgn^CA/", false, [&](PageBody&& page) -> Status {
      auto r = ctx_.aux_records(page, [](const AuxView&) -> Status { return {}; });
      ctx_.drop(page);
      return r ? Status{} : Status{std::unexpected(std::move(r).error())};
    }));
    return out;
  }

  // The graphic pages read a second time, each decoded onto the end of the
  // run and handed over; what the mapping is done with is dropped. Read
  // again rather than kept from the first walk: an inflated page held
  // until its turn costs more memory, and on a first read more time, than
  // inflating it again.
  Status graphic(TakeRun take) override {
    if (walking_once_) return graphic_once(take);
    ctx_.replaying(true);
    ModelItems held;  // the charges and bodies of the run's items
    std::vector<map::Item> run = spare_items();
    std::uint64_t room = 0;
    Runner runner{take, false, 0};
    auto st = ctx_.each_page(graphic_prefix_, true, [&](PageBody&& page) -> Status {
      return page_items(page, held, run, room, Ctx::record_count(page), &runner);
    });
    if (st) st = take_run(take, run, held, true);
    ctx_.replaying(false);
    budget_.release(held.charged);
    keep_items(std::move(run));
    return st;
  }

  // A model whose one walk stopped before any of it was mapped is read
  // again with two walks, as a read with two walks from the start reads
  // it: its warnings and counts are taken back to where the model began.
  bool model_again() override {
    if (!std::exchange(refused_once_, false)) return false;
    head_.warnings.erase(head_.warnings.begin() + static_cast<std::ptrdiff_t>(model_start_.warnings),
                         head_.warnings.end());
    ctx_.budget().bytes = model_start_.bytes;
    ctx_.budget().objects = model_start_.objects;
    again_ = true;
    return true;
  }

  std::vector<Warning> warnings() override {
    std::vector<Warning> out = std::move(head_.warnings);
    for (auto& w : named_warnings_) out.push_back(std::move(w));
    return out;
  }

 private:
  static velmox_core::Error not_in_one_walk() {
    return velmox_core::Error::unsupported("graphic elements that need two walks");
  }

  // The graphic pages read once, counted, checked and mapped as they come.
  // What two walks give differs from this only where a page has a problem
  // (the first walk's warnings come before those of the control pages, and
  // its count is the room made for the entities) or a tag element comes
  // (tags are known before anything is mapped); the walk stops there with
  // an error, and the read is done again with two walks.
  Status graphic_once(TakeRun take) {
    ModelItems held;  // the charges and bodies of the run's items
    std::vector<map::Item> run = spare_items();
    std::uint64_t room = 0;
    Runner runner{take, true, head_.warnings.size()};
    auto st = ctx_.each_page(std::exchange(graphic_streams_, {}), true, [&](PageBody&& page) -> Status {
      // A page whose header declares other than what it holds is read
      // with two walks, so the declared count is the one to make room for
      // (at most as many as the body could hold).
      const std::size_t declared = std::min<std::size_t>(page.header[0], page.body.size() / detail::kFewestRecordBytes);
      return page_items(page, held, run, room, declared, &runner);
    });
    if (st && (head_.warnings.size() != runner.warned || runner.decoded != graphic_declared_)) {
      st = std::unexpected(not_in_one_walk());
      runner.refused = true;
    }
    refused_once_ = runner.refused && !runner.handed;
    if (st) st = take_run(take, run, held, true);
    budget_.release(held.charged);
    keep_items(std::move(run));
    return st;
  }

  // Where `page_items` hands a model's graphic elements over as it decodes
  // them. Walked once (`once`), a run is handed over only while the walk
  // has given no warning (the file's count is `warned`) and holds no tag
  // element: the walk stops at either with an error, and the read is done
  // again with two walks.
  struct Runner {
    TakeRun take;
    bool once = false;
    std::size_t warned = 0;
    std::size_t decoded = 0;  // the records decoded so far
    bool handed = false;      // a run was handed over
    bool refused = false;     // the walk stopped as it cannot be done once
  };

  // Hands `run` over to `runner` (not the last run), its items from `from`
  // not yet checked; `kept` as `take_run` has it.
  Status hand_over(Runner& runner, std::vector<map::Item>& run, ModelItems& held, std::size_t from,
                   std::uint64_t* kept = nullptr) {
    if (runner.once) {
      bool refused = head_.warnings.size() != runner.warned;
      for (std::size_t i = from; !refused && i < run.size(); ++i) refused = run[i].element.type() == kTagValue;
      if (refused) {
        runner.refused = true;
        return std::unexpected(not_in_one_walk());
      }
    }
    runner.handed = true;
    return take_run(runner.take, run, held, false, kept);
  }

  Status charge(ModelItems& out, std::uint64_t bytes) {
    VELMOX_TRY(budget_.charge(bytes));
    out.charged += bytes;
    return {};
  }

  // Makes room in `run` for `want` items, where the charged room of the
  // list is `room` bytes: every growth of a run of items goes through here.
  // The charged room grows by half at least, the new room charged before it
  // is made, while the old is still held and charged, and the old given
  // back once the items moved. `room` may exceed the list's own room (a
  // page's run is charged as though the page were decoded whole) or fall
  // short of it (room taken over from an earlier list, `spare_items`): the
  // charges follow `room` alone, and a list's own room grows within it,
  // its old room charged again while the items move. `gone` items handed
  // over from the page being decoded count as held (see `page_items`).
  // With `make` false only the charged room grows.
  template <class T>
  Status grow_run(ModelItems& out, std::vector<T>& run, std::size_t want, std::uint64_t& room, std::size_t gone = 0,
                  bool make = true) {
    const std::size_t charged = static_cast<std::size_t>(room / sizeof(T));
    if (want + gone > charged) {
      const std::size_t grown = std::max(want + gone, charged + charged / 2);
      VELMOX_TRY(charge(out, std::uint64_t{grown} * sizeof(T)));
      if (make && run.capacity() < want) run.reserve(grown - gone);
      budget_.release(room);
      out.charged -= room;
      room = std::uint64_t{grown} * sizeof(T);
      return {};
    }
    if (!make || run.capacity() >= want) return {};
    const std::uint64_t old = std::uint64_t{run.capacity()} * sizeof(T);
    VELMOX_TRY(charge(out, old));
    run.reserve(std::min(charged - gone, std::max(want, run.capacity() + run.capacity() / 2)));
    budget_.release(old);
    out.charged -= old;
    return {};
  }

  // The first walk of a model's graphic pages: every record counted and
  // checked (with the page warnings), the tag elements decoded and kept
  // with their positions (their raw bytes copied when kept): the tags must
  // be known before any element is mapped.
  Status tags(const std::string& prefix, ModelItems& out) {
    std::size_t at = 0;
    std::uint64_t room = 0;  // of `out.tags`
    return ctx_.each_page(prefix, true, [&](PageBody&& page) -> Status {
      auto r = ctx_.element_records(page, [&](const RecordView& v) -> Status {
        if ((v.element_word & 0xFFFFu) == kTagValue) {
          element::Element e = decode(v.bytes, enc_, limits_);
          if (std::holds_alternative<element::TagValueElement>(e.data)) {
            VELMOX_TRY(grow_run(out, out.tags, out.tags.size() + 1, room));
            VELMOX_TRY(charge(out, heap_bytes(e) + (keep_raw_ ? v.bytes.size() : 0)));
            std::span<const std::uint8_t> raw;
            if (keep_raw_) raw = out.bodies.emplace_back(v.bytes.begin(), v.bytes.end());
            out.tags.emplace_back(at, map::Item{std::move(e), raw, v.offset});
          }
        }
        ++at;
        return {};
      });
      out.graphic_hint = at;
      ctx_.drop(page);
      return r ? Status{} : Status{std::unexpected(std::move(r).error())};
    });
  }

  // Hands `run` to `take` and drops the items it is done with, giving
  // their charge back, or adding it to `*kept` where that is given.
  Status take_run(TakeRun take, std::vector<map::Item>& run, ModelItems& held, bool last,
                  std::uint64_t* kept = nullptr) {
    auto done = take(run, last);
    if (!done) return std::unexpected(std::move(done).error());
    std::uint64_t heap = 0;
    for (std::size_t i = 0; i < *done; ++i) heap += heap_bytes(run[i].element);
    run.erase(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(*done));
    if (kept != nullptr) {
      *kept += heap;
      return {};
    }
    budget_.release(heap);
    held.charged -= heap;
    return {};
  }

  // The records of `page` decoded onto the end of `items`, then the page
  // dropped. The mapping reads the raw bytes of every element only to keep
  // them (`keep_raw`), and otherwise those of raster elements alone: with
  // `keep_raw` the body is kept in `out` (its charge moving there), else
  // the raster elements' bytes are copied there and the rest is dropped.
  // Room is made for `count` records first.
  //
  // With a `runner` (a model's graphic run) the run is handed over every
  // kRunItems records, and once more after the page: a page of many
  // records is decoded and mapped in bounded steps, in room that stays
  // small and is touched again, rather than decoded whole into fresh
  // memory first. The budget is charged as though the page were decoded
  // whole before any of it is mapped: room for all its records, and the
  // heap of those handed over held until the page is done. Whether a read
  // fits its budget does not hang on where the mapping takes the run.
  Status page_items(PageBody& page, ModelItems& out, std::vector<map::Item>& items, std::uint64_t& room,
                    std::size_t count, Runner* runner = nullptr, NamedDecoder* named = nullptr) {
    const bool stepped = runner != nullptr;
    const std::size_t more = stepped ? std::min(count, kRunItems) : count;
    if (auto made = grow_run(out, items, items.size() + count, room, 0, !stepped); !made) {
      ctx_.drop(page);
      return made;
    }
    const std::size_t before = items.size();
    if (stepped) {
      if (auto made = grow_run(out, items, before + more, room); !made) {
        ctx_.drop(page);
        return made;
      }
    }
    std::size_t gone = 0;            // items of this page handed over and dropped
    std::uint64_t gone_heap = 0;     // what their heap was charged
    std::size_t hand_at = before + kRunItems;  // the run size at which it is handed over
    // Items from `settled` on still point into the page room.
    std::size_t settled = before;
    std::span<const std::uint8_t> body_copy;
    const auto settle = [&]() -> Status {
      if (keep_raw_) {
        // The items' raw bytes move from the page room to a copy of the body.
        if (settled != items.size() && body_copy.empty()) {
          VELMOX_TRY(charge(out, page.body.size()));
          body_copy = out.bodies.emplace_back(page.body.begin(), page.body.end());
        }
        for (std::size_t i = settled; i < items.size(); ++i)
          items[i].raw = body_copy.subspan(static_cast<std::size_t>(items[i].raw.data() - page.body.data()),
                                           items[i].raw.size());
        settled = items.size();
        return {};
      }
      for (; settled < items.size(); ++settled) {
        map::Item& item = items[settled];
        if (item.element.type() != kRasterReference &&
            !std::holds_alternative<element::RasterFrame>(item.element.data)) {
          item.raw = {};
          continue;
        }
        VELMOX_TRY(charge(out, item.raw.size()));
        out.bodies.emplace_back(item.raw.begin(), item.raw.end());
        item.raw = out.bodies.back();
      }
      return {};
    };
    auto r = ctx_.element_records(page, [&](const RecordView& v) -> Status {
      if (items.size() + gone == room / sizeof(map::Item))
        VELMOX_TRY(grow_run(out, items, items.size() + 1, room, gone, !stepped));
      if (stepped && items.size() == hand_at) {
        const std::size_t from = settled;
        VELMOX_TRY(settle());
        const std::size_t held = items.size();
        VELMOX_TRY(hand_over(*runner, items, out, from, &gone_heap));
        gone += held - items.size();
        settled = items.size();
        hand_at = items.size() + kRunItems;
      }
      if (items.size() == items.capacity()) VELMOX_TRY(grow_run(out, items, items.size() + 1, room, gone));
      auto& item = items.emplace_back();
      // The mapping reads the linkages' payloads, never their bytes. A named
      // element read for its header alone holds nothing on the heap.
      bool full = true;
      if (named != nullptr)
        full = named->decode(v.bytes, enc_, limits_, item.element, linkage::LongBytes::Counted);
      else
        decode_into(v.bytes, enc_, limits_, item.element, linkage::LongBytes::Counted);
      item.raw = v.bytes;
      item.offset = v.offset;
      if (runner != nullptr) ++runner->decoded;
      VELMOX_TRY(charge(out, full ? heap_bytes(item.element) : 0));
      return {};
    });
    if (!r) {
      ctx_.drop(page);
      return std::unexpected(std::move(r).error());
    }
    const std::size_t from = settled;
    auto st = settle();
    ctx_.drop(page);
    if (st && stepped) st = hand_over(*runner, items, out, from);
    budget_.release(gone_heap);
    out.charged -= gone_heap;
    return st;
  }

  // The named elements decoded in runs, as a model's graphic elements are,
  // each run taken into `out` (`take_named`): only the few that their trees
  // need are held, and what is kept of the others beside. Those held, and
  // the tables, stay charged as though each element were held.
  Status named_items(ModelItems& out) {
    ModelItems held;  // the charges and bodies of the runs' items
    std::vector<map::Item> run = spare_items();
    std::uint64_t room = 0;
    std::uint64_t kept_room = 0;  // of `out.graphic`
    // Most named elements are read for their header alone; each is placed
    // in the trees once, as it is decoded.
    NamedDecoder decoder(limits_.max_depth);
    const auto take = [&](std::vector<map::Item>& items, bool) -> Result<std::size_t> {
      // The heap of an item moved to `out.graphic` stays charged in `held`
      // (`take_run` then finds none); that of one dropped is given back.
      for (auto& item : items) {
        // Only a shared cell definition and its components are kept, each
        // with at most one empty item before it that ends the tree before.
        if (out.tables.in_cell || std::holds_alternative<element::SharedCellDefinition>(item.element.data))
          VELMOX_TRY(grow_run(out, out.graphic, out.graphic.size() + 2, kept_room));
        VELMOX_TRY(charge(out, take_named(std::move(item), decoder.next_root(), out.tables, out.graphic)));
      }
      return items.size();
    };
    Runner runner{take, false, 0};
    auto st = ctx_.each_page("Dgn^Nm/", true, [&](PageBody&& page) -> Status {
      return page_items(page, held, run, room, Ctx::record_count(page), &runner, &decoder);
    });
    if (st) st = take_run(take, run, held, true);
    keep_items(std::move(run));
    // The kept items' raw bytes may point into the bodies copied for them.
    for (auto& b : held.bodies) out.bodies.push_back(std::move(b));
    out.charged += held.charged;
    return st;
  }

  // Each element page of `prefix` decoded into `items`.
  Status elements(const std::string& prefix, ModelItems& out, std::vector<map::Item>& items) {
    std::uint64_t room = 0;
    auto streams = ctx_.numbered(prefix);
    // Room for the records the page headers declare, made once: an item
    // takes hundreds of bytes, and growing the list would move each of them
    // into fresh memory again. A count the budget cannot hold is left to
    // the walk, which grows the list as the records come; room left over
    // is given back to the budget once the pages are read.
    const std::uint64_t declared = ctx_.declared_records(streams);
    // The room an earlier list left is taken only for many records: a few
    // (as control pages mostly hold) are as well placed in the heap, and
    // the graphic runs after them are left that room.
    if (items.capacity() == 0 && declared >= kSpareRoomFrom) items = spare_items();
    if (declared != 0 && declared <= budget_.remaining() / sizeof(map::Item))
      VELMOX_TRY(grow_run(out, items, items.size() + static_cast<std::size_t>(declared), room));
    VELMOX_TRY(ctx_.each_page(std::move(streams), true,
                              [&](PageBody&& page) -> Status { return page_items(page, out, items, room, Ctx::record_count(page)); }));
    const std::uint64_t spare = room - std::uint64_t{items.size()} * sizeof(map::Item);
    budget_.release(spare);
    out.charged -= spare;
    return {};
  }

  Ctx& ctx_;
  V8File& head_;
  std::vector<std::vector<Warning>> header_warnings_;
  std::vector<Warning> named_warnings_;
  const velmox_core::encoding::Encoding& enc_;
  const velmox_core::Limits& limits_;
  velmox_core::ModelBudget& budget_;
  bool keep_raw_;
  bool one_walk_;
  bool walked_once_ = false;
  bool walking_once_ = false;  // the model last given is walked once
  // Where the model last given began: the file's warnings, and the
  // bytes and records counted.
  struct ModelStart {
    std::size_t warnings = 0;
    std::uint64_t bytes = 0;
    std::uint64_t objects = 0;
  };
  ModelStart model_start_;
  bool refused_once_ = false;  // its one walk stopped before any of it was mapped
  bool again_ = false;         // it is to be given again
  std::size_t graphic_declared_ = 0;  // the records the model's graphic pages declare
  std::string graphic_prefix_;  // of the model last given by `model`
  // Its graphic pages, as `model` found them for one walk, taken by
  // `graphic_once` rather than looked up again.
  std::vector<NumberedStream> graphic_streams_;
};

}  // namespace

namespace {

// The stream bytes one read may take and inflate, all streams together:
// `max` at most, and at most what the file's bytes could inflate to once
// each (at least 256 MiB, above the model budget's floor, which stays the
// bound that refuses a small file's one large page). Each stream is held
// to its own ratio; the total keeps many directory entries that share one
// stream's sectors from inflating those sectors again and again.
std::uint64_t data_limit(std::uint64_t file_bytes, std::uint64_t max) {
  constexpr std::uint64_t kFloor = std::uint64_t{256} << 20;
  return std::min(max, std::max(kFloor, velmox_core::sat::mul(file_bytes, kMaxInflation + 1)));
}

// One read; `one_walk` lets the graphic pages of a model be walked once,
// and `walked_once` says whether they were.
Result<velmox_core::model::Document> read_once(std::span<const std::uint8_t> bytes,
                                               const velmox_core::ReadOptions& options, bool one_walk,
                                               bool& walked_once) {
  const auto& enc = text::encoding_for(options.fallback_codepage);
  velmox_core::ModelBudget model(bytes.size(), kModelTimes);
  ReadBudget budget{options.limits};
  budget.limits.max_decompressed_bytes = data_limit(bytes.size(), options.limits.max_decompressed_bytes);
  budget.model = &model;
  auto cf = open(bytes, budget);
  if (!cf) return std::unexpected(std::move(cf).error());
  V8File head;
  head.file_bytes = bytes.size();
  Ctx ctx(*cf, budget, head.warnings);
  std::vector<std::vector<Warning>> header_warnings;
  VELMOX_TRY(read_head(*cf, ctx, enc, false, head, header_warnings));
  StreamSource source(ctx, head, std::move(header_warnings), enc, options.limits, model, options.keep_raw, one_walk);
  auto doc = map_source(head, source, options, enc, model);
  walked_once = source.walked_once();
  return doc;
}

}  // namespace

velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> bytes,
                                                       const velmox_core::ReadOptions& options) {
  bool walked_once = false;
  auto doc = read_once(bytes, options, true, walked_once);
  // A read that walked graphic pages once stands where it succeeds: two
  // walks give the same then. Any failure is the two walks' to give.
  if (!doc && walked_once) doc = read_once(bytes, options, false, walked_once);
  return doc;
}

}  // namespace velmox_dgn::v8
