// Writes the fuzz targets' seed corpora below the directory given as the only
// argument, one folder per target:
//   unpack_archive/  archives that Pack writes of small trees made here
//   plain_stream/    the plain streams of those archives, and a few that Pack
//                    would never write (another header length, lying sizes,
//                    names the reader must refuse), built with the test model
//   byte_buffer/, lists/, rotation/  operation sequences from a fixed
//                    pseudo-random generator, and rotations by every amount
// Nothing is taken from outside: every seed is made by this program.
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/archive_model.h"

namespace {

namespace fs = std::filesystem;
namespace model = rotpack::testing::model;
using rotpack::fuzz::kPassword;

// Builds seeds in two directions and writes them out as plain files. Small trees are laid out in a
// scratch directory and packed by the real codec, and the archives are then unscrambled to get
// their plain streams. The hand-built streams go the other way: they start plain and are scrambled
// into archives. Operation and rotation seeds need no codec, only the pseudo-random generator. No
// input but the output directory is read, so the bytes of the generated sequences depend on
// constants alone.
struct TreeSeed {
  const char* name;
  // Fills the given directory; packing the directory (or, when it returns a
  // path, that one file) gives the seed.
  std::function<fs::path(const fs::path&)> make;
};

// Creates the parent folders first, so a maker can name a nested file such as A/x without
// preparing A.
void Write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  rotpack::fuzz::WriteFile(path, reinterpret_cast<const uint8_t*>(content.data()), content.size());
}

