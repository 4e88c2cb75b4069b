// Unpacking with more threads than the caller's gives what one thread gives:
// the same folders and files, byte for byte, and the same reports to the
// observer, in the same order and on the caller's thread, for whole archives,
// crafted ones that repeat a path, archives cut or damaged part way, and
// stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archive/streams/byte_source.h"
#include "support/archive_model.h"
#include "support/archive_scratch.h"
#include "support/same_as_one_thread.h"
#include "support/scratch.h"
#include "support/unpack_recorder.h"

namespace model = rotpack::testing::model;
using model::Bytes;
using model::FileEntry;
using model::FolderEntry;
using rotpack::ReadOutcome;
using rotpack::testing::ArchiveSession;
using rotpack::testing::Describe;
using rotpack::testing::JobsRun;
using rotpack::testing::MakeTree;
using rotpack::testing::Noise;
using rotpack::testing::ReadBytes;
using rotpack::testing::RotatorKind;
using rotpack::testing::ScratchDir;
using rotpack::testing::Snapshot;
using rotpack::testing::Tree;
using rotpack::testing::UnpackRecorder;
using rotpack::testing::UnpackWithJobs;
using rotpack::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

const std::string kPassword = "more than one thread";
constexpr std::initializer_list<unsigned> kJobs = {2, 8};

