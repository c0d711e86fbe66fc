#include "text/cstringlist.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/logger.h"
#include "core/assertfunction.h"

namespace {
const char* const kFile = "src/text/cstringlist.cpp";

// Handed out for an index out of range; callers must not change it.
CString& sharedEmptyString()
{
    static CString empty;
    if (!empty.isEmpty())
        empty.clear(); // a caller wrote to it despite the rule; give the next caller an empty one
    return empty;
}
} // namespace

CStringList::CStringList() = default;

CStringList::CStringList(std::initializer_list<CString> items) : m_items(items) {}

CStringList::CStringList(std::initializer_list<const char*> items)
{
    for (const char* text : items)
        m_items.emplace_back(text);
}

CStringList::CStringList(const CString& s)
{
    m_items.push_back(s);
}

CStringList::CStringList(const CStringList& other) = default;
CStringList::CStringList(CStringList&& other) noexcept = default;
CStringList& CStringList::operator=(const CStringList& other) = default;
CStringList& CStringList::operator=(CStringList&& other) noexcept = default;
CStringList::~CStringList() = default;

CString& CStringList::operator[](size_t i)
{
    if (i >= m_items.size()) {
        triggerAssertion_u("Index out of range", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return sharedEmptyString();
    }
    return m_items[i];
}

CString CStringList::operator[](size_t i) const
{
    if (i >= m_items.size()) {
        triggerAssertion_u("Index out of range", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return CString();
    }
    return m_items[i];
}

void CStringList::push_back(const CString& s)
{
    m_items.push_back(s);
}

CStringList& CStringList::operator<<(const CString& s)
{
    m_items.push_back(s);
    return *this;
}

CStringList& CStringList::operator<<(const char* text)
{
    m_items.emplace_back(text);
    return *this;
}

CStringList::iterator CStringList::erase(iterator it)
{
    return m_items.erase(it);
}

CStringList::iterator CStringList::erase(iterator first, iterator last)
{
    return m_items.erase(first, last);
}

bool CStringList::contains(const CString& s) const
{
    return std::find(m_items.begin(), m_items.end(), s) != m_items.end();
}

CString CStringList::join(const CString& separator) const
{
    if (m_items.empty())
        return CString();
    CString result = m_items.front();
    for (size_t i = 1; i < m_items.size(); ++i) {
        result += separator;
        result += m_items[i];
    }
    return result;
}

bool CStringList::operator==(const CStringList& other) const
{
    return m_items == other.m_items;
}

CStringList CStringList::splitString(const CString& text, const CString& separator, bool skipEmptyBetween,
                                     bool skipEmpty)
{
    CStringList result;
    if (text.isEmpty() || separator.isEmpty())
        return result;

    // Occurrences are found left to right, each search starting behind the previous
    // occurrence, and the pieces are cut at their bytes.
    const char* data = text.data();
    const size_t length = text.dataSize();
    const char* sep = separator.data();
    const size_t sepLength = separator.dataSize();
    auto piece = [data](size_t start, size_t end) {
        return end > start ? CString(std::string(data + start, end - start)) : CString();
    };

    std::vector<size_t> hits;
    for (size_t from = 0; from + sepLength <= length;) {
        const void* hit = memmem(data + from, length - from, sep, sepLength);
        if (!hit)
            break;
        const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data);
        hits.push_back(at);
        from = at + sepLength;
    }
    if (hits.empty()) {
        result.m_items.push_back(text);
        return result;
    }

    if (hits.front() > 0 || !skipEmpty)
        result.m_items.push_back(piece(0, hits.front()));
    for (size_t i = 1; i < hits.size(); ++i) {
        const size_t start = hits[i - 1] + sepLength;
        const size_t end = hits[i];
        if (end > start) {
            result.m_items.push_back(piece(start, end));
            continue;
        }
        if (skipEmpty)
            continue;
        // With skipEmptyBetween an empty piece stays only right before a separator that
        // ends the text.
        if (skipEmptyBetween && hits[i] + sepLength != length)
            continue;
        result.m_items.push_back(CString());
    }
    const size_t tail = hits.back() + sepLength;
    if (tail < length || !skipEmpty)
        result.m_items.push_back(piece(tail, length));
    return result;
}
