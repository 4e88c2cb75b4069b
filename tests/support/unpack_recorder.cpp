/*
 * Turns the observer's callbacks into lines of text a test can compare, and runs the unpacking
 * they report on. Every UnpackRecorder callback first checks its thread, and those for unpacked
 * files and progress may raise the flag that Cancelled reports. UnpackWithJobs fills a request and
 * passes it to UnpackWithRequest, which adds the paths and password and makes the call.
 */
#include "support/unpack_recorder.h"

#include "buffer/byte_buffer.h"
#include "support/archive_scratch.h"

namespace rotpack::testing {

void UnpackRecorder::Here() {
  // Once set it stays set, so one look after the run covers every callback.
  if (std::this_thread::get_id() != owner) elsewhere = true;
}

void UnpackRecorder::FolderUnpacked(const char* path) {
  Here();
  events.push_back(std::string("folder ") + path);
}

void UnpackRecorder::FileUnpacked(const char* path, uint64_t size) {
  Here();
  events.push_back(std::string("file ") + path + " " + std::to_string(size));
  unpacked.push_back(path);
  // The file just added counts: with a limit of 2, the second file raises the flag.
  if (cancelAfterFiles != 0 && unpacked.size() >= cancelAfterFiles) cancelling = true;
}

void UnpackRecorder::FileIncomplete(const char* path, uint64_t written, uint64_t size) {
  Here();
  events.push_back(std::string("incomplete ") + path + " " + std::to_string(written) + " of " +
                   std::to_string(size));
  incomplete.push_back(path);
}

void ReasonRecorder::FileUnpacked(const char* path, uint64_t) {
  events.push_back(std::string("file ") + path);
}

void ReasonRecorder::NotCreated(const char* path, bool, CreateFailure failure, int systemError) {
  events.push_back(std::string("not created ") + path + " " +
                   std::to_string(static_cast<int>(failure)) + " " + std::to_string(systemError));
}

// Unlike ReasonRecorder's line, this one leaves out the system's error code, whose numbers differ
// between platforms.
void UnpackRecorder::NotCreated(const char* path, bool isFolder, CreateFailure failure, int) {
  Here();
  events.push_back(std::string("not created ") + (isFolder ? "folder " : "file ") + path +
                   ": reason " + std::to_string(static_cast<int>(failure)));
}

void UnpackRecorder::Invalid(InvalidReason reason, uint64_t offset) {
  Here();
  events.push_back(std::string("invalid: ") + DescribeInvalid(reason) + " at " +
                   std::to_string(offset));
}

void UnpackRecorder::BytesDone(uint64_t bytes) {
  Here();
  // Progress adds no event, so the list does not depend on how often it is told.
  if (cancelAfterBytes != 0 && bytes >= cancelAfterBytes) cancelling = true;
}

bool UnpackRecorder::Cancelled() {
  Here();
  return cancelling;
}

JobsRun UnpackWithRequest(const std::filesystem::path& archive, const std::filesystem::path& target,
                          const std::string& password, UnpackRequest way) {
  // The request holds bare pointers into these strings, so they must live until UnpackArchive
  // returns.
  const std::string archivePath = Lib(archive);
  const std::string targetPath = Lib(target);
  // A source takes the place of the archive's path, which is then null.
  way.archivePath = way.source == nullptr ? archivePath.c_str() : nullptr;
  way.targetDirectory = targetPath.c_str();
  way.password = password.c_str();
  ByteBuffer* staging = ByteBuffer::Create();
  JobsRun run;
  if (staging == nullptr) {
    ADD_FAILURE() << "no staging buffer";
    // The result is still 0 here, and the outcome untouched.
    return run;
  }
  run.result = UnpackArchive(staging, nullptr, way, &run.outcome);
  staging->Release();
  return run;
}

JobsRun UnpackWithJobs(const std::filesystem::path& archive, const std::filesystem::path& target,
                       const std::string& password, unsigned jobs, ArchiveObserver* observer,
                       bool keepGoing, ByteSource* source, bool showMessage) {
  UnpackRequest request;
  request.source = source;
  request.observer = observer;
  request.showMessage = showMessage;
  request.keepGoing = keepGoing;
  request.jobs = jobs;
  return UnpackWithRequest(archive, target, password, request);
}

}  // namespace rotpack::testing
