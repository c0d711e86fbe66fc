#include "text/ctranslator.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "io/cfile.h"
#include "io/ctextstream.h"
#include "text/cstringlist.h"

#include <cstring>

namespace {

// A zero byte ends the useful part of a line.
CString cutAtZero(const CString& line)
{
    const char* data = line.data();
    if (!data)
        return line;
    const size_t bytes = static_cast<size_t>(line.dataSize());
    const void* zero = std::memchr(data, 0, bytes);
    if (!zero)
        return line;
    return CString(data, static_cast<int>(static_cast<const char*>(zero) - data));
}

} // namespace

CTranslator::CTranslator() = default;

bool CTranslator::load(const CString& path)
{
    m_aliases.clear();

    CFile file(path);
    if (!file.open(CIODevice::ReadOnly))
        return false;

    CTextStream stream(file);
    while (!stream.endReached()) {
        const CString line = cutAtZero(stream.readLine());
        if (line.isEmpty())
            continue;
        const int64_t separator = line.find('=');
        if (separator <= 0)
            continue;
        const CString alias = line.left(static_cast<size_t>(separator));
        CString text = line.substr(static_cast<size_t>(separator) + 1);
        if (text.isEmpty()) {
            Logger() << QR_LOG_FUNCTION << "Empty text for alias " << alias;
            triggerAssertion("false", QR_ASSERT_FUNCTION, "src/text/ctranslator", 55);
            continue;
        }
        // Removing "<br>" can join a new one out of its neighbours, so remove() repeats
        // until none is left. A line feed can never be part of the two other patterns, so
        // one replacing pass leaves none of them behind.
        text.remove(CString("<br>"));
        text.replace(CString("\"*\""), CString("\n"));
        text.replace(CString("\\n"), CString("\n"));
        m_aliases[alias] = text;
    }

    // The company name may itself contain the macro; the replacement never searches the
    // inserted text again, so such a name is inserted once, macro and all, and the pass ends.
    const auto company = m_aliases.find(CString("ALS_COMPANY_NAME_SHORT"));
    const CString companyName = company != m_aliases.end() ? company->second : CString();
    const CString macro("%COMPANYSHORT");
    for (auto& entry : m_aliases) {
        if (entry.second.contains(macro))
            entry.second.replace(macro, companyName);
    }

    return !m_aliases.empty();
}

CString CTranslator::translate(const char* alias) const
{
    const CString key(alias ? alias : "");
    const auto it = m_aliases.find(key);
    if (it == m_aliases.end())
        return key;
    return it->second;
}

bool CTranslator::contains(const char* alias) const
{
    return m_aliases.count(CString(alias ? alias : "")) != 0;
}

bool CTranslator::isEmpty() const
{
    return m_aliases.empty();
}

CString CTranslator::currentLanguage() const
{
    const auto it = m_aliases.find(CString("languageid"));
    return it != m_aliases.end() ? it->second : CString();
}

CString CTranslator::loadLanguageId(const CString& path)
{
    if (path.isEmpty())
        return CString();
    CFile file(path);
    if (!file.open(CIODevice::ReadOnly))
        return CString();
    return loadLanguageId(file);
}

CString CTranslator::loadLanguageId(CIODevice& device)
{
    CTextStream stream(device);
    const CString line = cutAtZero(stream.readLine());
    const CStringList pieces = CStringList::splitString(line, CString("="), false, false);
    if (pieces.size() >= 2 && pieces[0] == CString("languageid"))
        return pieces[1];
    return CString();
}
