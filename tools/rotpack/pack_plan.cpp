#include "pack_plan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "os.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {

struct Probe {
  bool readable = false;
  std::string why;
  uint64_t size = 0;
};

Probe ProbeFile(const fs::path& path) {
  Probe probe;
  probe.readable = os::ProbeReadable(path, &probe.why, &probe.size);
  return probe;
}

// Whether a file of a folder the library lists by a path of folderBytes
// bytes comes to be probed: its name fits and so does its path.
bool WillProbe(const fs::path& name, size_t folderBytes) {
  std::string why;
  std::string nameBytes;
  return os::CheckLibraryName(name, &nameBytes, &why) && nameBytes.size() <= kMaxNameBytes &&
         JoinedBytes(folderBytes, nameBytes.size()) <= kMaxPathBytes;
}

// A folder's entries as the walk takes them, read in one go, with its files
// probed.
struct Listing {
  std::error_code openError;
  // Bytes of the path the library lists the folder by.
  size_t folderBytes = 0;
  std::vector<fs::directory_entry> entries;
  // Whether each entry is a folder (links followed).
  std::vector<bool> isFolder;
  // Each file's probe, for the files the walk will probe.
  std::vector<std::optional<Probe>> probes;
  // Reading stopped with this error after the last entry.
  std::error_code endError;
  // Listings of the subfolders, queued ahead where there was room.
  std::vector<std::shared_ptr<struct Job>> subfolders;
};

// excluded: files never probed.
Listing ListFolder(const fs::path& folder, size_t folderBytes, bool probe,
                   const std::function<bool(const fs::path&)>& excluded) {
  Listing listing;
  listing.folderBytes = folderBytes;
  fs::directory_iterator entries(folder, listing.openError);
  if (listing.openError) return listing;
  while (entries != fs::directory_iterator()) {
    listing.entries.push_back(*entries);
    std::error_code statusError;
    listing.isFolder.push_back(listing.entries.back().is_directory(statusError));
    entries.increment(listing.endError);
    if (listing.endError) break;
  }
  listing.probes.resize(listing.entries.size());
  listing.subfolders.resize(listing.entries.size());
  if (!probe) return listing;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const fs::path& path = listing.entries[i].path();
    if (!listing.isFolder[i] && WillProbe(path.filename(), folderBytes) && !excluded(path)) {
      listing.probes[i] = ProbeFile(path);
    }
  }
  return listing;
}

// One folder the walk will enter, listed (and its files probed) ahead of it
// when a worker gets there first, and by the walk itself otherwise.
struct Job {
  enum State : int { Queued, Running, Done };
  fs::path path;
  size_t libraryBytes = 0;
  std::atomic<int> state{Queued};
  Listing listing;
  std::exception_ptr failure;

  // Whoever moves the job from Queued runs it.
  bool Claim() {
    int queued = Queued;
    return state.compare_exchange_strong(queued, Running);
  }

  void Finish() {
    state.store(Done);
    state.notify_all();
  }
};

// The system calls of the walk (listing folders, probing files) run here in
// a few threads ahead of the walk, which keeps its own order and waits only
// for the folder it needs next. Everything is finished and the threads gone
// before the plan is returned, so no probe's lock is held once the library
// starts.
class Lookahead {
 public:
  // Folders listed ahead at most, so that memory stays bounded.
  static constexpr size_t kMaxOutstanding = 2048;

  explicit Lookahead(std::function<bool(const fs::path&)> excluded)
      : excluded_(std::move(excluded)) {
    const unsigned workers = std::min(8u, std::thread::hardware_concurrency());
    // With one core, working ahead gains nothing: the walk does it all.
    if (workers < 2) return;
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }

  ~Lookahead() { Stop(); }

  // Ends the workers once they have finished what they are doing.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  // Whether probes may have run at the same time as others.
  bool Parallel() const { return !threads_.empty(); }

  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  size_t Room() const {
    const size_t outstanding = outstanding_.load();
    return threads_.empty() || outstanding >= kMaxOutstanding ? 0 : kMaxOutstanding - outstanding;
  }

