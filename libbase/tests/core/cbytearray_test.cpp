#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/cbytearray.h"
#include "support/logcapture.h"
#include "text/cstring.h"

namespace {
CByteArray bytesOf(std::initializer_list<unsigned char> list)
{
    return CByteArray(list.begin(), list.size());
}

std::string hex(const CByteArrayRef& a)
{
    return a.generateDump(false).toStdString();
}
} // namespace

TEST(CByteArray, Dumps)
{
    const CByteArray a = bytesOf({0x00, 0x7F});
    EXPECT_EQ(a.generateDump(true).toStdString(), "00 7f ");
    EXPECT_EQ(a.generateDump(false).toStdString(), "007f");
    EXPECT_EQ(bytesOf({0x0A, 0xFF}).generateDump(true).toStdString(), "0a ff ");
    EXPECT_TRUE(CByteArray().generateDump(true).isEmpty());
}

TEST(CByteArray, ParsingDumps)
{
    struct Case
    {
        const char* text;
        const char* expectedHex;
        size_t reports;
    };
    const Case cases[] = {
        {"00 7F ", "007f", 0}, {"abc", "", 1}, {"zz", "00", 2}, {"", "", 0}, {"DeadBeef", "deadbeef", 0},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(hex(CByteArray::fromDump(CString(c.text))), c.expectedHex) << c.text;
        EXPECT_EQ(log.assertions().size(), c.reports) << c.text;
    }
    LogCapture log;
    CByteArray::fromDump(CString("abc"));
    CByteArray::fromDump(CString("zz"));
    const auto reports = log.assertions();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].rfind("Assertion failed: !\"Illegal dump string - odd number of symbols\" at ", 0), 0u);
    // The helper in the file's anonymous namespace, with the parameter it really takes.
    EXPECT_EQ(reports[1].rfind("Assertion failed: Illegal char for this function at uint8_t ", 0), 0u) << reports[1];
    EXPECT_NE(reports[1].find("anonymous"), std::string::npos) << reports[1];
    EXPECT_NE(reports[1].find("::byteForHexChar(unsigned int) (src/core/cbytearray"), std::string::npos) << reports[1];
}

TEST(CByteArray, HexTextConstructor)
{
    struct Case
    {
        const char* text;
        const char* expectedHex;
        size_t reports;
    };
    const Case cases[] = {
        {"0aff", "0aff", 0}, {"0AFF", "eadf", 0}, {"0a ", "", 1}, {"", "", 0},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(hex(CByteArray(CString(c.text))), c.expectedHex) << c.text;
        EXPECT_EQ(log.assertions().size(), c.reports) << c.text;
    }
}

TEST(CByteArray, CopyOnWriteIsolation)
{
    const CByteArray original = bytesOf({1, 2, 3, 4, 5});
    CByteArray appended = original;
    appended.append("\x06", 1);
    CByteArray removed = original;
    removed.remove(0, 2);
    CByteArray inserted = original;
    inserted.insert(0, "\x09", 1);
    CByteArray resized = original;
    resized.setSize(0);
    EXPECT_EQ(hex(original), "0102030405");
    EXPECT_EQ(hex(appended), "010203040506");
    EXPECT_EQ(hex(removed), "030405");
    EXPECT_EQ(hex(inserted), "090102030405");
    EXPECT_TRUE(resized.isEmpty());

    // The writable index does not make the block private: both copies see the write.
    CByteArray first = bytesOf({1, 2});
    CByteArray second = first;
    second[0] = 9;
    EXPECT_EQ(hex(first), "0902");

    // data() does make it private.
    CByteArray third = first;
    third.data()[1] = 7;
    EXPECT_EQ(hex(first), "0902");
    EXPECT_EQ(hex(third), "0907");
}

TEST(CByteArray, InsertRemoveAndSize)
{
    CByteArray a = bytesOf({1, 2, 3, 4, 5});
    a.insert(5, "\x06", 1);
    EXPECT_EQ(hex(a), "010203040506");
    a.insert(7, "\x07", 1);
    EXPECT_EQ(hex(a), "010203040506");
    a.insert(2, CByteArray("\xAA\xBB", 2));
    EXPECT_EQ(hex(a), "0102aabb03040506");
    a.insert(0, nullptr, 4);
    EXPECT_EQ(a.getSize(), 8u);

    CByteArray b = bytesOf({1, 2, 3, 4, 5});
    b.remove(2, 100);
    EXPECT_EQ(hex(b), "0102");
    CByteArray c = bytesOf({1, 2, 3, 4, 5});
    c.remove(5, 1);
    EXPECT_EQ(hex(c), "0102030405");
    c.remove(-1, 2); // caller error: nothing happens
    c.remove(1, -2);
    EXPECT_EQ(hex(c), "0102030405");

    CByteArray grown;
    EXPECT_TRUE(grown.setSize(3));
    EXPECT_EQ(grown.getSize(), 3u);
    grown.append(nullptr, 2);
    EXPECT_EQ(grown.getSize(), 5u);

    // Appending or inserting an array into itself.
    CByteArray self = bytesOf({1, 2});
    self.append(self);
    EXPECT_EQ(hex(self), "01020102");
    self += self;
    EXPECT_EQ(hex(self), "0102010201020102");
    CByteArray inner = bytesOf({1, 2, 3});
    inner.insert(1, inner.getData(), 3);
    EXPECT_EQ(hex(inner), "010102030203");
}

