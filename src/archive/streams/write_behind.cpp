#include "archive/streams/write_behind.h"

#include <new>

namespace rotpack {

WriteBehind::~WriteBehind() {
  if (pool) Wait();
  // The thread ends before the buffers it writes from go.
  pool.reset();
  Release();
}

void WriteBehind::Release() {
  for (unsigned i = 0; i < slotCount; ++i) delete[] slots[i].block;
  delete[] slots;
  slots = nullptr;
  slotCount = 0;
}

bool WriteBehind::Start(unsigned count, uint32_t bytes, uint32_t lead, uint32_t slack) {
  if (slots != nullptr || count == 0) return false;
  slots = new (std::nothrow) Slot[count];
  if (slots == nullptr) return false;
  slotCount = count;
  for (unsigned i = 0; i < count; ++i) {
    slots[i].owner = this;
    slots[i].block = new (std::nothrow) uint8_t[lead + bytes + slack];
    if (slots[i].block == nullptr) {
      Release();
      return false;
    }
    slots[i].data = slots[i].block + lead;
  }
  // Every slot can be queued at once, so handing one over never waits for
  // room in the queue.
  pool.emplace(1, count);
  if (pool->Threads() == 0) {
    pool.reset();
    Release();
    return false;
  }
  return true;
}

uint8_t* WriteBehind::Take() {
  // The slot's last use was handed over slotCount writes ago.
  if (handed >= slotCount) written.WaitFor(handed - slotCount + 1);
  return slots[handed % slotCount].data;
}

void WriteBehind::Hand(uint32_t count) {
  Slot& slot = slots[handed % slotCount];
  slot.count = count;
  ++handed;
  pool->Submit(&slot);
}

bool WriteBehind::Wait() {
  written.WaitFor(handed);
  return !failed.load(std::memory_order_acquire);
}

void WriteBehind::Slot::Run() {
  if (count > 0 && !owner->failed.load(std::memory_order_relaxed) &&
      !owner->sink.Write(data, count)) {
    owner->failed.store(true, std::memory_order_release);
  }
  owner->written.Add();
}

}  // namespace rotpack