  // Queues the listings of the subfolders the walk will enter, from entry
  // next on, as far as there is room; returns the first entry not looked at
  // yet.
  size_t QueueSubfolders(Listing* listing, size_t next) {
    const size_t room = Room();
    std::vector<std::shared_ptr<Job>> batch;
    for (; next < listing->entries.size() && batch.size() < room; ++next) {
      if (!listing->isFolder[next] || listing->subfolders[next]) continue;
      const fs::path& path = listing->entries[next].path();
      std::string why;
      std::string nameBytes;
      if (!os::CheckLibraryName(path.filename(), &nameBytes, &why) ||
          nameBytes.size() > kMaxNameBytes) {
        continue;
      }
      const size_t entryBytes = JoinedBytes(listing->folderBytes, nameBytes.size());
      if (!FolderFits(entryBytes)) continue;
      auto job = std::make_shared<Job>();
      job->path = path;
      job->libraryBytes = entryBytes;
      listing->subfolders[next] = job;
      batch.push_back(std::move(job));
    }
    Queue(batch);
    return next;
  }

  // Waits for the job (doing it here when no worker has started it) and
  // hands back its listing.
  Listing Take(const std::shared_ptr<Job>& job) {
    outstanding_.fetch_sub(1);
    if (job->Claim()) Run(*job);
    job->state.wait(Job::Running);
    if (job->failure) std::rethrow_exception(job->failure);
    return std::move(job->listing);
  }

  // The walk will not take a queued job after all.
  void Forget() { outstanding_.fetch_sub(1); }

  const std::function<bool(const fs::path&)>& Excluded() const { return excluded_; }

 private:
  void Run(Job& job) {
    try {
      job.listing = ListFolder(job.path, job.libraryBytes, true, excluded_);
      // Workers look further ahead, below the folder too.
      QueueSubfolders(&job.listing, 0);
    } catch (...) {
      job.failure = std::current_exception();
    }
    job.Finish();
  }

  // Queues the jobs of one folder's subfolders in one go.
  void Queue(const std::vector<std::shared_ptr<Job>>& jobs) {
    if (jobs.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Ahead of what was queued before, which the walk reaches only after
      // these: the queue runs in the walk's own order.
      for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) queue_.push_front(*job);
    }
    outstanding_.fetch_add(jobs.size());
    // One worker per job, without waking them all for a single one.
    if (jobs.size() >= threads_.size()) {
      queued_.notify_all();
    } else {
      for (size_t i = 0; i < jobs.size(); ++i) queued_.notify_one();
    }
  }

  void Work() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // The walk may have taken it over already.
      if (job->Claim()) Run(*job);
    }
  }

  const std::function<bool(const fs::path&)> excluded_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  // Jobs queued and not yet taken by the walk.
  std::atomic<size_t> outstanding_{0};
};

class Planner {
 public:
  explicit Planner(const PlanRequest& request)
      : request_(request),
        prefix_(request.sourceIsDirectory ? request.libraryPathBytes + 1 : 0),
        lookahead_([this](const fs::path& path) { return IsExcluded(path); }) {}

  PackPlan Run() {
    if (request_.sourceIsDirectory) {
      filesByFolder_.emplace_back();
      Walk(request_.source, "", request_.libraryPathBytes, 0);
      lookahead_.Stop();
      Recheck();
      for (auto& files : filesByFolder_) {
        for (PlannedFile& file : files) plan_.files.push_back(std::move(file));
      }
    } else {
      PlanSingleFile();
    }
    for (const PlannedFile& file : plan_.files) plan_.totalBytes += file.size;
    return std::move(plan_);
  }

 private:
  void Omit(const fs::path& path, std::string reason) {
    plan_.omissions.push_back({path, std::move(reason)});
  }

