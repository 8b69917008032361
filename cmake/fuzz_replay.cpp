// Replays a fuzz target's seed corpus (and any inputs saved beside it) with
// the regular compiler, so that the cases the fuzzer found stay covered.
// In a tree without the libFuzzer programs (g++, or R7_FUZZ off) every fuzz
// target's replay links this file, compiled once (cmake/r7.cmake,
// r7_fuzz_target); a tree with them runs each program over its corpus.
#include <gtest/gtest.h>

#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The corpus folder, named by a one-line file that each replay program gets
// from r7_fuzz_target.
extern const char r7FuzzCorpus[];

TEST(FuzzReplay, CorpusRunsWithoutFault)
{
    std::vector<std::string> files;
    DIR* dir = opendir(r7FuzzCorpus);
    ASSERT_NE(dir, nullptr) << r7FuzzCorpus;
    while (struct dirent* e = readdir(dir))
    {
        if (e->d_name[0] != '.')
            files.push_back(std::string(r7FuzzCorpus) + "/" + e->d_name);
    }
    closedir(dir);
    ASSERT_FALSE(files.empty());
    for (const std::string& f : files)
    {
        SCOPED_TRACE(f);
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string s = ss.str();
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0);
    }
}
