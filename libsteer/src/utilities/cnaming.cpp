#include "utilities/cnaming.h"

#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "cptpdatasets.h"

#include <climits>
#include <map>
#include <string>

namespace {

const char* const kSource = "src/utilities/ccorefiles";
const char* const kFileCounterKey = "Preferences/General/FileNaming/CounterValue";
const char* const kStackCounterKey = "Preferences/General/FolderNaming/CounterValue";

// A width beyond this is a typing slip, not a wish for megabytes of zeros.
constexpr int kLargestWidth = 64;

// Stands in for the camera's name while the template's own tokens are expanded, so that
// text from the camera is never read as a token. U+FFFF is a noncharacter.
const std::string kCameraNameMark = "\xEF\xBF\xBF";

CNaming::TimeSource g_timeSource = nullptr;

const std::map<std::string, std::string>& dateTimeformatSpecifierForTemplate()
{
    static const std::map<std::string, std::string> table = {
        {"[year4]", "%Y"}, {"[year2]", "%y"}, {"[month]", "%m"},  {"[MONTH]", "%B"},
        {"[day]", "%d"},   {"[hour]", "%H"},  {"[minute]", "%M"}, {"[second]", "%S"},
    };
    return table;
}

std::string toStd(const CString& s)
{
    return s.toStdString();
}

void replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    if (what.empty())
        return;
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(what, from);
        if (at == std::string::npos)
            break;
        out.append(text, from, at - from);
        out += with;
        from = at + what.size();
    }
    if (from == 0)
        return;
    out.append(text, from, std::string::npos);
    text.swap(out);
}

std::string formatCounter(int value, int width)
{
    const bool negative = value < 0;
    std::string digits = std::to_string(negative ? -static_cast<long long>(value) : static_cast<long long>(value));
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

int advanced(int counter)
{
    return static_cast<int>(static_cast<unsigned int>(counter) + 1u);
}

} // namespace

CNaming::CNaming(NamingTarget target, const CString& templateName) : m_target(target)
{
    setTemplateName(templateName);
}

void CNaming::setTemplateName(const CString& templateName)
{
    if (templateName == m_templateName)
        return;
    m_counter = 0;
    m_templateName = templateName;
    m_currentName.clear();
}

CString CNaming::currentName()
{
    if (m_currentName.isEmpty() && !m_templateName.isEmpty())
        nextName(ObjectInfo(), false);
    return m_currentName;
}

void CNaming::setTimeSource(TimeSource source)
{
    g_timeSource = source;
}

CString CNaming::plainComponent(const CString& cameraName)
{
    const char* bytes = cameraName.data();
    const size_t size = bytes ? static_cast<size_t>(cameraName.dataSize()) : 0;
    std::string out;
    out.reserve(size);
    bool onlyDots = true;
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // C1 controls are U+0080..U+009F: 0xC2 followed by 0x80..0x9F.
        if (c == 0xC2 && i + 1 < size && static_cast<unsigned char>(bytes[i + 1]) >= 0x80
            && static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
            out += '_';
            ++i;
            onlyDots = false;
            continue;
        }
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            out += '_';
        else
            out += static_cast<char>(c);
        if (out.back() != '.')
            onlyDots = false;
    }
    if (onlyDots)
        return CString();
    return CString(out);
}

CString CNaming::processCounter(CString text, CString token, int& counter, bool advance)
{
    std::string prefix = toStd(token);
    if (!prefix.empty() && prefix.back() == ']')
        prefix.pop_back();
    if (text.isEmpty() || prefix.empty())
        return text;

    const std::string in = toStd(text);
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t at = in.find(prefix, from);
        if (at == std::string::npos)
            break;
        std::string digits;
        size_t end = at + prefix.size();
        while (end < in.size() && in[end] != ']') {
            if (in[end] >= '0' && in[end] <= '9')
                digits += in[end];
            ++end;
        }
        if (end >= in.size())
            break; // no closing bracket: this occurrence and the rest stay as they are
        out.append(in, from, at - from);
        if (advance)
            counter = advanced(counter);
        int width = 3;
        if (!digits.empty()) {
            const size_t first = digits.find_first_not_of('0');
            const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
            width = significant.size() > 2 ? kLargestWidth : std::min(std::stoi(significant), kLargestWidth);
        }
        out += formatCounter(counter, width);
        from = end + 1;
    }
    if (from == 0)
        return text;
    out.append(in, from, std::string::npos);
    return CString(out);
}

