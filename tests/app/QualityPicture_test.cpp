// The -qc picture of whole runs on small 3-D and 2-D pairs: a valid PNG of
// the stated layout (three panels a row for a volume, one for a plane, two
// rows under a caption), and a refused write that fails the run. The
// -report page: written with the other outputs, self-contained, and
// without any effect on the run's own results and lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "AppFixtures.h"
#include "base/console.h"

namespace {

struct PngSize
{
  bool valid = false;
  unsigned width = 0, height = 0;
};

PngSize ReadPngHeader(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  unsigned char header[24] = {};
  PngSize size;
  if (!in.read(reinterpret_cast<char*>(header), sizeof(header)))
    return size;
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  size.valid = std::equal(signature, signature + 8, header) && std::string(header + 12, header + 16) == "IHDR";
  size.width = (header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19];
  size.height = (header[20] << 24) | (header[21] << 16) | (header[22] << 8) | header[23];
  return size;
}

int Blob(int x, int y, int z)
{
  return static_cast<int>(200 + 1500 * std::exp(-((x - 12) * (x - 12) + (y - 10) * (y - 10) + (z - 9) * (z - 9)) / 30.0));
}

class QualityPicture : public testing::Test
{
protected:
  void SetUp() override { folder = ScratchFolder(); }
  int Run(const std::string& target, const std::string& source, const std::string& options)
  {
    const std::string command = std::string(RAZOZO_BINARY) + " -target " + target + " -source " + source + " "
                              + options + " -notsaveimage -v 0 -o " + folder + "out > " + folder + "log 2>&1";
    return WEXITSTATUS(std::system(command.c_str()));
  }
  std::string folder;
};

TEST_F(QualityPicture, VolumesGiveThreePanelsAPlaneOne)
{
  const std::string volume = WriteVolume(folder + "t.nii", 24, 20, 18, Blob, 2.0f);
  const std::string moved = WriteVolume(folder + "s.nii", 24, 20, 18, [](int x, int y, int z) { return Blob(x + 1, y, z); }, 2.0f);
  ASSERT_EQ(Run(volume, moved, "-steps 5 -qc " + folder + "volume.png"), 0);
  const PngSize three = ReadPngHeader(folder + "volume.png");
  ASSERT_TRUE(three.valid);
  // Panels of at most 220 pixels: three side by side, two rows.
  EXPECT_GT(three.width, 3u * 150u);
  EXPECT_LE(three.width, 3u * 220u + 16u);
  EXPECT_GT(three.height, 2u * 150u);

  const std::string plane = WriteVolume(folder + "p.nii", 30, 20, 1, [](int x, int y, int) { return Blob(x, y, 9); });
  const std::string shifted = WriteVolume(folder + "q.nii", 30, 20, 1, [](int x, int y, int) { return Blob(x + 1, y, 9); });
  ASSERT_EQ(Run(plane, shifted, "-dim 2 -steps 5 -qc " + folder + "plane.png"), 0);
  const PngSize one = ReadPngHeader(folder + "plane.png");
  ASSERT_TRUE(one.valid);
  EXPECT_EQ(one.height, 2u * 147u + 30u);  // 30 x 20 voxels: 220 x 147 panels, caption and gaps
  EXPECT_LT(one.width, 2u * 220u);
}

TEST_F(QualityPicture, AnUnwritablePictureFailsTheRun)
{
  const std::string volume = WriteVolume(folder + "t.nii", 12, 10, 8, Blob);
  EXPECT_EQ(Run(volume, volume, "-steps 0 -qc " + folder + "absent/dir/qc.png"), 255);
  std::ifstream log(folder + "log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // Refused before the work, naming the folder that is missing.
  EXPECT_NE(text.find("error: the folder " + folder + "absent/dir of the output " + folder + "absent/dir/qc.png does not exist"),
            std::string::npos)
      << text;
}

std::string FileText(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(QualityPicture, TheReportLeavesTheRunAsItWasAndHoldsItsViews)
{
  const std::string volume = WriteVolume(folder + "t.nii", 24, 20, 18, Blob, 2.0f);
  const std::string moved = WriteVolume(folder + "s.nii", 24, 20, 18, [](int x, int y, int z) { return Blob(x + 1, y, z); }, 2.0f);
  const auto run = [&](const std::string& options, const std::string& name) {
    const std::string command = std::string(RAZOZO_BINARY) + " -target " + volume + " -source " + moved
                              + " -steps 5 -notsaveimage -o " + folder + name + options + " > " + folder + name
                              + ".log 2>&1";
    return WEXITSTATUS(std::system(command.c_str()));
  };
  ASSERT_EQ(run("", "plain"), 0);
  ASSERT_EQ(run(" -report " + folder + "page.html", "reported"), 0);
  // The finite-difference engine's transformation and lines are the same.
  EXPECT_EQ(FileText(folder + "plain.AFF"), FileText(folder + "reported.AFF"));
  // The same lines, but for the command line's echo, the output's name and
  // the clock times.
  const auto linesOf = [&](const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream text(FileText(folder + name + ".log"));
    for (std::string line; std::getline(text, line);) {
      for (size_t at; (at = line.find(folder + name)) != std::string::npos;)
        line.replace(at, folder.size() + name.size(), "OUT");
      if (line.find("seconds") == std::string::npos && line.rfind(RAZOZO_BINARY, 0) != 0)
        lines.push_back(line);
    }
    return lines;
  };
  EXPECT_EQ(linesOf("plain"), linesOf("reported"));

  const std::string page = FileText(folder + "page.html");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(page.find("http"), std::string::npos);
  size_t flickers = 0;
  for (size_t at = page.find("class=\"flicker\""); at != std::string::npos; at = page.find("class=\"flicker\"", at + 1))
    ++flickers;
  EXPECT_EQ(flickers, 2u);  // after and before registration
  EXPECT_NE(page.find("<td>level 1/1, "), std::string::npos);
  EXPECT_NE(page.find("24 \u00d7 20 \u00d7 18 voxels of 2 \u00d7 2 \u00d7 2 mm"), std::string::npos);

  EXPECT_EQ(run(" -report " + folder + "page.htm", "refused"), 255);
  EXPECT_NE(FileText(folder + "refused.log")
                .find("error: -report " + folder + "page.htm: the report is written as HTML, so its name must end in .html"),
            std::string::npos);
}

}  // namespace
