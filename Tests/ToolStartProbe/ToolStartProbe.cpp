// A tool that only says how it was started, for the tests of the tools' shared start (plat::runTool and
// what it links in): it prints the OpenBLAS thread count it runs with and the OPENBLAS_NUM_THREADS of its
// environment, "unset" when there is none:
//   OPENBLAS_NUM_THREADS=<value>
//   OpenBLAS threads <n>

#include "Platform/Core/ToolMain.hpp"

#include <cblas.h>

#include <cstdio>
#include <cstdlib>

int main() {
    return plat::runTool("ToolStartProbe", 1, [] {
        const char* given = std::getenv("OPENBLAS_NUM_THREADS");
        std::printf("OPENBLAS_NUM_THREADS=%s\nOpenBLAS threads %d\n", given != nullptr ? given : "unset",
                    openblas_get_num_threads());
        return 0;
    });
}
