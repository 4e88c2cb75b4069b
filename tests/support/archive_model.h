// An independent model of the archive, for checking the library against: the
// password's key stream as a plain bit string, scrambling and unscrambling a
// whole plain stream, the rotator calls that packing and unpacking make, and a
// writer and parser of plain streams that can also write what the library
// never would (other headers, lying lengths, odd names).
//
// Written for clarity, not speed: every rotation goes bit by bit.
#ifndef ROTPACK_TESTS_SUPPORT_ARCHIVE_MODEL_H
#define ROTPACK_TESTS_SUPPORT_ARCHIVE_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace rotpack::testing::model {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);
std::string ToString(const Bytes& bytes);

// One block's parameters: 1 to 8 bytes, rotated by 0 to 7 bits.
struct Step {
  uint32_t length;
  uint32_t amount;
  bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Step& step);

// The key stream: the password's bytes as one little-endian bit string (bit 0
// of byte 0 first), rotated left by 6 bits after every step.
class KeyModel {
 public:
  explicit KeyModel(const std::string& password);
  // Parameters from byte 0, then the rotation.
  Step Next();
  // The key stream's bytes as they stand now.
  Bytes Current() const;

 private:
  std::vector<bool> bits;
};

// The first count steps of password's key stream.
std::vector<Step> KeySteps(const std::string& password, size_t count);

// A byte run rotated as one little-endian bit string (amount taken modulo 8).
Bytes RotateRight(const Bytes& run, unsigned amount);
Bytes RotateLeft(const Bytes& run, unsigned amount);

// The archive file for a plain stream: cut by the key stream, the last block
// completed with zero bytes, every block rotated right.
Bytes Scramble(const std::string& password, const Bytes& plain);

struct Unscrambled {
  Bytes plain;            // every whole block, rotated back
  bool endedInsideBlock;  // bytes were left that do not fill the next block
  size_t blocks;          // whole blocks read
};
Unscrambled Unscramble(const std::string& password, const Bytes& archive);

// The plain stream's length with its zero fill: where the key stream's cut
// first reaches or passes plainLength.
size_t ScrambledLength(const std::string& password, size_t plainLength);

// One call on a rotator: a key step is a left rotation of the whole key stream
// by 6 bits; a block is a right (packing) or left (unpacking) rotation.
struct RotatorCall {
  bool right;
  int32_t length;
  int32_t bits;
  bool operator==(const RotatorCall&) const = default;
};
std::ostream& operator<<(std::ostream& out, const RotatorCall& call);

// The calls Pack makes for a plain stream of plainLength (> 0) bytes: a key
// step before every block; after the last block one more only when the
// stream ended at a block boundary (a zero-filled last block has none).
std::vector<RotatorCall> PackCalls(const std::string& password, size_t plainLength);
// The calls Unpack makes reading an archive of archiveLength bytes: one pass
// per block (key step, rotation), and the pass that finds the end takes its
// key step too. When the reader stops after blocksRead blocks (an invalid
// archive), no pass follows.
std::vector<RotatorCall> UnpackCalls(const std::string& password, size_t archiveLength,
                                     size_t blocksRead = std::numeric_limits<size_t>::max());

// Entries as a plain stream carries them. An unset nameLength (or fileSize)
// is written as the real length of name (or data); a set one is written as
// given, whatever follows.
struct FolderEntry {
  FolderEntry() = default;
  FolderEntry(uint16_t parent, uint16_t id, std::string folderName,
              std::optional<uint16_t> statedNameLength = std::nullopt)
      : parentId(parent), folderId(id), name(std::move(folderName)), nameLength(statedNameLength) {}
  uint16_t parentId = 0;
  uint16_t folderId = 0;
  std::string name;
  std::optional<uint16_t> nameLength;
  bool operator==(const FolderEntry&) const = default;
};
struct FileEntry {
  FileEntry() = default;
  FileEntry(uint16_t folder, std::string fileName, std::string fileData,
            std::optional<uint16_t> statedNameLength = std::nullopt,
            std::optional<uint32_t> statedFileSize = std::nullopt)
      : folderId(folder),
        name(std::move(fileName)),
        data(std::move(fileData)),
        nameLength(statedNameLength),
        fileSize(statedFileSize) {}
  uint16_t folderId = 0;
  std::string name;
  std::string data;
  std::optional<uint16_t> nameLength;
  std::optional<uint32_t> fileSize;
  bool operator==(const FileEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const FolderEntry& entry);
std::ostream& operator<<(std::ostream& out, const FileEntry& entry);

inline const Bytes kMagic = {'Q', 'V', 0, 0};

// Builds a plain stream part by part, in any order and with any values.
class PlainStream {
 public:
  // magic, version, headerLength, then headerLength - 8 more bytes: the
  // reserved word (zeros) and, past 12, filler bytes 0xEE. Nothing more for a
  // headerLength below 8.
  PlainStream& Header(uint16_t headerLength = 12, uint16_t version = 256,
                      const Bytes& magic = kMagic);
  // tableLength (the entries' real length unless given) and the entries.
  PlainStream& Table(const std::vector<FolderEntry>& folders,
                     std::optional<uint32_t> tableLength = std::nullopt);
  PlainStream& TableReserved(uint32_t value = 0);
  PlainStream& File(const FileEntry& file);
  PlainStream& U16(uint16_t value);
  PlainStream& U32(uint32_t value);
  PlainStream& Raw(const Bytes& bytes);
  PlainStream& Raw(const std::string& bytes);

  const Bytes& bytes() const { return stream; }

 private:
  Bytes stream;
};

// The plain stream Pack writes for this table and these files, in this order.
Bytes PlainArchive(const std::vector<FolderEntry>& folders, const std::vector<FileEntry>& files);

// A plain stream read back field by field.
struct Parsed {
  bool ok = false;
  std::string error;  // what did not fit, when not ok
  Bytes magic;
  uint16_t version = 0;
  uint16_t headerLength = 0;
  uint32_t headerReserved = 0;
  uint32_t tableLength = 0;
  std::vector<FolderEntry> folders;
  uint32_t tableReserved = 0;
  std::vector<FileEntry> files;  // nameLength and fileSize left unset
  Bytes rest;                    // fewer bytes than a file entry's fixed part
};
Parsed Parse(const Bytes& plain);

}  // namespace rotpack::testing::model

#endif
