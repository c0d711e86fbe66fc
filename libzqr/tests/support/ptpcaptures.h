#pragma once
// Reads the real camera recordings kept beside the project (../shared/ptp-captures):
// the hex dumps of a debug log and raw files. Tests skip when the folder is absent.

#include <cstdint>
#include <string>
#include <vector>

namespace ptpcaptures {

// The folder of the recordings, or an empty string when it is not there.
std::string folder();

// Every hex dump of the log file, in file order, as bytes.
std::vector<std::vector<uint8_t>> hexDumps(const std::string& logFile);

std::vector<uint8_t> readFile(const std::string& path);

} // namespace ptpcaptures