TEST(CByteArray, Observers)
{
    struct Case
    {
        std::string bytes;
        bool isString;
    };
    const Case cases[] = {
        {std::string("abc"), true},
        {std::string("abc\0", 4), true},
        {std::string("a\0bc", 4), false},
        {std::string(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CByteArray(c.bytes.data(), c.bytes.size()).isString(), c.isString);

    EXPECT_FALSE(CByteArray().contentsMatchesData("", 0));
    EXPECT_FALSE(CByteArray("a", 1).contentsMatchesData("a", 0));
    EXPECT_TRUE(CByteArray("ab", 2).contentsMatchesData("ab", 2));
    EXPECT_FALSE(CByteArray("ab", 2).contentsMatchesData("abc", 3));
    EXPECT_TRUE(CByteArray() == CByteArray());
    EXPECT_TRUE(CByteArray("x", 1) == CByteArrayRef("x", 1));
    EXPECT_FALSE(CByteArray("x", 1) == CByteArray("y", 1));
    EXPECT_EQ(CByteArray().getData(), nullptr);
    EXPECT_EQ(CByteArray().getSize(), 0u);
}

TEST(CByteArray, PositionReports)
{
    LogCapture log;
    CByteArray a("ab", 2);
    EXPECT_EQ(a[1], 'b');
    const CByteArrayRef& ref = a;
    EXPECT_EQ(ref[2], 0);
    EXPECT_EQ(ref[-1], 0);
    a[5] = 'z'; // lands in a spare byte, not in the array
    EXPECT_EQ(hex(a), "6162");
    const CByteArray empty;
    EXPECT_EQ(empty[0], 0);
    const auto reports = log.assertions();
    ASSERT_EQ(reports.size(), 4u);
    for (const std::string& line : reports)
        EXPECT_EQ(line.rfind("Assertion failed: d && pos < (int) (d->m_size) (invalid position in "
                             "CByteArray::operator[]) at ",
                             0),
                  0u)
            << line;
}

TEST(CByteArray, ViewsWrapCallerMemory)
{
    char memory[4] = {'w', 'x', 'y', 'z'};
    const CByteArrayRef view(memory, sizeof(memory));
    EXPECT_EQ(view.getData(), memory); // no copy
    memory[0] = 'W';
    EXPECT_EQ(view[0], 'W');
    const CByteArray owned(view); // an owned copy
    memory[1] = 'X';
    EXPECT_EQ(owned[1], 'x');
    EXPECT_TRUE(CByteArrayRef(memory, 0).isEmpty());

    LogCapture log;
    const CByteArrayRef broken(nullptr, 5);
    EXPECT_TRUE(broken.isEmpty());
    EXPECT_EQ(broken[0], 0);
    ASSERT_GE(log.assertions().size(), 1u);
    EXPECT_EQ(log.assertions()[0].rfind("Assertion failed: data at ", 0), 0u);
}

TEST(MemoryBlock, OwnedAndWrapped)
{
    char memory[3] = {1, 2, 3};
    MemoryBlock wrapped(3, memory, true);
    EXPECT_TRUE(wrapped.isWrapped());
    LogCapture log;
    EXPECT_FALSE(wrapped.setSize(5));
    EXPECT_EQ(log.assertions().size(), 1u);
    EXPECT_TRUE(log.contains("!m_wrapped"));
    MemoryBlock copyOfWrapped(wrapped);
    EXPECT_EQ(copyOfWrapped.data(), reinterpret_cast<uint8_t*>(memory));

    MemoryBlock owned(3, memory, false);
    EXPECT_NE(owned.data(), reinterpret_cast<uint8_t*>(memory));
    EXPECT_TRUE(owned.setSize(5));
    EXPECT_EQ(owned.size(), 5u);
    EXPECT_TRUE(owned.setSize(0));
    EXPECT_EQ(owned.data(), nullptr);
    MemoryBlock zero(0, memory, true);
    EXPECT_FALSE(zero.isWrapped());
    EXPECT_EQ(zero.size(), 0u);
}

namespace {
// Four bytes "abcd" on the heap whose owner counts how often it was let go.
struct AdoptedBytes
{
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(4));
    int released = 0;
    std::shared_ptr<void> owner()
    {
        std::memcpy(bytes, "abcd", 4);
        return std::shared_ptr<void>(bytes, [this](void* p) {
            ++released;
            std::free(p);
        });
    }
};

std::string text(const CByteArrayRef& a)
{
    return std::string(static_cast<const char*>(a.getData()), a.getSize());
}
} // namespace

// An adopted array uses the owner's bytes until it needs others, and lets the owner go once:
// when the last array sharing them is gone, or at once when its bytes move.
TEST(CByteArray, AdoptedBytesAreNotCopiedAndTheirOwnerIsLetGoOnce)
{
    struct Case
    {
        const char* name;
        // Works on the adopted array; may keep a copy alive in `other`.
        std::function<void(CByteArray& a, CByteArray& other)> act;
        std::string after;
        bool stillAdopted; // `a` still uses the owner's bytes
        int releasedAfterAct;
    };
    const Case cases[] = {
        {"read", [](CByteArray&, CByteArray&) {}, "abcd", true, 0},
        {"written in place", [](CByteArray& a, CByteArray&) { a.data()[0] = 'X'; }, "Xbcd", true, 0},
        {"resized to its size", [](CByteArray& a, CByteArray&) { a.setSize(4); }, "abcd", true, 0},
        {"shared by a copy", [](CByteArray& a, CByteArray& other) { other = a; }, "abcd", true, 0},
        {"written while shared",
         [](CByteArray& a, CByteArray& other) {
             other = a;
             a.data()[1] = 'Y';
         },
         "aYcd", false, 0},
        {"grown", [](CByteArray& a, CByteArray&) { a.append("e", 1); }, "abcde", false, 1},
        {"shrunk", [](CByteArray& a, CByteArray&) { a.remove(0, 1); }, "bcd", false, 1},
        {"emptied", [](CByteArray& a, CByteArray&) { a.setSize(0); }, "", false, 1},
        {"inserted into", [](CByteArray& a, CByteArray&) { a.insert(0, "z", 1); }, "zabcd", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdoptedBytes source;
        {
            CByteArray other;
            {
                CByteArray a = CByteArray::adopt(source.bytes, 4, source.owner());
                EXPECT_EQ(a.getData(), source.bytes) << "the bytes were copied";
                c.act(a, other);
                EXPECT_EQ(text(a), c.after);
                EXPECT_EQ(a.getData() == source.bytes, c.stillAdopted);
                EXPECT_EQ(source.released, c.releasedAfterAct);
            }
            // A copy that shares the bytes keeps them.
            if (other.getData() == source.bytes) {
                EXPECT_EQ(source.released, 0);
                EXPECT_EQ(text(other), "abcd");
            }
        }
        EXPECT_EQ(source.released, 1);
    }
}

TEST(CByteArray, AdoptingNothingGivesAnEmptyArrayAndLetsTheOwnerGo)
{
    for (const bool nullData : {true, false}) {
        AdoptedBytes source;
        const CByteArray a = CByteArray::adopt(nullData ? nullptr : source.bytes, nullData ? 4 : 0, source.owner());
        EXPECT_TRUE(a.isEmpty());
        EXPECT_EQ(source.released, 1);
    }
}

TEST(MemoryBlock, AdoptedBytesAreCopiedIntoACopyOfTheBlock)
{
    AdoptedBytes source;
    {
        MemoryBlock adopted(source.bytes, 4, source.owner());
        EXPECT_TRUE(adopted.isAdopted());
        EXPECT_FALSE(adopted.isWrapped());
        MemoryBlock copy(adopted);
        EXPECT_FALSE(copy.isAdopted());
        EXPECT_NE(copy.data(), source.bytes);
        EXPECT_EQ(std::memcmp(copy.data(), "abcd", 4), 0);
        MemoryBlock assigned(2, nullptr, false);
        assigned = adopted;
        EXPECT_FALSE(assigned.isAdopted());
        EXPECT_NE(assigned.data(), source.bytes);
        // An adopted block assigned over lets its owner go at once.
        AdoptedBytes second;
        MemoryBlock replaced(second.bytes, 4, second.owner());
        replaced = copy;
        EXPECT_EQ(second.released, 1);
        EXPECT_EQ(source.released, 0);
    }
    EXPECT_EQ(source.released, 1);
}

TEST(CByteArrayRace, CopiesChangedOnManyThreads)
{
    const CByteArray shared("0123456789", 10);
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared, &results, t] {
            for (int i = 0; i < 200; ++i) {
                CByteArray copy = shared;
                const char byte = static_cast<char>('a' + t);
                copy.append(&byte, 1);
                copy.remove(0, 1);
                if (i == 199)
                    results[t] = std::string(static_cast<const char*>(copy.getData()), copy.getSize());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(results[t], std::string("123456789") + static_cast<char>('a' + t));
    EXPECT_EQ(hex(shared), "30313233343536373839");
}
