#include "archive/streams/read_ahead_block_reader.h"

#include <new>

namespace rotpack {

ReadAheadBlockReader::~ReadAheadBlockReader() {
  {
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !readerRunning; });
  }
  for (uint8_t* slot : slots) delete[] slot;
}

bool ReadAheadBlockReader::Prepare() {
  for (uint8_t*& slot : slots) {
    slot = new (std::nothrow) uint8_t[kSlotBytes];
    if (slot == nullptr) return false;
  }
  if (!inner.Prepare()) return false;
  reading.owner = this;
  readerRunning = true;
  if (!pool.Submit(&reading)) {
    readerRunning = false;
    return false;
  }
  return true;
}

uint32_t ReadAheadBlockReader::Next(const uint8_t** bytes) {
  if (atEnd) return 0;
  std::unique_lock<std::mutex> lock(mutex);
  // The chunk handed out last is done with. A reader waiting for room is
  // woken once half the slots are free, not for each: it then fills them in
  // one go.
  if (released < taken) {
    released = taken;
    if (readerWaiting && produced - released <= kSlots / 2) changed.notify_all();
  }
  changed.wait(lock, [this] { return produced > taken || readingDone; });
  if (produced == taken) {
    atEnd = true;
    endedInsideBlock = inner.EndedInsideBlock();
    return 0;
  }
  const uint32_t count = counts[taken % kSlots];
  *bytes = Plain(taken);
  ++taken;
  consumed += count;
  return count;
}

void ReadAheadBlockReader::ReadAhead() {
  for (;;) {
    uint64_t serial = 0;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (produced - released == kSlots) {
        readerWaiting = true;
        changed.wait(lock, [this] { return stopping || produced - released <= kSlots / 2; });
        readerWaiting = false;
      }
      if (stopping) break;
      serial = produced;
    }
    // Outside the lock: the slot is the reader's alone until it is produced.
    const uint32_t count = inner.Fill(Plain(serial));
    if (count == 0) break;
    std::lock_guard<std::mutex> lock(mutex);
    counts[serial % kSlots] = count;
    ++produced;
    changed.notify_all();
  }
  // Told under the lock: once the destructor sees it, nothing here is
  // touched again.
  std::lock_guard<std::mutex> lock(mutex);
  readingDone = true;
  readerRunning = false;
  changed.notify_all();
}

}  // namespace rotpack
