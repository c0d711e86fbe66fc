#pragma once
// Where the user's pictures folder is, where the separate stacking program Zendrel is
// installed, and starting Zendrel with a stack folder.

#include "text/cstring.h"
#include "text/cstringlist.h"

class CSystemPaths
{
public:
    // The setting that names Zendrel's executable; searched first.
    static constexpr const char* kZendrelPathKey = "Preferences/Tools/ZendrelPath";
    // The page offered when Zendrel is not installed.
    static constexpr const char* kZendrelDownloadPage = "https://zendrel.com/download";

    // The first of the platform's standard picture folders; empty when it reports none.
    CString picturesLocation() const;

    // Zendrel's executable: the one the setting names, else "Zendrel" (then "zendrel") on
    // PATH, else "Zendrel" beside this program's executable. Empty when none is an
    // executable file; the user has then been asked whether to open the download page.
    CString pathToZendrel();
    // The places pathToZendrel() looks, in order.
    static CStringList zendrelCandidates();

    // Starts Zendrel with the stack folder as its one argument, without a shell, and
    // returns at once. Nothing is started when Zendrel is not found.
    void openZendrel(const CString& stackPath);
};
