#include "script/cscriptstring.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "script/cscriptbind.h"
#include "text/unicode/unicode.h"

#include <cstring>
#include <string>

namespace {

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF, no zero byte
// (a CString ends its text at one).
bool isStrictUtf8(const unsigned char* p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c == 0)
            return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned int code = 0;
        unsigned int minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, code = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, code = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, code = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (n - i <= size_t(extra))
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char follow = p[i + k];
            if ((follow & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (follow & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += size_t(extra) + 1;
    }
    return true;
}

// Byte offset of the character at `index`, -1 when the index is not below the length.
ptrdiff_t characterOffset(const CString& text, unsigned int index)
{
    if (uint64_t(index) >= text.length())
        return -1;
    return utf8ByteOffset(text.data(), index, text.dataSize());
}

// A script string never grows past this many bytes: the scripts drive widgets and need a
// few kilobytes at most, and a runaway concatenation ends here with a script exception
// instead of taking the process's memory.
constexpr size_t kMaxScriptStringBytes = size_t(16) << 20;
constexpr const char* kStringMemoryText = "Not enough memory for the string";

// Whether a text of `bytes` bytes may be made; raises the script exception when not.
bool roomFor(size_t bytes)
{
    if (bytes <= kMaxScriptStringBytes)
        return true;
    scriptbind::setScriptException(kStringMemoryText);
    return false;
}

// Checks that a text made for the script got all its bytes: a string whose storage could
// not be had keeps its old text (or none), which the script must not take for the result.
bool madeWhole(const CString& text, size_t bytes)
{
    if (text.dataSize() == bytes)
        return true;
    scriptbind::setScriptException(kStringMemoryText);
    return false;
}

CString joined(const CString& first, const CString& second)
{
    const size_t bytes = first.dataSize() + second.dataSize();
    if (!roomFor(bytes))
        return CString();
    CString text = first + second;
    madeWhole(text, bytes);
    return text;
}

CString& appended(CString& self, const CString& tail)
{
    const size_t bytes = self.dataSize() + tail.dataSize();
    if (!roomFor(bytes))
        return self;
    self += tail;
    madeWhole(self, bytes);
    return self;
}

void construct(CString* self) { new (self) CString(); }
void copyConstruct(const CString& other, CString* self) { new (self) CString(other); }
void destroy(void* self) { scriptbind::destroyRelocated<CString>(self); }
CString& assign(const CString& other, CString* self) { return *self = other; }
CString& addAssign(const CString& other, CString* self) { return appended(*self, other); }
bool equals(const CString& other, const CString* self) { return *self == other; }
int compare(const CString* self, const CString& other)
{
    if (*self < other)
        return -1;
    if (other < *self)
        return 1;
    return 0;
}
CString add(const CString* self, const CString& other) { return joined(*self, other); }
unsigned int length(const CString* self) { return static_cast<unsigned int>(self->length()); }
bool isEmpty(const CString* self) { return self->isEmpty(); }

unsigned char getByte(unsigned int index, const CString* self)
{
    const ptrdiff_t offset = characterOffset(*self, index);
    if (offset < 0) {
        scriptbind::setScriptException("Out of range");
        return 0;
    }
    return static_cast<unsigned char>(self->data()[offset]);
}

void setByte(unsigned int index, unsigned char byte, CString* self)
{
    if (uint64_t(index) >= self->length()) {
        scriptbind::setScriptException("Out of range");
        return;
    }
    if (!scriptStringSetByte(*self, index, byte))
        scriptbind::setScriptException("Invalid UTF-8");
}

template <class T>
CString& assignValue(T value, CString* self)
{
    return *self = CString(value);
}
template <class T>
CString& appendValue(T value, CString* self)
{
    // Appending writes numbers in the append form (six decimals for a double), which
    // differs from the text CString(value) gives.
    CString tail;
    tail += value;
    return appended(*self, tail);
}
template <class T>
CString addValue(const CString* self, T value)
{
    return joined(*self, CString(value));
}
template <class T>
CString addValueReversed(T value, const CString* self)
{
    return joined(CString(value), *self);
}

CString boolText(bool value) { return CString(value ? "true" : "false"); }
CString& assignBool(bool value, CString* self) { return *self = boolText(value); }
CString& appendBool(bool value, CString* self) { return appended(*self, boolText(value)); }
CString addBool(const CString* self, bool value) { return joined(*self, boolText(value)); }
CString addBoolReversed(bool value, const CString* self) { return joined(boolText(value), *self); }

void registerString(asIScriptEngine* engine, bool gen)
{
    if (!engine)
        return;
    auto check = [](int r, const char* condition, int line) {
        if (r < 0)
            triggerAssertion(condition, QR_ASSERT_FUNCTION, "src/script/cscriptstring", line);
    };
    check(engine->RegisterObjectType("CString", sizeof(CString), scriptbind::valueTypeFlags<CString>()), "r>=0",
          __LINE__);
    check(engine->RegisterStringFactory("CString", &CStringFactory::instance()), "r>=0", __LINE__);

    struct Row
    {
        asEBehaviours behaviour; // asBEHAVE_LIST_FACTORY marks a method row
        const char* declaration;
        asSFuncPtr function;
        asDWORD convention;
    };
    constexpr asEBehaviours kMethod = asBEHAVE_LIST_FACTORY;
    const Row rows[] = {
        {asBEHAVE_CONSTRUCT, "void f()", QRAS_OBJLAST(gen, construct)},
        {asBEHAVE_CONSTRUCT, "void f(const CString &in)", QRAS_OBJLAST(gen, copyConstruct)},
        {asBEHAVE_DESTRUCT, "void f()", QRAS_OBJLAST(gen, destroy)},
        {kMethod, "CString &opAssign(const CString &in)", QRAS_OBJLAST(gen, assign)},
        {kMethod, "CString &opAddAssign(const CString &in)", QRAS_OBJLAST(gen, addAssign)},
        {kMethod, "bool opEquals(const CString &in) const", QRAS_OBJLAST(gen, equals)},
        {kMethod, "int opCmp(const CString &in) const", QRAS_OBJFIRST(gen, compare)},
        {kMethod, "CString opAdd(const CString &in) const", QRAS_OBJFIRST(gen, add)},
        {kMethod, "uint length() const", QRAS_OBJFIRST(gen, length)},
        // A plain method here: this library version refuses a "length" property beside the
        // "length" method.
        {kMethod, "uint get_length() const", QRAS_OBJFIRST(gen, length)},
        {kMethod, "bool isEmpty() const", QRAS_OBJFIRST(gen, isEmpty)},
        // The index operator reads and writes through accessors rather than a byte
        // reference, so that a write can detach the text and check it stays UTF-8. This
        // library version takes accessors only with the "property" keyword.
        {kMethod, "uint8 get_opIndex(uint) const property", QRAS_OBJLAST(gen, getByte)},
        {kMethod, "void set_opIndex(uint, uint8) property", QRAS_OBJLAST(gen, setByte)},
        {kMethod, "CString &opAssign(double)", QRAS_OBJLAST(gen, assignValue<double>)},
        {kMethod, "CString &opAddAssign(double)", QRAS_OBJLAST(gen, appendValue<double>)},
        {kMethod, "CString opAdd(double) const", QRAS_OBJFIRST(gen, addValue<double>)},
        {kMethod, "CString opAdd_r(double) const", QRAS_OBJLAST(gen, addValueReversed<double>)},
        {kMethod, "CString &opAssign(int)", QRAS_OBJLAST(gen, assignValue<int>)},
        {kMethod, "CString &opAddAssign(int)", QRAS_OBJLAST(gen, appendValue<int>)},
        {kMethod, "CString opAdd(int) const", QRAS_OBJFIRST(gen, addValue<int>)},
        {kMethod, "CString opAdd_r(int) const", QRAS_OBJLAST(gen, addValueReversed<int>)},
        {kMethod, "CString &opAssign(uint)", QRAS_OBJLAST(gen, assignValue<unsigned int>)},
        {kMethod, "CString &opAddAssign(uint)", QRAS_OBJLAST(gen, appendValue<unsigned int>)},
        {kMethod, "CString opAdd(uint) const", QRAS_OBJFIRST(gen, addValue<unsigned int>)},
        {kMethod, "CString opAdd_r(uint) const", QRAS_OBJLAST(gen, addValueReversed<unsigned int>)},
        {kMethod, "CString &opAssign(bool)", QRAS_OBJLAST(gen, assignBool)},
        {kMethod, "CString &opAddAssign(bool)", QRAS_OBJLAST(gen, appendBool)},
        {kMethod, "CString opAdd(bool) const", QRAS_OBJFIRST(gen, addBool)},
        {kMethod, "CString opAdd_r(bool) const", QRAS_OBJLAST(gen, addBoolReversed)},
    };
    for (const Row& row : rows) {
        const int r = row.behaviour == kMethod
                          ? engine->RegisterObjectMethod("CString", row.declaration, row.function, row.convention)
                          : engine->RegisterObjectBehaviour("CString", row.behaviour, row.declaration, row.function,
                                                            row.convention);
        check(r, "r >= 0", __LINE__);
    }
}

} // namespace

CStringFactory::~CStringFactory()
{
    if (!(m_stringCache.size() == 0))
        triggerAssertion("m_stringCache.size() == 0", QR_ASSERT_FUNCTION, "src/script/cscriptstring",
                         __LINE__);
}

CStringFactory& CStringFactory::instance()
{
    static CStringFactory factory;
    return factory;
}

const void* CStringFactory::GetStringConstant(const char* data, asUINT length)
{
    const CString text(std::string(data, length));
    auto it = m_stringCache.find(text);
    if (it != m_stringCache.end())
        ++it->second;
    else
        it = m_stringCache.emplace(text, 1).first;
    return &it->first;
}

int CStringFactory::ReleaseStringConstant(const void* str)
{
    if (!str)
        return -1;
    auto it = m_stringCache.find(*static_cast<const CString*>(str));
    if (it == m_stringCache.end())
        return -1;
    if (--it->second == 0)
        m_stringCache.erase(it);
    return 0;
}

int CStringFactory::GetRawStringData(const void* str, char* data, asUINT* length) const
{
    if (!str)
        return -1;
    const CString* text = static_cast<const CString*>(str);
    if (length)
        *length = static_cast<asUINT>(text->dataSize());
    if (data && text->dataSize() > 0)
        std::memcpy(data, text->data(), text->dataSize());
    return 0;
}

int CStringFactory::useCount(const CString& text) const
{
    auto it = m_stringCache.find(text);
    return it == m_stringCache.end() ? 0 : it->second;
}

bool scriptStringSetByte(CString& text, unsigned int index, unsigned char byte)
{
    const ptrdiff_t offset = characterOffset(text, index);
    if (offset < 0)
        return false;
    std::string bytes(text.data(), text.dataSize());
    bytes[size_t(offset)] = static_cast<char>(byte);
    if (!isStrictUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
        return false;
    // A new storage block: strings that shared the old one keep their text.
    text = CString(bytes);
    return true;
}

void registerScriptString(asIScriptEngine* engine)
{
    registerString(engine, false);
}

void registerScriptStringGeneric(asIScriptEngine* engine)
{
    registerString(engine, true);
}
