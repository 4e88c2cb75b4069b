/*
 * Exercises the linked lists with a position cursor, both directly with integers and through the
 * folder and file records of EntryList. Helpers walk the raw links to get values and true
 * positions without calling GetAt, so checking a list never moves its cursor. SoundList compares
 * those links with the count and the cached positions, and the tests call it after operations that
 * could upset the cache. Further tests pin the exact cached values, replay random operations
 * against a vector, and make allocation fail to see that a refused add changes nothing.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <random>
#include <vector>

#include "lists/entry_list.h"
#include "lists/index_list.h"
#include "lists/records.h"

// While set, every nothrow allocation in this program fails. The lists
// allocate their nodes this way, so this is how a test runs out of memory.
static bool failNothrowNew = false;
// Counts the refusals so that a test can tell an add that ran out of memory from one that returned
// 0 without asking for any. It is never reset, so compare it with an earlier reading.
static int refusedNothrowNews = 0;

// Replaces the library's nothrow form for the whole program, which is why it stands at global
// scope, outside the namespaces.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failNothrowNew) {
    ++refusedNothrowNews;
    return nullptr;
  }
  // Forward to the ordinary allocation so that the ordinary delete matches.
  try {
    return ::operator new(size);
  } catch (...) {
    // The function is noexcept, so a bad_alloc that got out of here would end the program; nothrow
    // callers expect null instead.
    return nullptr;
  }
}

namespace rotpack {
namespace {

using IndexNode = PositionList<int32_t>::Node;

// Follows the next links rather than GetAt, so it works even when cached positions are wrong and
// leaves the cursor where it is.
std::vector<int32_t> Values(const IndexList& list) {
  std::vector<int32_t> values;
  for (const IndexNode* node = list.First(); node != nullptr; node = node->next) {
    values.push_back(node->payload);
  }
  return values;
}

// Returns the cached positions as stored, not the true ones: an inner node away from the cursor
// may hold -1 or an outdated number.
std::vector<int32_t> Positions(const IndexList& list) {
  std::vector<int32_t> positions;
  for (const IndexNode* node = list.First(); node != nullptr; node = node->next) {
    positions.push_back(node->position);
  }
  return positions;
}

// Counts p links from the first node. Zero or a negative p gives the first node, and a p past the
// end gives null; unlike GetAt, it doesn't clamp to the last.
const IndexNode* NodeAt(const IndexList& list, int32_t p) {
  const IndexNode* node = list.First();
  for (int32_t i = 0; i < p && node != nullptr; ++i) node = node->next;
  return node;
}

// Position of node counted along the links; -1 when it is not in the list.
template <typename Payload>
int32_t TruePosition(const PositionList<Payload>& list,
                     const typename PositionList<Payload>::Node* target) {
  int32_t p = 0;
  for (auto* node = list.First(); node != nullptr; node = node->next, ++p) {
    if (node == target) return p;
  }
  return -1;
}

// The links agree both ways, count matches them, and the first, last and
// cursor nodes carry their true positions.
template <typename Payload>
::testing::AssertionResult SoundList(const PositionList<Payload>& list) {
  // With no nodes left, all three references must be null; one that is still set would point to a
  // removed node.
  if (list.GetCount() == 0) {
    if (list.First() || list.Last() || list.Cursor()) {
      return ::testing::AssertionFailure() << "empty list keeps a node reference";
    }
    return ::testing::AssertionSuccess();
  }
  if (!list.First() || !list.Last() || !list.Cursor()) {
    return ::testing::AssertionFailure() << "non-empty list lacks a node reference";
  }
  if (list.First()->prev != nullptr) return ::testing::AssertionFailure() << "first has a prev";
  if (list.Last()->next != nullptr) return ::testing::AssertionFailure() << "last has a next";
  // Walks forward once, comparing each prev with the node just left. The walk then yields the true
  // tail and the node count n for the checks below.
  int32_t n = 0;
  const typename PositionList<Payload>::Node* previous = nullptr;
  for (auto* node = list.First(); node != nullptr; node = node->next, ++n) {
    if (node->prev != previous) {
      return ::testing::AssertionFailure() << "prev link broken at " << n;
    }
    previous = node;
  }
  if (previous != list.Last()) return ::testing::AssertionFailure() << "last is not the tail";
  if (n != list.GetCount()) {
    return ::testing::AssertionFailure() << "count " << list.GetCount() << ", nodes " << n;
  }
  if (list.First()->position != 0) {
    return ::testing::AssertionFailure() << "first's position " << list.First()->position;
  }
  if (list.Last()->position != n - 1) {
    return ::testing::AssertionFailure() << "last's position " << list.Last()->position;
  }
  // The cursor's cached position is compared with its place along the links. Other inner nodes are
  // left unchecked on purpose, since their cached positions may be -1 or outdated in a sound list.
  const int32_t cursorAt = TruePosition(list, list.Cursor());
  if (cursorAt < 0) return ::testing::AssertionFailure() << "cursor is not in the list";
  if (list.Cursor()->position != cursorAt) {
    return ::testing::AssertionFailure()
           << "cursor's position " << list.Cursor()->position << ", true " << cursorAt;
  }
  return ::testing::AssertionSuccess();
}

// Three elements are the smallest list with a first, an inner and a last node. The tests call them
// a, b and c. Add leaves the cursor on the newest node, here 30.
void FillAbc(IndexList& list) {
  list.Add(10);
  list.Add(20);
  list.Add(30);
}

// Even 0, 0 is refused here because position 0 is not below the count of 0. An end of -1 stands
// for the start, so 0, -1 fails in the same way.
TEST(ListEmpty, CountsZeroRemovesAllButNoRange) {
  IndexList list;
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetAt(0), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
  EXPECT_EQ(list.RemoveAll(), 1);
  EXPECT_EQ(list.RemoveRange(0, 0), 0);
  EXPECT_EQ(list.RemoveRange(0, -1), 0);
  EXPECT_EQ(list.RemoveRange(-1, 0), 0);
  EXPECT_TRUE(SoundList(list));
}

TEST(ListCursor, EndsLeaveItInnerPositionsMoveIt) {
  IndexList list;
  FillAbc(list);
  ASSERT_EQ(list.Cursor(), list.Last());

  int32_t* a = list.GetAt(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(*a, 10);
  EXPECT_EQ(list.Cursor(), list.Last());

  int32_t* b = list.GetAt(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(*b, 20);
  // Equal addresses show two things at once: the cursor moved to b, and GetAt returns a pointer
  // into the node rather than to a copy.
  EXPECT_EQ(b, &list.Cursor()->payload);

  // From b both ends are still answered without moving.
  EXPECT_EQ(*list.GetAt(2), 30);
  EXPECT_EQ(*list.GetAt(0), 10);
  EXPECT_EQ(list.Cursor(), NodeAt(list, 1));
  EXPECT_TRUE(SoundList(list));
}

// With five elements, -5 becomes 0 and 8 becomes 4. Clamped lookups land on the ends, so the
// cursor must stay on position 2, even for the extreme int32_t values.
TEST(ListCursor, PositionsOutsideAreClamped) {
  IndexList list;
  for (int32_t v = 0; v < 5; ++v) list.Add(v);
  list.GetAt(2);
  EXPECT_EQ(*list.GetAt(-5), 0);
  EXPECT_EQ(*list.GetAt(list.GetCount() + 3), 4);
  EXPECT_EQ(*list.GetAt(INT32_MIN), 0);
  EXPECT_EQ(*list.GetAt(INT32_MAX), 4);
  EXPECT_EQ(list.Cursor(), NodeAt(list, 2));
  EXPECT_TRUE(SoundList(list));
}

TEST(ListCursor, SingleElementAnswersEveryPosition) {
  IndexList list;
  list.Add(7);
  for (int32_t p : {-2, 0, 1, 100}) EXPECT_EQ(*list.GetAt(p), 7) << p;
  EXPECT_TRUE(SoundList(list));
}

// One RemoveRange call on 10, 20, 30 with the expected return value and remaining values. Both
// bounds are inclusive. An end of -1 means the same as start, and a start of -1 means 0, except
// that -1 for both means the whole list.
struct RemovalCase {
  int32_t start;
  int32_t end;
  uint8_t result;
  std::vector<int32_t> left;
};

class ListRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(ListRemoval, OnAbc) {
  const RemovalCase& c = GetParam();
  IndexList list;
  FillAbc(list);
  list.GetAt(1);  // the cursor rests on b, so that a reset to the first node shows
  const IndexNode* cursorBefore = list.Cursor();

  EXPECT_EQ(list.RemoveRange(c.start, c.end), c.result);
  EXPECT_EQ(Values(list), c.left);
  EXPECT_EQ(list.GetCount(), static_cast<int32_t>(c.left.size()));
  ASSERT_TRUE(SoundList(list));
  // A refused range must not touch the cursor, while an accepted one puts it on the first node.
  // When nothing is left, both sides of that comparison are null.
  if (c.result == 0) {
    EXPECT_EQ(list.Cursor(), cursorBefore);
  } else {
    EXPECT_EQ(list.Cursor(), list.First());
  }
  // Looking up every remaining position upwards and then downwards would expose a cached position
  // that the removal left wrong and that a later walk started from.
  for (size_t p = 0; p < c.left.size(); ++p) {
    EXPECT_EQ(*list.GetAt(static_cast<int32_t>(p)), c.left[p]) << p;
    ASSERT_TRUE(SoundList(list));
  }
  for (size_t p = c.left.size(); p-- > 0;) {
    EXPECT_EQ(*list.GetAt(static_cast<int32_t>(p)), c.left[p]) << p;
    ASSERT_TRUE(SoundList(list));
  }
}

// For example, -1, 1 becomes 0 to 1 and leaves 30, while 1, -1 becomes 1 to 1 and leaves 10 and
// 30. The case -1, 3 is refused because 3 is not below the count, although its start is valid.
INSTANTIATE_TEST_SUITE_P(Ranges, ListRemoval,
                         ::testing::Values(RemovalCase{2, 1, 0, {10, 20, 30}},  // start after end
                                           RemovalCase{
                                               3, -1, 0, {10, 20, 30}},  // start past the end
                                           RemovalCase{0, 3, 0, {10, 20, 30}},  // end past the end
                                           RemovalCase{-1, 3, 0, {10, 20, 30}},
                                           RemovalCase{-2, 0, 0, {10, 20, 30}},  // below -1
                                           RemovalCase{0, -2, 0, {10, 20, 30}},
                                           RemovalCase{1, -1, 1, {10, 30}},  // one inner element
                                           RemovalCase{0, -1, 1, {20, 30}},  // the first
                                           RemovalCase{2, -1, 1, {10, 20}},  // the last
                                           RemovalCase{-1, 1, 1, {30}},      // 0 .. 1
                                           RemovalCase{-1, 0, 1, {20, 30}},
                                           RemovalCase{1, 2, 1, {10}}, RemovalCase{0, 2, 1, {}},
                                           RemovalCase{-1, 2, 1, {}}, RemovalCase{-1, -1, 1, {}}));

TEST(ListRemoval, RemoveAllThenAddStartsAfresh) {
  IndexList list;
  FillAbc(list);
  EXPECT_EQ(list.RemoveAll(), 1);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
  EXPECT_EQ(list.Cursor(), nullptr);

  EXPECT_EQ(list.Add(40), 1);
  EXPECT_EQ(list.GetCount(), 1);
  ASSERT_NE(list.First(), nullptr);
  // A lone node is first, last and cursor at once, and its position must restart at 0 rather than
  // go on from the removed nodes.
  EXPECT_EQ(list.First(), list.Last());
  EXPECT_EQ(list.First(), list.Cursor());
  EXPECT_EQ(list.First()->position, 0);
  EXPECT_EQ(*list.GetAt(0), 40);
}

// After the removal, 20 is the last node and must carry position 1. Adding 40 then makes it an
// inner node again, so the two lookups of position 1 reach it in different ways: first as an end,
// then by moving the cursor.
TEST(ListRemoval, AddAfterRemovingTheLastKeepsPositions) {
  IndexList list;
  FillAbc(list);
  ASSERT_EQ(list.RemoveRange(2, -1), 1);
  EXPECT_EQ(*list.GetAt(1), 20);
  EXPECT_EQ(list.Add(40), 1);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{10, 20, 40}));
  EXPECT_EQ(list.Last()->position, 2);
  EXPECT_EQ(*list.GetAt(1), 20);
  EXPECT_TRUE(SoundList(list));
}

// The positions the list writes into nodes other than the first, the last
// and the cursor: -1 where the cursor walked off or a node stopped being the
// last, untouched elsewhere.
TEST(ListPositionCache, WritesOnlyWhereTheCursorLeaves) {
  IndexList list;
  for (int32_t v = 0; v < 5; ++v) list.Add(v);
  // Each add takes the position away from the previous last node, except for the first node, which
  // keeps its 0.
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{0, -1, -1, -1, 4}));

  list.GetAt(2);  // walks back from the last node
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{0, -1, 2, -1, 4}));

  // The cursor walks back one node from 2 to 1, so the node it leaves is set to -1.
  list.GetAt(1);
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{0, 1, -1, -1, 4}));

  list.GetAt(3);  // nearer to the last node; the old cursor keeps its value
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{0, 1, -1, 3, 4}));

  list.Add(5);  // the cursor and the old last give their positions up
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{0, 1, -1, -1, -1, 5}));

  list.GetAt(1);  // nearer to the first node; the first keeps its 0
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{0, 1, -1, -1, -1, 5}));
  EXPECT_EQ(list.Cursor(), NodeAt(list, 1));

  list.GetAt(3);  // walks forward from the cursor
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{0, -1, -1, 3, -1, 5}));

  // The values 0, 3, 4 and 5 remain. The node holding 3 keeps its old position 3 although it now
  // stands at 1; that is allowed because the cursor has gone back to the first node. The last node
  // goes from 5 to 3.
  ASSERT_EQ(list.RemoveRange(1, 2), 1);  // only first and last are renumbered
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{0, 3, -1, 3}));
  EXPECT_EQ(list.Cursor(), list.First());
}

TEST(ListWalk, ByPositionForwardsAndBackwards) {
  IndexList list;
  constexpr int32_t kCount = 64;
  // Storing three times the position keeps payload and position apart, so returning one for the
  // other would show from position 1 on.
  for (int32_t v = 0; v < kCount; ++v) ASSERT_EQ(list.Add(v * 3), 1);

  for (int32_t p = 0; p < kCount; ++p) {
    int32_t* value = list.GetAt(p);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, p * 3);
    EXPECT_EQ(value, &NodeAt(list, p)->payload);
    ASSERT_TRUE(SoundList(list)) << "forwards at " << p;
  }
  for (int32_t p = kCount - 1; p >= 0; --p) {
    EXPECT_EQ(*list.GetAt(p), p * 3);
    ASSERT_TRUE(SoundList(list)) << "backwards at " << p;
  }
  // Jumps between unrelated positions, as a path resolution makes them.
  for (int32_t p : {40, 7, 63, 31, 32, 1, 62, 30, 0, 33}) {
    EXPECT_EQ(*list.GetAt(p), p * 3);
    ASSERT_TRUE(SoundList(list)) << "jump to " << p;
  }
}

// Ids start at 1, so position p holds folder p + 1. The downward pass comes first because the adds
// leave the cursor at the end.
TEST(ListWalk, EntryListByPosition) {
  EntryList table;
  for (uint16_t id = 1; id <= 20; ++id) {
    FolderRecord record{};
    record.parentId = static_cast<uint16_t>(id / 2);
    record.folderId = id;
    snprintf(record.name, sizeof record.name, "folder%u", id);
    ASSERT_EQ(table.AddFolder(record), 1);
  }
  for (int32_t p = 19; p >= 0; --p) {
    const EntryRecord* entry = table.GetAt(p);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->folder.folderId, p + 1);
    ASSERT_TRUE(SoundList(table));
  }
  for (int32_t p = 0; p < 20; ++p) {
    char expected[32];
    snprintf(expected, sizeof expected, "folder%d", p + 1);
    EXPECT_STREQ(table.GetAt(p)->folder.name, expected);
    ASSERT_TRUE(SoundList(table));
  }
}

// Every result of a random run of adds, lookups and removals matches a plain
// vector, and the position cache holds after each step.
TEST(ListModel, RandomOperationsMatchAVector) {
  // Fixed seeds make a failing run repeatable, and the traces name the seed and step at which it
  // failed.
  for (uint32_t seed : {1u, 2u, 3u, 42u, 1234u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto draw = [&random](int32_t low, int32_t high) {
      return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    IndexList list;
    std::vector<int32_t> model;
    // Values keep rising, even after the list is cleared, so no two are equal and a lost, repeated
    // or misplaced element can't go unnoticed.
    int32_t nextValue = 0;

    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE(step);
      const int32_t n = static_cast<int32_t>(model.size());
      const int32_t kind = draw(0, 99);
      // Of 100 draws, about 35 add, 40 look up, 21 remove a range and 4 clear the list.
      if (kind < 35) {
        ASSERT_EQ(list.Add(nextValue), 1);
        model.push_back(nextValue++);
        EXPECT_EQ(list.Cursor(), list.Last());
      } else if (kind < 75) {
        if (n == 0) {
          EXPECT_EQ(list.GetAt(draw(-3, 3)), nullptr);
          continue;
        }
        const IndexNode* cursorBefore = list.Cursor();
        const int32_t cursorAt = TruePosition(list, cursorBefore);
        // Mostly steps next to the cursor, as callers walk; sometimes anywhere.
        const int32_t p = draw(0, 2) != 0 ? cursorAt + draw(-1, 1) : draw(-3, n + 3);
        // The same clamping that GetAt applies: with n = 5, -2 gives 0 and 8 gives 4.
        const int32_t q = p < 0 ? 0 : (p >= n ? n - 1 : p);
        int32_t* value = list.GetAt(p);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, model[q]);
        EXPECT_EQ(value, &NodeAt(list, q)->payload);
        // The cursor stays put when the lookup hits either end or the node it already rests on;
        // any other position must move it there.
        if (q == cursorAt || q == 0 || q == n - 1) {
          EXPECT_EQ(list.Cursor(), cursorBefore);
        } else {
          EXPECT_EQ(&list.Cursor()->payload, value);
        }
      } else if (kind < 96) {
        int32_t start = draw(-1, n + 1);
        int32_t end = draw(0, 3) == 0 ? -1 : draw(-1, n + 1);
        const IndexNode* cursorBefore = list.Cursor();
        const uint8_t result = list.RemoveRange(start, end);

        // Mirrors the list's rules in order: -1 as end takes the start, the bounds are checked,
        // and only then does -1 turn into a real position. On an empty list just -1, -1 passes; it
        // returns 1 and removes nothing.
        if (end == -1) end = start;
        const bool valid = !(start > end || start >= n || end >= n);
        ASSERT_EQ(result, valid ? 1 : 0) << start << ".." << end;
        if (valid && n > 0) {
          if (start == -1) start = 0;
          if (end == -1) end = n - 1;
          model.erase(model.begin() + start, model.begin() + end + 1);
        }
        if (valid) {
          EXPECT_EQ(list.Cursor(), list.First());
        } else {
          EXPECT_EQ(list.Cursor(), cursorBefore);
        }
      } else {
        ASSERT_EQ(list.RemoveAll(), 1);
        model.clear();
      }
      ASSERT_EQ(list.GetCount(), static_cast<int32_t>(model.size()));
      ASSERT_TRUE(SoundList(list));
      ASSERT_EQ(Values(list), model);
    }
  }
}

TEST(EntryRecords, FolderRecordsAreCopiedWhole) {
  FolderRecord source;
  memset(&source, 0xA5, sizeof source);  // bytes past the terminator must survive too
  source.parentId = 0xFFFF;
  source.folderId = 0x1234;
  source.nameLength = 0xBEEF;
  // Seven characters, three high bytes and the terminator make the 11 bytes copied.
  memcpy(source.name, "Bilder \xE4\xF6\xFC", 11);  // single-byte code page text
  source.name[11] = '\0';
  const FolderRecord kept = source;

  EntryList table;
  ASSERT_EQ(table.AddFolder(source), 1);
  memset(&source, 0, sizeof source);  // the list holds its own copy

  FolderRecord full;
  full.parentId = 1;
  full.folderId = 2;
  // The longest name that fits: 259 characters and a terminator fill the array, so a copy cut one
  // byte short would show.
  full.nameLength = 259;
  memset(full.name, 'n', sizeof full.name - 1);
  full.name[sizeof full.name - 1] = '\0';
  ASSERT_EQ(table.AddFolder(full), 1);

  EXPECT_EQ(memcmp(&table.GetAt(0)->folder, &kept, sizeof kept), 0);
  EXPECT_EQ(memcmp(&table.GetAt(1)->folder, &full, sizeof full), 0);
  EXPECT_EQ(table.GetAt(0)->folder.parentId, 0xFFFF);
  EXPECT_EQ(table.GetAt(0)->folder.nameLength, 0xBEEF);
  EXPECT_STREQ(table.GetAt(0)->folder.name, "Bilder \xE4\xF6\xFC");
  EXPECT_EQ(strlen(table.GetAt(1)->folder.name), 259u);
}

TEST(EntryRecords, FileRecordsAreCopiedWhole) {
  FileRecord source;
  memset(&source, 0x5A, sizeof source);
  source.folderId = 0xFFFE;
  source.nameLength = 0xABCD;
  source.fileSize = 0xDEADBEEF;
  strcpy(source.name, "readme.txt");
  const FileRecord kept = source;

  EntryList files;
  ASSERT_EQ(files.AddFile(source), 1);
  // Changing the source after the add proves that the list keeps its own copy instead of a
  // reference to the caller's record.
  source.fileSize = 0;
  strcpy(source.name, "other");

  const FileRecord& stored = files.GetAt(0)->file;
  EXPECT_EQ(memcmp(&stored, &kept, sizeof kept), 0);
  EXPECT_EQ(stored.folderId, 0xFFFE);
  EXPECT_EQ(stored.nameLength, 0xABCD);
  EXPECT_EQ(stored.fileSize, 0xDEADBEEFu);
  EXPECT_STREQ(stored.name, "readme.txt");
}

class ListOutOfMemory : public ::testing::Test {
 protected:
  // Clears the flag even if a test ends early, so that later tests don't have their allocations
  // refused.
  void TearDown() override { failNothrowNew = false; }

  // Runs add with allocations refused and checks that it asked for memory.
  template <typename Add>
  uint8_t Refused(Add add) {
    const int refusedBefore = refusedNothrowNews;
    failNothrowNew = true;
    const uint8_t result = add();
    failNothrowNew = false;
    EXPECT_GT(refusedNothrowNews, refusedBefore) << "the add did not allocate";
    return result;
  }
};

TEST_F(ListOutOfMemory, FailedAddToAnEmptyListLeavesItEmpty) {
  IndexList list;
  EXPECT_EQ(Refused([&] { return list.Add(1); }), 0);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_TRUE(SoundList(list));
  EXPECT_EQ(list.Add(2), 1);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{2}));
}

TEST_F(ListOutOfMemory, FailedAddLeavesTheListAsItWas) {
  IndexList list;
  for (int32_t v = 0; v < 4; ++v) list.Add(v);
  list.GetAt(1);
  const IndexNode* cursor = list.Cursor();
  const IndexNode* last = list.Last();
  // The cache now holds 0, 1, -1, 3. A successful add would set the cursor's 1 and the last node's
  // 3 to -1, so comparing against this copy shows whether a failed add wrote to them.
  const std::vector<int32_t> positions = Positions(list);

  EXPECT_EQ(Refused([&] { return list.Add(99); }), 0);
  EXPECT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.Cursor(), cursor);
  EXPECT_EQ(list.Last(), last);
  EXPECT_EQ(Positions(list), positions);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_TRUE(SoundList(list));

  EXPECT_EQ(list.Add(4), 1);
  EXPECT_EQ(*list.GetAt(4), 4);
  EXPECT_TRUE(SoundList(list));
}

TEST_F(ListOutOfMemory, FailedRecordAddsChangeNothing) {
  EntryList list;
  FolderRecord folder{};
  folder.folderId = 1;
  ASSERT_EQ(list.AddFolder(folder), 1);

  folder.folderId = 2;
  EXPECT_EQ(Refused([&] { return list.AddFolder(folder); }), 0);
  FileRecord file{};
  EXPECT_EQ(Refused([&] { return list.AddFile(file); }), 0);
  EXPECT_EQ(list.GetCount(), 1);
  // Position 5 is clamped to the last node, so a record linked in by a failed add would be
  // returned here instead of folder 1.
  EXPECT_EQ(list.GetAt(5)->folder.folderId, 1);
  EXPECT_TRUE(SoundList(list));
}

}  // namespace
}  // namespace rotpack
