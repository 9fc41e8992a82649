#pragma once
// A file's bytes as a test reads them, whole.
#include <fstream>
#include <iterator>
#include <string>

namespace testing_support {

// Empty when the file cannot be read.
inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace testing_support
