/*
 * Tests the headless host: the numbered files it dumps when a key read has to wait in mode 13h,
 * and its refusal of a key script path that is not a regular file. Dump files are read after the
 * machine has gone out of scope.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hosts/headless/host.h"
#include "machine/keyboard.h"
#include "machine/vga.h"
#include "test_machine.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

TEST(HeadlessHost, DumpsTheFrameAndDacAtEachBlockingReadInMode13h) {
  char pattern[] = "/tmp/vaskaro-dump-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  hosts::headless::HeadlessConfig config;
  config.dumpDir = dir.string();
  config.keys = {{10, 'a', 30}, {10, 'b', 48}, {10, 'c', 46}};
  {
    testing_support::TestMachine machine(config);
    EXPECT_EQ(machine::ReadKey(), 'a');  // text mode: no dump
    machine::SetVideoMode(machine::kMode13h);
    machine::Frame()[5] = 42;
    EXPECT_EQ(machine::ReadKey(), 'b');
    // A key already waiting lets ReadKey return at once, so only the waits for 'b' and 'c' count
    // as dumps.
    machine::PushKey('x', 0);
    EXPECT_EQ(machine::ReadKey(), 'x');  // did not wait: no dump
    EXPECT_EQ(machine::ReadKey(), 'c');
    EXPECT_EQ(hosts::headless::DumpCount(), 2);
  }
  const std::string frame = ReadFile(dir / "0001.frame");
  ASSERT_EQ(frame.size(), 64000u);
  EXPECT_EQ(frame[5], 42);
  const std::string dac = ReadFile(dir / "0001.dac");
  ASSERT_EQ(dac.size(), 768u);
  // Three bytes per colour, each 0 to 63; this is the red of colour 15.
  EXPECT_EQ(dac[15 * 3], 63);  // default palette: white
  EXPECT_TRUE(std::filesystem::exists(dir / "0002.png"));
  EXPECT_EQ(ReadFile(dir / "0001.png").substr(1, 3), "PNG");
  std::filesystem::remove_all(dir);
}

}  // namespace

TEST(HeadlessHost, AKeyScriptThatIsNotAFileIsRefusedAsSuch) {
  for (const char* path : {"/tmp", "/dev/zero"}) {
    ::setenv("VASKARO_KEYS", path, 1);
    // The start-up runs in a child process, which inherits the variable set above.
    EXPECT_EXIT(hosts::headless::StartFromEnvironment(), testing::ExitedWithCode(2),
                std::string(path) == "/tmp" ? "it is a folder, not a file" : "it is not a file")
        << path;
  }
  ::unsetenv("VASKARO_KEYS");
}
