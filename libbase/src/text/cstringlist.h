#pragma once
// An ordered list of CString values, with splitting of a text at a separator and joining
// with one.

#include <deque>
#include <initializer_list>

#include "text/cstring.h"

class CStringList
{
public:
    using iterator = std::deque<CString>::iterator;
    using const_iterator = std::deque<CString>::const_iterator;

    CStringList();
    CStringList(std::initializer_list<CString> items);
    CStringList(std::initializer_list<const char*> items);
    CStringList(const CString& s);
    CStringList(const CStringList& other);
    CStringList(CStringList&& other) noexcept;
    CStringList& operator=(const CStringList& other);
    CStringList& operator=(CStringList&& other) noexcept;
    ~CStringList();

    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    const_iterator cbegin() const { return m_items.cbegin(); }
    const_iterator cend() const { return m_items.cend(); }

    // The list must not be empty.
    CString& front() { return m_items.front(); }
    const CString& front() const { return m_items.front(); }
    CString& back() { return m_items.back(); }
    const CString& back() const { return m_items.back(); }

    // Out of range: reported, and a shared empty string is returned, which callers must
    // not change.
    CString& operator[](size_t i);
    CString operator[](size_t i) const;

    void push_back(const CString& s);
    CStringList& operator<<(const CString& s);
    CStringList& operator<<(const char* text);

    iterator erase(iterator it);
    iterator erase(iterator first, iterator last);

    bool contains(const CString& s) const;
    CString join(const CString& separator) const;

    bool operator==(const CStringList& other) const;
    bool operator!=(const CStringList& other) const { return !(*this == other); }

    // The pieces of `text` between non-overlapping occurrences of `separator`.
    // skipEmpty drops every empty piece; skipEmptyBetween drops empty pieces between two
    // separators, except one right before a separator that ends the text.
    static CStringList splitString(const CString& text, const CString& separator, bool skipEmptyBetween = false,
                                   bool skipEmpty = false);

private:
    std::deque<CString> m_items;
};