  bool IsExcluded(const fs::path& path) const {
    for (const fs::path& excluded : request_.excluded) {
      std::error_code error;
      if (path.filename() == excluded.filename() && fs::equivalent(path, excluded, error)) {
        return true;
      }
    }
    return false;
  }

  // Whether the library can pack this file, noting why not. libraryBytes:
  // the length of the path the library opens it by.
  // probed: the probe done ahead, if it was; *recheck tells that it failed
  // and ran beside others.
  bool Admit(const fs::path& path, size_t libraryBytes, uint64_t* size,
             const std::optional<Probe>& probed = std::nullopt, bool* recheck = nullptr) {
    if (libraryBytes > kMaxPathBytes) {
      Omit(path, "its path within the source is " + std::to_string(libraryBytes - prefix_) +
                     " bytes long, more than the " + std::to_string(kMaxPathBytes - prefix_) +
                     " the library can take");
      return false;
    }
    const Probe probe = probed ? *probed : ProbeFile(path);
    if (!probe.readable) {
      Omit(path, "it cannot be read: " + probe.why);
      if (recheck != nullptr) *recheck = probed && lookahead_.Parallel();
      return false;
    }
    *size = probe.size;
    if (*size > kMaxFileBytes) {
      Omit(path, "it is " + std::to_string(*size) +
                     " bytes large; an archive holds files under 4 GiB only");
      return false;
    }
    return true;
  }

  void PlanSingleFile() {
    std::string why;
    std::string nameBytes;
    if (!os::CheckLibraryName(request_.source.filename(), &nameBytes, &why)) {
      Omit(request_.source, "the name cannot go into an archive: " + why);
      return;
    }
    uint64_t size = 0;
    if (Admit(request_.source, request_.libraryPathBytes, &size)) {
      plan_.files.push_back({os::Display(request_.source.filename()), size});
    }
  }

  // Pre-order, as the library numbers the folders: a folder comes right
  // before everything below it. The path limit also ends any cycle of links.
  void Walk(const fs::path& folder, const std::string& relative, size_t libraryBytes,
            size_t folderIndex, const std::shared_ptr<Job>& job = nullptr) {
    Listing listing =
        job ? lookahead_.Take(job) : ListFolder(folder, libraryBytes, true, lookahead_.Excluded());
    const std::error_code& error = listing.openError;
    if (error && folderIndex == 0) plan_.sourceUnreadable = true;
    if (error) {
      Omit(folder, "the folder cannot be read (" + error.message() + "); it is packed empty");
      return;
    }
    std::vector<std::shared_ptr<Job>>& jobs = listing.subfolders;
    size_t queued = 0;
    for (size_t i = 0; i < listing.entries.size() && !plan_.tooManyFolders; ++i) {
      if (queued <= i) queued = lookahead_.QueueSubfolders(&listing, i);
      Visit(listing.entries[i], listing.isFolder[i], listing.probes[i], relative, libraryBytes,
            folderIndex, std::move(jobs[i]));
      if (i + 1 == listing.entries.size() && listing.endError) {
        Omit(folder, "the folder cannot be read to its end (" + listing.endError.message() +
                         "); some of its entries may be missing");
        return;
      }
    }
    for (const std::shared_ptr<Job>& left : jobs) {
      if (left) lookahead_.Forget();
    }
  }

