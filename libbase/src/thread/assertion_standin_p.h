#pragma once
// Declarations of the assertion reports, used until the log header is merged in.

void triggerAssertion(const char* condition, const char* function, const char* file, int line);
void triggerAssertion_x(const char* condition, const char* message, const char* function, const char* file,
                        int line);
void triggerAssertion_u(const char* message, const char* function, const char* file, int line);
