#pragma once
// Expected output kept as a file beside the suite (its Golden/ folder) instead of a copy inside the test.
// A test compares what the product writes now with the file, byte for byte. Run with
// VELLAM_APPROVE_GOLDEN=1 (scripts/approve-golden), it writes the product's output into the file instead,
// so a deliberate change of the output is approved by reviewing the file's diff. The approval step runs the
// CTest entries named "…Golden…", one per suite: a test that compares with a golden file must sit in a
// suite whose name says Golden, or the approval step would never rewrite its file.

#include "Platform/Core/Files/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace vellamtest {

inline bool approvingGoldenFiles() {
    const char* value = std::getenv("VELLAM_APPROVE_GOLDEN");
    return value != nullptr && std::string_view(value) == "1";
}

inline void expectMatchesGoldenFile(const std::filesystem::path& file, std::string_view actual) {
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        test != nullptr && std::string_view(test->test_suite_name()).find("Golden") == std::string_view::npos) {
        ADD_FAILURE() << "suite " << test->test_suite_name() << " compares with " << file
                      << " but its name lacks \"Golden\", so scripts/approve-golden would not rewrite the file";
    }
    if (approvingGoldenFiles()) {
        plat::createFolders(file.parent_path());
        plat::writeFileAtomically(file, actual);
        std::cout << "approved " << file.string() << "\n";
        return;
    }
    const auto bytes = plat::readFileBytes(file);
    if (!bytes) {
        ADD_FAILURE() << "no golden file " << file << " (scripts/approve-golden writes it)";
        return;
    }
    EXPECT_EQ(actual, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))
        << "output differs from " << file << "; after a deliberate change, scripts/approve-golden rewrites it";
}

}  // namespace vellamtest