// A prefix and a number (built in two steps: GCC 12 warns falsely about
// a literal added to a temporary string in optimised builds).
std::string Numbered(const char* prefix, uint64_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

// What one unpack left: its result, what the observer heard, the tree.
struct Seen {
  uint8_t result = 0;
  ReadOutcome read = ReadOutcome::Done;
  std::vector<std::string> events;
  Tree tree;
};

// The paths where two trees differ, not their bytes.
std::string TreeDiff(const Tree& actual, const Tree& expected) {
  std::string text;
  for (const auto& [path, content] : actual) {
    const auto it = expected.find(path);
    if (it == expected.end()) {
      text += "\n  only here: " + path;
    } else if (it->second != content) {
      text += "\n  differs: " + path + " (" +
              (content ? std::to_string(content->size()) : std::string("folder")) + " vs " +
              (it->second ? std::to_string(it->second->size()) : std::string("folder")) + ")";
    }
  }
  for (const auto& [path, content] : expected) {
    if (!actual.count(path)) text += "\n  missing: " + path;
  }
  return text;
}

std::string EventsText(const std::vector<std::string>& events) {
  std::string text;
  for (const std::string& event : events) text += "\n  " + event;
  return text;
}

class UnpackJobs : public ::testing::Test {
 protected:
  // Unpacks into a fresh target (or over what is there, with keep).
  Seen Unpack(const fs::path& archive, unsigned jobs, bool keepGoing = false, bool keep = false,
              UnpackRecorder* given = nullptr) {
    if (!keep) fs::remove_all(target);
    UnpackRecorder own;
    UnpackRecorder& recorder = given != nullptr ? *given : own;
    const JobsRun run = UnpackWithJobs(archive, target, kPassword, jobs, &recorder, keepGoing);
    EXPECT_FALSE(recorder.elsewhere) << "the observer was called on another thread";
    return Seen{run.result, run.outcome.read, recorder.events, Snapshot(target)};
  }

  // Expects every jobs count to give what one thread gives; returns that.
  Seen ExpectSameAsOneThread(const fs::path& archive, bool keepGoing = false) {
    return rotpack::testing::ExpectSameAsOneThread(
        [&](unsigned jobs) { return Unpack(archive, jobs, keepGoing); },
        [](const Seen& more, const Seen& one) {
          EXPECT_EQ(more.result, one.result);
          EXPECT_EQ(more.read, one.read);
          EXPECT_EQ(more.events, one.events)
              << "one thread:" << EventsText(one.events) << "\nmore:" << EventsText(more.events);
          EXPECT_TRUE(more.tree == one.tree) << TreeDiff(more.tree, one.tree);
        },
        kJobs);
  }

  fs::path PackTree(const Tree& tree) {
    fs::remove_all(source);
    MakeTree(source, tree);
    ArchiveSession session(RotatorKind::Own);
    EXPECT_EQ(session.Pack(source, archive, kPassword), 1);
    return archive;
  }

  fs::path Craft(const std::vector<FolderEntry>& folders, const std::vector<FileEntry>& files) {
    WriteFile(archive, model::Scramble(kPassword, model::PlainArchive(folders, files)));
    return archive;
  }

  ScratchDir scratch;
  const fs::path source = scratch / "source";
  const fs::path archive = scratch / "archive.rp";
  const fs::path target = scratch / "out";
};

// Trees of every shape the write lanes deal with differently.
struct TreeCase {
  const char* name;
  Tree tree;
};

std::vector<TreeCase> TreeCases() {
  std::vector<TreeCase> cases;
  cases.push_back({"empty folders and empty files",
                   {{"empty", ""},
                    {"a", std::nullopt},
                    {"a/b", std::nullopt},
                    {"a/b/c", std::nullopt},
                    {"a/b/c/deep", ""},
                    {"a/void", std::nullopt},
                    {"z", std::nullopt},
                    {"z/one", "1"}}});
  Tree small;
  std::mt19937 random(7);
  for (int folder = 0; folder < 20; ++folder) {
    const std::string name = Numbered("d", folder);
    const std::string parent = folder % 5 == 0 ? "" : Numbered("d", folder - folder % 5) + "/";
    small[parent + name] = std::nullopt;
    for (int file = 0; file < 40; ++file) {
      small[parent + name + Numbered("/f", file)] =
          Noise(random() % 5000, static_cast<unsigned>(folder * 100 + file));
    }
  }
  // One folder with more files than one lane's run.
  small["wide"] = std::nullopt;
  for (int file = 0; file < 1100; ++file) small[Numbered("wide/w", file)] = "w";
  cases.push_back({"many small files", small});
  const uint32_t gatheredMost = 8u << 20;
  cases.push_back({"files around the streaming bound",
                   {{"before", Noise(1000, 1)},
                    {"gathered", Noise(gatheredMost, 2)},
                    {"streamed", Noise(gatheredMost + 1, 3)},
                    {"s", std::nullopt},
                    {"s/large", Noise((9u << 20) + 333, 4)},
                    {"s/after", Noise(77, 5)},
                    {"s/empty", ""}}});
  return cases;
}

TEST_F(UnpackJobs, TreesAndReportsAreThoseOfOneThread) {
  for (const TreeCase& treeCase : TreeCases()) {
    SCOPED_TRACE(treeCase.name);
    PackTree(treeCase.tree);
    const Seen one = ExpectSameAsOneThread(archive);
    EXPECT_EQ(one.result, 1);
    EXPECT_TRUE(one.tree == treeCase.tree) << TreeDiff(one.tree, treeCase.tree);
  }
}

// Over a target that holds every name already: each file is replaced whole,
// and nothing is left beside it.
TEST_F(UnpackJobs, ReplacingEveryFileGivesTheSameAsOneThread) {
  // The many small files without the wide folder, whose run length the
  // first case covers: a replacement costs three calls per file.
  const std::vector<TreeCase> cases = TreeCases();
  Tree tree;
  for (const auto& [path, content] : cases[1].tree) {
    if (path.rfind("wide", 0) != 0) tree[path] = content;
  }
  PackTree(tree);
  for (const unsigned jobs : {1u, 2u, 8u}) {
    SCOPED_TRACE(Numbered("jobs ", jobs));
    fs::remove_all(target);
    MakeTree(target, tree);
    for (const auto& [path, content] : tree) {
      if (content) WriteFile(target / path, "old " + path);
    }
    const Seen seen = Unpack(archive, jobs, false, true);
    EXPECT_EQ(seen.result, 1);
    EXPECT_TRUE(seen.tree == tree) << TreeDiff(seen.tree, tree);
  }
}

// An archive read from a source that is no file is not read ahead; the
// lanes still make its files.
TEST_F(UnpackJobs, SourceThatIsNoFile) {
  PackTree(TreeCases()[2].tree);
  const Bytes bytes = ReadBytes(archive);
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(Numbered("jobs ", jobs));
    fs::remove_all(target);
    rotpack::MemorySource memory(bytes.data(), bytes.size());
    UnpackRecorder recorder;
    const JobsRun run = UnpackWithJobs("", target, kPassword, jobs, &recorder, false, &memory);
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(Snapshot(target) == TreeCases()[2].tree);
  }
}