CString CNaming::nextName(const ObjectInfo& info, bool preview)
{
    const auto& dateTable = dateTimeformatSpecifierForTemplate();
    std::string work = toStd(m_templateName);

    int fileCounter = 0;
    int stackCounter = 0;
    {
        CSettings settings(false);
        fileCounter = settings.value(kFileCounterKey, ZQVariant(0)).toInt32();
        stackCounter = settings.value(kStackCounterKey, ZQVariant(0)).toInt32();
    }
    const int fileCounterRead = fileCounter;
    const int stackCounterRead = stackCounter;

    const CString camera = plainComponent(info.filename);
    if (work.find("[name_from_camera]") != std::string::npos) {
        std::string stand;
        if (!camera.isEmpty())
            stand = kCameraNameMark;
        else if (work.find("[counter]") == std::string::npos && work.find("[file_counter]") == std::string::npos)
            stand = "img_[counter]";
        replaceAll(work, "[name_from_camera]", stand);
    }

    CString expanded(work);
    expanded = processCounter(expanded, CString("[counter]"), m_counter, true);
    expanded = processCounter(expanded, CString("[file_counter]"), fileCounter, m_target == ntFile);
    expanded = processCounter(expanded, CString("[stack_counter]"), stackCounter, false);
    work = toStd(expanded);

    if (!preview) {
        if (m_target == ntFolder)
            stackCounter = advanced(stackCounter);
        if (stackCounter != stackCounterRead || fileCounter != fileCounterRead) {
            CSettings settings(false);
            settings.setValue(kStackCounterKey, ZQVariant(stackCounter));
            settings.setValue(kFileCounterKey, ZQVariant(fileCounter));
        }
    }

    m_lastFailed = false;
    if (m_templateName.isEmpty())
        return CString();

    bool haveTime = false;
    struct tm local {};
    for (const auto& [dateToken, conversion] : dateTable) {
        if (work.find(dateToken) == std::string::npos)
            continue;
        if (!haveTime) {
            const time_t now = g_timeSource ? g_timeSource() : ::time(nullptr);
            if (::localtime_r(&now, &local) == nullptr) {
                triggerAssertion("locTime != nullptr", QR_ASSERT_FUNCTION, kSource,
                                 127);
                m_lastFailed = true;
                return CString();
            }
            haveTime = true;
        }
        char buffer[29];
        const size_t length = ::strftime(buffer, sizeof buffer, conversion.c_str(), &local);
        replaceAll(work, dateToken, std::string(buffer, length));
    }

    replaceAll(work, kCameraNameMark, toStd(camera));
    m_currentName = CString(work);
    return m_currentName;
}

bool CNaming::canMatchPreviousNames() const
{
    return !m_templateName.contains(CString("[counter]")) && !m_templateName.contains(CString("[file_counter]"))
        && !m_templateName.contains(CString("[name_from_camera]"));
}

std::vector<std::pair<CString, CString>> CNaming::templatesWithDescription()
{
    static const std::vector<std::pair<CString, CString>> templates = {
        {CString("[year4]"), CString("ALS_YEAR_4")},
        {CString("[year2]"), CString("ALS_YEAR_2")},
        {CString("[month]"), CString("CC_MonthNumber_Template_Description")},
        {CString("[MONTH]"), CString("CC_MonthName_Template_Description")},
        {CString("[day]"), CString("CC_Day_Template_Description")},
        {CString("[hour]"), CString("CC_Hour_Template_Description")},
        {CString("[minute]"), CString("CC_Minute_Counter_Template_Description")},
        {CString("[second]"), CString("CC_Second_Counter_Template_Description")},
        {CString("[counter]"), CString("ALS_NUM_IN_ORDER")},
        {CString("[stack_counter]"), CString("CC_Stack_Counter_Template_Description")},
        {CString("[file_counter]"), CString("CC_File_Counter_Template_Description")},
    };
    return templates;
}
