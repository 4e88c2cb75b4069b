// ByteBuffer operation sequences against a model: a std::deque for the
// queue, and for the locks the count of positions in use, the two lock
// counts and the stack of tokens handed out. Every result is compared, and
// after every operation the size.
#include <rotpack/rotpack.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "fuzz_support.h"

namespace rotpack::fuzz::byte_buffer {

namespace {

constexpr uint32_t kMaxTokens = 30;
// Appends stop growing the queue here: doubling it on every step would only
// measure the fuzzer's memory limit.
constexpr uint32_t kMaxHeld = 1u << 20;

struct Model {
  std::deque<uint8_t> bytes;
  uint32_t positions = 0;  // bits 0 .. positions - 1 are in use
  uint32_t readLocks = 0;
  uint32_t appendLocks = 0;
  std::vector<uint32_t> tokens;  // as handed out, newest last

  bool AnyLock() const { return readLocks != 0 || appendLocks != 0; }

  uint32_t Lock(bool append, bool read) {
    if (positions == kMaxTokens || (!append && !read)) return 0;
    uint32_t token = 1u << positions;
    if (append) {
      ++appendLocks;
      token |= LOCK_APPEND_FLAG;
    }
    if (read) {
      ++readLocks;
      token |= LOCK_READ_FLAG;
    }
    ++positions;
    tokens.push_back(token);
    return token;
  }

