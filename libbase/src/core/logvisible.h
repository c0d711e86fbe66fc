#pragma once
// Text from outside (a camera's name, a file name, a peer's answer) as a log line may show
// it.

#include "text/cstring.h"

// Control characters and the characters that turn the direction of text around are written
// as escapes ("\\x1B", "\\u202E"), so such text can neither break a line nor make the rest
// of it read differently. Everything else stays as it is.
CString logVisible(const CString& text);
