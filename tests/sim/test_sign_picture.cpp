// What the sign shows: "sign.png" from a frame of the display logic, read
// back with PIL; and r7sim on a fresh folder, whose start-up configures the
// LED output (headers, default table, link speed) and writes a black sign.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "sim/sign_picture.h"
#include "tests/sim/SimPortOffset.h"

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " </dev/null 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

const char* python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// "W H MODE" and the pixels as hex, read with PIL.
std::string pil_pixels(const std::string& path) {
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "print(im.size[0], im.size[1], im.mode)\nprint(im.convert('RGB').tobytes().hex())\n";
  const std::string file = path + ".py";
  FILE* f = fopen(file.c_str(), "w");
  fputs(script.c_str(), f);
  fclose(f);
  return run(std::string(python()) + " " + file + " " + path);
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char t[3];
  for (uint8_t b : bytes) {
    snprintf(t, sizeof t, "%02x", b);
    s += t;
  }
  return s;
}

class SignPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/r7sign.XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { EXPECT_EQ(0, system(("rm -rf " + dir_).c_str())); }
  std::string dir_;
};

}  // namespace

TEST_F(SignPicture, APictureOfA24BitFrameEqualsTheFrame) {
  SimSignFrame frame;
  frame.rows = 7;
  frame.columns = 13;
  std::mt19937 random(5);
  frame.bytes.resize(7 * 13 * 3 + 4);
  for (uint8_t& b : frame.bytes) b = static_cast<uint8_t>(random());
  const std::string path = dir_ + "/sign.png";
  ASSERT_TRUE(sim_sign_write_png(frame, path));
  std::vector<uint8_t> rgb;
  for (int p = 0; p < 7 * 13; ++p) {  // the logic holds blue, green, red
    rgb.push_back(frame.bytes[3 * p + 2]);
    rgb.push_back(frame.bytes[3 * p + 1]);
    rgb.push_back(frame.bytes[3 * p]);
  }
  EXPECT_EQ(pil_pixels(path), "13 7 RGB\n" + hex(rgb) + "\n");
  struct stat st;
  EXPECT_NE(0, stat((path + ".tmp").c_str(), &st));  // replaced whole

  // Banded frames show grey; codes 6 to 8 show black.
  frame.memoryMap = 2;  // bands of 4 rows: byte i of band 0, then of band 1
  frame.rows = 8;
  frame.columns = 1;
  frame.bytes = {10, 50, 11, 51, 12, 52, 13, 53};
  ASSERT_TRUE(sim_sign_write_png(frame, path));
  EXPECT_EQ(pil_pixels(path), "1 8 RGB\n0a0a0a0b0b0b0c0c0c0d0d0d323232333333343434353535\n");
  frame.memoryMap = 7;
  ASSERT_TRUE(sim_sign_write_png(frame, path));
  EXPECT_EQ(pil_pixels(path), "1 8 RGB\n" + std::string(48, '0') + "\n");
}

TEST_F(SignPicture, AFreshFolderStartsWithTheOutputConfiguredAndTheBootScreen) {
  const std::string board = dir_ + "/board";
  const CSimPortOffset offset;
  const std::string out = run(std::string(R7SIM_PATH) + " -b " + board + " " + offset.Option() +
                              " --virtual-time --run-for 20 --card none"
                              " --console-at '15:r8 -d mx4 View_Headers' --console-at '16:r8 -d mx4 GC'"
                              " --console-at '17:r8 -d mx4 Refresh 0' --console-at '18:r8 -d mx4 Sync_Headers'");
  EXPECT_NE(out.find("****MX4 HEADERS****"), std::string::npos) << out;
  EXPECT_NE(out.find("Header Port[1]"), std::string::npos);
  EXPECT_NE(out.find("Hdr frame rate ls= 0x106e"), std::string::npos);  // link speed 240
  EXPECT_NE(out.find("Rows: 00003f"), std::string::npos);               // the default table
  EXPECT_NE(out.find("Cols: 0000ff"), std::string::npos);
  EXPECT_NE(out.find("MX4 Refresh = 240"), std::string::npos);
  EXPECT_NE(out.find("Headers Syncronized!"), std::string::npos);
  EXPECT_EQ(out.find("BOARD FAULT"), std::string::npos);
  struct stat st;
  EXPECT_EQ(0, stat((board + "/tfs/KW9026817.RBF.data").c_str(), &st));
  // By then the display shows a page of its boot screen: white text on black.
  const std::string pixels = pil_pixels(board + "/sign.png");
  ASSERT_EQ(0u, pixels.rfind("256 64 RGB\n", 0)) << pixels.substr(0, 40);
  const std::string hex = pixels.substr(11, 256 * 64 * 6);
  size_t white = 0;
  for (size_t i = 0; i + 6 <= hex.size(); i += 6) {
    const std::string p = hex.substr(i, 6);
    EXPECT_TRUE(p == "000000" || p == "ffffff") << p;
    white += p == "ffffff";
  }
  EXPECT_GT(white, 20u);
}
