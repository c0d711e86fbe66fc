#pragma once
// Result codes of the core's operations: 0 is success, failures are small negative
// numbers. Callers compare against these names, never against bare numbers.

enum ZQErrors : int {
    ZQ_OK = 0,
    ZQ_ERR_FAILED = -1,          // a step failed
    ZQ_ERR_ALLOC = -2,           // allocation failed, or an object was not created
    ZQ_ERR_STATE = -3,           // wrong state: already open, not set up, unsupported, refused, no session
    ZQ_ERR_ARGUMENT = -4,        // null or invalid argument, absent or duplicate entry
    ZQ_ERR_PRECONDITION = -5,    // a missing precondition or target, index out of range
    ZQ_ERR_OPEN_FILE = -9,       // a file that cannot be opened
    ZQ_ERR_NOT_IMPLEMENTED = -11,
    ZQ_ERR_BUSY = -12,           // busy, or already in progress
    ZQ_ERR_PTP_FFF0 = -16,       // the PTP answer 0xFFF0
    ZQ_ERR_WOULD_BLOCK = -18,    // would block, in progress or interrupted; shutdown not finished
    ZQ_ERR_TIMEOUT = -19,
    ZQ_ERR_NOT_CONNECTED = -20,
};

// The value that stands for "no id" (network ids, base-object ids, connection ids).
constexpr unsigned int ZQ_NO_ID = 0xFFFFFFFFu;
