/*
 * Recomputes scrambling bit by bit and writes and reads plain streams, giving tests expected
 * values to compare with. KeyModel turns a password into a sequence of steps; Scramble,
 * Unscramble, ScrambledLength, PackCalls and UnpackCalls each start a new one and walk it block by
 * block, so they agree on where blocks end. PlainStream appends little-endian fields, and Parse
 * reads the same layout back through Cursor. Passwords must hold at least one byte, since a step
 * reads the first eight key bits.
 */
#include "support/archive_model.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace rotpack::testing::model {

namespace {

std::vector<bool> BitsOf(const Bytes& bytes) {
  std::vector<bool> bits;
  for (uint8_t byte : bytes) {
    for (int bit = 0; bit < 8; ++bit) bits.push_back(((byte >> bit) & 1) != 0);
  }
  return bits;
}

// Reverses BitsOf. The bit count must be a multiple of 8, as leftover bits would index past the
// last byte.
Bytes BytesOf(const std::vector<bool>& bits) {
  Bytes bytes(bits.size() / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (1u << (i % 8)));
  }
  return bytes;
}

// Left moves every bit towards the more significant end: bit i goes to i + s.
std::vector<bool> RotatedLeft(const std::vector<bool>& bits, size_t shift) {
  const size_t n = bits.size();
  std::vector<bool> out(n);
  // With 8 bits and a shift of 6, bit 0 goes to 6 and bit 2 wraps to 0, so 0x01 becomes 0x40. For
  // an empty list the loop does not run and the modulo by zero is not reached.
  for (size_t i = 0; i < n; ++i) out[(i + shift) % n] = bits[i];
  return out;
}

// Value bits above byteCount bytes are dropped; 0x0102 in two bytes is written as 02 01.
void PutLittle(Bytes& out, uint64_t value, int byteCount) {
  for (int i = 0; i < byteCount; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::string Printable(const std::string& text) {
  std::ostringstream out;
  for (unsigned char c : text) {
    // The backslash is escaped too, so a name containing the text \x41 cannot be mistaken for an
    // escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out << c;
    } else {
      out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c);
    }
  }
  return out.str();
}

}  // namespace

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string ToString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::ostream& operator<<(std::ostream& out, const Step& step) {
  return out << "{L " << step.length << ", r " << step.amount << "}";
}

KeyModel::KeyModel(const std::string& password) : bits(BitsOf(ToBytes(password))) {}

Step KeyModel::Next() {
  unsigned first = 0;
  // Bits 5 to 7 give the length less one, bits 2 to 4 the amount. For the password "A" (0x41) that
  // is length 3, amount 0; rotating by 6 leaves 0x50, so the next step is length 3, amount 4.
  for (int bit = 0; bit < 8; ++bit) first |= (bits[static_cast<size_t>(bit)] ? 1u : 0u) << bit;
  bits = RotatedLeft(bits, 6 % bits.size());
  return Step{(first >> 5) + 1, (first >> 2) & 7};
}

Bytes KeyModel::Current() const { return BytesOf(bits); }

std::vector<Step> KeySteps(const std::string& password, size_t count) {
  KeyModel key(password);
  std::vector<Step> steps;
  for (size_t i = 0; i < count; ++i) steps.push_back(key.Next());
  return steps;
}

Bytes RotateLeft(const Bytes& run, unsigned amount) {
  if (run.empty()) return run;
  return BytesOf(RotatedLeft(BitsOf(run), amount % 8));
}

Bytes RotateRight(const Bytes& run, unsigned amount) {
  if (run.empty()) return run;
  const size_t n = run.size() * 8;
  // Right by k equals left by n - k: in one byte with k = 3, bit 3 goes to (3 + 5) % 8 = 0.
  // Reducing the amount first keeps the subtraction from wrapping, and k = 0 gives a full turn
  // that changes nothing.
  return BytesOf(RotatedLeft(BitsOf(run), n - amount % 8));
}

Bytes Scramble(const std::string& password, const Bytes& plain) {
  KeyModel key(password);
  Bytes archive;
  size_t at = 0;
  while (at < plain.size()) {
    const Step step = key.Next();
    Bytes block(
        plain.begin() + static_cast<std::ptrdiff_t>(at),
        plain.begin() + static_cast<std::ptrdiff_t>(std::min(plain.size(), at + step.length)));
    // With "A", 4 plain bytes are cut into 3 and 1; two zeros complete the second block and the
    // archive has 6 bytes.
    block.resize(step.length, 0);  // the zero fill of a last block
    const Bytes rotated = RotateRight(block, step.amount);
    archive.insert(archive.end(), rotated.begin(), rotated.end());
    at += step.length;
  }
  return archive;
}

