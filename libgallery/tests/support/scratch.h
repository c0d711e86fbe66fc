#pragma once
// Test helpers: shell commands built from the test's own paths, and a scratch folder.

#include <string>

namespace gallerytest {

// True when the command exits with 0; its output is discarded.
bool run(const std::string& command);

// A fresh folder removed with everything in it when the object goes.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace gallerytest
