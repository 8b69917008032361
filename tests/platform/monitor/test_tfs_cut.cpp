// Power cut in the middle of a flash file change.  A flash file is two host
// files (data and header); this program takes the place of the C library's
// rename() and unlink() so that a child process can die just before the n-th
// of those steps, for every n in turn.  The next start must find the old file
// or the new one whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "CTfs.h"

namespace {

// The step at which the process dies (0: never), and the steps taken so far.
int g_cutAt = 0;
int g_steps = 0;

void Step()
{
    if (g_cutAt != 0 && ++g_steps == g_cutAt) _exit(99);
}

}  // namespace

extern "C" int rename(const char* from, const char* to)
{
    Step();
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int unlink(const char* path)
{
    Step();
    return unlinkat(AT_FDCWD, path, 0);
}

namespace {

const int kChildDone = 3;   // the change finished without meeting its cut

// A file as its flags and its data, "<none>" when there is none.
std::string Text(CTfs& tfs, const char* name)
{
    tfshdr* h = tfs.Stat(name);
    if (h == nullptr) return "<none>";
    return std::to_string(h->flags) + ":" + std::string(reinterpret_cast<const char*>(h) + h->hdrsize, h->filsize);
}

class TfsCut : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/r7tfscut.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Runs `change` on a folder holding `before` in a child that dies at step
    // `cutAt`; returns the child's exit code.
    template <typename Change>
    int CutDuring(const std::string& folder, const std::string& before, int cutAt, Change change)
    {
        {
            CTfs tfs;
            EXPECT_TRUE(tfs.Open(folder, CTfs::Limits()));
            EXPECT_EQ(TFS_OKAY, tfs.Add("OTHER", nullptr, "", reinterpret_cast<const unsigned char*>("o"), 1));
            if (!before.empty()) {
                EXPECT_EQ(TFS_OKAY, tfs.Add("CONFIG.XML", nullptr, "",
                                            reinterpret_cast<const unsigned char*>(before.data()),
                                            static_cast<int>(before.size())));
            }
        }
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            CTfs tfs;
            if (!tfs.Open(folder, CTfs::Limits())) _exit(1);
            g_steps = 0;
            g_cutAt = cutAt;
            int rc = change(tfs);
            _exit(rc == TFS_OKAY ? kChildDone : 2);
        }
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status));
        return WEXITSTATUS(status);
    }

    std::string root;
};

}  // namespace

TEST_F(TfsCut, ACutBetweenAnyTwoHostFileStepsLeavesTheOldFileOrTheNewOneWhole)
{
    const std::string oldText = "<CFG type=\"old\"/>";
    const std::string newText = "<CFG type=\"new, and longer than the old one\"/>";
    const std::string sameSize = "<CFG type=\"OLD\"/>";
    auto add = [](const std::string& text, const char* flags) {
        return [text, flags](CTfs& tfs) {
            return tfs.Add("CONFIG.XML", nullptr, flags, reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<int>(text.size()));
        };
    };
    struct Case {
        const char* what;
        std::string before;   // "" : no such file before
        std::function<int(CTfs&)> change;
        std::string after;    // "<none>": the file is gone
    } cases[] = {
        {"replaced by a longer file", oldText, add(newText, ""), "0:" + newText},
        {"replaced by one of the same size", oldText, add(sameSize, "b"), "2:" + sameSize},
        {"replaced by a protected file", oldText, add(newText, "p"), "4194304:" + newText},
        {"new", "", add(newText, ""), "0:" + newText},
        {"replaced by a volatile file", oldText, add(newText, "v"), "<none>"},
        {"deleted", oldText, [](CTfs& tfs) { return tfs.Unlink("CONFIG.XML"); }, "<none>"},
    };
    int n = 0;
    for (const Case& c : cases) {
        bool sawOld = false, sawNew = false;
        for (int cutAt = 1;; ++cutAt) {
            std::string folder = root + "/" + std::to_string(++n);
            int rc = CutDuring(folder, c.before, cutAt, c.change);
            ASSERT_TRUE(rc == 99 || rc == kChildDone) << c.what << ", cut at step " << cutAt << ": exit " << rc;
            std::string expectOld = c.before.empty() ? "<none>" : "0:" + c.before;
            for (int start = 0; start < 2; ++start) {
                CTfs tfs;
                testing::internal::CaptureStderr();
                ASSERT_TRUE(tfs.Open(folder, CTfs::Limits()));
                std::string err = testing::internal::GetCapturedStderr();
                EXPECT_EQ("", err) << c.what << ", cut at step " << cutAt;
                std::string text = Text(tfs, "CONFIG.XML");
                EXPECT_TRUE(text == expectOld || text == c.after)
                    << c.what << ", cut at step " << cutAt << ": " << text;
                sawOld |= text == expectOld;
                sawNew |= text == c.after;
                EXPECT_EQ("0:o", Text(tfs, "OTHER"));
                // The store goes on working after the cut, and the start
                // after that sees what it wrote.
                if (start == 0) {
                    ASSERT_EQ(TFS_OKAY, tfs.Add("LATER", nullptr, "", reinterpret_cast<const unsigned char*>("l"), 1));
                } else {
                    EXPECT_EQ("0:l", Text(tfs, "LATER"));
                }
            }
            // Nothing is left behind but the files' own host files: each
            // header with its data, each data file with its header.
            for (const auto& e : std::filesystem::directory_iterator(folder)) {
                std::filesystem::path other = e.path();
                std::string ext = other.extension().string();
                other.replace_extension(ext == ".head" ? ".data" : ".head");
                EXPECT_TRUE((ext == ".head" || ext == ".data") && std::filesystem::exists(other))
                    << c.what << ", cut at step " << cutAt << ": " << e.path();
            }
            if (rc == kChildDone) break;
        }
        EXPECT_TRUE(sawOld) << c.what;
        EXPECT_TRUE(sawNew) << c.what;
    }
}
