#pragma once
// Test helpers of the preference pages: the settings file as Python's configparser reads
// it, and the date an outside program gives for an instant.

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

// Every key of the ini file at `path` as configparser reads it, "Group/Sub/Key", with its
// value's kind: "int:10", "bool:true", "text:img_[counter]". An entry "error" holds the
// reason when Python could not read the file.
std::map<std::string, std::string> iniAsPython(const std::string& path);

// The application's settings file (the one CSettings(false) uses).
std::string settingsFilePath();

// `date +<format>` for the instant `when`, in the process's time zone.
std::string dateOf(time_t when, const std::string& format);

} // namespace qrtest