  // Any word: only the position bit and the flags it carries count.
  uint8_t Unlock(uint32_t word) {
    const uint32_t position = word & LOCK_TOKEN_MASK;
    if (position == 0 || (position & (position - 1)) != 0) return 0;
    const bool read = (word & LOCK_READ_FLAG) != 0;
    const bool append = (word & LOCK_APPEND_FLAG) != 0;
    if ((read && readLocks == 0) || (append && appendLocks == 0)) return 0;
    if (positions == 0 || position != 1u << (positions - 1)) return 0;
    --positions;
    if (read) --readLocks;
    if (append) --appendLocks;
    if (!tokens.empty()) tokens.pop_back();
    return 1;
  }
};

// Distinct content for every appended byte, so that order is checked too.
std::vector<uint8_t> Pattern(uint32_t count, uint8_t& next) {
  std::vector<uint8_t> out(count);
  for (auto& byte : out) byte = next++;
  return out;
}

// A count: mostly small, sometimes large enough to pass the buffer's kept
// block size and its shrinking threshold.
uint32_t Count(Input& in, uint32_t size) {
  const uint8_t kind = in.Byte();
  switch (kind % 4) {
    case 0:
      return kind >> 2;  // 0 .. 63
    case 1:
      return in.U16();
    case 2:
      return size;  // exactly what is held
    default:
      return size + (kind >> 2) % 3;  // around the end
  }
}

void CheckContent(IByteBuffer* buffer, const Model& model) {
  uint8_t* data = buffer->GetData();
  if (model.AnyLock() || model.bytes.empty()) {
    ROTPACK_FUZZ_CHECK(data == nullptr);
    return;
  }
  ROTPACK_FUZZ_CHECK(data != nullptr);
  size_t at = 0;
  for (uint8_t byte : model.bytes) ROTPACK_FUZZ_CHECK(data[at++] == byte);
}

}  // namespace

int Run(const uint8_t* data, size_t size) {
  Input in(data, size);
  void* out = nullptr;
  if (!CreateInstance(CLSID_BYTE_BUFFER, IID_MAIN, &out)) Fail("CreateInstance");
  auto* buffer = static_cast<IByteBuffer*>(out);
  Model model;
  uint8_t next = 0;

  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    switch (op % 11) {
      case 0: {  // Append
        const auto held = static_cast<uint32_t>(model.bytes.size());
        uint32_t count = Count(in, held);
        const bool replace = (op & 0x10) != 0;
        if (!replace && count > kMaxHeld - std::min(held, kMaxHeld))
          count = kMaxHeld - std::min(held, kMaxHeld);
        if (replace && count > kMaxHeld) count = kMaxHeld;
        const bool nullSource = (op & 0x20) != 0;
        const std::vector<uint8_t> bytes = Pattern(count, next);
        const uint8_t* source = nullSource ? nullptr : (count == 0 ? &next : bytes.data());
        const bool nothing = source == nullptr || count == 0;
        uint8_t expected = 0;
        if (model.appendLocks == 0) {
          if (replace) {
            model.bytes.clear();
            if (!nothing) model.bytes.assign(bytes.begin(), bytes.end());
            expected = 1;
          } else if (!nothing) {
            model.bytes.insert(model.bytes.end(), bytes.begin(), bytes.end());
            expected = 1;
          }
        }
        ROTPACK_FUZZ_CHECK(buffer->Append(source, count, replace ? 1 : 0) == expected);
        break;
      }
      case 1: {  // Read: take, peek or skip
        const uint32_t count = Count(in, static_cast<uint32_t>(model.bytes.size()));
        const bool consume = (op & 0x10) != 0;
        const bool toNull = (op & 0x20) != 0;
        std::vector<uint8_t> target(count + 1, 0xA5);
        const bool refused =
            model.readLocks != 0 || model.bytes.empty() || count > model.bytes.size();
        const uint8_t result = buffer->Read(toNull ? nullptr : target.data(), count, consume);
        ROTPACK_FUZZ_CHECK(result == (refused ? 0 : 1));
        if (!toNull) {
          for (uint32_t i = 0; i < count; ++i) {
            ROTPACK_FUZZ_CHECK(target[i] == (refused ? 0xA5 : model.bytes[i]));
          }
          ROTPACK_FUZZ_CHECK(target[count] == 0xA5);
        }
        if (!refused && consume) {
          model.bytes.erase(model.bytes.begin(), model.bytes.begin() + count);
        }
        break;
      }
      case 2:
        ROTPACK_FUZZ_CHECK(buffer->Clear() == 1);
        model.bytes.clear();
        break;
      case 3:
        CheckContent(buffer, model);
        break;
      case 4: {
        const bool append = (op & 0x10) != 0;
        const bool read = (op & 0x20) != 0;
        ROTPACK_FUZZ_CHECK(buffer->Lock(append ? 1 : 0, read ? 1 : 0) == model.Lock(append, read));
        break;
      }
      case 5: {  // hands back the newest token, as a host should
        if (model.tokens.empty()) break;
        const uint32_t token = model.tokens.back();
        ROTPACK_FUZZ_CHECK(buffer->Unlock(token) == model.Unlock(token));
        break;
      }
      case 6: {  // any word at all
        const uint32_t word = (op & 0x10) != 0 || model.tokens.empty()
                                  ? in.U32()
                                  : model.tokens[in.Byte() % model.tokens.size()] ^
                                        ((op & 0x20) != 0 ? LOCK_READ_FLAG : 0u);
        ROTPACK_FUZZ_CHECK(buffer->Unlock(word) == model.Unlock(word));
        break;
      }
      case 7: {  // a fresh buffer shares nothing with this one
        const uint32_t interfaceId = in.Byte() % 5;
        const bool nullOut = (op & 0x10) != 0;
        void* created = &created;
        const uint8_t result =
            buffer->CreateBuffer(interfaceId, nullOut ? nullptr : &created, in.U32());
        if (nullOut) {
          ROTPACK_FUZZ_CHECK(result == 0);
        } else if (interfaceId == IID_BASE || interfaceId == IID_MAIN) {
          ROTPACK_FUZZ_CHECK(result == 1 && created != nullptr);
          auto* fresh = static_cast<IByteBuffer*>(created);
          ROTPACK_FUZZ_CHECK(fresh != buffer && fresh->GetSize() == 0 &&
                             fresh->GetData() == nullptr);
          const uint8_t byte = 1;
          ROTPACK_FUZZ_CHECK(fresh->Append(&byte, 1, 0) == 1 && fresh->Lock(1, 1) != 0);
          ROTPACK_FUZZ_CHECK(fresh->Release() == 0);
        } else {
          ROTPACK_FUZZ_CHECK(result == 0 && created == nullptr);
        }
        break;
      }
      case 8: {  // references
        const uint32_t interfaceId = in.Byte() % 5;
        void* face = &face;
        const uint8_t result = buffer->QueryInterface(interfaceId, &face);
        if (interfaceId == IID_BASE || interfaceId == IID_MAIN) {
          ROTPACK_FUZZ_CHECK(result == 1 && face == buffer);
          ROTPACK_FUZZ_CHECK(buffer->AddRef() == 3 && buffer->Release() == 2);
          ROTPACK_FUZZ_CHECK(static_cast<IBase*>(face)->Release() == 1);
        } else {
          ROTPACK_FUZZ_CHECK(result == 0 && face == nullptr);
        }
        ROTPACK_FUZZ_CHECK(buffer->Probe() == 1);
        break;
      }
      case 9:  // a drain through peeks and single-byte takes
        while (!model.bytes.empty() && model.readLocks == 0 && (in.Byte() & 1) != 0) {
          uint8_t front = 0;
          ROTPACK_FUZZ_CHECK(buffer->Read(&front, 1, 0) == 1 && front == model.bytes.front());
          ROTPACK_FUZZ_CHECK(buffer->Read(&front, 1, 1) == 1 && front == model.bytes.front());
          model.bytes.pop_front();
        }
        break;
      default:
        CheckContent(buffer, model);
        break;
    }
    ROTPACK_FUZZ_CHECK(buffer->GetSize() == model.bytes.size());
  }

  // Outstanding tokens do not keep a buffer alive.
  ROTPACK_FUZZ_CHECK(buffer->Release() == 0);
  return 0;
}

}  // namespace rotpack::fuzz::byte_buffer

#ifndef ROTPACK_FUZZ_NO_ENTRY_POINT
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return rotpack::fuzz::byte_buffer::Run(data, size);
}
#endif