  // probed: the file's probe, done with the listing. job: the folder's
  // listing, queued ahead, if it was.
  void Visit(const fs::directory_entry& entry, bool isFolder, const std::optional<Probe>& probed,
             const std::string& relative, size_t libraryBytes, size_t folderIndex,
             std::shared_ptr<Job> job) {
    JobGuard guard(lookahead_, job);
    const fs::path name = entry.path().filename();
    const std::string shown =
        relative.empty() ? os::Display(name) : relative + "/" + os::Display(name);
    // Links are followed; a broken one is a file the library cannot open.
    std::string why;
    std::string nameBytes;
    const bool fits = os::CheckLibraryName(name, &nameBytes, &why);
    if (fits && nameBytes.size() > kMaxNameBytes) {
      why = "the name is " + std::to_string(nameBytes.size()) + " bytes long, more than the " +
            std::to_string(kMaxNameBytes) + " an archive can hold";
    }
    // The library leaves such a folder out with everything below it.
    if (!fits || nameBytes.size() > kMaxNameBytes) {
      Omit(entry.path(), "the name cannot go into an archive: " + why +
                             (isFolder ? "; nothing in the folder is packed" : ""));
      return;
    }
    const size_t entryBytes = JoinedBytes(libraryBytes, nameBytes.size());
    if (isFolder) {
      if (!FolderFits(entryBytes)) {
        Omit(entry.path(), "its path within the source is " + std::to_string(entryBytes - prefix_) +
                               " bytes long, too long for the library to list the folder (" +
                               std::to_string(kMaxPathBytes - 2 - prefix_) +
                               " at most); it is left out with everything in it");
        return;
      }
      if (plan_.folders.size() == kMaxFolders) {
        plan_.tooManyFolders = true;
        return;
      }
      plan_.folders.push_back(shown);
      filesByFolder_.emplace_back();
      Walk(entry.path(), shown, entryBytes, filesByFolder_.size() - 1, guard.Release());
      return;
    }
    if (IsExcluded(entry.path())) return;
    uint64_t size = 0;
    bool recheck = false;
    if (Admit(entry.path(), entryBytes, &size, probed, &recheck)) {
      filesByFolder_[folderIndex].push_back({shown, size});
    } else if (recheck) {
      rechecks_.push_back({plan_.omissions.size() - 1, folderIndex,
                           filesByFolder_[folderIndex].size(), shown, entry.path()});
    }
  }

  // Probes that ran beside others may have met each other's lock (one file
  // reached by two paths through a link); those that failed are done again,
  // alone, and the plan mended where they succeed now.
  void Recheck() {
    for (auto recheck = rechecks_.rbegin(); recheck != rechecks_.rend(); ++recheck) {
      const Probe probe = ProbeFile(recheck->path);
      Omission& omission = plan_.omissions[recheck->omission];
      if (!probe.readable) {
        omission.reason = "it cannot be read: " + probe.why;
      } else if (probe.size > kMaxFileBytes) {
        omission.reason = "it is " + std::to_string(probe.size) +
                          " bytes large; an archive holds files under 4 GiB only";
      } else {
        plan_.omissions.erase(plan_.omissions.begin() +
                              static_cast<std::ptrdiff_t>(recheck->omission));
        std::vector<PlannedFile>& files = filesByFolder_[recheck->folderIndex];
        files.insert(files.begin() + static_cast<std::ptrdiff_t>(recheck->position),
                     {recheck->shown, probe.size});
      }
    }
  }

  // Releases a job that Visit ends up not taking from the look-ahead's
  // count.
  class JobGuard {
   public:
    JobGuard(Lookahead& lookahead, std::shared_ptr<Job>& job) : lookahead_(lookahead), job_(job) {}
    ~JobGuard() {
      if (job_) lookahead_.Forget();
    }
    JobGuard(const JobGuard&) = delete;
    JobGuard& operator=(const JobGuard&) = delete;
    std::shared_ptr<Job> Release() { return std::move(job_); }

   private:
    Lookahead& lookahead_;
    std::shared_ptr<Job>& job_;
  };

  const PlanRequest& request_;
  // Bytes the library puts before a path within the source.
  const size_t prefix_;
  PackPlan plan_;
  // The library packs the files folder by folder, in folder order.
  std::vector<std::vector<PlannedFile>> filesByFolder_;
  struct FailedProbe {
    size_t omission;
    size_t folderIndex;
    size_t position;  // in the folder's files
    std::string shown;
    fs::path path;
  };
  std::vector<FailedProbe> rechecks_;
  // Last, so that its threads are gone before anything they use.
  Lookahead lookahead_;
};

}  // namespace

PackPlan PlanPack(const PlanRequest& request) { return Planner(request).Run(); }

}  // namespace rotpack::tool
