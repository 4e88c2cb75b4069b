#include "archive/threads/worker_pool.h"

#include <new>
#include <system_error>

namespace rotpack {

// Compiled with exceptions, unlike the rest of the library: a thread the
// system refuses is a result here, not the end of the process.
WorkerPool::WorkerPool(unsigned count, size_t queueCapacity) {
  if (count == 0 || queueCapacity == 0) return;
  ring = new (std::nothrow) PoolJob*[queueCapacity];
  threads = static_cast<std::thread*>(::operator new(sizeof(std::thread) * count, std::nothrow));
  if (ring == nullptr || threads == nullptr) return;
  capacity = queueCapacity;
  for (; started < count; ++started) {
#if defined(__cpp_exceptions)
    try {
      new (&threads[started]) std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      break;
    }
#else
    // Builds without exceptions anywhere (the fuzzers) end on a refusal.
    new (&threads[started]) std::thread([this] { Run(); });
#endif
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  for (unsigned i = 0; i < started; ++i) {
    threads[i].join();
    threads[i].~thread();
  }
  ::operator delete(threads);
  delete[] ring;
}

bool WorkerPool::Submit(PoolJob* job) {
  if (started == 0 || job == nullptr) return false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    freed.wait(lock, [this] { return queued < capacity; });
    ring[(head + queued) % capacity] = job;
    ++queued;
  }
  wake.notify_one();
  return true;
}

void WorkerPool::Run() {
  for (;;) {
    PoolJob* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [this] { return stopping || queued > 0; });
      if (queued == 0) return;
      job = ring[head];
      head = (head + 1) % capacity;
      --queued;
    }
    freed.notify_one();
    job->Run();
  }
}

}  // namespace rotpack
