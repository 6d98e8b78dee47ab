#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/testing/scratch_dir.h"

namespace slothost::platform {
namespace {

class PathRulesTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    Put("Data/Sub/File.TXT", "x");
    Put("dup/aBC.txt", "lower first");
    Put("dup/Abc.txt", "upper first");
    Put("dup/ABC.txt", "all upper");
    Put("drive/Games/SLOTS.DAT", "score");
    SetEnv("SLOTHOST_DRIVE_C", Abs("drive"));
  }
};

struct PathCase {
  const char* input;
  std::optional<std::string> expected;  // relative to the scratch directory; "/" = absolute
};

TEST_F(PathRulesTest, MapsSeparatorsDrivesAndLetterCase) {
  const std::string drive = Abs("drive");
  const PathCase cases[] = {
      // Both separators, in any mix.
      {"Data/Sub/File.TXT", "Data/Sub/File.TXT"},
      {"Data\\Sub\\File.TXT", "Data/Sub/File.TXT"},
      {"Data\\Sub/File.TXT", "Data/Sub/File.TXT"},
      {"Data\\\\Sub//File.TXT", "Data/Sub/File.TXT"},
      // Every existing component is found whatever its case.
      {"DATA\\SUB\\file.txt", "Data/Sub/File.TXT"},
      {"data/sub/FILE.TXT", "Data/Sub/File.TXT"},
      // The exact spelling wins; else the first match in byte order.
      {"dup/aBC.txt", "dup/aBC.txt"},
      {"dup/abc.TXT", "dup/ABC.txt"},
      // What does not exist keeps its spelling, below the folded part.
      {"data\\New.Txt", "Data/New.Txt"},
      {"DATA\\NoDir\\New.Txt", "Data/NoDir/New.Txt"},
      // Drive letters, either case, with or without a separator after the colon.
      {"C:\\GAMES\\slots.dat", drive + "/Games/SLOTS.DAT"},
      {"c:/games/Slots.Dat", drive + "/Games/SLOTS.DAT"},
      {"C:games\\slots.dat", drive + "/Games/SLOTS.DAT"},
      {"D:\\GAMES\\slots.dat", std::nullopt},
      {"z:file", std::nullopt},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(ResolvePath(c.input), c.expected) << "input: " << c.input;
  }
}

TEST_F(PathRulesTest, LeadingSeparatorIsAbsoluteAndFolds) {
  std::string input = root_.string() + "\\DATA\\sub\\file.txt";
  EXPECT_EQ(ResolvePath(input.c_str()), Abs("Data/Sub/File.TXT"));
}

TEST_F(PathRulesTest, DriveMappingIsReadAtEachCall) {
  EXPECT_EQ(ResolvePath("C:\\Sub\\FILE.txt"), Abs("drive") + "/Sub/FILE.txt");
  SetEnv("SLOTHOST_DRIVE_C", Abs("Data"));
  EXPECT_EQ(ResolvePath("C:\\Sub\\FILE.txt"), Abs("Data") + "/Sub/File.TXT");
  unsetenv("SLOTHOST_DRIVE_C");
  EXPECT_EQ(ResolvePath("C:\\Sub\\FILE.txt"), std::nullopt);
}

TEST_F(PathRulesTest, UnmappedDriveCannotBeOpened) {
  OFSTRUCT of;
  EXPECT_EQ(OpenFile("D:\\SLOTS.DAT", &of, OF_READ), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, kErrorPathNotFound);
  EXPECT_EQ(OpenFile("D:\\SLOTS.DAT", &of, OF_CREATE), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, kErrorPathNotFound);
  EXPECT_EQ(_lopen("D:\\SLOTS.DAT", OF_READ), HFILE_ERROR);
  EXPECT_EQ(OpenReadStream("D:\\SLOTS.DAT"), nullptr);
}

}  // namespace
}  // namespace slothost::platform