// A damaged or crafted archive may name one path again: the later entry
// wins, as with one thread, whether the entries are gathered or streamed,
// in one folder entry or in two folder entries of the same name.
TEST_F(UnpackJobs, RepeatedPathsEndAsWithOneThread) {
  std::vector<FileEntry> files;
  for (int i = 0; i < 100; ++i) {
    files.push_back({0, "same", Numbered("version ", i)});
    files.push_back({0, Numbered("other", i), Noise(static_cast<size_t>(i) * 13, i)});
  }
  files.push_back({0, "same", Noise((8u << 20) + 5, 9)});
  files.push_back({1, "g", "in the first D"});
  files.push_back({2, "g", "in the second D"});
  files.push_back({0, "same", "last"});
  Craft({{0, 1, "D"}, {0, 2, "D"}}, files);
  const Seen one = ExpectSameAsOneThread(archive);
  EXPECT_EQ(one.result, 1);
  EXPECT_EQ(one.tree.at("same"), "last");
  EXPECT_EQ(one.tree.at("D/g"), "in the second D");
}

// Cut part way (inside the table, inside small files, inside a streamed
// file, just past it), or with bytes after its end: the same files are
// left, the cut one with the bytes that arrived, and the same reports.
TEST_F(UnpackJobs, CutOrLongerArchivesLeaveWhatOneThreadLeaves) {
  Tree tree = TreeCases()[0].tree;
  for (int i = 0; i < 500; ++i) tree[Numbered("f", i)] = Noise(300 + i, i);
  tree["s"] = std::nullopt;
  tree["s/large"] = Noise(9u << 20, 3);
  tree["s/later"] = Noise(9000, 4);
  PackTree(tree);
  const Bytes whole = ReadBytes(archive);
  const size_t size = whole.size();
  for (const size_t length :
       {size_t{40}, size_t{5000}, size / 2, size - 9500, size - 5, size + 3}) {
    SCOPED_TRACE(Numbered("length ", length) + Numbered(" of ", size));
    Bytes bytes = whole;
    bytes.resize(length, 0x5A);
    WriteFile(archive, bytes);
    const Seen one = ExpectSameAsOneThread(archive);
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(one.read, ReadOutcome::Invalid);
  }
}

// A name that is no single path component ends the archive there; a file
// that cannot be created is reported and skipped with keepGoing, or ends it
// there without.
TEST_F(UnpackJobs, DamagedEntriesAreReportedInOrder) {
  std::vector<FileEntry> files;
  for (int i = 0; i < 200; ++i) files.push_back({0, Numbered("f", i), Noise(100, i)});
  files.push_back({1, "D", "a file where a folder stands"});
  files.push_back({0, "D", "a file where a folder stands"});
  for (int i = 0; i < 200; ++i) files.push_back({1, Numbered("g", i), Noise(50, i)});
  Craft({{0, 1, "D"}}, files);
  ExpectSameAsOneThread(archive, true);

  files.push_back({0, "a\\b", "not one component"});
  files.push_back({0, "never", "after the damage"});
  Craft({{0, 1, "D"}}, files);
  const Seen damaged = ExpectSameAsOneThread(archive, true);
  EXPECT_EQ(damaged.read, ReadOutcome::Invalid);
  EXPECT_EQ(damaged.tree.count("never"), 0u);

  // Without keepGoing a file that cannot be created ends the unpack: with
  // more threads, what was handed on by then is finished (and told), but
  // nothing is reported made that is not whole.
  for (const unsigned jobs : kJobs) {
    SCOPED_TRACE(Numbered("jobs ", jobs));
    UnpackRecorder recorder;
    const Seen seen = Unpack(archive, jobs, false, false, &recorder);
    // The damage further on may be found before the failure is heard.
    EXPECT_TRUE(seen.read == ReadOutcome::Refused || seen.read == ReadOutcome::Invalid);
    EXPECT_EQ(seen.result, 0);
    EXPECT_NE(std::find(seen.events.begin(), seen.events.end(), "not created file D: reason 2"),
              seen.events.end());
    for (const std::string& path : recorder.unpacked) {
      std::string slashed = path;
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      ASSERT_TRUE(seen.tree.count(slashed)) << path;
    }
    EXPECT_EQ(seen.tree.count("never"), 0u);
  }
}

