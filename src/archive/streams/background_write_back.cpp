#include "archive/streams/background_write_back.h"

namespace rotpack {

BackgroundWriteBack::~BackgroundWriteBack() {
  LetGo();
  // The thread ends before the slots it reads go.
  pool.reset();
}

bool BackgroundWriteBack::Start() {
  if (pool) return true;
  // Where the system starts no write-back on request, a thread would only
  // wait for nothing.
  if (!platform::CanStartWriteBack()) return false;
  for (Range& range : ranges) range.owner = this;
  // Every slot can be queued at once, so handing one over never waits.
  pool.emplace(1, kSlots);
  if (pool->Threads() > 0) return true;
  pool.reset();
  return false;
}

void BackgroundWriteBack::Watch(platform::File* watched) {
  LetGo();
  file = watched;
}

void BackgroundWriteBack::Wrote(uint32_t count) {
  written += count;
  if (file == nullptr || !pool || written - handedTo < kRangeBytes) return;
  Range& range = ranges[next];
  // Still out: the range waits for the next write and grows meanwhile.
  if (range.out.load(std::memory_order_acquire)) return;
  range.offset = handedTo;
  range.count = written - handedTo;
  range.out.store(true, std::memory_order_relaxed);
  if (!pool->Submit(&range)) {
    range.out.store(false, std::memory_order_relaxed);
    return;
  }
  handedTo = written;
  next = (next + 1) % kSlots;
  ++handed;
}

void BackgroundWriteBack::LetGo() {
  if (handed > 0) started.WaitFor(handed);
  file = nullptr;
  written = 0;
  handedTo = 0;
}

void BackgroundWriteBack::Range::Run() {
  platform::StartWriteBack(owner->file, offset, count);
  out.store(false, std::memory_order_release);
  owner->started.Add();
}

}  // namespace rotpack