// The zero fill is not removed, as nothing in the archive marks it: 4 bytes scrambled with "A"
// come back as 6.
Unscrambled Unscramble(const std::string& password, const Bytes& archive) {
  KeyModel key(password);
  Unscrambled out{{}, false, 0};
  size_t at = 0;
  while (at < archive.size()) {
    const Step step = key.Next();
    // Five bytes under "A" give one block of 3; the 2 left over do not fill the next block and are
    // not added to plain.
    if (archive.size() - at < step.length) {
      out.endedInsideBlock = true;
      break;
    }
    const Bytes block(archive.begin() + static_cast<std::ptrdiff_t>(at),
                      archive.begin() + static_cast<std::ptrdiff_t>(at + step.length));
    const Bytes plain = RotateLeft(block, step.amount);
    out.plain.insert(out.plain.end(), plain.begin(), plain.end());
    at += step.length;
    ++out.blocks;
  }
  return out;
}

size_t ScrambledLength(const std::string& password, size_t plainLength) {
  KeyModel key(password);
  size_t at = 0;
  while (at < plainLength) at += key.Next().length;
  return at;
}

std::ostream& operator<<(std::ostream& out, const RotatorCall& call) {
  return out << (call.right ? "Right(" : "Left(") << call.length << ", " << call.bits << ")";
}

std::vector<RotatorCall> PackCalls(const std::string& password, size_t plainLength) {
  const int32_t n = static_cast<int32_t>(password.size());
  KeyModel key(password);
  std::vector<RotatorCall> calls;
  size_t left = plainLength;
  Step step = key.Next();
  calls.push_back({false, n, 6});
  while (left > 0) {
    calls.push_back({true, static_cast<int32_t>(step.length), static_cast<int32_t>(step.amount)});
    // With "A" and 4 bytes the calls are Left(1, 6), Right(3, 0), Left(1, 6), Right(3, 4), and the
    // list ends here with 1 byte left for a block of 3. With 6 bytes the second block is full, so
    // one more Left(1, 6) follows.
    if (left < step.length) break;  // zero-filled: no step after it
    left -= step.length;
    step = key.Next();
    calls.push_back({false, n, 6});
  }
  return calls;
}

std::vector<RotatorCall> UnpackCalls(const std::string& password, size_t archiveLength,
                                     size_t blocksRead) {
  const int32_t n = static_cast<int32_t>(password.size());
  KeyModel key(password);
  std::vector<RotatorCall> calls;
  size_t left = archiveLength;
  size_t blocks = 0;
  while (blocks < blocksRead) {
    const Step step = key.Next();
    calls.push_back({false, n, 6});
    // Ends the loop under the default blocksRead as well: a step is at least 1 long, so nothing
    // left is too little for it.
    if (left < step.length) break;
    calls.push_back({false, static_cast<int32_t>(step.length), static_cast<int32_t>(step.amount)});
    left -= step.length;
    ++blocks;
  }
  return calls;
}

std::ostream& operator<<(std::ostream& out, const FolderEntry& entry) {
  out << "{parent " << entry.parentId << ", id " << entry.folderId << ", \""
      << Printable(entry.name) << "\"";
  if (entry.nameLength) out << ", nameLength " << *entry.nameLength;
  return out << "}";
}

std::ostream& operator<<(std::ostream& out, const FileEntry& entry) {
  out << "{folder " << entry.folderId << ", \"" << Printable(entry.name) << "\", "
      << entry.data.size() << " bytes";
  if (entry.nameLength) out << ", nameLength " << *entry.nameLength;
  if (entry.fileSize) out << ", fileSize " << *entry.fileSize;
  return out << "}";
}

PlainStream& PlainStream::Header(uint16_t headerLength, uint16_t version, const Bytes& magic) {
  Raw(magic);
  U16(version);
  U16(headerLength);
  // Counts from 8 whatever the size of magic, so a magic that is not 4 bytes long shifts the
  // following fields without changing the fill.
  for (int i = 8; i < headerLength; ++i) stream.push_back(i < 12 ? 0 : 0xEE);
  return *this;
}

PlainStream& PlainStream::Table(const std::vector<FolderEntry>& folders,
                                std::optional<uint32_t> tableLength) {
  // The entries are collected first because their total length is written ahead of them.
  Bytes entries;
  for (const FolderEntry& folder : folders) {
    PutLittle(entries, folder.parentId, 2);
    PutLittle(entries, folder.folderId, 2);
    PutLittle(entries, folder.nameLength.value_or(static_cast<uint16_t>(folder.name.size())), 2);
    entries.insert(entries.end(), folder.name.begin(), folder.name.end());
  }
  U32(tableLength.value_or(static_cast<uint32_t>(entries.size())));
  return Raw(entries);
}