// The same count and seed give the same bytes, and a shorter run is a prefix of a longer one with
// the same seed. The unsigned arithmetic wraps at 32 bits by definition, on which the
// repeatability rests.
std::string Noise(size_t count, uint32_t seed) {
  std::string out(count, '\0');
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    // Keeps bits 16 to 23 of the state, because the lowest bits of such a generator repeat after
    // very few steps. With seed 7 the first state is 3429651764, which gives the byte 108.
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

const std::vector<TreeSeed>& TreeSeeds() {
  static const std::vector<TreeSeed> seeds = {
      {"single-file",
       [](const fs::path& dir) {
         Write(dir / "a.txt", "abc");
         return dir / "a.txt";
       }},
      {"empty-directory", [](const fs::path&) { return fs::path(); }},
      {"example-tree",
       [](const fs::path& dir) {
         Write(dir / "r", "root file");
         Write(dir / "A" / "x", "in A");
         fs::create_directories(dir / "A" / "A1");
         Write(dir / "B" / "y", "in B");
         return fs::path();
       }},
      {"sizes-and-names",
       [](const fs::path& dir) {
         Write(dir / "empty", "");
         Write(dir / "one", "1");
         Write(dir / "block", "12345678");
         Write(dir / "noise", Noise(300, 7));
         Write(dir / std::string(90, 'n'), "long name");
         Write(dir / "sub" / "empty-at-end", "");
         return fs::path();
       }},
      {"nested",
       [](const fs::path& dir) {
         fs::path at = dir;
         for (int depth = 0; depth < 6; ++depth) {
           at /= "d" + std::to_string(depth);
           // The file grows with the depth: d0/f is empty, and f in the sixth folder, d5, holds 25
           // times the letter f.
           Write(at / "f", std::string(static_cast<size_t>(depth) * 5, 'a' + depth));
         }
         return fs::path();
       }},
      {"many-folders",
       [](const fs::path& dir) {
         // All folders but the last stay empty, so the folder table is long while the file data is
         // a single byte.
         for (int i = 0; i < 40; ++i) fs::create_directories(dir / ("folder" + std::to_string(i)));
         Write(dir / "folder39" / "last", "z");
         return fs::path();
       }},
      {"larger-file",
       [](const fs::path& dir) {
         Write(dir / "data.bin", Noise(3000, 11));
         return dir / "data.bin";
       }},
  };
  return seeds;
}

// Plain streams Pack would not write, for the reader's rarer paths.
std::vector<std::pair<std::string, model::Bytes>> OddPlainStreams() {
  using model::FileEntry;
  using model::FolderEntry;
  using model::PlainStream;
  std::vector<std::pair<std::string, model::Bytes>> out;
  out.push_back({"long-header", PlainStream()
                                    .Header(20)
                                    .Table({{0, 1, "f"}})
                                    .TableReserved(7)
                                    .File({1, "x", "data"})
                                    .bytes()});
  // Two records share the id 2, one names a parent 5 that no record has, and the second file lies
  // in a folder 9 that is not in the table.
  out.push_back({"wrong-ids", PlainStream()
                                  .Header()
                                  .Table({{0, 2, "a"}, {5, 2, "b"}, {2, 3, "c"}})
                                  .TableReserved()
                                  .File({2, "in-b", "1"})
                                  .File({9, "nowhere", "2"})
                                  .bytes()});
  // Each folder names the other as its parent, so following the parents from the file never
  // reaches the root.
  out.push_back({"cycle", PlainStream()
                              .Header()
                              .Table({{2, 1, "a"}, {1, 2, "b"}})
                              .TableReserved()
                              .File({2, "f", "x"})
                              .bytes()});
  // The record announces 10 bytes but only 3 follow.
  out.push_back({"short-data", PlainStream()
                                   .Header()
                                   .Table({})
                                   .TableReserved()
                                   .File({0, "f", "abc", std::nullopt, 10u})
                                   .bytes()});
  // A name of three letters is recorded with the length 200, more than the table holds.
  out.push_back({"table-overrun",
                 PlainStream().Header().Table({{0, 1, "abc", 200}}).TableReserved().bytes()});
  // A valid file comes first, so the bad name is met only after one file has been read.
  out.push_back({"dot-dot", PlainStream()
                                .Header()
                                .Table({})
                                .TableReserved()
                                .File({0, "ok", "1"})
                                .File({0, "..", "2"})
                                .bytes()});
  // The files alternate between the root and folder 1, and their sizes run from 0 to 29 bytes, so
  // the first one has no data at all.
  out.push_back({"many-files", [] {
                   PlainStream stream;
                   stream.Header().Table({{0, 1, "d"}}).TableReserved();
                   for (int i = 0; i < 30; ++i) {
                     stream.File({static_cast<uint16_t>(i % 2), "f" + std::to_string(i),
                                  std::string(static_cast<size_t>(i), 'q')});
                   }
                   return stream.bytes();
                 }()});
  return out;
}

// The name becomes the file name, so it must be unique within its folder, also between the tree
// seeds and the odd streams, which share folders.
void WriteSeed(const fs::path& dir, const std::string& name, const model::Bytes& bytes) {
  fs::create_directories(dir);
  rotpack::fuzz::WriteFile(dir / name, bytes.data(), bytes.size());
}

// Operation streams for the model-checked targets: the same generator as
// Noise, so the seeds are the same on every machine.
void WriteOperationSeeds(const fs::path& dir) {
  int index = 0;
  for (size_t length : {8u, 32u, 128u, 512u, 2048u}) {
    // The length also serves as the generator's seed; with one fixed seed each shorter sequence
    // would merely be the start of the next.
    const std::string bytes = Noise(length, static_cast<uint32_t>(length));
    WriteSeed(dir, "ops-" + std::to_string(index++), model::ToBytes(bytes));
  }
}

void WriteRotationSeeds(const fs::path& dir) {
  const int32_t amounts[] = {1, 2, 3, 4, 5, 6, 7, -1, -3, -7, 8, 9, -15, INT32_MAX, INT32_MIN};
  const size_t lengths[] = {1, 3, 8, 9, 17, 64};
  int index = 0;
  for (int32_t amount : amounts) {
    for (size_t length : lengths) {
      model::Bytes seed;
      // Low byte first, the order in which Input::U32 reads: -3 becomes FD FF FF FF. The cast to
      // unsigned keeps the shift well defined for negative amounts.
      for (int i = 0; i < 4; ++i)
        seed.push_back(static_cast<uint8_t>(static_cast<uint32_t>(amount) >> (8 * i)));
      // The index runs from 0 to 89 (15 amounts times 6 lengths), so it fits the byte without
      // loss.
      seed.push_back(static_cast<uint8_t>(index));  // mode
      const std::string run = Noise(length, static_cast<uint32_t>(index));
      seed.insert(seed.end(), run.begin(), run.end());
      WriteSeed(dir, "rotate-" + std::to_string(index++), seed);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path scratch = rotpack::fuzz::MakePrivateDirectory("rotpack-seeds");
  rotpack::fuzz::BoundCodec codec;

  for (const TreeSeed& seed : TreeSeeds()) {
    const fs::path tree = scratch / seed.name;
    // Needed even though Write makes parents: the empty-directory maker creates nothing, and Pack
    // still needs a source.
    fs::create_directories(tree);
    const fs::path single = seed.make(tree);
    const fs::path source = single.empty() ? tree : single;
    // The archive lies beside the tree, not in it, so it never becomes part of what is packed.
    const fs::path archive = scratch / (std::string(seed.name) + ".archive");
    if (!codec->Pack(source.c_str(), archive.c_str(), kPassword)) {
      fprintf(stderr, "Pack failed for the seed %s\n", seed.name);
      return 1;
    }
    const std::string bytes = rotpack::fuzz::ReadFile(archive);
    WriteSeed(out / "unpack_archive", seed.name, model::ToBytes(bytes));
    const model::Unscrambled plain = model::Unscramble(kPassword, model::ToBytes(bytes));
    WriteSeed(out / "plain_stream", seed.name, plain.plain);
    // Both targets scramble their input themselves, so they take the plain stream, while
    // unpack_archive takes the finished archive.
    WriteSeed(out / "decode_memory", seed.name, plain.plain);
  }
  for (const auto& [name, plain] : OddPlainStreams()) {
    WriteSeed(out / "plain_stream", name, plain);
    WriteSeed(out / "decode_memory", name, plain);
    // Must use the targets' password, or unscrambling would yield noise instead of the odd stream.
    WriteSeed(out / "unpack_archive", name, model::Scramble(kPassword, plain));
  }
  WriteOperationSeeds(out / "byte_buffer");
  WriteOperationSeeds(out / "lists");
  WriteRotationSeeds(out / "rotation");

  rotpack::fuzz::RemoveTree(scratch);
  return 0;
}
