#pragma once
// Everything under a folder, hidden entries included, as relative path -> what is there: for tests
// that a failed write left a tree byte for byte as it was and nothing new beside it.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace vellamtest {

inline std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) {
            tree[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[name] = "folder";
        } else if (!it->is_regular_file()) {
            tree[name] = "special";  // a pipe, a socket or a device: never opened, which could block
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            tree[name] = "file " + std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    if (ec) tree["<unlisted>"] = ec.message();
    return tree;
}

}  // namespace vellamtest
