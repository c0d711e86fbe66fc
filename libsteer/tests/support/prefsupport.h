#pragma once
// Test helpers of the preference pages: the settings file as Python's configparser reads
// it, and the date an outside program gives for an instant.

#include "callback/callback.h"
#include "text/cstring.h"

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace qrtest {

// The output of a program run without a shell, or the reason it failed.
struct ProgramResult
{
    bool ok = false;
    std::string output;
};
ProgramResult runProgram(const std::vector<std::string>& argv);

// Each expression's value from `bc -l` at 30 decimals (a script file in `folder`, run
// without a shell); empty when bc is missing.
std::vector<double> bcValues(const std::string& folder, const std::vector<std::string>& expressions);

// Every key of the ini file at `path` as configparser reads it, "Group/Sub/Key", with its
// value's kind: "int:10", "bool:true", "text:img_[counter]". An entry "error" holds the
// reason when Python could not read the file.
std::map<std::string, std::string> iniAsPython(const std::string& path);

// The application's settings file (the one CSettings(false) uses).
std::string settingsFilePath();

// The ids a page offers in one of its combo boxes, in their order.
template <class Page>
std::vector<int> comboIds(const Page& page, typename Page::ControlType type)
{
    std::vector<int> result;
    for (const auto& item : page.comboboxItems(type))
        result.push_back(item.id);
    return result;
}

// `date +<format>` for the instant `when`, in the process's time zone.
std::string dateOf(time_t when, const std::string& format);

// What a page controller tells its view, in order: "clear <control>", "add <control> <id>
// <text>", "current <control> <id>", and, for the signals watched, "<name> <control> <n>" or
// "text <control>" with the text kept in `texts`.
template <class Page>
struct PageView
{
    using Type = typename Page::ControlType;

    explicit PageView(Page& page)
    {
        slots += page.signalClearCB().connect([this](Type t) { lines.push_back("clear " + std::to_string(t)); });
        slots += page.signalAddCBItem().connect([this](Type t, CString text, int id) {
            lines.push_back("add " + std::to_string(t) + " " + std::to_string(id) + " " + text.toStdString());
        });
        watchNumber(page.signalSetCurrentItem(), "current");
    }
    void watchNumber(CSignal<Type, int>& signal, const std::string& name)
    {
        slots += signal.connect(
            [this, name](Type t, int n) { lines.push_back(name + " " + std::to_string(t) + " " + std::to_string(n)); });
    }
    void watchText(CSignal<Type, CString>& signal)
    {
        slots += signal.connect([this](Type t, CString text) {
            texts[int(t)] = text.toStdString();
            lines.push_back("text " + std::to_string(t));
        });
    }
    size_t count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& line : lines)
            n += line.rfind(prefix, 0) == 0;
        return n;
    }

    std::vector<std::string> lines;
    std::map<int, std::string> texts;
    CSlotHolder slots;
};

} // namespace qrtest