// A stop asked for while the archive is read (Ctrl-C, say) leaves what one
// thread leaves: every file before complete, the one being written with the
// bytes that arrived.
TEST_F(UnpackJobs, StopWhileReadingLeavesWhatOneThreadLeaves) {
  Tree tree;
  for (int i = 0; i < 400; ++i) tree[Numbered("f", i)] = Noise(5000, i);
  tree["large"] = Noise(10u << 20, 1);
  tree["z"] = "after";
  PackTree(tree);
  for (const uint64_t at : {uint64_t{1} << 20, uint64_t{5} << 20}) {
    SCOPED_TRACE(Numbered("stop at ", at));
    UnpackRecorder oneRecorder;
    oneRecorder.cancelAfterBytes = at;
    const Seen one = Unpack(archive, 1, false, false, &oneRecorder);
    EXPECT_EQ(one.read, ReadOutcome::Cancelled);
    for (const unsigned jobs : kJobs) {
      SCOPED_TRACE(Numbered("jobs ", jobs));
      UnpackRecorder recorder;
      recorder.cancelAfterBytes = at;
      const Seen more = Unpack(archive, jobs, false, false, &recorder);
      EXPECT_EQ(more.read, ReadOutcome::Cancelled);
      EXPECT_EQ(more.events, one.events)
          << "one thread:" << EventsText(one.events) << "\nmore:" << EventsText(more.events);
      EXPECT_TRUE(more.tree == one.tree) << TreeDiff(more.tree, one.tree);
    }
  }
}

// A stop asked for once some file was told as unpacked: with more threads,
// files already handed on are finished and told, those not begun are not
// made, and everything told as unpacked is whole.
TEST_F(UnpackJobs, StopAfterAFileLeavesOnlyWholeFilesTold) {
  Tree tree;
  for (int i = 0; i < 1000; ++i) tree[Numbered("f", i)] = Noise(700, i);
  PackTree(tree);
  for (const unsigned jobs : {1u, 2u, 8u}) {
    SCOPED_TRACE(Numbered("jobs ", jobs));
    UnpackRecorder recorder;
    recorder.cancelAfterFiles = 10;
    const Seen seen = Unpack(archive, jobs, false, false, &recorder);
    EXPECT_EQ(seen.read, ReadOutcome::Cancelled);
    EXPECT_EQ(seen.result, 0);
    EXPECT_GE(recorder.unpacked.size(), 10u);
    if (jobs == 1) {
      EXPECT_EQ(recorder.unpacked.size(), 10u);
    }
    EXPECT_LT(recorder.unpacked.size(), tree.size());
    // On the disk: exactly the files told, each whole.
    EXPECT_EQ(seen.tree.size(), recorder.unpacked.size());
    for (const std::string& path : recorder.unpacked) {
      ASSERT_TRUE(seen.tree.count(path)) << path;
      EXPECT_EQ(seen.tree.at(path), tree.at(path)) << path;
    }
  }
}

}  // namespace
