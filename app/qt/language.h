#pragma once
// Where the local help pages of the current application language lie: one folder per
// language under "help_black" in the program's shared resources folder, English when the
// language has no main page of its own.

#include <QString>

// The help's language code: the current language id in lower case, or "english".
QString helpLangForApplicationLang();
// The main help page of that language.
QString helpFileForCurrentLang();
// The help folder of that language, ending with "/" so a page name can be appended.
QString helpRootFolderForCurrentLang();
// The program's resources folder (ending with "/"), where "help_black" lies.
QString resourcesFolder();