PlainStream& PlainStream::TableReserved(uint32_t value) { return U32(value); }

PlainStream& PlainStream::File(const FileEntry& file) {
  U16(file.folderId);
  U16(file.nameLength.value_or(static_cast<uint16_t>(file.name.size())));
  U32(file.fileSize.value_or(static_cast<uint32_t>(file.data.size())));
  Raw(file.name);
  return Raw(file.data);
}

PlainStream& PlainStream::U16(uint16_t value) {
  PutLittle(stream, value, 2);
  return *this;
}

PlainStream& PlainStream::U32(uint32_t value) {
  PutLittle(stream, value, 4);
  return *this;
}

PlainStream& PlainStream::Raw(const Bytes& bytes) {
  stream.insert(stream.end(), bytes.begin(), bytes.end());
  return *this;
}

PlainStream& PlainStream::Raw(const std::string& bytes) { return Raw(ToBytes(bytes)); }

Bytes PlainArchive(const std::vector<FolderEntry>& folders, const std::vector<FileEntry>& files) {
  PlainStream stream;
  stream.Header().Table(folders).TableReserved();
  for (const FileEntry& file : files) stream.File(file);
  return stream.bytes();
}

namespace {

// Reads without bounds checks, so callers must ask Left() first. It keeps a reference, so the
// bytes must outlive it.
class Cursor {
 public:
  explicit Cursor(const Bytes& bytes) : data(bytes) {}
  size_t Left() const { return data.size() - at; }
  uint64_t Little(int byteCount) {
    uint64_t value = 0;
    for (int i = 0; i < byteCount; ++i) value |= static_cast<uint64_t>(data[at++]) << (8 * i);
    return value;
  }
  Bytes Take(size_t count) {
    Bytes out(data.begin() + static_cast<std::ptrdiff_t>(at),
              data.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
    return out;
  }

 private:
  const Bytes& data;
  size_t at = 0;
};

}  // namespace

// Stops at the first part that does not fit, leaving ok false and the fields read so far in place.
Parsed Parse(const Bytes& plain) {
  Parsed out;
  Cursor in(plain);
  if (in.Left() < 12) {
    out.error = "header";
    return out;
  }
  out.magic = in.Take(4);
  out.version = static_cast<uint16_t>(in.Little(2));
  out.headerLength = static_cast<uint16_t>(in.Little(2));
  out.headerReserved = static_cast<uint32_t>(in.Little(4));
  // The lower bound is tested first; below 12 the unsigned subtraction would wrap.
  if (out.headerLength < 12 || in.Left() < out.headerLength - 12u) {
    out.error = "headerLength";
    return out;
  }
  in.Take(out.headerLength - 12u);
  if (in.Left() < 4) {
    out.error = "tableLength";
    return out;
  }
  out.tableLength = static_cast<uint32_t>(in.Little(4));
  if (in.Left() < out.tableLength) {
    out.error = "table";
    return out;
  }
  const Bytes table = in.Take(out.tableLength);
  // A cursor over the table alone catches a name that runs past the table's end even when more
  // stream bytes follow.
  Cursor entries(table);
  while (entries.Left() > 0) {
    if (entries.Left() < 6) {
      out.error = "folder entry";
      return out;
    }
    FolderEntry folder;
    folder.parentId = static_cast<uint16_t>(entries.Little(2));
    folder.folderId = static_cast<uint16_t>(entries.Little(2));
    const size_t nameLength = entries.Little(2);
    if (entries.Left() < nameLength) {
      out.error = "folder name";
      return out;
    }
    folder.name = ToString(entries.Take(nameLength));
    out.folders.push_back(folder);
  }
  if (in.Left() < 4) {
    out.error = "tableReserved";
    return out;
  }
  out.tableReserved = static_cast<uint32_t>(in.Little(4));
  // Fewer than 8 bytes cannot hold an entry's fixed part and go to rest without an error.
  // Scramble's zero fill, at most 7 bytes, ends up there.
  while (in.Left() >= 8) {
    FileEntry file;
    file.folderId = static_cast<uint16_t>(in.Little(2));
    const size_t nameLength = in.Little(2);
    const size_t fileSize = in.Little(4);
    if (in.Left() < nameLength) {
      out.error = "file name";
      return out;
    }
    file.name = ToString(in.Take(nameLength));
    if (in.Left() < fileSize) {
      out.error = "file data";
      return out;
    }
    file.data = ToString(in.Take(fileSize));
    out.files.push_back(file);
  }
  out.rest = in.Take(in.Left());
  out.ok = true;
  return out;
}

}  // namespace rotpack::testing::model
