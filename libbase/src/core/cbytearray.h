#pragma once
// Byte buffers shared copy-on-write (CByteArray) and read-only views over caller memory
// (CByteArrayRef), with their hex text form.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class CString;

// The storage behind a byte array: owned heap bytes, caller memory it only wraps, or bytes it
// took over from another owner, who frees them when the block lets go of it.
class MemoryBlock
{
public:
    // Size 0 gives an empty owned block. Wrapped: keeps `data` without copying. Owned:
    // allocates `size` bytes, copied from `data` when it is not null.
    MemoryBlock(size_t size, const void* data, bool wrapped);
    // Adopted: keeps `data` without copying and holds `owner`, which keeps the bytes alive,
    // until the block is destroyed or moves its bytes into an allocation of its own. A null
    // `data` or a size 0 gives an empty owned block (and `owner` is let go at once).
    MemoryBlock(uint8_t* data, size_t size, std::shared_ptr<void> owner);
    MemoryBlock(const MemoryBlock& other);
    MemoryBlock& operator=(const MemoryBlock& other);
    ~MemoryBlock();

    // Resizes owned bytes (new bytes are uninitialised); false for a wrapped block or when
    // the allocation fails, which leaves the block unchanged. Adopted bytes of another size
    // move into an allocation of the block's own, and their owner is let go.
    bool setSize(size_t size);
    size_t size() const { return m_size; }
    uint8_t* data() const { return m_data; }
    bool isWrapped() const { return m_wrapped; }
    bool isAdopted() const { return m_owner != nullptr; }

    // Arrays sharing this block.
    std::atomic<int> m_ref{1};

private:
    friend class CByteArrayRef;
    friend class CByteArray;
    void copyFrom(const MemoryBlock& other);
    // Frees owned bytes, lets go of an adopted owner; the block is then empty.
    void release();

    size_t m_size = 0;
    uint8_t* m_data = nullptr;
    bool m_wrapped = false;
    // Set for adopted bytes: what keeps them alive.
    std::shared_ptr<void> m_owner;
};

// Read-only bytes. Built directly over caller memory it wraps it without copying; the
// caller keeps that memory alive for as long as the view or any copy of it exists.
class CByteArrayRef
{
public:
    CByteArrayRef();
    CByteArrayRef(const void* data, size_t size);
    CByteArrayRef(const CByteArrayRef& other);
    CByteArrayRef(CByteArrayRef&& other) noexcept;
    CByteArrayRef& operator=(const CByteArrayRef& other);
    CByteArrayRef& operator=(CByteArrayRef&& other) noexcept;
    virtual ~CByteArrayRef();

    char operator[](int pos) const;
    bool operator==(const CByteArrayRef& other) const;
    bool operator!=(const CByteArrayRef& other) const { return !(*this == other); }

    size_t getSize() const;
    const void* getData() const;
    // False for len 0; otherwise true when the bytes equal the `len` bytes at `data`.
    bool contentsMatchesData(const void* data, size_t len) const;
    bool isEmpty() const;
    // True when the bytes hold no zero byte, or exactly one as their last byte.
    bool isString() const;
    // Two lower-case hex digits per byte, each followed by a space when withSpaces is set.
    CString generateDump(bool withSpaces = false) const;

protected:
    // Replaces the block by a private owned copy when it is shared (or creates an empty
    // one); `keep` bytes are copied into a block of `newSize` bytes. False when the block
    // is a wrapped one held only here, which must not be edited.
    bool detach(size_t newSize, size_t keep);
    void reset(MemoryBlock* block);

    MemoryBlock* d;
};

// An owned, growable byte buffer; copies share the bytes until one of them is changed.
class CByteArray : public CByteArrayRef
{
public:
    CByteArray();
    CByteArray(const CByteArrayRef& other);
    CByteArray(const CByteArray& other);
    CByteArray(CByteArray&& other) noexcept;
    CByteArray(const void* data, size_t size);
    // Takes over `size` bytes at `data` that `owner` keeps alive, without copying them. The
    // bytes are written in place like any array's; `owner` is let go once, when the last
    // array sharing them is gone or they move into an allocation of the array's own (a
    // change of size). A null `data` or a size 0 gives an empty array.
    static CByteArray adopt(void* data, size_t size, std::shared_ptr<void> owner);
    // Reads hex text: pairs of characters, digits and lower-case letters (no spaces).
    explicit CByteArray(const CString& hex);
    CByteArray& operator=(const CByteArray& other);
    CByteArray& operator=(CByteArray&& other) noexcept;
    ~CByteArray() override;

    // A null `data` with a non-zero len grows the array by len uninitialised bytes.
    CByteArray& append(const void* data, size_t len);
    CByteArray& append(const CByteArrayRef& other);
    CByteArray& operator+=(const CByteArrayRef& other);
    // Inserts before `pos`; pos equal to the size appends, a larger pos does nothing.
    CByteArray& insert(unsigned int pos, const void* data, unsigned int len);
    CByteArray& insert(unsigned int pos, const CByteArrayRef& other);
    CByteArray& remove(int pos, int count);
    bool setSize(size_t size);

    // A writable byte of the current block, not made private first: a write is seen by
    // every array sharing the block.
    char& operator[](int pos);
    char operator[](int pos) const { return CByteArrayRef::operator[](pos); }
    uint8_t* data();

    // Parses hex text as generateDump writes it; spaces and upper case are accepted.
    static CByteArray fromDump(const CString& dump);
};
