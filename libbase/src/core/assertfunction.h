#pragma once
// The reporting function's signature for triggerAssertion and its variants, as the compiler
// spells it, so that a report follows the code through renames and new parameters.

// A const char* of static storage: the calling function's whole signature (return type,
// parameters, qualifiers). A report made inside a lambda names the function the lambda is
// written in (the report cuts the lambda's part off).
#define QR_ASSERT_FUNCTION __PRETTY_FUNCTION__
